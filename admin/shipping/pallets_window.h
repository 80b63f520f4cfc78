#pragma once

#include "admin/app.h"
#include "admin/shipping/pallet_print.h"
#include "admin/shipping/pallets.h"

#include <QWidget>

#include <optional>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace tarnvik::admin {

// Pallets being packed and closed: scanned boxes go onto the current open pallet; a
// closed pallet gets its SSCC and logistic label. Texts in the main window's language
// at the moment it opens.
class PalletsWindow : public QWidget {
    Q_OBJECT

public:
    explicit PalletsWindow(App& app);

    void new_pallet();
    void scan();
    void close_pallet();
    void remove_box();
    void reprint_label();
    // Reads both lists again.
    void refresh();
    // The label prints still sending, oldest first.
    std::vector<const shipping::PalletLabelPrint*> prints_running() const;

    QLabel* prefix_line = nullptr;
    QLabel* current_line = nullptr;
    QLineEdit* scan_entry = nullptr;
    QPushButton* button_new = nullptr;
    QPushButton* button_close = nullptr;
    QPushButton* button_remove = nullptr;
    QPushButton* button_reprint = nullptr;
    QTreeWidget* pallet_list = nullptr;
    // Says which pallets the list leaves out, when there are more than it shows.
    QLabel* listed_line = nullptr;
    QTreeWidget* box_list = nullptr;
    QLabel* summary_line = nullptr;
    // How the newest label print stands; empty before the first.
    QLabel* print_line = nullptr;

private:
    QString text(const char* key) const;
    void build();
    void select_row();
    QStringList cells_of(const shipping::PalletRow& pallet) const;
    // The current pallet's row and boxes read again after a scan.
    void show_current();
    void show_boxes();
    // Runs an action; a refusal is shown in a box and changes nothing.
    void act(const char* name, const std::function<void()>& work);
    void after_label(const std::string& sscc, const shipping::MadeLabel& label);
    void print_finished(shipping::PalletLabelPrint* print);
    std::optional<long long> selected_pallet() const;

    std::string language_;
    shipping::PalletSite site_;
    LabelSettings label_settings_;
    PalletLabelSize label_size_ = PalletLabelSize::a6;
    std::optional<long long> current_;
    std::set<std::string> told_text_only_;
};

// Asks for the code of the box to take off its pallet, scanned or typed.
class RemoveBoxDialog : public QWidget {
    Q_OBJECT

public:
    RemoveBoxDialog(PalletsWindow& owner, const std::string& language);

    void remove();

    QLineEdit* code_entry = nullptr;
    QPushButton* button_remove = nullptr;

private:
    PalletsWindow& owner_;
    std::string language_;
};

}  // namespace tarnvik::admin
