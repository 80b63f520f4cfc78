// A Send's facts are decided once: on every road a Send can take (stored, found by its token,
// completed at the station, queued behind rows that wait, retried, restarted after a kill) the
// label says exactly what the stored row says, and its address answers from the verification
// service. Also the batch as registered, the station's copy of the register, a journal that
// cannot be written once the worker has the Send, and one station per journal.
#include "station/send/delivery.h"
#include "station/send/journal.h"
#include "station/send/send_engine.h"
#include "tests/station/station_fixture.h"
#include "tests/support/cut_after_store.h"
#include "tests/support/tcp_relay.h"
#include "tests/verify/verify_fixture.h"

#include <QCoreApplication>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarnvik::station::send {
namespace {

using Mode = test::TcpRelay::Mode;

constexpr const char* GTIN = "09501101530003";

// What a label's QR code says: the Digital Link of a GS1 batch, or the record's address.
struct LabelFacts {
    std::string path;  // the address without its origin, as the service is asked
    std::string token;  // a plain label's
    std::map<std::string, std::string> keys;  // a GS1 label's: "01", "10", "21", "3103", "15"
};

std::string qr_of(const std::string& image) {
    std::string found;
    std::FILE* pipe = popen(("zbarimg -q --raw '" + image + "' 2>/dev/null").c_str(), "r");
    if (!pipe) return found;
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, pipe)) found += buffer;
    pclose(pipe);
    while (!found.empty() && found.back() == '\n') found.pop_back();
    return found;
}

LabelFacts facts_on(const std::string& image) {
    const std::string address = qr_of(image);
    LabelFacts facts;
    const std::string origin = "http://127.0.0.1:5000";
    if (address.rfind(origin, 0) != 0) return facts;
    facts.path = address.substr(origin.size());
    if (facts.path.rfind("/request/", 0) == 0) {
        facts.token = facts.path.substr(9);
        return facts;
    }
    // /01/<gtin>/10/<lot>/21/<serial>?3103=<grams>&13=<packed>&15=<best before>
    const std::string route = facts.path.substr(0, facts.path.find('?'));
    std::vector<std::string> parts;
    for (std::size_t at = 1; at <= route.size();) {
        const std::size_t end = std::min(route.find('/', at), route.size());
        parts.push_back(route.substr(at, end - at));
        at = end + 1;
    }
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) facts.keys[parts[i]] = parts[i + 1];
    const std::string query = facts.path.find('?') == std::string::npos ? "" : facts.path.substr(facts.path.find('?') + 1);
    for (std::size_t at = 0; at < query.size();) {
        const std::size_t end = std::min(query.find('&', at), query.size());
        const std::string pair = query.substr(at, end - at);
        facts.keys[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
        at = end + 1;
    }
    return facts;
}

