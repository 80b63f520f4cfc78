#pragma once

#include <QFont>
#include <QWidget>

#include <optional>
#include <string>

class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QTreeWidget;

namespace tarnvik::station {

class Delete;
class FindData;

// The station's main window: the signed-in token, the weighing form, the four
// buttons and the day list.
class MainScreen : public QWidget {
    Q_OBJECT
public:
    explicit MainScreen(const std::string& token, QWidget* parent = nullptr);

    // Send: records a weighing from the form; the new record's id when one was stored.
    std::optional<long long> command_send();
    // Refresh: replaces the day list by today's records. Throws when the database fails.
    void command_search();
    // Delete: opens a new delete dialog.
    Delete* command_delete();
    // Search: opens a new search window.
    FindData* CommandFind();

    std::string current_language;
    std::string username;

    QFrame* user_frame = nullptr;
    QFrame* entry_frame = nullptr;
    QFrame* button_frame = nullptr;
    QFrame* tree_frame = nullptr;
    QGridLayout* entry_grid = nullptr;
    QLabel* label_token_online = nullptr;
    QLabel* label_username = nullptr;
    QLabel* label_batch = nullptr;
    QLabel* label_amount = nullptr;
    QLabel* label_weight = nullptr;
    QLineEdit* batch_entry = nullptr;
    QLineEdit* amount_entry = nullptr;
    QLineEdit* weight_entry = nullptr;
    QPushButton* send_button = nullptr;
    QPushButton* refresh_button = nullptr;
    QPushButton* delete_button = nullptr;
    QPushButton* search_button = nullptr;
    QTreeWidget* tree = nullptr;
    QScrollBar* scroll_y = nullptr;
    QScrollBar* scroll_x = nullptr;
    QLabel* result_label = nullptr;  // made by the first Send that finds a description
    QFont font1;
    QFont font2;

private:
    void build_user_frame();
    void build_entry_frame();
    void build_button_frame();
    void build_tree_frame();
    void show_description(const std::string& description);
    // A weighing that could not be stored is logged and shown, never passed over.
    void report_store_failure(const std::exception& error);
};

}  // namespace tarnvik::station
