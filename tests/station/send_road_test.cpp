// The one road of a Send, without a window: the table of allowed changes, the token of a
// retry, what refuses a row and what only keeps it waiting, a journal that cannot be
// written, a station killed mid-way, and labels left unprinted at a stop.
#include "station/send/delivery.h"
#include "station/send/journal.h"
#include "station/send/send_engine.h"
#include "station/send/send_state.h"
#include "tests/station/station_fixture.h"
#include "tests/support/tcp_relay.h"

#include <QCoreApplication>

#include <sqlite3.h>

#include <gtest/gtest.h>
#include <mysqld_error.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tarnvik::station::send {
namespace {

namespace fs = std::filesystem;
using Mode = test::TcpRelay::Mode;
using S = SendState;

TEST(SendStates, EveryChangeGoesThroughItsTable) {
    using E = EntryState;
    struct EngineCase {
        S from;
        S to;
        bool allowed;
    };
    const EngineCase engine_cases[] = {
        {S::Idle, S::Storing, true},    {S::Storing, S::Stored, true},  {S::Storing, S::Waiting, true},
        {S::Storing, S::Failed, true},  {S::Storing, S::Idle, true},    // the journal could not be written
        {S::Stored, S::Failed, true},   // the next press refused at once
        {S::Failed, S::Storing, true},  {S::Reading, S::Idle, true},
        // A Send ends once, and only a Send in progress ends.
        {S::Idle, S::Stored, false},    {S::Reading, S::Stored, false}, {S::Waiting, S::Stored, false},
        {S::Stored, S::Waiting, false}, {S::Failed, S::Stored, false},
    };
    for (const EngineCase& c : engine_cases)
        EXPECT_EQ(change_allowed(c.from, c.to), c.allowed) << "engine " << state_name(c.from) << " -> " << state_name(c.to);
    struct EntryCase {
        E from;
        E to;
        bool allowed;
    };
    const EntryCase entry_cases[] = {
        {E::Storing, E::Stored, true},     {E::Storing, E::Waiting, true},   {E::Storing, E::Unconfirmed, true},
        {E::Storing, E::Failed, true},     {E::Waiting, E::Stored, true},    {E::Waiting, E::Refused, true},
        {E::Unconfirmed, E::Stored, true}, {E::Unconfirmed, E::Failed, true}, {E::Failed, E::Storing, true},
        {E::Unconfirmed, E::Storing, true}, {E::Refused, E::Waiting, true},
        // A stored row is never failed, sent again or refused; a row that waits is delivered or
        // refused, never forgotten; a refused one is never stored behind the operator's back.
        {E::Stored, E::Failed, false},     {E::Stored, E::Storing, false},   {E::Stored, E::Refused, false},
        {E::Waiting, E::Failed, false},    {E::Waiting, E::Unconfirmed, false}, {E::Waiting, E::Storing, false},
        {E::Refused, E::Stored, false},    {E::Failed, E::Stored, false},
    };
    for (const EntryCase& c : entry_cases)
        EXPECT_EQ(change_allowed(c.from, c.to), c.allowed) << "entry " << state_name(c.from) << " -> " << state_name(c.to);
    for (const S state : {S::Idle, S::Reading, S::Storing, S::Stored, S::Waiting, S::Failed})
        EXPECT_EQ(send_state_named(state_name(state)), state);
    for (const E state : {E::Storing, E::Unconfirmed, E::Stored, E::Waiting, E::Refused, E::Failed})
        EXPECT_EQ(entry_state_named(state_name(state)), state);
}

TEST(SendStates, AChangeATableRefusesIsReportedAndNotMade) {
    const test::TemporaryWorkdir folder(false);
    Journal journal(Journal::FILE_NAME);
    JournalEntry entry;
    entry.token = "tok-stored";
    entry.user = "op1";
    entry.batch = "B1";
    entry.amount = "1";
    entry.weight = "2";
    entry.state = EntryState::Stored;
    journal.add(entry);
    std::ostringstream said;
    auto* const before = std::cerr.rdbuf(said.rdbuf());
    const bool moved = journal.move("tok-stored", {EntryState::Stored}, EntryState::Failed);
    std::cerr.rdbuf(before);
    EXPECT_FALSE(moved);
    EXPECT_EQ(said.str(), "The station's journal: the change from stored to failed is not allowed\n");
    EXPECT_EQ(journal.by_token("tok-stored")->state, EntryState::Stored);
    EXPECT_EQ(journal.synchronous(), 2) << "FULL: a journalled Send survives a power cut";
}

TEST(SendFailures, OnlyTheRowsOwnValuesRefuseIt) {
    struct Case {
        unsigned code;
        FailureKind kind;
    };
    const Case cases[] = {
        {ER_DATA_TOO_LONG, FailureKind::Content},         // 1406
        {ER_TRUNCATED_WRONG_VALUE_FOR_FIELD, FailureKind::Content},  // 1366
        {WARN_DATA_TRUNCATED, FailureKind::Content},      // 1265
        {ER_BAD_NULL_ERROR, FailureKind::Content},        // 1048
        {ER_NO_REFERENCED_ROW_2, FailureKind::Content},   // 1452
        {4025, FailureKind::Content},                     // a CHECK constraint
        {ER_TABLEACCESS_DENIED_ERROR, FailureKind::Server},  // 1142: one wrong GRANT
        {ER_NO_SUCH_TABLE, FailureKind::Server},          // 1146
        {ER_RECORD_FILE_FULL, FailureKind::Server},       // 1114
        {ER_DISK_FULL, FailureKind::Server},              // 1021
        {1969, FailureKind::Server},                      // statement timed out
        {ER_QUERY_INTERRUPTED, FailureKind::Server},      // 1317
        {3024, FailureKind::Server},                      // MySQL's execution time limit
        {ER_ERROR_DURING_COMMIT, FailureKind::Server},    // 1180
        {ER_LOCK_DEADLOCK, FailureKind::Conflict},        // 1213
        {2013, FailureKind::ServerAway},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<int>(failure_kind(db::DbError(c.code, "HY000", "m"))), static_cast<int>(c.kind))
            << c.code;
    EXPECT_TRUE(refusal_is_the_rows_own(0, "The batch: 'B9' isn't found please check out and try again."));
}

class SendRoadTest : public testing::StationWindowTest {
protected:
    void SetUp() override {
        StationWindowTest::SetUp();
        desktop = std::make_unique<test::ScopedDesktopRecorder>();
        create_tables();
        add_batch("B1", std::string("Rice"));
        testing::start_relay(relay, database->settings());
    }
    void TearDown() override {
        engine.reset();
        relay.reset();
        desktop.reset();
        StationWindowTest::TearDown();
    }
    // `listen` connects to the engine before anything it says can arrive.
    SendEngine& start_engine(bool offline, const std::function<void(SendEngine&)>& listen = {}) {
        engine.reset();
        SendOptions options;
        options.user = "op1";
        options.offline = offline;
        engine = std::make_unique<SendEngine>(options, testing::through_relay(database->settings(), *relay),
                                              Journal::FILE_NAME);
        if (listen) listen(*engine);
        // Its copy of the batch register is read, or the server found away.
        EXPECT_TRUE(testing::wait_until([&] { return engine->started(); }));
        return *engine;
    }
    SendReport send(const SendForm& form) { return testing::send_and_wait(*engine, form); }
    std::string journal_state(const std::string& token) {
        const auto entry = engine->journal().by_token(token);
        return entry ? state_name(entry->state) : "missing";
    }

