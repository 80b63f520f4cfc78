#pragma once

#include "common/db/connection.h"
#include "common/ui/widgets.h"
#include "station/main_screen.h"
#include "tests/support/recorders.h"
#include "tests/support/tcp_relay.h"
#include "tests/support/test_database.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnvik::station::testing {

inline constexpr LocalDateTime kToday{2026, 3, 5, 10, 20, 30};
inline const std::string kTodayIso = "2026-03-05";

// A fresh database per test: the suite's schema with every table dropped.
class StationDatabaseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { database = new test::TestDatabase; }
    static void TearDownTestSuite() {
        delete database;
        database = nullptr;
    }
    void SetUp() override { database->reset(); }

    static void create_tables();
    static void add_user(const std::string& token, const std::string& stored_password);
    static void add_batch(const std::string& number, const db::Param& description);
    static long long add_record(const db::Param& user, const std::string& batch, const std::string& weight,
                                long long amount, const db::Param& date, const std::string& qr_token);
    // Every record, ordered by id, as the lists show their cells.
    static std::vector<std::vector<std::string>> stored_records();

    static inline test::TestDatabase* database = nullptr;
};

// Adds what a window test needs: its own working directory (icon, faces, settings
// file), the dialog recorder and a pinned clock; every window is gone afterwards.
class StationWindowTest : public StationDatabaseTest {
protected:
    void SetUp() override;
    void TearDown() override;

    static void write_config(const std::string& json);
    // The visible top-level windows of a class.
    template <class Window>
    static std::vector<Window*> open_windows() {
        std::vector<Window*> found;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<Window*>(widget); window && window->isVisible())
                found.push_back(window);
        return found;
    }
    // Lets windows that closed themselves go.
    static void flush_deletes();
    // The label files in the working folder, sorted.
    static std::vector<std::string> label_files();

    std::unique_ptr<test::TemporaryWorkdir> workdir;
    std::unique_ptr<test::ScopedDialogRecorder> installed_boxes;
    test::DialogRecorder* boxes = nullptr;  // what the installed recorder saw
    std::unique_ptr<test::ScopedClock> clock;
};

// Compares what the dialog recorder saw with the expected boxes.
struct Box {
    ui::BoxIcon icon;
    QString title;
    QString text;
    bool question = false;
};
void expect_boxes(const std::vector<test::DialogRecorder::Shown>& shown, const std::vector<Box>& expected);

// Runs the event loop until `done` holds; false when `limit_ms` passed first.
bool wait_until(const std::function<bool()>& done, int limit_ms = 30000);

// Starts a Send on the engine and waits for its report (reported at once, or in `finished`).
send::SendReport send_and_wait(send::SendEngine& engine, const send::SendForm& form);

// Starts `relay` in front of the server of `direct`, passing every byte until told otherwise.
void start_relay(std::optional<test::TcpRelay>& relay, const db::ConnectionSettings& direct);

// A server's settings with the host and port of a relay in front of it.
db::ConnectionSettings through_relay(db::ConnectionSettings direct, const test::TcpRelay& relay);

// What a Send wrote to standard output and standard error.
struct SendOutput {
    std::string out;
    std::string err;
};
// Types the main window's form as an operator would and presses Send.
SendOutput press_send(MainScreen* main, const QString& batch, const QString& amount, const QString& weight);

}  // namespace tarnvik::station::testing
