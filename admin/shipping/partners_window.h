#pragma once

#include "admin/app.h"

#include <QWidget>

#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace tarnvik::admin {

// Trading partners' keys for the traceability queries: a key is made for a partner and
// shown once, listed from then on without it, and revoked. Texts in the main window's
// language at the moment it opens.
class PartnersWindow : public QWidget {
    Q_OBJECT

public:
    explicit PartnersWindow(App& app);

    void create_key();
    void revoke_key();
    // Reads the list of keys again.
    void refresh();

    QLineEdit* name_entry = nullptr;
    QLineEdit* gln_entry = nullptr;
    QComboBox* scope_choice = nullptr;
    QPushButton* button_create = nullptr;
    QTreeWidget* key_list = nullptr;
    QPushButton* button_revoke = nullptr;

private:
    QString text(const char* key) const;
    void build();
    std::optional<long long> selected_key() const;

    std::string language_;
};

// Shows a new key once, its text selectable to copy it; nothing keeps it after closing.
class KeyShownBox : public QWidget {
    Q_OBJECT

public:
    KeyShownBox(QWidget* owner, const QString& title, const QString& text, const QString& close_text);

    QLabel* key_line = nullptr;
    QPushButton* button_close = nullptr;
};

}  // namespace tarnvik::admin
