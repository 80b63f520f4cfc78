/*
 * Implements the station test fixtures and helpers declared in the header. The StationDatabaseTest
 * helpers write rows straight into the test database with parameterised SQL, and each insert
 * helper creates its table first; stored_records reads requests back as display text.
 * StationWindowTest::SetUp builds the working folder, dialog recorder and pinned clock after the
 * database reset. TearDown closes all top-level windows and runs their deferred deletes before
 * dismantling those pieces in reverse order. press_send and send_and_wait both rely on wait_until,
 * which keeps the Qt event loop running while work done elsewhere comes to an end.
 */
#include "tests/station/station_fixture.h"

#include "common/db/schema.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <utility>

namespace tarnvik::station::testing {

void StationDatabaseTest::create_tables() {
    database->execute(db::schema::CREATE_USERS);
    database->execute(db::schema::CREATE_BATCH);
    database->execute(db::schema::CREATE_REQUESTS);
    database->execute(db::schema::CREATE_AUDIT_LOG);
    database->execute(db::schema::CREATE_WEIGHING_DETAILS);
}

// Adds one user named Employee; the password must already be in its stored form.
void StationDatabaseTest::add_user(const std::string& token, const std::string& stored_password) {
    database->execute(db::schema::CREATE_USERS);
    database->execute("INSERT INTO users (TOKEN, PASSWORD, NAME) VALUES (?, ?, ?)",
                      {token, stored_password, std::string("Employee")});
}

// The second column always gets the same filler text; the description may be NULL through
// db::Param.
void StationDatabaseTest::add_batch(const std::string& number, const db::Param& description) {
    database->execute(db::schema::CREATE_BATCH);
    database->execute("INSERT INTO batch (NUMBER, MOREINFOS, DESCRIPTION) VALUES (?, ?, ?)",
                      {number, std::string("info"), description});
}

long long StationDatabaseTest::add_record(const db::Param& user, const std::string& batch,
                                          const std::string& weight, long long amount, const db::Param& date,
                                          const std::string& qr_token) {
    database->execute(db::schema::CREATE_REQUESTS);
    const auto result = database->execute(
        "INSERT INTO requests (qr_token, Users, batch, weight, Amount, date) VALUES (?, ?, ?, ?, ?, ?)",
        {qr_token, user, batch, weight, amount, date});
    return static_cast<long long>(result.insert_id);
}

std::vector<std::vector<std::string>> StationDatabaseTest::stored_records() {
    std::vector<std::vector<std::string>> records;
    for (const auto& row : database->execute("SELECT * FROM requests ORDER BY id").rows) {
        std::vector<std::string> cells;
        // Each value becomes the text the lists show, so ids, numbers and dates compare as plain
        // strings.
        for (const auto& value : row.values()) cells.push_back(value.display());
        records.push_back(cells);
    }
    return records;
}

void StationWindowTest::SetUp() {
    StationDatabaseTest::SetUp();
    workdir = std::make_unique<test::TemporaryWorkdir>();
    installed_boxes = std::make_unique<test::ScopedDialogRecorder>();
    // boxes points into the recorder owned by installed_boxes and is cleared before that recorder
    // is destroyed in TearDown.
    boxes = &**installed_boxes;
    // Pinning the clock to kToday fixes the stored date and the time part of label file names.
    clock = std::make_unique<test::ScopedClock>(kToday);
}

void StationWindowTest::TearDown() {
    // Windows are closed and their deferred deletes run first, so none outlives the clock,
    // recorder or working folder it may use.
    for (QWidget* widget : QApplication::topLevelWidgets()) widget->close();
    flush_deletes();
    clock.reset();
    boxes = nullptr;
    installed_boxes.reset();
    workdir.reset();
}

// config.json lands in the current working folder, which is the test's own temporary one.
void StationWindowTest::write_config(const std::string& json) { std::ofstream("config.json") << json; }

std::vector<std::string> StationWindowTest::label_files() {
    std::vector<std::string> names;
    // Only PNG files whose names start with etiqueta_ count; sorting makes the result independent
    // of directory order.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::current_path()))
        if (entry.path().extension() == ".png" && entry.path().filename().string().rfind("etiqueta_", 0) == 0)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs every pending deleteLater request, for any object.
void StationWindowTest::flush_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

void expect_boxes(const std::vector<test::DialogRecorder::Shown>& shown, const std::vector<Box>& expected) {
    // On a count mismatch the ASSERT returns from this helper, so the loop never indexes past
    // shown.
    ASSERT_EQ(shown.size(), expected.size()) << "number of boxes shown";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("box " + std::to_string(i));
        // Icons are compared as ints so a mismatch prints as numbers.
        EXPECT_EQ(static_cast<int>(shown[i].icon), static_cast<int>(expected[i].icon));
        EXPECT_EQ(shown[i].title.toStdString(), expected[i].title.toStdString());
        EXPECT_EQ(shown[i].text.toStdString(), expected[i].text.toStdString());
        EXPECT_EQ(shown[i].question, expected[i].question);
    }
}

bool wait_until(const std::function<bool()>& done, int limit_ms) {
    QElapsedTimer timer;
    timer.start();
    // The condition is checked before the limit, so one already true succeeds even with a zero
    // limit; each round lets Qt process events for up to 20 ms.
    while (!done()) {
        if (timer.elapsed() > limit_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void start_relay(std::optional<test::TcpRelay>& relay, const db::ConnectionSettings& direct) {
    relay.emplace(direct.host.empty() || direct.host == "localhost" ? "127.0.0.1" : direct.host,
                  direct.port ? direct.port : 3306);
    relay->start();
}

db::ConnectionSettings through_relay(db::ConnectionSettings direct, const test::TcpRelay& relay) {
    direct.host = relay.where();
    direct.port = 0;
    return direct;
}

SendOutput press_send(MainScreen* main, const QString& batch, const QString& amount, const QString& weight) {
    for (auto [entry, text] : {std::pair{main->batch_entry, batch}, std::pair{main->amount_entry, amount},
                               std::pair{main->weight_entry, weight}}) {
        // Each field is cleared and then typed key by key, so the widgets see the same edits an
        // operator's typing produces.
        entry->clear();
        QTest::keyClicks(entry, text);
    }
    // Capture starts just before the click so only the Send's own output is kept.
    test::CapturedStream out(std::cout);
    test::CapturedStream err(std::cerr);
    QTest::mouseClick(main->send_button, Qt::LeftButton);
    // The Send goes on off the window's thread; its report ends it.
    wait_until([main] { return !main->engine->busy() && main->day_list_reads == 0; });
    // One more pass delivers events posted as the wait ended.
    QCoreApplication::processEvents();
    return {out.text(), err.text()};
}

send::SendReport send_and_wait(send::SendEngine& engine, const send::SendForm& form) {
    // A Send refused or finished at once returns its report directly; otherwise the report arrives
    // through the finished signal.
    std::optional<send::SendReport> report = engine.start(form);
    if (report) return *report;
    const auto got =
        QObject::connect(&engine, &send::SendEngine::finished, [&](const send::SendReport& r) { report = r; });
    EXPECT_TRUE(wait_until([&] { return report.has_value(); })) << "the Send never ended";
    // Disconnected before returning because the slot captures the local report by reference.
    QObject::disconnect(got);
    // A default report when the wait ran out.
    return report.value_or(send::SendReport{});
}

}  // namespace tarnvik::station::testing
