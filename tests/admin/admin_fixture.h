#pragma once

#include "admin/main_screen.h"
#include "common/config.h"
#include "tests/support/recorders.h"
#include "tests/support/test_database.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarnvik::admin::test {

using tarnvik::test::CapturedStream;
using tarnvik::test::ScopedDialogRecorder;
using tarnvik::test::TemporaryWorkdir;
using tarnvik::test::TestDatabase;

// A fresh working directory with the icon, a fresh database, recorded message boxes
// and an empty translation registry for every test; every window is gone afterwards.
class AdminTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Writes config.json in the working directory.
    static void write_config(const std::string& text);
    static std::string read_config();
    // A main window as the program builds it (its tables made first), shown.
    MainScreen* open_main();

    static TestDatabase& database() { return *database_; }
    bool table_exists(const std::string& table);

    ScopedDialogRecorder dialogs;

private:
    static inline TestDatabase* database_ = nullptr;
    std::unique_ptr<TemporaryWorkdir> workdir_;
};

// Lets the windows closed so far be destroyed.
void flush_deletes();

// Every open window of a class, in no particular order.
template <class Window>
std::vector<Window*> windows_of() {
    std::vector<Window*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<Window*>(widget); window && window->isVisible()) found.push_back(window);
    return found;
}

template <class Window>
Window* only_window() {
    const auto found = windows_of<Window>();
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? nullptr : found.front();
}

void click(QWidget* widget);
void type_into(QWidget* entry, const QString& text);

// Every button, entry and table of the window carries the name of its visible label;
// an entry whose object name `fixed_names` lists carries the name given there instead,
// whatever the language.
void expect_named_for_access(QWidget* window, const std::map<QString, QString>& fixed_names = {});

// The batch dialog's product entries, named by their English labels in every language.
inline const std::map<QString, QString> BATCH_PRODUCT_NAMES = {
    {"entry_gtin", "GTIN"}, {"entry_tare", "Tare (kg)"}, {"entry_shelf_life", "Shelf life (days)"}};

}  // namespace tarnvik::admin::test
