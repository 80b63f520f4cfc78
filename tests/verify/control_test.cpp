/*
 * Tests the QR server control window against one suite-wide test database that holds a single
 * record. The tests cover the window as built, the start and stop state table with the message box
 * each step shows, taken ports, the failure counter in each language, hiding to the tray, Exit,
 * and the address the service listens on. Before each test the fixture installs a tray check that
 * reports a tray unless the test clears tray_available, and it restores the previous check
 * afterwards. Message boxes go to a recorder instead of the screen, so each test reads their icon,
 * title and text.
 */
#include "admin/verification/qr_server_control.h"
#include "tests/support/recorders.h"
#include "tests/verify/verify_fixture.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>

namespace tarnvik::verify {
namespace {

const std::string TOKEN = "8e1d6c2a-0f4b-4c3e-9a7d-5b6c7d8e9f01";

// The parts of the window that expect_look compares: the status text and its colour, and which of
// the two buttons is enabled.
struct Look {
    QString status;
    QColor colour;
    bool start_enabled;
    bool stop_enabled;
};
const Look INITIAL{"Status: Stopped", QColor("red"), true, false};
const Look RUNNING{"Status: Running", QColor("green"), false, true};
// After Stop, the tests expect the status text in Portuguese even in an English window; INITIAL
// and STOPPED differ only in this text.
const Look STOPPED{"Status: Parado", QColor("red"), true, false};

void expect_look(const QrServerControl& control, const Look& look) {
    EXPECT_EQ(control.status_label->text(), look.status);
    EXPECT_EQ(control.status_label->palette().color(QPalette::WindowText), look.colour);
    EXPECT_EQ(control.start_btn->isEnabled(), look.start_enabled);
    EXPECT_EQ(control.stop_btn->isEnabled(), look.stop_enabled);
    // server_running is expected to be true exactly when the status text is the running one.
    EXPECT_EQ(control.server_running, look.status == RUNNING.status);
}

// The status of a request for the stored record, or 0 when nothing answers.
int answer_status(int port) {
    const auto answer = test::http_get(DEFAULT_LISTEN_HOST, port, "/request/" + TOKEN);
    return answer ? answer->status : 0;
}

// Runs the pending deleteLater deletions, so that objects already scheduled for deletion are gone
// before children are counted.
void drop_deferred_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

QList<QSystemTrayIcon*> tray_icons(const QrServerControl& control) {
    drop_deferred_deletes();
    return control.root->findChildren<QSystemTrayIcon*>();
}

// Returns nullptr when no item in the tray menu has that text.
QAction* tray_item(const QrServerControl& control, const QString& text) {
    for (QAction* action : control.tray_icon->contextMenu()->actions())
        if (action->text() == text) return action;
    return nullptr;
}

class ControlTest : public ::testing::Test {
protected:
    // The database and its record are made once for the whole suite and shared by every test in
    // it.
    static void SetUpTestSuite() {
        database = new test::TestDatabase;
        test::store_record(*database, {.token = TOKEN});
    }
    static void TearDownTestSuite() { delete database; }
    // A desktop with a system tray, unless a test says otherwise.
    void SetUp() override {
        // The lambda reads tray_available each time it is called, so a test that sets it to false
        // before building a window gets no tray. The previous check is kept so that TearDown can
        // put it back.
        previous_tray_check = QrServerControl::set_tray_check([this] { return tray_available; });
    }
    void TearDown() override { QrServerControl::set_tray_check(previous_tray_check); }

    // On port 0, the service's listener is opened on a port of the system's choice
    // before the window is built, so no other test can take that port meanwhile.
    static std::unique_ptr<QrServerControl> make_control(ServiceOptions options = {.port = 0}) {
        // The port is read before the options are moved into the service.
        const bool open_now = options.port == 0;
        auto service = std::make_unique<VerificationService>(std::move(options));
        // Only services on port 0 open their listener early. A fixed port is opened at Start,
        // which lets a taken port be reported when Start is clicked.
        if (open_now) service->open();
        auto control = std::make_unique<QrServerControl>(std::move(service));
        control->run();
        return control;
    }

