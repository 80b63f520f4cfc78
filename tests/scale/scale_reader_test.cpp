/*
 * Runs ScaleReader against PtyScale, a pseudo-terminal that plays scripted scale turns and counts
 * the requests it receives, and checks the weights and failures the reader signals. read_once
 * starts a reading and spins a local event loop until weight_read or reading_failed arrives or a
 * time limit passes. settings_for takes the serial line settings from the protocol's defaults. The
 * parameterised tests repeat the main paths for every protocol; the plain tests cover retries,
 * scale errors, disconnects and stale input with mt-sics.
 */
#include "station/scale/scale_reader.h"
#include "tests/support/pty_scale.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tarnvik::scale {
namespace {

using test::PtyScale;
using test::ScaleTurn;

// Far more than any reading here takes; only a broken reader comes near it.
constexpr int kWaitLimitMs = 20000;

// What one read_once saw: the weights and failures signalled before the loop stopped, and whether
// every handler ran on the caller's thread; when the time limit is reached both lists are empty.
struct Outcome {
    std::vector<double> weights;
    std::vector<ScaleFailure> failures;
    bool on_caller_thread = true;
};

// Starts a reading (`calls` times in a row) and waits for its result.
Outcome read_once(ScaleReader& reader, int calls = 1) {
    Outcome out;
    QEventLoop loop;
    // loop.thread() is the thread that created the loop, the one calling read_once.
    const auto note_thread = [&] { out.on_caller_thread &= QThread::currentThread() == loop.thread(); };
    // Each handler quits the loop on its first result, so a later signal during the same wait is
    // not recorded.
    const auto a = QObject::connect(&reader, &ScaleReader::weight_read, &loop, [&](double kilograms) {
        out.weights.push_back(kilograms);
        note_thread();
        loop.quit();
    });
    const auto b = QObject::connect(&reader, &ScaleReader::reading_failed, &loop, [&](const ScaleFailure& f) {
        out.failures.push_back(f);
        note_thread();
        loop.quit();
    });
    // Ends the wait when no result comes; the outcome then holds neither weight nor failure and
    // the tests' size checks fail.
    QTimer::singleShot(kWaitLimitMs, &loop, &QEventLoop::quit);
    for (int i = 0; i < calls; ++i) reader.read_stable_weight();
    loop.exec();
    // Disconnects before out and loop, which the handlers capture by reference, go out of scope.
    QObject::disconnect(a);
    QObject::disconnect(b);
    return out;
}

// Copies baud, data bits, parity and stop bits from the protocol's defaults; for an unknown
// protocol they keep the ScaleSettings defaults. Tests that expect a timeout pass 300 ms to finish
// sooner than the 2000 ms default.
ScaleSettings settings_for(const std::string& protocol, const std::string& port, int timeout_ms = 2000) {
    const ProtocolDefaults* d = find_protocol(protocol);
    ScaleSettings s;
    s.port = QString::fromStdString(port);
    s.protocol = QString::fromStdString(protocol);
    if (d) {
        s.baud = d->baud;
        s.data_bits = d->data_bits;
        s.parity = d->parity;
        s.stop_bits = d->stop_bits;
    }
    s.timeout_ms = timeout_ms;
    return s;
}

// Expects no weight and exactly one failure and returns its error; when no failure arrived it
// returns Malformed after the size check has already failed.
ScaleError only_failure(const Outcome& out) {
    EXPECT_TRUE(out.weights.empty());
    EXPECT_EQ(out.failures.size(), 1u);
    return out.failures.empty() ? ScaleError::Malformed : out.failures.front().error;
}

struct Scale {
    const char* protocol;
    std::string at_rest;  // 1.25 kg
    std::string moving;
};

void PrintTo(const Scale& scale, std::ostream* os) { *os << scale.protocol; }

// One scale per protocol; each at_rest reply reads as 1.25 kg and each moving reply as a load in
// motion, the toledo-8217 one as a motion status with no weight. The toledo-continuous replies
// carry no checksum.
const Scale kScales[] = {
    {"mt-sics", "S S      1.250 kg\r\n", "S D      1.100 kg\r\n"},
    {"toledo-8217", "\x02" "01.250\r", "\x02?\x21\r"},
    {"sma", "\n 1G       1.250kg \r", "\n 1GM      1.100kg \r"},
    {"toledo-continuous", "\x02%0 001250000000\r", "\x02%8 001100000000\r"},
};

// request() builds a fresh parser only to learn what the protocol sends; asks() is false for a
// protocol that sends nothing, and request counts are not checked for it.
class EachProtocol : public testing::TestWithParam<Scale> {
protected:
    std::string request() const { return make_protocol(GetParam().protocol)->request(); }
    bool asks() const { return !request().empty(); }
};

TEST_P(EachProtocol, ReadsAWeightAtRest) {
    PtyScale scale(request(), {ScaleTurn::answer(GetParam().at_rest)});
    ScaleReader reader;
    reader.set_settings(settings_for(GetParam().protocol, scale.device()));

    const Outcome out = read_once(reader);
    // The message, naming the failure's English text, is built only when the assertion fails, so
    // front() is then safe to call.
    ASSERT_TRUE(out.failures.empty()) << out.failures.front().english_text().toStdString();
    ASSERT_EQ(out.weights.size(), 1u);
    EXPECT_DOUBLE_EQ(out.weights.front(), 1.25);
    // The result must reach the caller's thread, and reading() must be false once the result is
    // out.
    EXPECT_TRUE(out.on_caller_thread);
    EXPECT_FALSE(reader.reading());
}

TEST_P(EachProtocol, AsksAgainWhileTheLoadMoves) {
    const auto moving = ScaleTurn::answer(GetParam().moving);
    // Three moving answers, then one at rest: the reader keeps asking while the load moves, so a
    // protocol that asks sends four requests.
    PtyScale scale(request(), {moving, moving, moving, ScaleTurn::answer(GetParam().at_rest)});
    ScaleReader reader;
    reader.set_settings(settings_for(GetParam().protocol, scale.device()));

    const Outcome out = read_once(reader);
    ASSERT_EQ(out.weights.size(), 1u);
    EXPECT_DOUBLE_EQ(out.weights.front(), 1.25);
    if (asks()) {
        EXPECT_EQ(scale.requests(), 4);
    }
}

TEST_P(EachProtocol, LoadThatNeverSettlesIsNotStable) {
    PtyScale scale(request(), {ScaleTurn::answer(GetParam().moving)});
    ScaleReader reader;
    // With a 300 ms timeout and only moving answers, the reading gives up as NotStable rather than
    // NoAnswer, having asked more than once.
    reader.set_settings(settings_for(GetParam().protocol, scale.device(), 300));

    EXPECT_EQ(only_failure(read_once(reader)), ScaleError::NotStable);
    if (asks()) {
        EXPECT_GT(scale.requests(), 1);
    }
}

// A scale that sends nothing gives NoAnswer, and its English text names the device path.
TEST_P(EachProtocol, SilentScaleGivesNoAnswer) {
    PtyScale scale(request(), {ScaleTurn::silence()});
    ScaleReader reader;
    reader.set_settings(settings_for(GetParam().protocol, scale.device(), 300));

    const Outcome out = read_once(reader);
    EXPECT_EQ(only_failure(out), ScaleError::NoAnswer);
    if (!out.failures.empty()) {
        EXPECT_EQ(out.failures.front().english_text().toStdString(),
                  "The scale did not answer on " + scale.device() + ".");
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, EachProtocol, testing::ValuesIn(kScales), [](const auto& info) {
    std::string name = info.param.protocol;
    std::erase(name, '-');
    return name;
});

// Each case closes the far end at a different point; all must end in Disconnected, not in NoAnswer
// or a weight from the partial answer.
TEST(ScaleReader, FarEndClosedMidReadingGivesDisconnectedAndNoWeight) {
    const struct {
        const char* what;
        std::vector<ScaleTurn> script;
    } cases[] = {
        {"right after the request", {ScaleTurn::hang_up()}},
        {"half way through the answer", {ScaleTurn::hang_up("S S      1.2")}},
        {"after an answer in motion", {ScaleTurn::answer("S D      1.100 kg\r\n"), ScaleTurn::hang_up()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PtyScale scale("S\r\n", c.script);
        ScaleReader reader;
        reader.set_settings(settings_for("mt-sics", scale.device()));
        const Outcome out = read_once(reader);
        EXPECT_EQ(only_failure(out), ScaleError::Disconnected);
        if (!out.failures.empty()) {
            EXPECT_EQ(out.failures.front().english_text().toStdString(),
                      "The scale on " + scale.device() + " was disconnected during the reading.");
        }
    }
}

// Opening a path that does not exist gives CannotOpen carrying the port and a non-empty system
// detail, both placed in the English text.
TEST(ScaleReader, MissingPortCannotBeOpened) {
    const std::string port = "/dev/tarnvik-no-such-scale";
    ScaleReader reader;
    reader.set_settings(settings_for("mt-sics", port));

    const Outcome out = read_once(reader);
    ASSERT_EQ(only_failure(out), ScaleError::CannotOpen);
    const ScaleFailure& f = out.failures.front();
    EXPECT_EQ(f.port.toStdString(), port);
    EXPECT_FALSE(f.detail.isEmpty());
    EXPECT_EQ(f.english_text(),
              QString::fromStdString("The scale port " + port + " could not be opened: ") + f.detail + ".");
}

// The protocol is checked before anything is written: the failure carries the protocol name as
// detail and the scale receives no request.
TEST(ScaleReader, UnknownProtocolIsNamed) {
    PtyScale scale("S\r\n", {ScaleTurn::answer("S S      1.250 kg\r\n")});
    ScaleReader reader;
    ScaleSettings settings = settings_for("mt-sics", scale.device());
    settings.protocol = QStringLiteral("no-such-protocol");
    reader.set_settings(settings);

    const Outcome out = read_once(reader);
    ASSERT_EQ(only_failure(out), ScaleError::UnknownProtocol);
    EXPECT_EQ(out.failures.front().detail, QStringLiteral("no-such-protocol"));
    EXPECT_EQ(scale.requests(), 0);
}

// Overload, underload, command error and unknown unit end the reading on the first answer, so the
// good weight scripted next is never asked for.
TEST(ScaleReader, ScaleErrorsEndTheReadingAtOnce) {
    const struct {
        const char* answer;
        ScaleError error;
    } cases[] = {
        {"S +\r\n", ScaleError::Overload},
        {"S -\r\n", ScaleError::Underload},
        {"ES\r\n", ScaleError::SyntaxError},
        {"S S      1.250 oz\r\n", ScaleError::UnknownUnit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        PtyScale scale("S\r\n", {ScaleTurn::answer(c.answer), ScaleTurn::answer("S S      1.250 kg\r\n")});
        ScaleReader reader;
        reader.set_settings(settings_for("mt-sics", scale.device()));
        EXPECT_EQ(only_failure(read_once(reader)), c.error);
        EXPECT_EQ(scale.requests(), 1);
    }
}

// Unlike those errors, a busy reply leads to a second request, which gets the weight.
TEST(ScaleReader, BusyScaleIsAskedAgain) {
    PtyScale scale("S\r\n", {ScaleTurn::answer("S I\r\n"), ScaleTurn::answer("S S      1.250 kg\r\n")});
    ScaleReader reader;
    reader.set_settings(settings_for("mt-sics", scale.device()));

    const Outcome out = read_once(reader);
    ASSERT_EQ(out.weights.size(), 1u);
    EXPECT_DOUBLE_EQ(out.weights.front(), 1.25);
    EXPECT_EQ(scale.requests(), 2);
}

// A second read_stable_weight while one runs sends no new request and the wait sees one weight.
TEST(ScaleReader, SecondCallDuringAReadingSharesItsResult) {
    PtyScale scale("S\r\n", {ScaleTurn::answer("S S      1.250 kg\r\n")});
    ScaleReader reader;
    reader.set_settings(settings_for("mt-sics", scale.device()));

    const Outcome out = read_once(reader, 2);
    EXPECT_EQ(out.weights.size(), 1u);
    EXPECT_EQ(scale.requests(), 1);
}

// A reply already waiting in the port before the reading starts must be discarded, not returned as
// 9.999 kg.
TEST(ScaleReader, AnswerLeftInThePortIsNotTakenForTheWeight) {
    PtyScale scale("S\r\n", {ScaleTurn::answer("S S      1.250 kg\r\n")});
    scale.send_before_reading("S S      9.999 kg\r\n");
    ScaleReader reader;
    reader.set_settings(settings_for("mt-sics", scale.device()));

    const Outcome out = read_once(reader);
    ASSERT_EQ(out.weights.size(), 1u);
    EXPECT_DOUBLE_EQ(out.weights.front(), 1.25);
}

// One reader gives two readings in a row, each from its own answer.
TEST(ScaleReader, ReadsAgainAfterAReading) {
    PtyScale scale("S\r\n", {ScaleTurn::answer("S S      1.250 kg\r\n"), ScaleTurn::answer("S S      2.000 kg\r\n")});
    ScaleReader reader;
    reader.set_settings(settings_for("mt-sics", scale.device()));

    const Outcome first = read_once(reader);
    const Outcome second = read_once(reader);
    ASSERT_EQ(first.weights.size(), 1u);
    ASSERT_EQ(second.weights.size(), 1u);
    EXPECT_DOUBLE_EQ(first.weights.front(), 1.25);
    EXPECT_DOUBLE_EQ(second.weights.front(), 2.0);
}

}  // namespace
}  // namespace tarnvik::scale

// QCoreApplication must exist before the tests run so the reader's Qt objects, timers and event
// loops work.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