class SendFactsTest : public testing::StationWindowTest {
protected:
    void SetUp() override {
        StationWindowTest::SetUp();
        if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg reads the labels";
        desktop = std::make_unique<test::ScopedDesktopRecorder>();
        register_batches();
        testing::start_relay(relay, database->settings());
    }
    void TearDown() override {
        engine.reset();
        relay.reset();
        desktop.reset();
        StationWindowTest::TearDown();
    }
    void register_batches() {
        create_tables();
        add_batch("L1", std::string("Rice"));
        add_batch("P1", std::string("Beans"));
        database->execute("UPDATE batch SET GTIN = ?, TARE = 0.25, SHELF_LIFE_DAYS = 30 WHERE NUMBER = 'L1'",
                          {std::string(GTIN)});
        database->execute("UPDATE batch SET TARE = 0.1 WHERE NUMBER = 'P1'");
    }
    SendEngine& start_engine(bool offline, int answer_within_ms = 2000) {
        engine.reset();
        SendOptions options;
        options.user = "op1";
        options.offline = offline;
        options.answer_within_ms = answer_within_ms;
        engine = std::make_unique<SendEngine>(options, testing::through_relay(database->settings(), *relay),
                                              Journal::FILE_NAME);
        return *engine;
    }
    SendReport send(const SendForm& form) { return testing::send_and_wait(*engine, form); }
    std::string journal_state(const std::string& token) {
        const auto entry = Journal(Journal::FILE_NAME).by_token(token);
        return entry ? state_name(entry->state) : "missing";
    }
    // The label against the row stored under the token and what it keeps beside it; then the
    // label's address asked of the verification service.
    void expect_label_is_the_row(const std::string& label, const std::string& token, const std::string& net) {
        SCOPED_TRACE(label);
        const LabelFacts facts = facts_on(label);
        ASSERT_FALSE(facts.path.empty()) << "no address read from the label";
        const auto rows = database->execute(
            "SELECT r.batch, r.weight, d.gtin, d.serial, d.best_before, d.tare FROM requests r "
            "LEFT JOIN weighing_details d ON d.qr_token = r.qr_token WHERE r.qr_token = ?", {token}).rows;
        ASSERT_EQ(rows.size(), 1u) << "exactly one row of the Send";
        const db::Row& row = rows[0];
        EXPECT_EQ(row[1].display(), net) << "the tare is taken once";
        if (row[2].is_null()) {
            EXPECT_EQ(facts.token, token);
            EXPECT_EQ(row[0].display(), "P1");
        } else {
            EXPECT_EQ(facts.keys.at("01"), row[2].display());
            EXPECT_EQ(facts.keys.at("10"), row[0].display()) << "the lot as registered";
            EXPECT_EQ(row[0].display(), "L1");
            EXPECT_EQ(facts.keys.at("21"), row[3].display()) << "the serial the row keeps";
            const auto grams = kilograms_in_grams(row[1].display());
            ASSERT_TRUE(grams.has_value());
            char grams_text[16];
            std::snprintf(grams_text, sizeof grams_text, "%06lld", *grams);
            EXPECT_EQ(facts.keys.at("3103"), grams_text);
            const std::string best_before = row[4].display();  // YYYY-MM-DD
            EXPECT_EQ(facts.keys.at("15"), best_before.substr(2, 2) + best_before.substr(5, 2) + best_before.substr(8, 2));
        }
        const auto answer = serving().get(facts.path);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status, 200) << facts.path;
    }
    test::ServingService& serving() {
        if (!service) service = std::make_unique<test::ServingService>(verify::ServiceOptions{.port = 0});
        return *service;
    }
    static void remove_journal() {
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(std::string(Journal::FILE_NAME) + suffix);
    }
    // Makes an entry look as if its last change was `seconds` ago.
    static void age_entry(const std::string& token, int seconds) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(Journal::FILE_NAME, &db), SQLITE_OK);
        const std::string sql = "UPDATE sends SET changed_at = changed_at - " + std::to_string(seconds) +
                                " WHERE token = '" + token + "'";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    std::unique_ptr<test::ScopedDesktopRecorder> desktop;
    std::optional<test::TcpRelay> relay;
    std::unique_ptr<SendEngine> engine;
    std::unique_ptr<test::ServingService> service;
};

enum class Road {
    Stored,               // the server answers
    FoundAfterCut,        // the answer lost after COMMIT; sent again, found by its token
    TimerThenDelivered,   // the server stalls: completed at the station after answer_within_ms
    QueuedBehindWaiting,  // journalled behind rows that wait, completed at the station, delivered
    ServerErrorFirst,     // the server is away before answer_within_ms: completed at the station
    RetriedAfterFailure,  // a conflict fails it; the same values sent again
};

