// The control window while the database is stopped and started again; serial, as
// it stops the test server.
#include "admin/verification/qr_server_control.h"
#include "tests/support/recorders.h"
#include "tests/verify/verify_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>

namespace tarnvik::verify {
namespace {

const std::string TOKEN = "2b7e0c4d-6a1f-4e8b-9c3d-7f5a1b2c3d4e";

// Returns 0 when no HTTP answer came at all, which keeps a refused connection apart from a 503.
int answer_status(int port) {
    const auto answer = test::http_get(DEFAULT_LISTEN_HOST, port, "/request/" + TOKEN);
    return answer ? answer->status : 0;
}

TEST(ControlOutage, TheWindowNamesTheLastFailureAndCountsThemSinceStart) {
    test::TestDatabase database;
    test::store_record(database, {.token = TOKEN});
    test::ScopedDialogRecorder boxes;
    // The window is built in English, and the expected texts below depend on that.
    QrServerControl& control = open_server_control({.port = 0}, "en");
    QTest::mouseClick(control.start_btn, Qt::LeftButton);
    ASSERT_TRUE(control.server_running);
    const int port = control.service->port();
    ASSERT_EQ(answer_status(port), 200) << "a pooled connection is open before the outage";

    // Exactly two requests are made while the server is down, and each counts as one failure:
    // hence the "2" waited for below.
    test::TestDatabase::stop_server();
    {
        test::CapturedStream errors(std::cerr);
        EXPECT_EQ(answer_status(port), 503);
        EXPECT_EQ(answer_status(port), 503);
    }
    test::TestDatabase::start_server();

    // The label may change only after the requests have returned, so the check polls for up to
    // 3000 ms while Qt events are processed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return control.failures_label->text() == "Failed requests since start: 2"; }, 3000))
        << control.failures_label->text().toStdString();
    EXPECT_FALSE(control.last_error_label->isHidden());
    const QString last_error = control.last_error_label->text();
    // The timestamp is matched by its shape only; the rest is the connection error reported for
    // 127.0.0.1.
    const QRegularExpression form(QStringLiteral(
        R"(^Last error: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d Verification page unavailable: no database connection: )"
        R"(2002 \(HY000\): Can't connect to server on '127\.0\.0\.1')"));
    EXPECT_TRUE(form.match(last_error).hasMatch()) << last_error.toStdString();
    EXPECT_EQ(control.last_error_label->accessibleName(), last_error);
    EXPECT_EQ(control.root->width(), 300);
    // The width stays fixed at 300, while the height grows past the 180 the window has as built.
    EXPECT_GT(control.root->height(), 180) << "the window grows to show the failure";
    EXPECT_EQ(control.status_label->text(), "Status: Running") << "the service itself goes on";
    EXPECT_EQ(answer_status(port), 200) << "and answers again once the database is back";

    // A new Start counts anew; the last failure stays named.
    QTest::mouseClick(control.stop_btn, Qt::LeftButton);
    // Stop and then Start resets the counter to 0 but leaves the last error label unchanged.
    QTest::mouseClick(control.start_btn, Qt::LeftButton);
    EXPECT_EQ(control.failures_label->text(), "Failed requests since start: 0");
    EXPECT_EQ(control.last_error_label->text(), last_error);
    // Closes the windows opened by open_server_control, so that none are left for the next test.
    close_control_windows();
}

}  // namespace
}  // namespace tarnvik::verify