    std::unique_ptr<test::ScopedDesktopRecorder> desktop;
    std::optional<test::TcpRelay> relay;
    std::unique_ptr<SendEngine> engine;
};

// A retry that completes at the station and is delivered no longer lends its token: the next
// pack with the same values is a weighing of its own, also after a restart.
TEST_F(SendRoadTest, ARetryDeliveredLaterLeavesTheNextPackItsOwnToken) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "across a restart" : "in one run");
        database->reset();
        create_tables();
        add_batch("B1", std::string("Rice"));
        start_engine(true);
        const auto labels = label_files().size();
        relay->set_mode(Mode::Drop);
        const SendReport first = send({"B1", "1", "2", false});
        ASSERT_EQ(first.outcome, SendOutcome::StoredAtStation);
        relay->set_mode(Mode::Pass);
        ASSERT_TRUE(testing::wait_until([&] { return engine->waiting_count() == 0; }));
        EXPECT_EQ(journal_state(first.token), "stored");
        if (restart) start_engine(true);

        const SendReport next = send({"B1", "1", "2", false});
        ASSERT_EQ(next.outcome, SendOutcome::Stored);
        EXPECT_NE(next.token, first.token);
        EXPECT_EQ(database->count("requests"), 2) << "two packs, two rows";
        EXPECT_EQ(label_files().size(), labels + 2) << "two labels";
    }
}

