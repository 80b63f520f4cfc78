// The scale at the station: Read scale, Send with an empty weight, and the boxes of a
// reading that fails, against scripted scales on pseudo-terminals.
#include "station/main_screen.h"
#include "station/scale/protocol.h"
#include "tests/station/station_fixture.h"
#include "tests/support/pty_scale.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

namespace tarnvik::station {
namespace {

using test::PtyScale;
using test::ScaleTurn;
using ui::BoxIcon;

// Far more than any reading here takes; only a broken reader comes near it.
constexpr int kWaitLimitMs = 30000;

// Names a protocol and gives two frames its scale might send: a stable reading and one still in
// motion that must not be taken as the weight.
struct ScaleFrames {
    const char* protocol;
    std::string at_rest;  // 1.25 kg
    std::string moving;
};

// One entry per protocol name; each name is passed to scale::make_protocol and written into
// tarnvik.conf.
const ScaleFrames kScales[] = {
    {"mt-sics", "S S      1.250 kg\r\n", "S D      1.100 kg\r\n"},
    {"toledo-8217", "\x02" "01.250\r", "\x02?\x21\r"},
    {"sma", "\n 1G       1.250kg \r", "\n 1GM      1.100kg \r"},
    {"toledo-continuous", "\x02%0 001250000000\r", "\x02%8 001100000000\r"},
};

// Every test starts with English texts and batch B1 ("Rice") stored, so that a send with a weight
// can store a row.
class ScaleAtTheStation : public testing::StationWindowTest {
protected:
    void SetUp() override {
        StationWindowTest::SetUp();
        // The desktop recorder lives from SetUp until TearDown resets it.
        desktop = std::make_unique<test::ScopedDesktopRecorder>();
        write_config(R"({"language": "en"})");
        add_batch("B1", std::string("Rice"));
    }
    void TearDown() override {
        StationWindowTest::TearDown();
        desktop.reset();
    }
    // A main window whose tarnvik.conf names the scripted scale.
    MainScreen* open_with_scale(const PtyScale& scale, const char* protocol, int timeout_ms = 2000) {
        // The config is written before the window is made, so the new window picks up this scale.
        // The 2000 ms default timeout is cut to 300 ms where a reading is meant to fail.
        std::ofstream("tarnvik.conf") << "[scale]\nport = " << scale.device() << "\nprotocol = " << protocol
                                      << "\ntimeout_ms = " << timeout_ms << "\n";
        auto* window = new MainScreen("op1");
        window->show();
        return window;
    }
    // Presses a button and waits until the reading it started has ended.
    static void press_and_wait(MainScreen* window, QPushButton* button) {
        // The spy is set up before the click, so a reading that ends during the click is still
        // counted.
        QSignalSpy ended(window, &MainScreen::scale_reading_finished);
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(ended.wait(kWaitLimitMs)) << "the reading never ended";
    }
    static void fill(MainScreen* window, const QString& batch, const QString& amount, const QString& weight) {
        window->batch_entry->setText(batch);
        window->amount_entry->setText(amount);
        window->weight_entry->setText(weight);
    }
    // Gives the request that the named protocol's reader sends; each scripted scale is built with
    // it.
    static std::string request_of(const char* protocol) { return scale::make_protocol(protocol)->request(); }

