/*
 * Runs the administration tests' fixture: one test database for the whole suite, reset before each
 * test along with a fresh working directory and an empty translation registry, and every top-level
 * window deleted after the test. It also holds the helpers that click, type and check accessible
 * names. SetUpTestSuite must run before any call to database(), which dereferences the shared
 * pointer.
 */
#include "tests/admin/admin_fixture.h"

#include "admin/translation_registry.h"
#include "common/db/schema.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <fstream>
#include <iterator>

namespace tarnvik::admin::test {

void AdminTest::SetUpTestSuite() { database_ = new TestDatabase; }

void AdminTest::TearDownTestSuite() {
    delete database_;
    database_ = nullptr;
}

void AdminTest::SetUp() {
    workdir_ = std::make_unique<TemporaryWorkdir>();
    database().reset();
    // Cleared both before and after each test, so no translatable widget of one test is kept for
    // the next.
    TRANSLATABLE_REGISTRY.clear();
}

void AdminTest::TearDown() {
    // QPointer turns null when a window has already been destroyed as another's child, so a later
    // entry is not freed twice; deleting null does nothing.
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) windows.emplace_back(widget);
    for (auto& window : windows) delete window.data();
    // Windows closed with deferred deletion go only once their DeferredDelete events are sent.
    flush_deletes();
    TRANSLATABLE_REGISTRY.clear();
    // The working directory goes last, after every window has been deleted.
    workdir_.reset();
}

// Binary mode writes the text byte for byte, with no newline translation.
void AdminTest::write_config(const std::string& text) { std::ofstream(CONFIG_FILE, std::ios::binary) << text; }

std::string AdminTest::read_config() {
    std::ifstream file(CONFIG_FILE, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

MainScreen* AdminTest::open_main() {
    db::ensure_schema(db::mysqlcon());  // as the program does before its main window
    auto* main_screen = new MainScreen;
    main_screen->show();
    return main_screen;
}

bool AdminTest::table_exists(const std::string& table) {
    // True only when exactly one table of that name exists in the test database's schema.
    return database()
               .execute("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = ? AND table_name = ?",
                        {database().schema(), table})
               .rows.at(0)[0]
               .integer() == 1;
}

void flush_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton);
}

void type_into(QWidget* entry, const QString& text) {
    ASSERT_NE(entry, nullptr);
    QTest::keyClicks(entry, text);
}

void expect_named_for_access(QWidget* window, const std::map<QString, QString>& fixed_names) {
    for (auto* button : window->findChildren<QAbstractButton*>())
        EXPECT_EQ(button->accessibleName(), button->text()) << window->windowTitle().toStdString();
    for (auto* entry : window->findChildren<QLineEdit*>()) {
        QString label_text;
        for (auto* label : window->findChildren<QLabel*>())
            if (label->buddy() == entry) label_text = label->text();
        EXPECT_FALSE(label_text.isEmpty()) << "every entry has a label beside it";
        const auto fixed = fixed_names.find(entry->objectName());
        // An entry listed by object name must carry the fixed name, and every other entry its
        // buddy label's text.
        EXPECT_EQ(entry->accessibleName(), fixed == fixed_names.end() ? label_text : fixed->second)
            << window->windowTitle().toStdString();
    }
    for (auto* view : window->findChildren<QTreeWidget*>())
        EXPECT_FALSE(view->accessibleName().isEmpty()) << window->windowTitle().toStdString();
}

}  // namespace tarnvik::admin::test