// The first fault as the operator met it: a Send fails twice on a conflict, is sent again and
// completes at the station, is delivered; then a pack with the same values follows.
TEST_F(SendRoadTest, AFailedSendSentAgainThenTheSameValuesAgainGiveTwoRows) {
    start_engine(false);
    database->execute("CREATE TRIGGER requests_conflict BEFORE INSERT ON requests FOR EACH ROW "
                      "SIGNAL SQLSTATE '40001' SET MYSQL_ERRNO = 1213, MESSAGE_TEXT = 'Deadlock found'");
    const SendReport failed = send({"B1", "3", "1.5", false});
    ASSERT_EQ(failed.outcome, SendOutcome::DatabaseError);
    database->execute("DROP TRIGGER requests_conflict");
    start_engine(true);  // the station comes back with offline = yes, its server away
    relay->set_mode(Mode::Drop);
    const SendReport retry = send({"B1", "3", "1.5", false});
    ASSERT_EQ(retry.outcome, SendOutcome::StoredAtStation);
    EXPECT_EQ(retry.token, failed.token) << "the pending retry's token";
    relay->set_mode(Mode::Pass);
    ASSERT_TRUE(testing::wait_until([&] { return engine->waiting_count() == 0; }));
    const SendReport next = send({"B1", "3", "1.5", false});
    ASSERT_EQ(next.outcome, SendOutcome::Stored);
    EXPECT_NE(next.token, retry.token);
    const auto tokens = database->execute("SELECT qr_token FROM requests ORDER BY id").rows;
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0][0].text(), retry.token);
    EXPECT_EQ(tokens[1][0].text(), next.token);
    EXPECT_EQ(label_files().size(), 2u);
}

