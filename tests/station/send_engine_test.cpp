// The Send engine without a window: scale readings, the journal, delivery of what waits at
// the station, and the order of print jobs.
#include "station/records.h"
#include "station/send/journal.h"
#include "station/send/send_engine.h"
#include "tests/station/label_window_fixture.h"
#include "tests/station/station_fixture.h"
#include "tests/support/cut_after_store.h"
#include "tests/support/pty_scale.h"
#include "tests/support/tcp_relay.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnvik::station::send {
namespace {

using test::PtyScale;
using test::ScaleTurn;
using Mode = test::TcpRelay::Mode;

constexpr int kWaitLimitMs = 30000;

// Builds the options most tests share; the user is left out here because start_engine always sets
// it to "op1". By default there is no scale and typed weights are allowed, so a form's weight
// field is used as given.
SendOptions station_options(bool offline, bool scale = false, bool typed_weight = true) {
    SendOptions options;
    options.offline = offline;
    options.scale = scale;
    options.typed_weight = typed_weight;
    return options;
}

// Each test starts with batch B1 ("Rice") registered, the tables created and a TCP relay between
// the engine and the database. Switching the relay between Pass, Drop and Stall makes the server
// answer, go away or stall without touching the database itself.
class SendEngineTest : public testing::StationWindowTest {
protected:
    // The base SetUp runs first because add_batch, create_tables and the relay all use its
    // database. The relay is started on that database's settings so that through_relay can later
    // point connections at it.
    void SetUp() override {
        StationWindowTest::SetUp();
        desktop = std::make_unique<test::ScopedDesktopRecorder>();
        add_batch("B1", std::string("Rice"));
        create_tables();
        testing::start_relay(relay, database->settings());
    }
    // The engine is destroyed first, while the relay it connects through still exists. The relay
    // is destroyed before the base fixture tears down the database behind it.
    void TearDown() override {
        engine.reset();
        connection.reset();
        relay.reset();
        desktop.reset();
        StationWindowTest::TearDown();
    }

    // The station's connection and the sender's both go through the relay.
    db::ConnectionSettings through_relay() const { return testing::through_relay(database->settings(), *relay); }
    // A new engine on the working folder's journal, as a station that starts.
    // `listen` connects to the engine before anything it says can arrive.
    SendEngine& start_engine(SendOptions options, const std::function<void(SendEngine&)>& listen = {}) {
        // The previous engine is destroyed before the new one opens the same journal file, as when
        // a station stops and starts again.
        engine.reset();
        connection.reset();
        options.user = "op1";
        engine = std::make_unique<SendEngine>(options, through_relay(), Journal::FILE_NAME);
        // `listen` runs before the wait for started(). A signal the engine emits while starting
        // up, such as `settled` for a journal entry it looks up, then reaches the test instead of
        // being lost.
        if (listen) listen(*engine);
        // Its copy of the batch register is read, or the server found away.
        EXPECT_TRUE(testing::wait_until([&] { return engine->started(); }));
        return *engine;
    }
    // Starts a Send and waits for its report.
    SendReport send(const SendForm& form) {
        std::optional<SendReport> report;
        const auto connection_to_report =
            QObject::connect(engine.get(), &SendEngine::finished, [&](const SendReport& r) { report = r; });
        // A report from start() itself means the Send ended at once without running. Otherwise the
        // result arrives only through `finished`, which is waited for below.
        const auto direct = engine->start(form);
        if (!direct) {
            EXPECT_TRUE(testing::wait_until([&] { return report.has_value(); })) << "the Send never ended";
        }
        // The lambda holds a reference to the local `report`. Disconnecting it keeps a later
        // `finished` from writing into a variable that no longer exists.
        QObject::disconnect(connection_to_report);
        return report.value_or(SendReport{});
    }
    // In these rows, column 3 holds the stored weight and column 5 the date of weighing, as the
    // tests below read them.
    static std::vector<std::vector<std::string>> rows() { return stored_records(); }
    // A fresh Journal on the file reads what was written to disk, not the engine's view of it. A
    // token with no entry gives "missing".
    static std::string journal_state(const std::string& token) {
        Journal journal(Journal::FILE_NAME);
        const auto entry = journal.by_token(token);
        return entry ? state_name(entry->state) : "missing";
    }