    std::unique_ptr<test::ScopedDesktopRecorder> desktop;
};

// No [scale] section is written here, so the button stays hidden. An empty weight is refused as an
// empty field instead of starting a reading.
TEST_F(ScaleAtTheStation, WithoutAScaleTheButtonIsHiddenAndTheWeightIsTyped) {
    auto* window = new MainScreen("op1");
    window->show();
    EXPECT_FALSE(window->read_scale_button->isVisible());
    fill(window, "B1", "1", "");
    QTest::mouseClick(window->send_button, Qt::LeftButton);
    testing::expect_boxes(boxes->shown, {{BoxIcon::Error, "Error", "Fields cannot be empty!"}});
}

TEST_F(ScaleAtTheStation, ReadScaleAndSendWithAnEmptyWeightStoreTheStableWeightOfEachProtocol) {
    for (const ScaleFrames& frames : kScales) {
        SCOPED_TRACE(frames.protocol);
        // The database is reset and the batch added again for each protocol, so each one stores
        // exactly one row.
        database->reset();
        add_batch("B1", std::string("Rice"));
        const auto moving = ScaleTurn::answer(frames.moving);
        // In motion three times, then at rest; every reading goes through the same script.
        PtyScale scale(request_of(frames.protocol), {moving, moving, moving, ScaleTurn::answer(frames.at_rest)});
        MainScreen* window = open_with_scale(scale, frames.protocol);
        EXPECT_TRUE(window->read_scale_button->isVisible());
        EXPECT_EQ(window->read_scale_button->text(), "Read scale");
        EXPECT_EQ(window->read_scale_button->accessibleName(), "Read scale");

        press_and_wait(window, window->read_scale_button);
        // The stable 1.250 kg frame fills the entry as "1.25".
        EXPECT_EQ(window->weight_entry->text(), "1.25");
        EXPECT_TRUE(window->read_scale_button->isEnabled());

        // With the weight left empty, Send starts a reading of its own; the stored row has the
        // weight in column 3 and the amount in column 4.
        fill(window, "B1", "2", "");
        press_and_wait(window, window->send_button);
        const auto records = stored_records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0][3], "1.25");
        EXPECT_EQ(records[0][4], "2");
        EXPECT_EQ(window->weight_entry->text(), "") << "used up: the next pack is weighed afresh";
        EXPECT_TRUE(boxes->shown.empty());
        window->close();
        flush_deletes();
    }
}

TEST_F(ScaleAtTheStation, EveryPackIsWeighedAfresh) {
    const struct {
        const char* name;
        const char* conf;  // added to the [scale] section
        bool entry_read_only;
    } cases[] = {{"typed weights allowed", "", false}, {"scale weights only", "typed_weight = no\n", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        database->reset();
        add_batch("B1", std::string("Rice"));
        // Two packs, one after the other.
        PtyScale scale(request_of("mt-sics"),
                       {ScaleTurn::answer("S S      1.250 kg\r\n"), ScaleTurn::answer("S S      2.500 kg\r\n")});
        // No protocol or timeout line is written, so the window uses its own defaults; the frames
        // here are in the mt-sics form.
        std::ofstream("tarnvik.conf") << "[scale]\nport = " << scale.device() << "\n" << c.conf;
        auto* window = new MainScreen("op1");
        window->show();
        EXPECT_EQ(window->weight_entry->isReadOnly(), c.entry_read_only);
        fill(window, "B1", "1", "");
        press_and_wait(window, window->send_button);
        // The first send emptied the weight entry, so this send reads again and gets the second
        // pack's 2.5.
        press_and_wait(window, window->send_button);
        const auto records = stored_records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0][3], "1.25");
        EXPECT_EQ(records[1][3], "2.5") << "never the first pack's weight again";
        EXPECT_TRUE(boxes->shown.empty());
        window->close();
        flush_deletes();
    }
}

TEST_F(ScaleAtTheStation, NothingCanBeTypedOrSentWhileASendReadsTheScale) {
    PtyScale scale(request_of("mt-sics"), {ScaleTurn::answer("S S      1.250 kg\r\n")});
    MainScreen* window = open_with_scale(scale, "mt-sics");
    fill(window, "B1", "1", "");
    QSignalSpy ended(window, &MainScreen::scale_reading_finished);
    QTest::mouseClick(window->send_button, Qt::LeftButton);
    // Send, Read scale and the weight entry are all disabled while the reading runs.
    EXPECT_FALSE(window->send_button->isEnabled());
    EXPECT_FALSE(window->read_scale_button->isEnabled());
    EXPECT_FALSE(window->weight_entry->isEnabled());
    // The typed key and the second click reach disabled controls and are ignored, so one reading
    // stores one row.
    QTest::keyClicks(window->weight_entry, "9");
    QTest::mouseClick(window->send_button, Qt::LeftButton);
    ASSERT_TRUE(ended.wait(kWaitLimitMs));
    const auto records = stored_records();
    ASSERT_EQ(records.size(), 1u) << "one pack, one row";
    EXPECT_EQ(records[0][3], "1.25");
    EXPECT_TRUE(window->send_button->isEnabled());
    EXPECT_TRUE(window->weight_entry->isEnabled());
}