    // Each test gets its own dialog recorder, which lives for the whole test.
    test::ScopedDialogRecorder boxes;
    bool tray_available = true;
    QrServerControl::TrayCheck previous_tray_check;
    static inline test::TestDatabase* database = nullptr;
};

TEST_F(ControlTest, TheWindowAsBuilt) {
    const auto control = make_control();
    EXPECT_EQ(control->root->windowTitle(), "QR Server Control");
    EXPECT_EQ(control->root->size(), QSize(300, 180));
    // Equal minimum and maximum sizes fix the size of the window.
    EXPECT_EQ(control->root->minimumSize(), control->root->maximumSize()) << "not resizable";
    EXPECT_TRUE(control->root->windowIcon().isNull());
    EXPECT_EQ(control->root->palette().color(QPalette::Window), QColor("#e0f7fa"));
    QStringList labels;
    for (const QLabel* label : control->root->findChildren<QLabel*>())
        if (label->isVisible()) labels << label->text();
    // Only visible labels are collected, so labels hidden before Start do not appear in the list.
    EXPECT_EQ(labels, QStringList({"Server to check labels", "Status: Stopped"}));
    EXPECT_EQ(control->start_btn->text(), "Start Server");
    EXPECT_EQ(control->stop_btn->text(), "Stop Server");
    expect_look(*control, INITIAL);
    EXPECT_TRUE(control->root->isVisible());
    // No server thread exists until Start.
    EXPECT_FALSE(control->server_thread.joinable());
}

TEST_F(ControlTest, StartStopStartFollowsTheStateTable) {
    const auto control = make_control();
    const int port = control->service->port();
    // The first message box must name the port the system chose.
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(port);

    QTest::mouseClick(control->start_btn, Qt::LeftButton);
    expect_look(*control, RUNNING);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].icon, ui::BoxIcon::Information);
    EXPECT_EQ(boxes->shown[0].title, "Server");
    EXPECT_EQ(boxes->shown[0].text, "Server working in: " + address);
    EXPECT_EQ(answer_status(port), 200);

    // Called directly while the service is running: no second box may appear.
    control->start_server();
    EXPECT_EQ(boxes->shown.size(), 1u) << "Start while running does nothing";

    QTest::mouseClick(control->stop_btn, Qt::LeftButton);
    expect_look(*control, STOPPED);
    ASSERT_EQ(boxes->shown.size(), 2u);
    EXPECT_EQ(boxes->shown[1].icon, ui::BoxIcon::Information);
    EXPECT_EQ(boxes->shown[1].title, "Servidor");
    EXPECT_EQ(boxes->shown[1].text, "Servidor parado.");
    // 0 means no connection was accepted at all, which shows the listener is closed rather than
    // answering with an error.
    EXPECT_EQ(answer_status(port), 0) << "nothing answers after Stop";
    EXPECT_TRUE(control->root->isVisible());

    control->stop_server();
    EXPECT_EQ(boxes->shown.size(), 2u) << "Stop while stopped does nothing";

    // The second Start must serve again on the same port.
    QTest::mouseClick(control->start_btn, Qt::LeftButton);
    expect_look(*control, RUNNING);
    EXPECT_EQ(boxes->shown.back().text, "Server working in: " + address);
    EXPECT_EQ(answer_status(port), 200) << "answers again after the second Start";
}

TEST_F(ControlTest, ATakenPortIsReportedAndTheWindowKeepsItsState) {
    const auto first = make_control();
    QTest::mouseClick(first->start_btn, Qt::LeftButton);
    ASSERT_TRUE(first->server_running);
    const int taken = first->service->port();

    // A window as built, and one whose service was started and stopped before.
    const auto fresh = make_control({.port = taken});
    const auto stopped = make_control();
    stopped->start_server();
    stopped->stop_server();
    // Giving a stopped window a new service on the taken port tests the failure starting from the
    // STOPPED look.
    stopped->service = std::make_unique<VerificationService>(ServiceOptions{.port = taken});

    // In each case the window must keep the look it had before the click.
    for (const auto& [control, look] : {std::pair{fresh.get(), INITIAL}, std::pair{stopped.get(), STOPPED}}) {
        SCOPED_TRACE(look.status.toStdString());
        boxes->shown.clear();
        test::CapturedStream errors(std::cerr);
        QTest::mouseClick(control->start_btn, Qt::LeftButton);
        // The same reason must appear both in the error box and on standard error.
        const QString reason = QStringLiteral("The server could not start: port %1 on 127.0.0.1 is already in use.").arg(taken);
        ASSERT_EQ(boxes->shown.size(), 1u);
        EXPECT_EQ(boxes->shown[0].icon, ui::BoxIcon::Error);
        EXPECT_EQ(boxes->shown[0].title, "Server");
        EXPECT_EQ(boxes->shown[0].text, reason);
        EXPECT_NE(errors.text().find(reason.toStdString()), std::string::npos) << errors.text();
        expect_look(*control, look);
    }
    EXPECT_EQ(answer_status(taken), 200) << "the first window's service goes on";
}