// Every road for a GS1 batch with a tare and for a plain batch with a tare, weighed by the scale.
TEST_F(SendFactsTest, OnEveryRoadTheLabelSaysWhatTheRowSays) {
    struct Case {
        const char* name;
        Road road;
    };
    const Case roads[] = {
        {"stored", Road::Stored},
        {"found by token after a cut after COMMIT", Road::FoundAfterCut},
        {"completed at the station by the timer, then delivered", Road::TimerThenDelivered},
        {"queued behind waiting rows, then delivered", Road::QueuedBehindWaiting},
        {"a server error before answer_within_ms", Road::ServerErrorFirst},
        {"retried after a failure", Road::RetriedAfterFailure},
    };
    struct Batch {
        const char* number;
        const char* gross;
        const char* net;
    };
    for (const Batch batch : {Batch{"L1", "1.53", "1.280"}, Batch{"P1", "2.2", "2.100"}}) {
        for (const Case& c : roads) {
            SCOPED_TRACE(std::string(batch.number) + ": " + c.name);
            database->reset();
            register_batches();
            relay->set_mode(Mode::Pass);
            const bool offline = c.road != Road::Stored && c.road != Road::FoundAfterCut &&
                                 c.road != Road::RetriedAfterFailure;
            start_engine(offline, 300);
            const SendForm form{batch.number, "1", batch.gross, true};
            SendReport report;
            switch (c.road) {
            case Road::Stored:
                report = send(form);
                ASSERT_EQ(report.outcome, SendOutcome::Stored);
                break;
            case Road::FoundAfterCut: {
                send({"P1", "1", "0.5", false});  // the connection is open and the tables checked
                std::optional<test::CutAfterStore> cut;
                cut.emplace(database->settings(), *relay);
                const SendReport lost = send(form);
                cut->finish();
                cut.reset();
                relay->set_mode(Mode::Pass);
                ASSERT_EQ(lost.outcome, SendOutcome::DatabaseError);
                report = send(form);
                ASSERT_EQ(report.outcome, SendOutcome::Stored);
                EXPECT_EQ(report.token, lost.token);
                break;
            }
            case Road::TimerThenDelivered:
                send({"P1", "1", "0.5", false});
                relay->set_mode(Mode::Stall);
                report = send(form);
                ASSERT_EQ(report.outcome, SendOutcome::StoredAtStation);
                relay->set_mode(Mode::Pass);
                break;
            case Road::QueuedBehindWaiting:
                relay->set_mode(Mode::Drop);
                ASSERT_EQ(send({"P1", "1", "0.5", false}).outcome, SendOutcome::StoredAtStation);
                relay->set_mode(Mode::Stall);
                report = send(form);
                ASSERT_EQ(report.outcome, SendOutcome::StoredAtStation);
                relay->set_mode(Mode::Pass);
                break;
            case Road::ServerErrorFirst:
                relay->set_mode(Mode::Drop);
                report = send(form);
                ASSERT_EQ(report.outcome, SendOutcome::StoredAtStation);
                relay->set_mode(Mode::Pass);
                break;
            case Road::RetriedAfterFailure: {
                database->execute("CREATE TRIGGER requests_conflict BEFORE INSERT ON requests FOR EACH ROW "
                                  "SIGNAL SQLSTATE '40001' SET MYSQL_ERRNO = 1213, MESSAGE_TEXT = 'Deadlock found'");
                const SendReport failed = send(form);
                ASSERT_EQ(failed.outcome, SendOutcome::DatabaseError);
                database->execute("DROP TRIGGER requests_conflict");
                report = send(form);
                ASSERT_EQ(report.outcome, SendOutcome::Stored);
                EXPECT_EQ(report.token, failed.token);
                break;
            }
            }
            ASSERT_TRUE(testing::wait_until([&] { return engine->waiting_count() == 0; }, 20000));
            EXPECT_EQ(journal_state(report.token), "stored");
            ASSERT_TRUE(report.label_path.has_value());
            expect_label_is_the_row(*report.label_path, report.token, batch.net);
        }
    }
}