// Reasons that are not the row's own keep it: offline it waits with the reason on the line,
// told once; online it is the "DB Error" box and nothing is refused for good.
TEST_F(SendRoadTest, AServerThatRefusesForItsOwnReasonKeepsTheRow) {
    struct Case {
        unsigned code;
        const char* text;
    };
    const Case cases[] = {{1142, "INSERT command denied"}, {1114, "The table requests is full"},
                          {1969, "Query execution was interrupted (max_statement_time exceeded)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        database->reset();
        create_tables();
        add_batch("B1", std::string("Rice"));
        database->execute("CREATE TRIGGER requests_refuse BEFORE INSERT ON requests FOR EACH ROW SIGNAL SQLSTATE "
                          "'HY000' SET MYSQL_ERRNO = " + std::to_string(c.code) + ", MESSAGE_TEXT = '" + c.text + "'");
        SendEngine& online = start_engine(false);
        const SendReport refused = send({"B1", "1", "1", false});
        EXPECT_EQ(refused.outcome, SendOutcome::DatabaseError);
        EXPECT_EQ(journal_state(refused.token), "failed");

        SendEngine& station = start_engine(true);
        (void)online;
        std::vector<std::string> reasons;
        QObject::connect(&station, &SendEngine::waiting_reason_changed,
                         [&](const QString& reason) { reasons.push_back(reason.toStdString()); });
        const SendReport kept = send({"B1", "2", "2", false});
        EXPECT_EQ(kept.outcome, SendOutcome::StoredAtStation);
        send({"B1", "3", "3", false});
        const std::string reason = std::to_string(c.code) + " (HY000): " + c.text;
        ASSERT_TRUE(testing::wait_until([&] { return !reasons.empty(); }));
        EXPECT_EQ(reasons.front(), reason);
        EXPECT_EQ(station.waiting_reason(), reason);
        EXPECT_EQ(station.waiting_count(), 2) << "kept, never refused for good";

        database->execute("DROP TRIGGER requests_refuse");
        ASSERT_TRUE(testing::wait_until([&] { return station.waiting_count() == 0; }));
        EXPECT_EQ(database->count("requests"), 2);
        ASSERT_TRUE(testing::wait_until([&] { return station.waiting_reason().empty(); }));
        EXPECT_EQ(std::count(reasons.begin(), reasons.end(), reason), 1) << "told once";
    }
}

TEST_F(SendRoadTest, AConflictWhileWaitingRowsAreDeliveredKeepsThemUntilItIsGone) {
    SendEngine& station = start_engine(true);
    relay->set_mode(Mode::Drop);
    const SendReport kept = send({"B1", "1", "4", false});
    ASSERT_EQ(kept.outcome, SendOutcome::StoredAtStation);
    database->execute("CREATE TRIGGER requests_conflict BEFORE INSERT ON requests FOR EACH ROW "
                      "SIGNAL SQLSTATE '40001' SET MYSQL_ERRNO = 1213, MESSAGE_TEXT = 'Deadlock found'");
    relay->set_mode(Mode::Pass);
    ASSERT_TRUE(testing::wait_until([&] { return !station.waiting_reason().empty(); }));
    EXPECT_EQ(station.waiting_count(), 1);
    EXPECT_EQ(journal_state(kept.token), "waiting");
    database->execute("DROP TRIGGER requests_conflict");
    ASSERT_TRUE(testing::wait_until([&] { return station.waiting_count() == 0; }));
    EXPECT_EQ(journal_state(kept.token), "stored");
    EXPECT_EQ(database->count("requests"), 1);
}

// A journal another program holds locked, or on a disk that is full: the Send is refused with
// its reason before anything reaches the server, the station is idle again, and once the cause
// is gone the next Send goes through.
TEST_F(SendRoadTest, AJournalThatCannotBeWrittenIsABoxAndTheStationGoesBackToIdle) {
    for (const bool full_disk : {false, true}) {
        SCOPED_TRACE(full_disk ? "on a full disk" : "locked by another program");
        const fs::path disk = fs::absolute(full_disk ? "small-disk" : "disk");
        fs::create_directories(disk);
        if (full_disk && std::system(("mount -t tmpfs -o size=256k tmpfs '" + disk.string() + "' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "no small file system can be mounted here";
        const fs::path file = disk / Journal::FILE_NAME;
        engine.reset();
        SendOptions options;
        options.user = "op1";
        engine = std::make_unique<SendEngine>(options, testing::through_relay(database->settings(), *relay), file);
        SendEngine& station = *engine;
        ASSERT_EQ(send({"B1", "1", "1", false}).outcome, SendOutcome::Stored);
        const long long rows = database->count("requests");
        const auto labels = label_files().size();

        sqlite3* other = nullptr;
        if (full_disk) {
            std::ofstream filler(disk / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
        } else {
            ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        const SendReport report = send({"B1", "2", "2", false});
        EXPECT_EQ(report.outcome, SendOutcome::JournalError);
        EXPECT_NE(report.journal_error.find(full_disk ? "full" : "locked"), std::string::npos) << report.journal_error;
        EXPECT_EQ(station.state(), S::Idle);
        EXPECT_FALSE(station.busy());
        EXPECT_EQ(database->count("requests"), rows) << "nothing stored";
        EXPECT_EQ(label_files().size(), labels) << "nothing printed";

        if (full_disk) {
            fs::remove(disk / "filler");
        } else {
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(other);
        }
        EXPECT_EQ(send({"B1", "2", "2", false}).outcome, SendOutcome::Stored) << "usable again";
        engine.reset();
        if (full_disk) {
            EXPECT_EQ(std::system(("umount '" + disk.string() + "'").c_str()), 0);
        }
    }
}

// Killed after the server stored the row and before the journal heard: started again, the
// Send is looked up before it can become a pending retry, announced as stored after all, and
// its label printed with the facts it was stored with; the next pack is a weighing of its own.
TEST_F(SendRoadTest, AStationKilledBetweenTheInsertAndTheJournalIsAnnouncedAndStoredOnce) {
    // What the killed run left: the Send journalled as storing, its row on the server.
    Weighing facts{"op1", "B1", "1", "2.5", testing::kToday, {}};
    {
        Journal journal(Journal::FILE_NAME);
        journal.begin_send(entry_of(facts, "tok-killed", EntryState::Storing));
    }
    add_record(std::string("op1"), "B1", "2.5", 1, std::string(testing::kTodayIso), "tok-killed");
    const pid_t child = fork();
    if (child == 0) {
        // A process that dies with the entry storing: no destructor runs.
        Journal journal(Journal::FILE_NAME);
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    std::optional<JournalEntry> announced;
    SendEngine& station = start_engine(false, [&](SendEngine& starting) {
        QObject::connect(&starting, &SendEngine::settled, [&](const JournalEntry& entry, bool stored) {
            if (stored) announced = entry;
        });
    });
    ASSERT_TRUE(testing::wait_until([&] { return announced.has_value(); }));
    EXPECT_EQ(announced->token, "tok-killed");
    EXPECT_EQ(journal_state("tok-killed"), "stored");
    const std::string label = station.print_journalled(*announced);
    EXPECT_NE(label.find("tok-killed"), std::string::npos) << label;

    const SendReport next = send({"B1", "1", "2.5", false});
    ASSERT_EQ(next.outcome, SendOutcome::Stored);
    EXPECT_NE(next.token, "tok-killed") << "never the pending retry: it was stored";
    EXPECT_EQ(database->count("requests"), 2) << "two packs, two rows";
}

// A stored Send whose label waits for a printer that is not ready, the station killed: the
// label is offered at the next start.
TEST_F(SendRoadTest, AStoredSendsPrintJobIsOfferedAfterAKill) {
    const pid_t child = fork();
    if (child == 0) {
        SendOptions options;
        options.user = "op1";
        options.label.print = true;
        SendEngine station(options, database->settings(), Journal::FILE_NAME);
        std::atomic<bool> refused{false};
        station.set_printer([&](const PrintJob&) {
            refused = true;
            return PrintAttempt{PrintAttempt::Kind::NotReady, {}, {}};
        });
        if (station.start({"B1", "1", "2", false})) std::_Exit(3);
        while (!refused || station.state() != SendState::Stored) QCoreApplication::processEvents();
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
    SendEngine& station = start_engine(false);
    ASSERT_EQ(station.unprinted_labels().size(), 1u);
    const auto token = database->execute("SELECT qr_token FROM requests").rows.at(0)[0].text();
    EXPECT_EQ(station.unprinted_labels().front().token, token);
}

// Closing while a label is being sent (a socket write may take 10 s) does not wait for it; the
// label stays in the print journal for the next start.
TEST_F(SendRoadTest, ClosingDoesNotWaitForALabelBeingSent) {
    struct Printer {
        std::mutex mutex;
        std::condition_variable changed;
        bool sending = false;
        bool let_go = false;
        bool returned = false;
    };
    const auto printer = std::make_shared<Printer>();
    engine.reset();
    SendOptions options;
    options.user = "op1";
    options.label.print = true;
    engine = std::make_unique<SendEngine>(options, database->settings(), Journal::FILE_NAME);
    engine->set_printer([printer](const PrintJob&) {
        std::unique_lock lock(printer->mutex);
        printer->sending = true;
        printer->changed.notify_all();
        printer->changed.wait_for(lock, std::chrono::seconds(10), [&] { return printer->let_go; });
        printer->returned = true;
        return PrintAttempt{};
    });
    ASSERT_EQ(send({"B1", "1", "2", false}).outcome, SendOutcome::Stored);
    {
        std::unique_lock lock(printer->mutex);
        ASSERT_TRUE(printer->changed.wait_for(lock, std::chrono::seconds(10), [&] { return printer->sending; }));
    }
    engine.reset();
    {
        std::lock_guard lock(printer->mutex);
        EXPECT_FALSE(printer->returned) << "closed while the label was still being sent";
    }
    EXPECT_EQ(Journal(Journal::FILE_NAME).unprinted().size(), 1u) << "the label stays journalled";
    {
        std::lock_guard lock(printer->mutex);
        printer->let_go = true;
    }
    printer->changed.notify_all();
}

// A journal of the previous version: a row refused for a reason that was not its own waits
// again; one refused for its own values stays refused.
TEST(SendJournal, APreviousVersionsRefusalsAreSortedOnce) {
    const test::TemporaryWorkdir folder(false);
    {
        Journal journal(Journal::FILE_NAME);
        for (const auto& [token, refusal] :
             {std::pair<std::string, std::string>{"tok-1142", "1142 (42000): INSERT command denied"},
              std::pair<std::string, std::string>{"tok-1406", "1406 (22001): Data too long for column 'batch'"}}) {
            JournalEntry entry;
            entry.token = token;
            entry.user = "op1";
            entry.batch = "B1";
            entry.amount = "1";
            entry.weight = "2";
            entry.state = EntryState::Refused;
            entry.refusal = refusal;
            journal.add(entry);
        }
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(Journal::FILE_NAME, &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 2", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    Journal journal(Journal::FILE_NAME);
    EXPECT_EQ(journal.by_token("tok-1142")->state, EntryState::Waiting);
    EXPECT_EQ(journal.by_token("tok-1406")->state, EntryState::Refused);
}

// Offline, rows are delivered while the server's replies are held; once the link is back they
// are all in within 4 s.
TEST_F(SendRoadTest, ADeliveryWhoseRepliesAreHeldEndsSoonAfterTheLinkReturns) {
    SendEngine& station = start_engine(true);
    relay->set_mode(Mode::Drop);
    ASSERT_EQ(send({"B1", "1", "1", false}).outcome, SendOutcome::StoredAtStation);
    ASSERT_EQ(send({"B1", "1", "2", false}).outcome, SendOutcome::StoredAtStation);
    relay->set_mode(Mode::HoldReplies);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a delivery is under way, unanswered
    relay->set_mode(Mode::Pass);
    EXPECT_TRUE(testing::wait_until([&] { return station.waiting_count() == 0; }, 4000));
    EXPECT_EQ(database->count("requests"), 2);
}

// Labels queued behind a printer that is not ready when the station is killed are offered at
// the next start, and printed in order.
TEST_F(SendRoadTest, LabelsLeftInThePrintQueueAreOfferedAgainInOrder) {
    const pid_t child = fork();
    if (child == 0) {
        {
            SendOptions options;
            options.user = "op1";
            options.label.print = true;
            SendEngine station(options, database->settings(), Journal::FILE_NAME);
            station.set_printer([](const PrintJob&) {
                return PrintAttempt{PrintAttempt::Kind::NotReady, {}, {}};
            });
            for (const char* token : {"tok-first", "tok-second"})
                station.make_and_queue_label({"B1", "1.5", "05/03/2026", "Kestrovan", token,
                                              verification_address(token), std::nullopt});
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::raise(SIGKILL);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    SendEngine& station = start_engine(false);
    const auto offered = station.unprinted_labels();
    ASSERT_EQ(offered.size(), 2u);
    std::mutex mutex;
    std::vector<std::string> printed;
    station.set_printer([&](const PrintJob& job) {
        const std::lock_guard lock(mutex);
        printed.push_back(job.path);
        return PrintAttempt{};
    });
    station.settle_unprinted_labels(true);
    ASSERT_TRUE(testing::wait_until([&] {
        const std::lock_guard lock(mutex);
        return printed.size() == 2;
    }));
    EXPECT_EQ(printed[0], offered[0].label_path);
    EXPECT_EQ(printed[1], offered[1].label_path);
    EXPECT_NE(printed[0].find("tok-first"), std::string::npos);
    ASSERT_TRUE(testing::wait_until([&] { return Journal(Journal::FILE_NAME).unprinted().empty(); }));
}

}  // namespace
}  // namespace tarnvik::station::send

namespace tarnvik::station::send {
namespace {

std::string symbols_in(const std::string& image) {
    std::string found;
    std::FILE* pipe = popen(("zbarimg -q '" + image + "' 2>/dev/null").c_str(), "r");
    if (!pipe) return found;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) found += buffer;
    pclose(pipe);
    return found;
}

// A batch with a GTIN and a tare: the scale's reading is the gross weight, the record holds the
// net one and keeps the rest beside it, and the label's QR code carries the Digital Link.
TEST_F(SendRoadTest, AScaleReadingOfAGs1BatchIsStoredNetWithItsKeys) {
    database->execute("UPDATE batch SET GTIN = '09501101530003', TARE = 0.5, SHELF_LIFE_DAYS = 30 WHERE NUMBER = 'B1'");
    SendEngine& station = start_engine(false);
    (void)station;
    struct Case {
        const char* weight;
        bool from_scale;
        SendOutcome outcome;
        const char* stored;
    };
    const Case cases[] = {
        {"0.5", true, SendOutcome::WeightNotAboveTare, nullptr},  // the reading equals the tare
        {"0.4", true, SendOutcome::WeightNotAboveTare, nullptr},
        {"1.53", true, SendOutcome::Stored, "1.030"},
        {"1.25", false, SendOutcome::Stored, "1.25"},  // a typed weight is the net weight
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weight);
        const long long before = database->count("requests");
        const SendReport report = send({"B1", "1", c.weight, c.from_scale});
        ASSERT_EQ(report.outcome, c.outcome);
        if (!c.stored) {
            EXPECT_EQ(database->count("requests"), before) << "nothing stored";
            continue;
        }
        const auto row = database->execute(
            "SELECT r.weight, d.gross_weight, d.tare, d.source, d.gtin, d.serial, d.best_before, d.product_name "
            "FROM requests r JOIN weighing_details d ON d.qr_token = r.qr_token WHERE r.qr_token = ?",
            {report.token}).rows;
        ASSERT_EQ(row.size(), 1u);
        EXPECT_EQ(row[0][0].display(), c.stored);
        EXPECT_EQ(row[0][1].is_null() ? "" : row[0][1].display(), c.from_scale ? c.weight : "");
        EXPECT_EQ(row[0][2].display(), "0.500");
        EXPECT_EQ(row[0][3].display(), c.from_scale ? "scale" : "typed");
        EXPECT_EQ(row[0][4].display(), "09501101530003");
        const std::string serial = row[0][5].display();
        EXPECT_GE(serial.size(), 13u);
        EXPECT_EQ(row[0][6].display(), "2026-04-04") << "packed 2026-03-05, 30 days";
        EXPECT_EQ(row[0][7].display(), "Rice");
        ASSERT_TRUE(report.label_path.has_value());
        const std::string grams = c.from_scale ? "001030" : "001250";
        const std::string address = "http://127.0.0.1:5000/01/09501101530003/10/B1/21/" + serial + "?3103=" + grams +
                                    "&13=260305&15=260404";
        EXPECT_EQ(report.address, address);
        if (std::system("command -v zbarimg >/dev/null 2>&1") == 0) {
            EXPECT_EQ(symbols_in(*report.label_path), "QR-Code:" + address + "\n");
        }
    }
}

}  // namespace
}  // namespace tarnvik::station::send