TEST_F(ControlTest, AServiceThatStopsByItselfIsShownAsStopped) {
    const auto first = make_control();
    QTest::mouseClick(first->start_btn, Qt::LeftButton);
    const int taken = first->service->port();
    const auto control = make_control({.port = taken});
    // Set by hand because clicking Start would fail while opening; this way the failure comes from
    // the serving loop itself.
    control->server_running = true;  // as if Start had gone through
    boxes->shown.clear();
    test::CapturedStream errors(std::cerr);
    control->run_service();  // the serving loop, here on this thread, fails at once
    // Delivers whatever events run_service posted, so that the window's reaction is visible before
    // the checks.
    QCoreApplication::sendPostedEvents();
    const QString reason =
        QStringLiteral("The verification service stopped: port %1 on 127.0.0.1 is already in use.").arg(taken);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].icon, ui::BoxIcon::Error);
    EXPECT_EQ(boxes->shown[0].title, "Server");
    EXPECT_EQ(boxes->shown[0].text, reason);
    EXPECT_NE(errors.text().find(reason.toStdString()), std::string::npos) << errors.text();
    // After a stop of its own, the window shows the look it had as built, not the look that
    // follows the Stop button.
    expect_look(*control, INITIAL);
}

TEST_F(ControlTest, FromTheFirstStartTheFailedRequestsAreCountedInTheWindowsLanguage) {
    const struct {
        const char* language;
        const char* count;
    } cases[] = {
        {"en", "Failed requests since start: 0"},
        {"pt", "Pedidos com falha desde o início: 0"},
        {"es", "Solicitudes fallidas desde el inicio: 0"},
    };
    // Each language gets its own window, which is closed at the end of its round.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        QrServerControl& control = open_server_control({.port = 0}, c.language);
        EXPECT_TRUE(control.failures_label->isHidden()) << "nothing to count before Start";
        EXPECT_EQ(control.root->size(), QSize(300, 180));
        QTest::mouseClick(control.start_btn, Qt::LeftButton);
        ASSERT_TRUE(control.server_running);
        EXPECT_FALSE(control.failures_label->isHidden());
        EXPECT_EQ(control.failures_label->text(), c.count);
        EXPECT_EQ(control.failures_label->accessibleName(), c.count);
        EXPECT_TRUE(control.last_error_label->isHidden()) << "no failure yet";
        EXPECT_EQ(answer_status(control.service->port()), 200);
        // The 600 ms wait gives any delayed update of the counter time to happen before the second
        // check.
        QTest::qWait(600);
        EXPECT_EQ(control.failures_label->text(), c.count) << "an answered request is no failure";
        close_control_windows();
    }
}

TEST_F(ControlTest, SeveralWindowsKnowNothingOfEachOther) {
    const auto first = make_control();
    QTest::mouseClick(first->start_btn, Qt::LeftButton);
    const auto second = make_control();
    expect_look(*second, INITIAL);
    EXPECT_NE(first->root, second->root);
    // Separate service objects, so stopping the first window leaves the second one serving.
    EXPECT_NE(first->service.get(), second->service.get());

    QTest::mouseClick(second->start_btn, Qt::LeftButton);
    expect_look(*second, RUNNING);
    QTest::mouseClick(first->stop_btn, Qt::LeftButton);
    expect_look(*first, STOPPED);
    expect_look(*second, RUNNING);
    EXPECT_EQ(answer_status(first->service->port()), 0);
    EXPECT_EQ(answer_status(second->service->port()), 200);
}