    std::unique_ptr<test::ScopedDesktopRecorder> desktop;
    std::optional<test::TcpRelay> relay;
    std::unique_ptr<db::Connection> connection;
    std::unique_ptr<SendEngine> engine;
};

// The first pack's reading must not be reused by the second Send, whether the entry was emptied or
// still shows the first weight.
TEST_F(SendEngineTest, AScaleReadingIsUsedByExactlyOneSend) {
    const std::string request = "S\r\n";
    struct Case {
        const char* name;
        bool typed_weight;
        // What the entry holds at the second Send: emptied after the first, or left with its weight.
        const char* second_weight;
    };
    // In the second case the form still carries "1.25" for the second Send, yet the row must get
    // 2.5 from a new reading.
    const Case cases[] = {{"typed weights allowed, the entry emptied", true, ""},
                          {"scale weights only, the entry left as it was", false, "1.25"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once per test, so each case resets the database and registers B1 and the
        // tables again itself.
        database->reset();
        add_batch("B1", std::string("Rice"));
        create_tables();
        // Two packs on the scale, one after the other.
        PtyScale scale(request, {ScaleTurn::answer("S S      1.250 kg\r\n"), ScaleTurn::answer("S S      2.500 kg\r\n")});
        scale::ScaleReader reader;
        scale::ScaleSettings line;
        line.port = QString::fromStdString(scale.device());
        reader.set_settings(line);
        // The scale is on and typed weights are allowed or forbidden as the case says.
        SendEngine& station = start_engine(station_options(false, true, c.typed_weight));
        station.set_scale(&reader);

        QStringList shown;
        QObject::connect(&station, &SendEngine::weight_read, [&](const QString& weight) { shown << weight; });
        // The empty weight, not flagged, leaves the scale to supply the weight.
        const SendReport first = send({"B1", "1", "", false});
        ASSERT_EQ(first.outcome, SendOutcome::Stored);
        EXPECT_TRUE(first.clear_weight) << "a scale weight is used up by its Send";
        // The fourth field is true only when the entry still holds a weight, which is the second
        // case.
        const SendReport second = send({"B1", "1", c.second_weight, !std::string(c.second_weight).empty()});
        ASSERT_EQ(second.outcome, SendOutcome::Stored);

        const auto stored = rows();
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored[0][3], "1.25");
        EXPECT_EQ(stored[1][3], "2.5") << "the second pack was weighed afresh";
        EXPECT_EQ(shown, (QStringList{"1.25", "2.5"}));
        // The engine keeps a pointer to `reader`, which is a local of this loop body. Destroying
        // the engine here ensures it never outlives the reader and the pty scale.
        engine.reset();
    }
}

TEST_F(SendEngineTest, NothingTypedWhileAReadingRunsIsStored) {
    // The scale takes its time: the operator types a weight and presses Send meanwhile.
    PtyScale scale("S\r\n", {ScaleTurn::answer("S S      3.000 kg\r\n")});
    scale::ScaleReader reader;
    scale::ScaleSettings line;
    line.port = QString::fromStdString(scale.device());
    reader.set_settings(line);
    SendEngine& station = start_engine(station_options(false, true));
    station.set_scale(&reader);

    std::vector<SendReport> reports;
    QObject::connect(&station, &SendEngine::finished, [&](const SendReport& r) { reports.push_back(r); });
    // With the scale on and no typed weight, start() returns nothing and the engine stays busy
    // while the reading runs.
    EXPECT_FALSE(station.start({"B1", "1", "", false}).has_value()) << "the reading runs";
    EXPECT_EQ(station.state(), SendState::Reading);
    EXPECT_TRUE(station.busy());
    // A second press during the reading ends at once as Busy, and its typed 9.9 is dropped.
    const auto meanwhile = station.start({"B1", "1", "9.9", false});
    ASSERT_TRUE(meanwhile.has_value());
    EXPECT_EQ(meanwhile->outcome, SendOutcome::Busy);
    ASSERT_TRUE(testing::wait_until([&] { return !station.busy(); }));
    // This delivers queued signals, such as `finished`, before the rows and the state are checked.
    QCoreApplication::processEvents();

    const auto stored = rows();
    ASSERT_EQ(stored.size(), 1u) << "one pack, one row";
    EXPECT_EQ(stored[0][3], "3");
    EXPECT_EQ(station.state(), SendState::Stored);
}

// The trigger makes every insert fail with MySQL error 1213, so nothing is stored on the first try
// or on its retry.
TEST_F(SendEngineTest, TheTokenOfAFailedStoreSurvivesAConflictAndARestart) {
    // Every insert meets a deadlock, on the first try and on its retry.
    database->execute("CREATE TRIGGER requests_conflict BEFORE INSERT ON requests FOR EACH ROW "
                      "SIGNAL SQLSTATE '40001' SET MYSQL_ERRNO = 1213, MESSAGE_TEXT = 'Deadlock found'");
    start_engine(station_options(false));
    const SendReport failed = send({"B1", "2", "1.5", false});
    ASSERT_EQ(failed.outcome, SendOutcome::DatabaseError);
    // rfind(…, 0) == 0 checks that the error text starts with "1213".
    EXPECT_EQ(failed.database_error.rfind("1213", 0), 0u) << failed.database_error;
    EXPECT_EQ(journal_state(failed.token), "failed") << "a conflict answers: nothing was stored";

    // The operator restarts the station after the box, then sends the same pack again.
    database->execute("DROP TRIGGER requests_conflict");
    start_engine(station_options(false));
    EXPECT_EQ(journal_state(failed.token), "failed") << "looked up at start-up: nothing stored";
    const SendReport again = send({"B1", "2", "1.5", false});
    ASSERT_EQ(again.outcome, SendOutcome::Stored);
    EXPECT_EQ(again.token, failed.token) << "the same weighing keeps its token";
    EXPECT_EQ(journal_state(again.token), "stored");

    // The count of 2 is `again` and `next`. The failed Send left no row.
    const SendReport next = send({"B1", "2", "1.5", false});
    EXPECT_NE(next.token, failed.token) << "a new pack with the same values is a new weighing";
    EXPECT_EQ(database->count("requests"), 2);
}

// In every case the insert commits but its answer is lost, and the row must end up stored exactly
// once under its first token.
TEST_F(SendEngineTest, AnInsertWhoseAnswerWasLostIsStoredOnce) {
    enum class Then { SentAgain, Restarted, Offline };
    struct Case {
        const char* name;
        Then then;
    };
    for (const Case c : {Case{"online: the box, then the same pack again", Then::SentAgain},
                         Case{"online: the box, then the worker finds it stored and says so", Then::Restarted},
                         Case{"offline: completed at the station, then delivered", Then::Offline}}) {
        SCOPED_TRACE(c.name);
        database->reset();
        add_batch("B1", std::string("Rice"));
        create_tables();
        std::optional<std::pair<std::string, bool>> settled;
        // Only the Offline case lets the engine complete a Send at the station. The other two
        // report a database error instead.
        SendEngine& station = start_engine(station_options(c.then == Then::Offline), [&](SendEngine& starting) {
            QObject::connect(&starting, &SendEngine::settled, [&](const JournalEntry& entry, bool stored) {
                settled = std::make_pair(entry.token, stored);
            });
        });
        // After this Send the connection is warm, so the cut hits the Send below. Its row is also
        // why two rows are expected in the end.
        send({"B1", "1", "0.5", false});  // the connection is open and the table checked
        // The cut lets the insert commit and then breaks the relay, so the station never hears the
        // answer.
        test::CutAfterStore cut(database->settings(), *relay);
        const SendReport first = send({"B1", "2", "1.5", false});
        cut.finish();
        relay->set_mode(Mode::Pass);
        switch (c.then) {
        case Then::Offline:
            EXPECT_EQ(first.outcome, SendOutcome::StoredAtStation);
            EXPECT_TRUE(first.label_path.has_value()) << "the label is made with its token";
            ASSERT_TRUE(testing::wait_until([&] { return station.waiting_count() == 0; }));
            break;
        case Then::SentAgain: {
            EXPECT_EQ(first.outcome, SendOutcome::DatabaseError);
            const SendReport again = send({"B1", "2", "1.5", false});
            EXPECT_EQ(again.outcome, SendOutcome::Stored);
            EXPECT_EQ(again.token, first.token) << "the pending retry's token, found stored";
            break;
        }
        case Then::Restarted: {
            EXPECT_EQ(first.outcome, SendOutcome::DatabaseError);
            // The worker looks the Send up as soon as the server answers, and the window is told.
            ASSERT_TRUE(testing::wait_until([&] { return settled.has_value(); }));
            EXPECT_EQ(settled->first, first.token);
            EXPECT_TRUE(settled->second) << "announced as stored after all";
            break;
        }
        }
        // One row carries the token, plus the warm-up row counted two lines below.
        EXPECT_EQ(database->execute("SELECT COUNT(*) FROM requests WHERE qr_token = ?", {first.token}).rows[0][0].integer(), 1);
        EXPECT_EQ(journal_state(first.token), "stored");
        EXPECT_EQ(database->count("requests"), 2);
    }
}

TEST_F(SendEngineTest, RowsThatWaitAreDeliveredInOrderWithTheirDateOfWeighing) {
    SendEngine& station = start_engine(station_options(true));
    // The relay drops traffic only after the engine has started, so the engine still reads the
    // batch register first.
    relay->set_mode(Mode::Drop);
    struct Pack {
        LocalDateTime weighed;
        const char* weight;
    };
    // The packs straddle midnight: two are weighed on 2026-03-05 and one on 2026-03-06.
    const Pack packs[] = {{{2026, 3, 5, 23, 59, 58}, "1.1"}, {{2026, 3, 5, 23, 59, 59}, "2.2"}, {{2026, 3, 6, 0, 0, 1}, "3.3"}};
    std::vector<int> waiting_shown;
    QObject::connect(&station, &SendEngine::waiting_changed, [&](int n) { waiting_shown.push_back(n); });
    for (const Pack& pack : packs) {
        clock->set(pack.weighed);
        const SendReport report = send({"B1", "1", pack.weight, false});
        EXPECT_EQ(report.outcome, SendOutcome::StoredAtStation);
        EXPECT_EQ(station.state(), SendState::Waiting);
    }
    EXPECT_EQ(station.waiting_count(), 3);
    // Two of the three waiting rows are from 2026-03-05.
    EXPECT_EQ(station.unsent_of_date({2026, 3, 5}).size(), 2u);
    EXPECT_EQ(database->count("requests"), 0);

    // The clock moves to 2026-03-07 before delivery. The date check below shows that rows keep the
    // day they were weighed (03-05, 03-05, 03-06), not the day they reached the server.
    clock->set({2026, 3, 7, 8, 0, 0});  // delivered two days later
    relay->set_mode(Mode::Pass);
    ASSERT_TRUE(testing::wait_until([&] { return station.waiting_count() == 0; }));
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 3u);
    const char* dates[] = {"2026-03-05", "2026-03-05", "2026-03-06"};
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i][3], packs[i].weight) << "in the order weighed";
        EXPECT_EQ(stored[i][5], dates[i]) << "dated the day it was weighed";
    }
    // The last count the window was told must be 0, after the queue drained.
    ASSERT_TRUE(testing::wait_until([&] { return !waiting_shown.empty() && waiting_shown.back() == 0; }));

    // The server back, the next Send goes straight to it.
    EXPECT_EQ(send({"B1", "1", "4.4", false}).outcome, SendOutcome::Stored);
}

