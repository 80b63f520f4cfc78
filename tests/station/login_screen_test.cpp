/*
 * Checks the sign-in window through its real entries and button. It covers the window's fixed
 * texts and size, and that right credentials replace it by a main window working as the registered
 * token. Wrong credentials must leave it as typed with an error box. It also checks how a missing
 * database or users table is reported, and that the event loop ends only when the last window
 * closes. SetUp makes a fresh LoginScreen for each test and holds it in a QPointer, so tests can
 * see when it has been deleted.
 */
#include "common/db/connection.h"
#include "common/password.h"
#include "common/ui/startup.h"
#include "station/lang_data.h"
#include "station/login_screen.h"
#include "station/main_screen.h"
#include "tests/station/station_fixture.h"
#include "tests/support/refusing_port.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>


#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace tarnvik::station {
namespace {

using testing::Box;
using ui::BoxIcon;

class LoginScreenTest : public testing::StationWindowTest {
protected:
    // Types into the real entries and clicks SIGN IN.
    void sign_in(const QString& token, const QString& password) {
        QTest::keyClicks(login->entry_username, token);
        QTest::keyClicks(login->entry_password, password);
        QTest::mouseClick(login->btn_login, Qt::LeftButton);
        // Deletes windows closed by signing in, so login reads null after a successful sign-in.
        flush_deletes();
    }
    void SetUp() override {
        StationWindowTest::SetUp();
        login = new LoginScreen;
        login->show();
    }
    QPointer<LoginScreen> login;
};

TEST_F(LoginScreenTest, ShowsItsFixedTextsWhateverTheLanguage) {
    write_config(R"({"language": "en"})");
    EXPECT_EQ(login->windowTitle().toStdString(), "Login | Oxmarel System");
    EXPECT_EQ(login->size(), QSize(500, 400));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(login->minimumSize(), login->maximumSize()) << "neither wider nor higher";
    EXPECT_EQ(login->heading->text().toStdString(), "Oxmarel System");
    EXPECT_EQ(login->btn_login->text().toStdString(), "SIGN IN");
    EXPECT_FALSE(login->footer->text().isEmpty());
    EXPECT_EQ(login->entry_username->accessibleName().toStdString(), "Token");
    EXPECT_EQ(login->entry_password->accessibleName().toStdString(), "Password");
    EXPECT_EQ(login->btn_login->accessibleName().toStdString(), "SIGN IN");
    EXPECT_FALSE(login->windowIcon().isNull());

    // The password entry shows one asterisk per character while text() keeps what was typed.
    QTest::keyClicks(login->entry_password, "abc");
    EXPECT_EQ(login->entry_password->displayText().toStdString(), "***");
    EXPECT_EQ(login->entry_password->text().toStdString(), "abc");
}

TEST_F(LoginScreenTest, RightCredentialsReplaceTheSignInWindowByTheMainWindow) {
    struct Case {
        const char* name;
        std::string stored;
        QString token;  // as registered
        QString password;
        QString typed_token;
    };
    // Covers a hashed password, a plain stored one, a token and password with quotes, and a token
    // typed in capitals. The capitals case must still carry the registered lowercase token into
    // the main window and the stored record.
    const Case cases[] = {
        {"hashed", hash_password("s3cret"), "op1", "s3cret", "op1"},
        {"legacy plain", "plain-pw", "op1", "plain-pw", "op1"},
        {"quotes", hash_password("pa'ss\"word"), "o'ne\"il", "pa'ss\"word", "o'ne\"il"},
        // The database finds "op1" for "OP1"; the station goes on as "op1".
        {"typed in capitals", hash_password("s3cret"), "op1", "s3cret", "OP1"},
    };
    // Kept for the whole loop because pressing Send opens the label's address in the browser.
    const test::ScopedDesktopRecorder desktop;  // Send opens the label's address
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty database with only its own user. It also needs a new
        // sign-in window, since a successful one is gone.
        database->reset();
        add_user(c.token.toStdString(), c.stored);
        if (login) login->close();
        login = new LoginScreen;
        login->show();
        sign_in(c.typed_token, c.password);

        EXPECT_TRUE(boxes->shown.empty());
        EXPECT_TRUE(login.isNull()) << "the sign-in window is gone";
        const auto mains = open_windows<MainScreen>();
        ASSERT_EQ(mains.size(), 1u);
        EXPECT_EQ(mains[0]->username, c.token.toStdString());
        EXPECT_EQ(mains[0]->label_username->text(), c.token);
        // With no parent, the main window outlives the deleted sign-in window.
        EXPECT_EQ(mains[0]->parentWidget(), nullptr) << "a top-level window of its own";
        EXPECT_EQ(mains[0]->tree->topLevelItemCount(), 0);

        add_batch("B1", std::string("Batch one"));
        mains[0]->batch_entry->setText("B1");
        mains[0]->amount_entry->setText("1");
        mains[0]->weight_entry->setText("2");
        QTest::mouseClick(mains[0]->send_button, Qt::LeftButton);
        // Send works in the background, so the test waits until the engine is no longer busy
        // before reading the stored record.
        ASSERT_TRUE(testing::wait_until([&] { return !mains[0]->engine->busy(); }));
        ASSERT_EQ(stored_records().size(), 1u);
        EXPECT_EQ(stored_records()[0][1], c.token.toStdString()) << "the record carries the registered token";
        mains[0]->close();
        flush_deletes();
    }
}