TEST_F(ControlTest, TheCloseBoxHidesToOneTrayIconAndShowBringsTheWindowBack) {
    // Runs in a temporary working directory; in the tray image test, the argument decides whether
    // icone.png exists there.
    test::TemporaryWorkdir workdir;
    const auto control = make_control();
    QTest::mouseClick(control->start_btn, Qt::LeftButton);

    // A QPointer turns null when the icon it tracks is deleted, which shows that each Show deletes
    // the icon and each hiding makes a new one.
    QPointer<QSystemTrayIcon> previous;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        control->root->close();
        EXPECT_FALSE(control->root->isVisible());
        const auto icons = tray_icons(*control);
        ASSERT_EQ(icons.size(), 1) << "never two icons";
        ASSERT_EQ(control->tray_icon.data(), icons[0]);
        // In round 0 nothing has been tracked yet; in round 1 the icon tracked in round 0 must
        // already have been deleted by Show.
        EXPECT_TRUE(previous.isNull()) << "a new icon at every hiding";
        EXPECT_TRUE(control->tray_icon->isVisible());
        EXPECT_EQ(control->tray_icon->objectName(), "QRServer");
        EXPECT_EQ(control->tray_icon->toolTip(), "QR Server");
        QStringList items;
        for (const QAction* action : control->tray_icon->contextMenu()->actions()) items << action->text();
        EXPECT_EQ(items, QStringList({"Show", "Exit"}));
        EXPECT_EQ(answer_status(control->service->port()), 200) << "a hidden window's service goes on";

        previous = control->tray_icon.data();
        tray_item(*control, "Show")->trigger();
        EXPECT_TRUE(control->root->isVisible());
        // tray_icons runs the deferred deletions first, so an icon only scheduled for deletion is
        // not counted.
        EXPECT_TRUE(tray_icons(*control).isEmpty());
        EXPECT_TRUE(previous.isNull());
        expect_look(*control, RUNNING);
    }
    // The only box expected is the one from Start.
    EXPECT_TRUE(boxes->shown.size() == 1u) << "hiding and showing show no box";
}

TEST_F(ControlTest, TheTrayImageIsIconePngOrABlueSquare) {
    for (const bool with_png : {true, false}) {
        SCOPED_TRACE(with_png);
        test::TemporaryWorkdir workdir(with_png);
        const auto control = make_control();
        control->root->close();
        ASSERT_TRUE(control->tray_icon);
        const QIcon icon = control->tray_icon->icon();
        if (with_png) {
            const QImage png("icone.png");
            ASSERT_FALSE(png.isNull());
            const auto format = QImage::Format_ARGB32_Premultiplied;
            // Both images are converted to one premultiplied format, so that a difference in
            // stored format alone does not fail the comparison.
            EXPECT_EQ(icon.pixmap(png.size()).toImage().convertToFormat(format), png.convertToFormat(format));
        } else {
            // Without the png, the icon is expected at a single 64×64 size in pure blue, sampled
            // at two corners and one inner point.
            EXPECT_EQ(icon.availableSizes(), QList<QSize>({QSize(64, 64)}));
            const QImage shown = icon.pixmap(64, 64).toImage();
            for (const QPoint at : {QPoint(0, 0), QPoint(63, 63), QPoint(31, 17)})
                EXPECT_EQ(shown.pixelColor(at), QColor(0, 0, 255));
        }
    }
}

TEST_F(ControlTest, ExitFromTheTrayEndsTheProgramWithStatusZero) {
    std::vector<int> statuses;
    // The hook records the status instead of ending the process; the previous hook is put back at
    // the end of the test.
    const auto previous = QrServerControl::set_exit_hook([&](int status) { statuses.push_back(status); });
    const auto control = make_control();
    QTest::mouseClick(control->start_btn, Qt::LeftButton);
    control->root->close();
    // Exit must call the hook exactly once with status 0, hide the window and remove the icon.
    tray_item(*control, "Exit")->trigger();
    EXPECT_EQ(statuses, std::vector<int>{0});
    EXPECT_FALSE(control->root->isVisible());
    EXPECT_TRUE(tray_icons(*control).isEmpty());
    QrServerControl::set_exit_hook(previous);
}