TEST_F(SendEngineTest, ARowRefusedForItsContentIsKeptAndReportedOnce) {
    SendEngine& station = start_engine(station_options(true));
    relay->set_mode(Mode::Drop);
    // Passes the station's checks, but is longer than the weight column.
    const std::string too_long(33, '9');
    const SendReport refused = send({"B1", "1", too_long, false});
    EXPECT_EQ(refused.outcome, SendOutcome::StoredAtStation);
    const SendReport good = send({"B1", "1", "2", false});
    std::vector<JournalEntry> reported;
    // The listener is connected before the relay opens, so it sees the refusal that comes during
    // delivery.
    QObject::connect(&station, &SendEngine::row_refused, [&](const JournalEntry& e) { reported.push_back(e); });

    relay->set_mode(Mode::Pass);
    // Both conditions are needed: the queue drains past the refused row, and the refusal has been
    // reported.
    ASSERT_TRUE(testing::wait_until([&] { return station.waiting_count() == 0 && !reported.empty(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].token, refused.token);
    EXPECT_EQ(reported[0].refusal, "1406 (22001): Data too long for column 'weight' at row 1");
    EXPECT_EQ(journal_state(refused.token), "refused") << "kept, never dropped";
    EXPECT_EQ(journal_state(good.token), "stored") << "the rows after it go on";
    EXPECT_EQ(station.unsent_of_date(testing::kToday).size(), 1u) << "still listed";

    start_engine(station_options(true));
    QCoreApplication::processEvents();
    EXPECT_EQ(reported.size(), 1u) << "reported once, also across a restart";
}

TEST_F(SendEngineTest, AStationRestartedDuringAnOutageDeliversWhatItKept) {
    start_engine(station_options(true));
    relay->set_mode(Mode::Drop);
    const SendReport kept = send({"B1", "1", "1.5", false});
    ASSERT_EQ(kept.outcome, SendOutcome::StoredAtStation);
    // Started again while the server is still away: the next Send also waits, behind the first.
    SendEngine& restarted = start_engine(station_options(true));
    EXPECT_EQ(restarted.waiting_count(), 1);
    const SendReport behind = send({"B1", "1", "2.5", false});
    EXPECT_EQ(behind.outcome, SendOutcome::StoredAtStation);

    relay->set_mode(Mode::Pass);
    ASSERT_TRUE(testing::wait_until([&] { return restarted.waiting_count() == 0; }));
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    // The rows arrive in journal order: 1.5 first, then 2.5.
    EXPECT_EQ(stored[0][3], "1.5");
    EXPECT_EQ(stored[1][3], "2.5");
}

// With offline off, a server that is away gives a Failed state. Nothing is queued and no label
// file is written.
TEST_F(SendEngineTest, WithoutOfflineAServerThatIsAwayFailsTheSend) {
    SendEngine& station = start_engine(station_options(false));
    relay->set_mode(Mode::Drop);
    const SendReport report = send({"B1", "1", "1.5", false});
    EXPECT_EQ(report.outcome, SendOutcome::DatabaseError);
    EXPECT_EQ(station.state(), SendState::Failed);
    EXPECT_EQ(station.waiting_count(), 0);
    EXPECT_FALSE(report.label_path.has_value());
    EXPECT_TRUE(label_files().empty());
}

TEST(SendJournal, AnEntryIsThereAfterTheProcessIsKilledAndPruningSparesWhatWaits) {
    // The journal opens by its file name inside a temporary working folder, which both processes
    // use.
    const test::TemporaryWorkdir folder(false);
    const pid_t child = fork();
    // The child writes one entry and then kills itself with SIGKILL. The parent then reads the
    // file as a restarted station would.
    if (child == 0) {
        Journal journal(Journal::FILE_NAME);
        JournalEntry entry;
        entry.token = "tok-killed";
        entry.user = "op1";
        entry.batch = "B1";
        entry.amount = "1";
        entry.weight = "2.5";
        entry.weighed_at = {2026, 3, 5, 10, 0, 0};
        journal.add(entry);
        ::raise(SIGKILL);  // no destructor, no close: as a power cut leaves the process
    }
    int status = 0;
    // Both checks confirm that the child ended by a signal, not by a normal exit that might have
    // closed the journal.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    Journal journal(Journal::FILE_NAME);
    // The one entry left mid-Send is marked interrupted, so the count is 1.
    EXPECT_EQ(journal.mark_interrupted(), 1);
    const auto entry = journal.by_token("tok-killed");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->state, EntryState::Unconfirmed) << "its outcome is looked up, never assumed";
    EXPECT_EQ(entry->weight, "2.5");
    EXPECT_EQ(entry->weighed_at, (LocalDateTime{2026, 3, 5, 10, 0, 0}));

    JournalEntry waiting = *entry;
    waiting.token = "tok-waiting";
    waiting.state = EntryState::Waiting;
    journal.add(waiting);
    ASSERT_TRUE(journal.move("tok-killed", {EntryState::Unconfirmed}, EntryState::Stored, 7));
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // A cutoff 30 days in the past spares an entry stored just now. A cutoff one second past now
    // removes it but not the waiting entry.
    EXPECT_EQ(journal.prune_stored_before(now - 30 * 24 * 3600), 0) << "stored today: kept";
    EXPECT_EQ(journal.prune_stored_before(now + 1), 1);
    EXPECT_FALSE(journal.by_token("tok-killed"));
    EXPECT_TRUE(journal.by_token("tok-waiting")) << "a waiting row is never pruned";
}

// No relay is used here: the engine below connects to the database directly and prints to
// testing::kQueue.
class PrintOrderTest : public testing::LabelWindowTest {};

TEST_F(PrintOrderTest, TenQuickSendsGiveTenJobsInTheOrderOfTheirRows) {
    const auto before = testing::queue_jobs(testing::kQueue);
    SendOptions options;
    options.user = "op1";
    options.label = {true, testing::kQueue, 1};
    SendEngine station(options, database->settings(), Journal::FILE_NAME);
    int ended = 0;
    QObject::connect(&station, &SendEngine::print_event, [&](const PrintEvent&) { ++ended; });
    std::optional<SendReport> last;
    QObject::connect(&station, &SendEngine::finished, [&](const SendReport& report) { last = report; });
    std::vector<std::string> tokens;
    // Each Send waits for its `finished` before the next press, so rows are inserted in the order
    // 1 to 10.
    for (int i = 1; i <= 10; ++i) {
        last.reset();
        ASSERT_FALSE(station.start({"B1", "1", std::to_string(i), false}).has_value());
        ASSERT_TRUE(testing::wait_until([&] { return last.has_value(); }));
        ASSERT_EQ(last->outcome, SendOutcome::Stored);
        tokens.push_back(last->token);
    }
    // The jobs are counted only after all ten print events have arrived.
    ASSERT_TRUE(testing::wait_until([&] { return ended == 10; }));
    const auto jobs = jobs_since(before);
    ASSERT_EQ(jobs.size(), 10u);
    // Rows in id order are matched against jobs in the order they were queued since `before`.
    const auto ids = database->execute("SELECT qr_token FROM requests ORDER BY id").rows;
    ASSERT_EQ(ids.size(), 10u);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const auto job = testing::scheduler().job(jobs[i]);
        ASSERT_TRUE(job.has_value());
        // The first 29 characters are "etiqueta_" (9 characters) followed by the first 20
        // characters of the row's token.
        EXPECT_EQ(job->name.substr(0, 29), "etiqueta_" + ids[i][0].text().substr(0, 20)) << "job " << i;
    }
}

}  // namespace
}  // namespace tarnvik::station::send
