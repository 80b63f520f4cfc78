/*
 * Exercises the station's Delete dialog, and the audit trail of deletions and reprints, through a
 * live MainScreen over a test database. DeleteTest creates the tables, two records (op1/B1 and
 * op2/B2) and a main window. Its press_delete opens the dialog from the main window's button,
 * types an id, presets the yes/no answer and clicks Delete; the recorded message boxes are then
 * compared with expect_boxes. AuditTrailTest adds a fresh audit_log and uses triggers that signal
 * SQLSTATE 45000 to make one statement fail. It checks that a deletion and its audit row commit
 * together or not at all, and that a reprint keeps its label when its row cannot be written.
 */
#include "common/db/schema.h"
#include "station/delete.h"
#include "station/main_screen.h"
#include "station/reprint.h"
#include "tests/station/station_fixture.h"
#include "tests/support/table_view.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

namespace tarnvik::station {
namespace {

using ui::BoxIcon;

// The confirmation shown when no config file sets a language, and the box after a deletion that
// went through.
const testing::Box kQuestion{BoxIcon::Warning, "Apagar", "Tem certeza que deseja apagar?", true};
const testing::Box kSuccess{BoxIcon::Information, "Success", "Record deleted successfully!"};

class DeleteTest : public testing::StationWindowTest {
protected:
    // The base setup comes first, then the tables, then the records. The window opens last so that
    // it starts over existing data. first and second keep the generated ids that the tests type.
    void SetUp() override {
        StationWindowTest::SetUp();
        create_tables();
        first = add_record(std::string("op1"), "B1", "10", 1, std::string(testing::kTodayIso), "tok-1");
        second = add_record(std::string("op2"), "B2", "20", 2, std::string(testing::kTodayIso), "tok-2");
        main = new MainScreen("op1");
        main->show();
    }
    // Opens the dialog through the main window's button, types the id and presses Delete.
    QPointer<Delete> press_delete(const QString& id_text, bool answer) {
        // The returned QPointer turns null once the dialog is destroyed, which lets tests tell a
        // dialog that closed itself from one that stayed open.
        QTest::mouseClick(main->delete_button, Qt::LeftButton);
        // constLast picks the dialog this click just opened, even when earlier ones still exist.
        QPointer<Delete> dialog = main->findChildren<Delete*>().constLast();
        QTest::keyClicks(dialog->id_entry, id_text);
        // Set before the click, because the question box appears during it.
        boxes->answer_yes_no(answer);
        QTest::mouseClick(dialog->delete_button1, Qt::LeftButton);
        flush_deletes();
        return dialog;
    }
    // The first column of each stored record, as text.
    std::vector<std::string> stored_ids() {
        std::vector<std::string> ids;
        for (const auto& record : stored_records()) ids.push_back(record[0]);
        return ids;
    }
    long long first = 0;
    long long second = 0;
    MainScreen* main = nullptr;
};

// The language is read each time a dialog opens. The first dialog opens with the default language;
// the config is then written, and the second opens in English. The title, label and accessible
// name follow the language, while the button stays "Delete" and the size stays fixed at 650 by
// 100.
TEST_F(DeleteTest, TheDialogShowsTheTextsOfTheLanguageReadWhenItOpens) {
    QTest::mouseClick(main->delete_button, Qt::LeftButton);
    write_config(R"({"language": "en"})");
    QTest::mouseClick(main->delete_button, Qt::LeftButton);
    const auto dialogs = main->findChildren<Delete*>();
    ASSERT_EQ(dialogs.size(), 2);
    const std::pair<const char*, const char*> texts[] = {{"Apagar", "Digite o númuero do ID para apagar:"},
                                                         {"Delete", "Type the ID numer to delete:"}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(dialogs[i]->windowTitle().toStdString(), texts[i].first);
        EXPECT_EQ(dialogs[i]->text->text().toStdString(), texts[i].second);
        EXPECT_EQ(dialogs[i]->id_entry->accessibleName().toStdString(), texts[i].second);
        EXPECT_EQ(dialogs[i]->delete_button1->text().toStdString(), "Delete");
        EXPECT_EQ(dialogs[i]->size(), QSize(650, 100));
        // Equal minimum and maximum sizes mean the dialog cannot be resized.
        EXPECT_EQ(dialogs[i]->minimumSize(), dialogs[i]->maximumSize());
    }
    EXPECT_EQ(main->windowTitle().toStdString(), "Sistema de Pesagem e Gerenciamento de Lotes Oxmarel System");

    // Answering No on the English dialog shows only the English question and deletes nothing.
    boxes->answer_yes_no(false);
    QTest::mouseClick(dialogs[1]->delete_button1, Qt::LeftButton);
    testing::expect_boxes(boxes->shown,
                          {{BoxIcon::Warning, "Delete", "Are you sure you want to delete?", true}});
}

TEST_F(DeleteTest, YesDeletesTheRecordAndClosesTheDialog) {
    QTest::mouseClick(main->refresh_button, Qt::LeftButton);
    const auto listed = ui::table_view_texts(main->tree);

    // Spaces around the id, and a leading + in the next step, are still read as whole numbers.
    const auto dialog = press_delete(" " + QString::number(first) + " ", true);
    testing::expect_boxes(boxes->shown, {kQuestion, kSuccess});
    EXPECT_TRUE(dialog.isNull()) << "closed after the deletion";
    EXPECT_EQ(stored_ids(), std::vector<std::string>{std::to_string(second)});
    // The deletion does not refresh the main list.
    EXPECT_EQ(ui::table_view_texts(main->tree), listed) << "the day list keeps the record until Refresh";

    boxes->shown.clear();
    press_delete("+" + QString::number(second), true);
    testing::expect_boxes(boxes->shown, {kQuestion, kSuccess});
    EXPECT_TRUE(stored_ids().empty());
}

TEST_F(DeleteTest, NoLeavesTheDialogAndTheRecord) {
    const auto dialog = press_delete(QString::number(first), false);
    testing::expect_boxes(boxes->shown, {kQuestion});
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->id_entry->text(), QString::number(first));
    EXPECT_EQ(stored_records().size(), 2u);
}

// Ids of 0 and below are looked up like any other and reported as not found; the dialog stays open
// for another try.
TEST_F(DeleteTest, AnIdThatMatchesNoRecordIsReportedAndTheDialogStays) {
    const std::pair<const char*, const char*> cases[] = {
        {"999", "Record 999 was not found."}, {"0", "Record 0 was not found."}, {"-5", "Record -5 was not found."}};
    write_config(R"({"language": "en"})");
    for (const auto& [id, message] : cases) {
        SCOPED_TRACE(id);
        boxes->shown.clear();
        const auto dialog = press_delete(id, true);
        testing::expect_boxes(boxes->shown, {{BoxIcon::Warning, "Delete", "Are you sure you want to delete?", true},
                                             {BoxIcon::Error, "Error", message}});
        ASSERT_FALSE(dialog.isNull());
        EXPECT_TRUE(dialog->isVisible());
    }
    EXPECT_EQ(stored_records().size(), 2u);
}

TEST_F(DeleteTest, TheNotFoundTextFollowsTheLanguage) {
    const std::pair<const char*, const char*> cases[] = {{R"({"language": "pt"})", "O registro 999 não foi encontrado."},
                                                         {R"({"language": "es"})", "No se encontró el registro 999."}};
    for (const auto& [config, message] : cases) {
        SCOPED_TRACE(config);
        write_config(config);
        boxes->shown.clear();
        press_delete("999", true);
        ASSERT_EQ(boxes->shown.size(), 2u);
        EXPECT_EQ(boxes->shown[1].text.toStdString(), message);
    }
}

// Text that is not a whole number, such as "12.0" or "7.", is refused after the question is
// answered yes. The entry keeps what was typed, and an empty entry gets a message of its own.
TEST_F(DeleteTest, TextThatIsNoWholeNumberIsRefusedAndKept) {
    const std::pair<const char*, const char*> cases[] = {
        {"12.0", "Erro ao deletar: '12.0' is not a whole number"},
        {"abc", "Erro ao deletar: 'abc' is not a whole number"},
        {"12a", "Erro ao deletar: '12a' is not a whole number"},
        {"7.", "Erro ao deletar: '7.' is not a whole number"},
        {"", "Erro ao deletar: no id was typed"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        boxes->shown.clear();
        const auto dialog = press_delete(text, true);
        testing::expect_boxes(boxes->shown, {kQuestion, {BoxIcon::Error, "Error", message}});
        ASSERT_FALSE(dialog.isNull());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->id_entry->text().toStdString(), text);
    }
    EXPECT_EQ(stored_records().size(), 2u);
}

TEST_F(DeleteTest, ADatabaseFailureIsShownAndTheDialogStays) {
    // The trigger makes every DELETE on requests fail with server error 1644 and SQLSTATE 45000;
    // the box shows it as "code (state): text".
    database->execute("CREATE TRIGGER refuse BEFORE DELETE ON requests FOR EACH ROW "
                      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'");
    const auto dialog = press_delete("1", true);
    // Dropped straight away, so only this one deletion meets the trigger.
    database->execute("DROP TRIGGER refuse");
    testing::expect_boxes(boxes->shown,
                          {kQuestion, {BoxIcon::Error, "Error", "Erro ao deletar: 1644 (45000): refused by the test"}});
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
}

// The station makes no table: the administration program does, at its start.
TEST_F(DeleteTest, AMissingTableIsNamedWithTheProgramThatMakesIt) {
    // Once the station has seen to its tables at its start, as an account that may not make them would.
    ASSERT_TRUE(testing::wait_until([&] { return main->engine->started(); }));
    // The table is dropped only after the engine has started, so the start-up table check is
    // already past and it is the deletion that meets the missing table.
    database->execute("DROP TABLE requests");
    const auto dialog = press_delete("1", true);
    // The default-language text names the administration program as the one that makes the table.
    testing::expect_boxes(boxes->shown,
                          {kQuestion,
                           {BoxIcon::Error, "Error",
                            "A tabela requests ainda não existe. Inicie o programa de administração uma vez para "
                            "criá-la."}});
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
}

// ---------------------------------------------------------------------------
// The audit trail of deletions and reprints

class AuditTrailTest : public DeleteTest {
protected:
    // audit_log is dropped and recreated so that each test starts with an empty trail.
    void SetUp() override {
        DeleteTest::SetUp();
        database->execute("DROP TABLE IF EXISTS audit_log");
        database->execute(db::schema::CREATE_AUDIT_LOG);
        desktop = std::make_unique<test::ScopedDesktopRecorder>();
    }
    // The desktop recorder is released only after the base fixture's teardown.
    void TearDown() override {
        DeleteTest::TearDown();
        desktop.reset();
    }
    // Every audit row, oldest first, without its id and time.
    static std::vector<std::vector<std::string>> audit_rows() {
        std::vector<std::vector<std::string>> rows;
        for (const auto& row :
             database
                 ->execute(
                     "SELECT program, actor, action, record_id, qr_token, Users, batch, weight, Amount, date "
                     "FROM audit_log ORDER BY id")
                 .rows) {
            std::vector<std::string> cells;
            for (const auto& value : row.values()) cells.push_back(value.display());
            rows.push_back(cells);
        }
        return rows;
    }
    static long long audit_count() {
        // Running CREATE_AUDIT_LOG first lets the count work even when a test has left the table
        // missing.
        database->execute(db::schema::CREATE_AUDIT_LOG);
        return database->count("audit_log");
    }
    // Makes the database refuse one kind of statement, as a failure of the server would.
    static void refuse(const std::string& timing_and_table) {
        database->execute(db::schema::CREATE_AUDIT_LOG);
        database->execute("CREATE TRIGGER refuse " + timing_and_table +
                          " FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'");
    }
    static bool program_connection_in_transaction() {
        // Nonzero while the program's global connection holds an open transaction. Tests use it to
        // check that each deletion was committed or rolled back, not left open.
        return db::mysqlcon().execute("SELECT @@in_transaction").rows.at(0)[0].integer() != 0;
    }
    // Reprints through the window that asks for the id.
    void reprint(const QString& id_text) {
        QTest::mouseClick(main->reprint_button, Qt::LeftButton);
        Reprint* window = main->findChildren<Reprint*>().constLast();
        QTest::keyClicks(window->id_entry, id_text);
        // What the print click writes to standard output is captured for the length of the click.
        test::CapturedStream out(std::cout);
        QTest::mouseClick(window->print_button, Qt::LeftButton);
        flush_deletes();
    }
    // Builds an expected row in audit_rows order. The program is always "station" and the actor
    // always op1, the main window's operator, even for op2's record.
    std::vector<std::string> audit_row(const char* action, long long id, const char* token, const char* user,
                                       const char* batch, const char* weight, const char* amount) {
        return {"station", "op1",  action, std::to_string(id), token, user,
                batch,     weight, amount, testing::kTodayIso};
    }

    // Labels open their address in a browser; keep that from the desktop.
    std::unique_ptr<test::ScopedDesktopRecorder> desktop;
};

// Deleting op2's record writes one row with that record's values and actor op1. Reading from the
// fixture's other connection shows the record gone, so the work was committed, and no transaction
// is left open. The row's time falls within ten minutes of the server's NOW(). Deleting id 999
// adds no row.
TEST_F(AuditTrailTest, DeleteWritesOneRowWithTheRecordsValuesAndCommitsBoth) {
    press_delete(QString::number(second), true);
    testing::expect_boxes(boxes->shown, {kQuestion, kSuccess});
    EXPECT_EQ(
        audit_rows(),
        (std::vector<std::vector<std::string>>{audit_row("delete", second, "tok-2", "op2", "B2", "20", "2")}))
        << "the operator signed in, with the values of the record as it was";
    EXPECT_EQ(stored_ids(), std::vector<std::string>{std::to_string(first)}) << "seen from another connection";
    EXPECT_FALSE(program_connection_in_transaction());
    EXPECT_EQ(
        database->execute("SELECT COUNT(*) FROM audit_log WHERE time BETWEEN NOW() - INTERVAL 10 MINUTE AND NOW()")
            .rows.at(0)[0]
            .integer(),
        1)
        << "stamped with the server's time";

    boxes->shown.clear();
    press_delete("999", true);
    EXPECT_EQ(boxes->shown.size(), 2u);
    EXPECT_EQ(audit_count(), 1) << "a deletion that matched nothing leaves no trace";
}

TEST_F(AuditTrailTest, AFailureOfEitherStatementLeavesTheRecordAndNoAuditRow) {
    // The first case refuses the audit insert; the second lets the audit row be written and then
    // refuses the deletion. In both, the record and the trail must stay as they were and the
    // transaction must be closed.
    const struct {
        const char* name;
        const char* refused;
    } cases[] = {
        {"the audit row is refused", "BEFORE INSERT ON audit_log"},
        {"the deletion fails after the audit row was written", "BEFORE DELETE ON requests"},
    };
    const auto records = stored_records();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        refuse(c.refused);
        boxes->shown.clear();
        const auto dialog = press_delete(QString::number(first), true);
        testing::expect_boxes(
            boxes->shown,
            {kQuestion, {BoxIcon::Error, "Error", "Erro ao deletar: 1644 (45000): refused by the test"}});
        ASSERT_FALSE(dialog.isNull());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(stored_records(), records);
        EXPECT_EQ(audit_count(), 0);
        EXPECT_FALSE(program_connection_in_transaction());
        database->execute("DROP TRIGGER refuse");
        // The dialog stays open after the failure, so it is closed before the next case.
        dialog->close();
    }

    // Once the trigger is gone, a normal deletion writes both parts.
    boxes->shown.clear();
    press_delete(QString::number(first), true);
    testing::expect_boxes(boxes->shown, {kQuestion, kSuccess});
    EXPECT_EQ(audit_count(), 1) << "the next deletion goes through whole";
    EXPECT_EQ(stored_ids(), std::vector<std::string>{std::to_string(second)});
}

// A reprint shows no box, makes the label and writes one reprint row, and the record stays. Id 999
// shows one box and writes no row.
TEST_F(AuditTrailTest, ReprintWritesOneRowAfterTheLabelIsMade) {
    reprint(QString::number(second));
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_FALSE(main->label_file_name->text().isEmpty()) << "the label was made";
    EXPECT_EQ(
        audit_rows(),
        (std::vector<std::vector<std::string>>{audit_row("reprint", second, "tok-2", "op2", "B2", "20", "2")}));
    EXPECT_EQ(stored_records().size(), 2u) << "the record stays";

    reprint("999");
    EXPECT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(audit_count(), 1) << "no label, no row";
}

// The audit insert is refused in each of three languages. The label is still made and the Reprint
// window closes. One warning box appears in the config's language, with the server's error
// appended.
TEST_F(AuditTrailTest, AReprintThatCannotBeLoggedKeepsItsLabelAndSaysSo) {
    const struct {
        const char* config;
        const char* title;
        const char* text;
    } cases[] = {
        {R"({"language": "en"})", "Label",
         "The label was made again, but the reprint could not be recorded in the audit trail: "},
        {R"({"language": "pt"})", "Etiqueta",
         "A etiqueta foi refeita, mas a reimpressão não pôde ser registrada na trilha de auditoria: "},
        {R"({"language": "es"})", "Etiqueta",
         "La etiqueta se rehízo, pero la reimpresión no se pudo anotar en el registro de auditoría: "},
    };
    refuse("BEFORE INSERT ON audit_log");
    for (const auto& [config, title, text] : cases) {
        SCOPED_TRACE(config);
        write_config(config);
        // The main window is closed, flushed and rebuilt for each case, so each language starts
        // with a fresh window.
        main->close();
        flush_deletes();
        main = new MainScreen("op1");
        main->show();
        boxes->shown.clear();
        test::CapturedStream errors(std::cerr);
        reprint(QString::number(first));
        ASSERT_EQ(boxes->shown.size(), 1u);
        EXPECT_EQ(boxes->shown[0].icon, BoxIcon::Warning);
        EXPECT_EQ(boxes->shown[0].title.toStdString(), title);
        EXPECT_EQ(boxes->shown[0].text.toStdString(), std::string(text) + "1644 (45000): refused by the test");
        EXPECT_FALSE(main->label_file_name->text().isEmpty()) << "the label is out all the same";
        EXPECT_TRUE(main->findChildren<Reprint*>().isEmpty()) << "the label was made: the window closed";
    }
    // No case left an audit row, since the trigger refused each insert.
    EXPECT_EQ(audit_count(), 0);
}

}  // namespace
}  // namespace tarnvik::station