TEST_F(ControlTest, WithoutASystemTrayTheCloseBoxMinimises) {
    tray_available = false;
    const auto control = make_control();
    QTest::mouseClick(control->start_btn, Qt::LeftButton);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        control->root->close();
        // Without a tray, closing minimises the window instead of hiding it.
        EXPECT_TRUE(control->root->isVisible()) << "still there to be brought back";
        EXPECT_TRUE(control->root->isMinimized());
        EXPECT_TRUE(tray_icons(*control).isEmpty());
        EXPECT_EQ(answer_status(control->service->port()), 200) << "a minimised window's service goes on";
        // Restoring the window leaves its state unchanged.
        control->root->showNormal();
        EXPECT_FALSE(control->root->isMinimized());
        expect_look(*control, RUNNING);
    }
}

TEST_F(ControlTest, StopReturnsWithinASecondWhileARequestIsHeldInALockedTable) {
    const auto control = make_control();
    QTest::mouseClick(control->start_btn, Qt::LeftButton);
    // Holds a lock on the requests table, so that the request sent below blocks inside the
    // database.
    test::RequestsLock lock(*database);
    test::HttpConnection held(DEFAULT_LISTEN_HOST, control->service->port());
    ASSERT_TRUE(held.send("GET", "/request/" + TOKEN));
    // Stop is timed only once a worker is busy with the request, so that Stop has a held request
    // to cut.
    ASSERT_TRUE(test::eventually([&] { return control->service->load().busy == 1; }));

    const auto before = std::chrono::steady_clock::now();
    QTest::mouseClick(control->stop_btn, Qt::LeftButton);
    const auto took = std::chrono::steady_clock::now() - before;
    std::cout << "[ FIGURE ] Stop with a request held in a locked table: "
              << std::chrono::duration<double, std::milli>(took).count() << " ms\n";
    EXPECT_LT(took, std::chrono::seconds(1));
    expect_look(*control, STOPPED);
    EXPECT_EQ(boxes->shown.back().text, "Servidor parado.");
    // The held connection must get no answer: the request was cut, not completed.
    EXPECT_FALSE(held.receive(false, 5)) << "the held request is cut";
}