// Started again after a kill at each of the Send's journal writes: what was stored is labelled
// with its facts once, what was not is sent again under its token and facts.
TEST_F(SendFactsTest, RestartedAfterAKillAtEachJournalWrite) {
    enum class KilledAfter { FirstWrite, Insert, Completion };
    for (const KilledAfter killed : {KilledAfter::FirstWrite, KilledAfter::Insert, KilledAfter::Completion}) {
        SCOPED_TRACE(static_cast<int>(killed));
        engine.reset();
        database->reset();
        register_batches();
        remove_journal();
        const pid_t child = fork();
        if (child == 0) try {
            // The killed run: the Send's facts decided and journalled; then as far as it got.
            Journal journal(Journal::FILE_NAME);
            Weighing facts{"op1", "l1 ", "1", "1.53", testing::kToday, {}};
            facts.details.source = "scale";
            BatchProduct product;
            product.number = "L1";
            product.gtin = GTIN;
            product.tare = "0.25";
            product.shelf_life_days = 30;
            if (!apply_product(facts, product)) std::_Exit(3);
            journal.begin_send(entry_of(facts, "tok-killed", EntryState::Storing));
            if (killed != KilledAfter::FirstWrite) {
                db::Connection connection(database->settings());
                store_weighing(connection, facts, "tok-killed");
            }
            if (killed == KilledAfter::Completion) {
                const LabelMade label = make_label(label_request(facts, "tok-killed"));
                if (!journal.finish("tok-killed", {EntryState::Storing}, EntryState::Stored, 1, false, label.path))
                    std::_Exit(4);
            }
            ::raise(SIGKILL);
        } catch (const std::exception& error) {
            std::cerr << "the killed run: " << error.what() << std::endl;
            std::_Exit(5);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
        if (killed == KilledAfter::FirstWrite) {
            // Nothing reached the server: once its patience has run out, it is certainly not stored.
            Journal journal(Journal::FILE_NAME);
            ASSERT_EQ(journal.mark_interrupted(), 1);
            age_entry("tok-killed", UNCONFIRMED_PATIENCE_SECONDS + 5);
        }

        SendEngine& station = start_engine(false);
        std::optional<std::pair<JournalEntry, bool>> settled;
        QObject::connect(&station, &SendEngine::settled,
                         [&](const JournalEntry& entry, bool stored) { settled = std::make_pair(entry, stored); });
        std::string label;
        switch (killed) {
        case KilledAfter::FirstWrite: {
            ASSERT_TRUE(testing::wait_until([&] { return settled.has_value(); }));
            EXPECT_FALSE(settled->second) << "not stored";
            const SendReport again = send({"L1", "1", "1.53", true});
            ASSERT_EQ(again.outcome, SendOutcome::Stored);
            EXPECT_EQ(again.token, "tok-killed") << "the pending retry, with its facts";
            label = again.label_path.value_or("");
            break;
        }
        case KilledAfter::Insert:
            ASSERT_TRUE(testing::wait_until([&] { return settled.has_value(); }));
            EXPECT_TRUE(settled->second) << "stored after all";
            label = station.print_journalled(settled->first);
            break;
        case KilledAfter::Completion:
            ASSERT_EQ(station.unprinted_labels().size(), 1u) << "its print job is offered";
            label = station.unprinted_labels().front().label_path;
            break;
        }
        EXPECT_EQ(database->count("requests"), 1);
        expect_label_is_the_row(label, "tok-killed", "1.280");
    }
}

// "l1 " typed for batch L1: the row, the label and its address carry L1, and the address answers.
TEST_F(SendFactsTest, TheBatchIsStoredAndLabelledAsRegistered) {
    for (const bool known_at_press : {false, true}) {
        SCOPED_TRACE(known_at_press ? "in the station's copy" : "looked up by the worker");
        engine.reset();
        database->reset();
        register_batches();
        remove_journal();
        SendEngine& station = start_engine(false);
        if (known_at_press) {
            ASSERT_TRUE(testing::wait_until([&] { return station.journal().registered_batch("L1").has_value(); }));
        }
        const SendReport report = send({"l1 ", "1", "1.53", true});
        ASSERT_EQ(report.outcome, SendOutcome::Stored);
        EXPECT_EQ(report.batch, "L1");
        ASSERT_TRUE(report.label_path.has_value());
        EXPECT_NE(report.address.find("/10/L1/21/"), std::string::npos) << report.address;
        expect_label_is_the_row(*report.label_path, report.token, "1.280");
    }
}

// Started, then cut off from the server: a batch the copy holds is weighed with its tare; one
// registered after the cut is refused with the box, nothing stored or printed.
TEST_F(SendFactsTest, OfflineTheStationWeighsFromItsCopyOfTheRegister) {
    SendEngine& station = start_engine(true, 300);
    ASSERT_TRUE(testing::wait_until([&] { return station.journal().registered_batch("L1").has_value(); }));
    relay->set_mode(Mode::Drop);
    add_batch("N1", std::string("New"));
    const auto labels = label_files().size();

    const SendReport unknown = send({"N1", "1", "2", false});
    EXPECT_EQ(unknown.outcome, SendOutcome::BatchNotKnownHere);
    EXPECT_EQ(label_files().size(), labels) << "nothing printed";

    const SendReport weighed = send({"L1", "1", "1.53", true});
    ASSERT_EQ(weighed.outcome, SendOutcome::StoredAtStation);
    const SendReport behind = send({"N1", "1", "2", false});
    EXPECT_EQ(behind.outcome, SendOutcome::BatchNotKnownHere) << "also behind rows that wait";

    relay->set_mode(Mode::Pass);
    ASSERT_TRUE(testing::wait_until([&] { return station.waiting_count() == 0; }));
    EXPECT_EQ(database->count("requests"), 1) << "only the batch the station knew";
    expect_label_is_the_row(*weighed.label_path, weighed.token, "1.280");
}

// The journal locked by another program after the worker took the Send, released 5 s later:
// the box says the weighing may have been stored, Send is usable again, and the row is
// announced once the journal can be written.
TEST_F(SendFactsTest, AJournalLockedAfterTheWorkerTookTheSend) {
    SendEngine& station = start_engine(false);
    ASSERT_EQ(send({"P1", "1", "1", false}).outcome, SendOutcome::Stored);
    std::optional<std::pair<JournalEntry, bool>> settled;
    QObject::connect(&station, &SendEngine::settled,
                     [&](const JournalEntry& entry, bool stored) { settled = std::make_pair(entry, stored); });

    // The lock comes once the Send is journalled and the worker has it.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(Journal::FILE_NAME, &other), SQLITE_OK);
    const auto lock = QObject::connect(&station, &SendEngine::journalled, [&] {
        ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    });
    const SendReport report = send({"L1", "1", "1.53", true});
    QObject::disconnect(lock);
    ASSERT_EQ(report.outcome, SendOutcome::JournalError);
    EXPECT_EQ(station.state(), SendState::Idle);
    EXPECT_FALSE(station.busy()) << "Send usable again";
    const long long rows = database->count("requests");
    EXPECT_EQ(report.may_have_stored, rows == 2) << "never \"Nothing was stored\" when a row exists";

    std::this_thread::sleep_for(std::chrono::seconds(5));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    if (rows == 2) {
        ASSERT_TRUE(testing::wait_until([&] { return settled.has_value(); }, 20000));
        EXPECT_TRUE(settled->second);
        EXPECT_EQ(settled->first.token, report.token);
        expect_label_is_the_row(station.print_journalled(settled->first), report.token, "1.280");
    }
    EXPECT_EQ(send({"P1", "1", "3", false}).outcome, SendOutcome::Stored) << "the next Send goes through";
}

// A failed Send, then the same batch with another weight: a weighing of its own.
TEST_F(SendFactsTest, APressWithAnotherWeightIsNotTheRetry) {
    start_engine(false);
    database->execute("CREATE TRIGGER requests_conflict BEFORE INSERT ON requests FOR EACH ROW "
                      "SIGNAL SQLSTATE '40001' SET MYSQL_ERRNO = 1213, MESSAGE_TEXT = 'Deadlock found'");
    const SendReport failed = send({"L1", "1", "1.53", true});
    ASSERT_EQ(failed.outcome, SendOutcome::DatabaseError);
    database->execute("DROP TRIGGER requests_conflict");
    const SendReport other = send({"L1", "1", "1.54", true});
    ASSERT_EQ(other.outcome, SendOutcome::Stored);
    EXPECT_NE(other.token, failed.token);
}

// One station per journal: a second one is refused while the first runs, and may start once it ends.
TEST(StationLock, ASecondStationOnTheSameJournalIsRefused) {
    const test::TemporaryWorkdir folder(false);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t first = fork();
    if (first == 0) {
        const JournalLock lock(Journal::FILE_NAME);
        const char byte = 'x';
        if (write(ready[1], &byte, 1) != 1) std::_Exit(2);
        pause();
        std::_Exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    try {
        const JournalLock second(Journal::FILE_NAME);
        ADD_FAILURE() << "a second station took the journal";
    } catch (const JournalInUse& error) {
        EXPECT_STREQ(error.what(), "The station is already running with this journal.");
    }
    kill(first, SIGKILL);
    int status = 0;
    waitpid(first, &status, 0);
    EXPECT_NO_THROW(JournalLock{Journal::FILE_NAME}) << "free once the first has ended, however it ended";
    close(ready[0]);
    close(ready[1]);
}

}  // namespace
}  // namespace tarnvik::station::send