TEST_F(ScaleAtTheStation, AFailedReadingIsShownAndStoresNothing) {
    const struct {
        const char* name;
        ScaleTurn turn;
        const char* text;  // %1: the port
    } cases[] = {
        {"silent", ScaleTurn::silence(), "The scale did not answer on %1."},
        {"unplugged", ScaleTurn::hang_up(), "The scale on %1 was disconnected during the reading."},
        {"in motion", ScaleTurn::answer("S D      1.100 kg\r\n"), "The weight is not stable."},
        {"overloaded", ScaleTurn::answer("S +\r\n"), "The scale is overloaded."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes->shown.clear();
        // Each case gets a scale that gives a single failing answer, and a 300 ms timeout keeps
        // the silent case short.
        PtyScale scale(request_of("mt-sics"), {c.turn});
        MainScreen* window = open_with_scale(scale, "mt-sics", 300);
        fill(window, "B1", "2", "");
        press_and_wait(window, window->send_button);
        testing::expect_boxes(boxes->shown,
                              {{BoxIcon::Error, "Scale", QString::fromUtf8(c.text).arg(QString::fromStdString(scale.device()))}});
        EXPECT_EQ(database->count("requests"), 0) << "nothing stored";
        EXPECT_EQ(window->weight_entry->text(), "") << "the form as it was";
        EXPECT_EQ(window->batch_entry->text(), "B1");
        window->close();
        flush_deletes();
    }
}

TEST_F(ScaleAtTheStation, APortThatCannotBeOpenedIsNamedInItsBox) {
    // This port does not exist. Only the start of the box text is checked, since the system's own
    // reason for the failure follows it.
    std::ofstream("tarnvik.conf") << "[scale]\nport = /dev/tarnvik-no-such-port\n";
    auto* window = new MainScreen("op1");
    window->show();
    press_and_wait(window, window->read_scale_button);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].title, "Scale");
    EXPECT_TRUE(boxes->shown[0].text.startsWith("The scale port /dev/tarnvik-no-such-port could not be opened: "))
        << boxes->shown[0].text.toStdString();
}

TEST_F(ScaleAtTheStation, TheWindowAnswersWhileTheScaleIsRead) {
    // The scale stays silent for the whole 1000 ms timeout, which leaves time to check that the
    // window still takes input during the reading.
    PtyScale scale(request_of("mt-sics"), {ScaleTurn::silence()});
    MainScreen* window = open_with_scale(scale, "mt-sics", 1000);
    QSignalSpy ended(window, &MainScreen::scale_reading_finished);
    QTest::mouseClick(window->read_scale_button, Qt::LeftButton);
    // The click returned before the reading ended: the entry can be typed into meanwhile.
    EXPECT_EQ(ended.count(), 0);
    EXPECT_FALSE(window->read_scale_button->isEnabled()) << "one reading at a time";
    QTest::keyClicks(window->batch_entry, "B1");
    EXPECT_EQ(window->batch_entry->text(), "B1");
    ASSERT_TRUE(ended.wait(kWaitLimitMs));
    EXPECT_TRUE(window->read_scale_button->isEnabled());
}

TEST_F(ScaleAtTheStation, TheBoxesSpeakTheStationsLanguage) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"language": "pt"})", "Balança"}, {R"({"language": "es"})", "Báscula"}};
    for (const auto& [config, title] : cases) {
        SCOPED_TRACE(config);
        write_config(config);
        boxes->shown.clear();
        // Any failing answer raises a box, and only its title, in the configured language, is
        // checked.
        PtyScale scale(request_of("mt-sics"), {ScaleTurn::answer("S -\r\n")});
        MainScreen* window = open_with_scale(scale, "mt-sics", 300);
        press_and_wait(window, window->read_scale_button);
        ASSERT_EQ(boxes->shown.size(), 1u);
        EXPECT_EQ(boxes->shown[0].title.toStdString(), title);
        window->close();
        flush_deletes();
    }
}

}  // namespace
}  // namespace tarnvik::station