TEST_F(ControlTest, TheWindowNamesTheAddressItServes) {
    // Where there is no IPv6 loopback, its listener cannot open and that row is skipped.
    const std::vector<std::string> hosts{"127.0.0.1", "::1"};
    for (const std::string& host : hosts) {
        SCOPED_TRACE(host);
        std::unique_ptr<QrServerControl> control;
        try {
            // A host whose listener cannot open throws ListenError from make_control, which is
            // where the early open happens.
            control = make_control({.host = host, .port = 0});
        } catch (const ListenError& error) {
            std::cout << "[ NOTE ] " << error.what() << ": not tried\n";
            continue;
        }
        const int port = control->service->port();
        boxes->shown.clear();
        QTest::mouseClick(control->start_btn, Qt::LeftButton);
        // An IPv6 host is shown in brackets in the address, so "::1" becomes "[::1]"; a colon in
        // the host marks it as IPv6.
        const QString shown = host.find(':') == std::string::npos ? QString::fromStdString(host)
                                                                 : "[" + QString::fromStdString(host) + "]";
        ASSERT_EQ(boxes->shown.size(), 1u);
        EXPECT_EQ(boxes->shown[0].text, QStringLiteral("Server working in: http://%1:%2").arg(shown).arg(port));
        const auto answer = test::http_get(host, port, "/request/" + TOKEN);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
}

TEST_F(ControlTest, TheListenSettingDecidesWhereServerSettingsServiceListens) {
    const struct {
        const char* settings;  // tarnvik.conf; nullptr: no file
        std::string address;
    } cases[] = {
        {nullptr, "http://127.0.0.1:5000"},
        {"[verification]\nlisten = 127.0.0.1:5123\n", "http://127.0.0.1:5123"},
        {"[verification]\nlisten = [::1]:8080\n", "http://[::1]:8080"},
        {"[verification]\nlisten = 0.0.0.0:5000\n", "http://0.0.0.0:5000"},
        // The program named the bad value once, at start-up: the window says nothing more.
        {"[label]\nprint = no\n[verification]\nlisten = nowhere\n", "http://127.0.0.1:5000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings ? c.settings : "no file");
        test::TemporaryWorkdir workdir;
        if (c.settings) {
            std::ofstream file("tarnvik.conf");
            file << c.settings;
        }
        test::CapturedStream errors(std::cerr);
        QrServerControl& control = open_server_control();
        EXPECT_EQ(control.service->address(), c.address);
        EXPECT_FALSE(control.server_running) << "nothing listens before Start";
        // Opening the window writes nothing to standard error, not even for the bad listen value.
        EXPECT_EQ(errors.text(), "");
        close_control_windows();
    }
}

// The program's event loop: closing the main window ends it, unless a control
// window exists; then only "Exit" does.
TEST_F(ControlTest, AControlWindowKeepsTheProgramRunningUntilExit) {
    constexpr int EXIT_THROUGH_TRAY = 7;
    // The hook turns status 0 into 7, so the value returned by exec shows whether Exit ended the
    // loop.
    const auto previous = QrServerControl::set_exit_hook([](int status) { QCoreApplication::exit(status ? status : EXIT_THROUGH_TRAY); });
    for (const bool with_control : {false, true}) {
        SCOPED_TRACE(with_control);
        QWidget main_window;
        main_window.show();
        bool survived = false;
        // A 0 ms single-shot timer runs its slot once the event loop has begun.
        QTimer close_main;
        close_main.setSingleShot(true);
        QObject::connect(&close_main, &QTimer::timeout, [&] {
            if (with_control) {
                QrServerControl& control = open_server_control({.port = 0});
                EXPECT_EQ(control_window_count(), 1u);
                EXPECT_TRUE(control.root->isVisible());
                // Closing the control window hides it to the tray, leaving the main window as the
                // only visible window.
                control.root->close();  // to the tray
            }
            main_window.close();
        });
        QTimer later;
        later.setSingleShot(true);
        QObject::connect(&later, &QTimer::timeout, [&] {
            survived = true;
            // This slot runs only if the loop is still going after 300 ms, which the test expects
            // only when a control window exists.
            ASSERT_EQ(control_window_count(), 1u);
            // Only the window made by open_server_control exists.
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->windowTitle() != "QR Server Control") continue;
                QSystemTrayIcon* icon = window->findChild<QSystemTrayIcon*>();
                ASSERT_NE(icon, nullptr);
                // Index 1 is Exit, as the tray menu holds Show and then Exit.
                icon->contextMenu()->actions().at(1)->trigger();  // Exit
            }
        });
        close_main.start(0);
        later.start(300);
        // The loop ends either when the main window closes, with no control window, or through
        // Exit, with one.
        const int status = QApplication::exec();
        EXPECT_EQ(survived, with_control);
        EXPECT_EQ(status, with_control ? EXIT_THROUGH_TRAY : 0);
        EXPECT_EQ(control_window_count(), 0u) << "the program's shutdown closes them";
        // The setting must be true again once the control window has gone.
        EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
    }
    QrServerControl::set_exit_hook(previous);
}

}  // namespace
}  // namespace tarnvik::verify

namespace tarnvik::verify {
namespace {

TEST(ControlExit, ExitEndsTheRealProgramAtOnceWithStatusZero) {
    // The "threadsafe" style runs the death test in a freshly started copy of the program, since
    // Qt and the service run threads of their own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block ends in abort, so exit code 0 can only come from the Exit item itself.
    EXPECT_EXIT(
        {
            test::ScopedDialogRecorder boxes;
            QrServerControl::set_tray_check([] { return true; });
            QWidget main_window;
            main_window.show();
            QrServerControl control(std::make_unique<VerificationService>(ServiceOptions{.port = 0}));
            control.run();
            control.start_server();  // its service goes on serving on its thread
            control.root->close();
            tray_item(control, "Exit")->trigger();
            std::fprintf(stderr, "still running after Exit\n");
            std::abort();
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnvik::verify