TEST_F(LoginScreenTest, WrongCredentialsAnswerAndKeepTheWindowAsTyped) {
    add_user("op1", hash_password("s3cret"));
    add_user("op2", "plain-pw");
    struct Case {
        QString token;
        QString password;
    };
    // Every pair here must fail: a wrong password, a stored plain password typed short, and empty
    // entries. So must text with quotes and an OR clause, and the right password with a trailing
    // space, which shows the password is not trimmed.
    const Case cases[] = {
        {"op1", "wrong"}, {"op2", "plain"}, {"", ""}, {"op1' OR '1'='1", "' OR '1'='1"}, {"op1", "s3cret "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token.toStdString() + " / " + c.password.toStdString());
        boxes->shown.clear();
        login->entry_username->clear();
        login->entry_password->clear();
        sign_in(c.token, c.password);
        // The box has the same title and text for every case, so it does not say which part was
        // wrong.
        testing::expect_boxes(boxes->shown, {{BoxIcon::Error, "Erro", "Verifique suas credenciais"}});
        ASSERT_FALSE(login.isNull());
        EXPECT_TRUE(login->isVisible());
        EXPECT_EQ(login->entry_username->text(), c.token);
        EXPECT_EQ(login->entry_password->text(), c.password);
        EXPECT_TRUE(open_windows<MainScreen>().empty());
    }
    // Any number of attempts: the right one still works.
    boxes->shown.clear();
    login->entry_username->clear();
    login->entry_password->clear();
    sign_in("op1", "s3cret");
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(open_windows<MainScreen>().size(), 1u);
}

using test::RefusingPort;

TEST_F(LoginScreenTest, StartingWithoutADatabaseShowsWhyBeforeTheProgramEnds) {
    const RefusingPort refusing;
    // getenv may return null, so an unset variable is kept as an empty string.
    const std::string port_before = std::getenv("TARNVIK_DB_PORT") ? std::getenv("TARNVIK_DB_PORT") : "";
    const std::string host_before = std::getenv("TARNVIK_DB_HOST") ? std::getenv("TARNVIK_DB_HOST") : "";
    ::setenv("TARNVIK_DB_HOST", "127.0.0.1", 1);
    ::setenv("TARNVIK_DB_PORT", std::to_string(refusing.port()).c_str(), 1);
    test::CapturedStream errors(std::cerr);
    const bool opened = ui::open_program_database(tr_text("en", "startup_no_database"));
    ::setenv("TARNVIK_DB_HOST", host_before.c_str(), 1);
    ::setenv("TARNVIK_DB_PORT", port_before.c_str(), 1);
    // Reconnects to the test database so the later checks and teardown have a working connection.
    db::open_mysqlcon(database->settings());

    EXPECT_FALSE(opened);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].icon, BoxIcon::Error);
    EXPECT_EQ(boxes->shown[0].title, "DB Error");
    EXPECT_TRUE(boxes->shown[0].text.startsWith("Cannot connect to the database: 2002")) << boxes->shown[0].text.toStdString();
    // The same message also goes to standard error with a line end added.
    EXPECT_EQ(errors.text(), boxes->shown[0].text.toStdString() + "\n");
    EXPECT_EQ(tr_text("pt", "startup_no_database"), "Não foi possível conectar ao banco de dados: ");
    EXPECT_EQ(tr_text("es", "startup_no_database"), "No se puede conectar a la base de datos: ");
}

TEST_F(LoginScreenTest, DatabaseErrorWhileUsersIsMissing) {
    // Without a users table, signing in shows the database's own error text after the Portuguese
    // lead-in and keeps the window.
    sign_in("op1", "s3cret");
    testing::expect_boxes(boxes->shown,
                          {{BoxIcon::Error, "Erro",
                            QString::fromStdString("Não foi possível conectar ao banco de dados: 1146 (42S02): Table '" +
                                                   database->schema() + ".users' doesn't exist")}});
    ASSERT_FALSE(login.isNull());
    EXPECT_TRUE(login->isVisible());
    EXPECT_TRUE(open_windows<MainScreen>().empty());
}

// Runs the event loop as the program does, with `steps` run from it one after
// the other; true when the loop ended by itself (no window left).
bool loop_ends_by_itself(const std::vector<std::function<void()>>& steps) {
    // Each step gets its own single-shot timer, 100 ms after the previous one, e.g. three steps
    // run at 0, 100 and 200 ms. The vector keeps the timers alive while exec runs.
    bool timed_out = false;
    std::vector<std::unique_ptr<QTimer>> timers;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, steps[i]);
        timer->start(static_cast<int>(100 * i));
        timers.push_back(std::move(timer));
    }
    // If no window is left to close within 5 s, the guard quits the loop and marks the run as
    // timed out.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&timed_out] {
        timed_out = true;
        QApplication::quit();
    });
    guard.start(5000);
    // QApplication::exec returns by itself when the last window closes, which is Qt's default.
    QApplication::exec();
    return !timed_out;
}

TEST_F(LoginScreenTest, TheProgramEndsWithItsLastWindowNotWithTheSignIn) {
    add_user("op1", hash_password("s3cret"));
    bool main_shown = false;
    // The first step signs in and the second closes the main window 100 ms later. The loop must
    // end only then, showing the deleted sign-in window did not end it.
    EXPECT_TRUE(loop_ends_by_itself({
        [this] {
            QTest::keyClicks(login->entry_username, "op1");
            QTest::keyClicks(login->entry_password, "s3cret");
            QTest::mouseClick(login->btn_login, Qt::LeftButton);
        },
        [&main_shown] {
            const auto mains = open_windows<MainScreen>();
            main_shown = mains.size() == 1;
            if (main_shown) mains[0]->close();
        },
    }));
    EXPECT_TRUE(main_shown) << "signing in did not end the program";

    // A second run shows that closing the sign-in window alone also ends the loop.
    login = new LoginScreen;
    login->show();
    EXPECT_TRUE(loop_ends_by_itself({[this] { login->close(); }})) << "closing the sign-in window ends it";
}

}  // namespace
}  // namespace tarnvik::station
