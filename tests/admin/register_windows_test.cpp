/*
 * Drives the admin program's employee and batch register windows through their widgets and checks
 * what they show, store and report. Each test opens the main screen through the fixture, clicks
 * through to a register window and its add or remove dialog, and types into the entries. It then
 * compares the message boxes held in dialogs->shown, the text captured from standard output or
 * error, the tree's rows and the database's row counts. Boxes pile up in dialogs->shown across
 * clicks, so a test clears it before any step whose boxes it counts. flush_deletes is called
 * before counting which windows are still open.
 */
#include "admin/registers/add_batch.h"
#include "admin/registers/add_employee.h"
#include "admin/registers/batch_mngr_screen.h"
#include "admin/registers/employ_mngr_screen.h"
#include "admin/registers/remove_batch.h"
#include "admin/registers/remove_employ.h"
#include "common/db/schema.h"
#include "common/ui/widgets.h"
#include "tests/admin/admin_fixture.h"
#include "tests/support/table_view.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <iostream>

#include "station/credentials.h"

namespace tarnvik::admin::test {
namespace {

using Shown = tarnvik::test::DialogRecorder::Shown;

// Reads the header item's text for every column, left to right, so a whole heading row can be
// compared in one expectation.
QStringList headings_of(const QTreeWidget* tree) {
    QStringList headings;
    for (int column = 0; column < tree->columnCount(); ++column) headings << tree->headerItem()->text(column);
    return headings;
}

// Keeps the labels in order, so a comparison also checks the order in which a dialog lists its
// fields.
QStringList texts_of(const std::vector<QLabel*>& labels) {
    QStringList texts;
    for (const QLabel* label : labels) texts << label->text();
    return texts;
}

// Checks the icon, title and text of one recorded box as separate expectations, so a failure names
// the property that differs.
void expect_box(const Shown& shown, ui::BoxIcon icon, const QString& title, const QString& text) {
    EXPECT_EQ(shown.icon, icon);
    EXPECT_EQ(shown.title, title);
    EXPECT_EQ(shown.text, text);
}

// Adds helpers that reach the register windows the way a user does, by pressing buttons on the
// main screen.
class RegisterWindowsTest : public AdminTest {
protected:
    // Presses the main screen's employee button and returns the EmployMngrScreen that only_window
    // finds.
    EmployMngrScreen* open_employees(MainScreen* main_screen) {
        click(main_screen->btn_employ_manager);
        return only_window<EmployMngrScreen>();
    }
    BatchMngrScreen* open_batches(MainScreen* main_screen) {
        click(main_screen->btn_batch_manager);
        return only_window<BatchMngrScreen>();
    }
    // Opens a new AddEmployee from the window, fills name, token and password in that order and
    // presses Create. It returns the dialog, so a caller can check whether it stayed open and what
    // its entries still hold after a refusal.
    AddEmployee* add_employee(EmployMngrScreen* window, const QString& name, const QString& token,
                              const QString& password) {
        click(window->btn_add);
        auto* dialog = only_window<AddEmployee>();
        type_into(dialog->entry_name, name);
        type_into(dialog->entry_username, token);
        type_into(dialog->entry_password, password);
        click(dialog->btn_create);
        return dialog;
    }
};

TEST_F(RegisterWindowsTest, EmployeeRegisteredAndListedWithItsPasswordMasked) {
    // English is set before the main screen opens because every text below is checked in English.
    write_config(R"({"language": "en"})");
    EmployMngrScreen* window = open_employees(open_main());
    EXPECT_EQ(window->windowTitle(), "Employees");
    EXPECT_EQ(window->size(), QSize(650, 550));
    EXPECT_EQ(window->btn_view->text(), "Registered Employees");
    EXPECT_EQ(window->btn_add->text(), "Add Employee");
    EXPECT_EQ(window->btn_remove->text(), "Delete Employee");
    EXPECT_EQ(headings_of(window->tree), (QStringList{"id", "User", "Password", "Name"}));
    EXPECT_EQ(window->tree->topLevelItemCount(), 0);
    expect_named_for_access(window);

    // The window is already open, so the list query fails. The program reports it with a DB Error
    // box quoting error 1146 and a line on standard error, and prints no result line.
    database().execute("DROP TABLE users");  // behind the program's back
    {
        CapturedStream out(std::cout), err(std::cerr);
        click(window->btn_view);
        EXPECT_EQ(out.text(), "") << "no result line while the table is missing";
        EXPECT_NE(err.text().find("doesn't exist"), std::string::npos) << err.text();
        ASSERT_EQ(dialogs->shown.size(), 1u);
        expect_box(dialogs->shown[0], ui::BoxIcon::Error, "DB Error",
                   QString::fromStdString("Couldn't do it: 1146 (42S02): Table '" + database().schema() +
                                          ".users' doesn't exist"));
        dialogs->shown.clear();
    }
    // Recreates the tables the way start-up does, so the Create below finds a users table again.
    db::ensure_schema(db::mysqlcon());  // the program's next start

    click(window->btn_add);
    auto* dialog = only_window<AddEmployee>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Add Employee");
    EXPECT_EQ(dialog->size(), QSize(650, 180));
    // The dialog's parent is the register window; a later test checks that closing the window also
    // closes its dialogs.
    EXPECT_EQ(dialog->parentWidget(), window);
    // The token label keeps its trailing space, and the comparison is exact.
    EXPECT_EQ(texts_of(dialog->labels), (QStringList{"Name:", "Token: ", "Password:"}));
    EXPECT_EQ(dialog->btn_create->text(), "Create");
    EXPECT_EQ(dialog->entry_password->echoMode(), QLineEdit::Password);
    expect_named_for_access(dialog);

    type_into(dialog->entry_name, "Ana Lima");
    type_into(dialog->entry_username, "op1");
    type_into(dialog->entry_password, "s3cret");
    {
        CapturedStream out(std::cout);
        // A successful Create prints nothing on standard output; it only shows the Completed box.
        click(dialog->btn_create);
        EXPECT_EQ(out.text(), "");
    }
    ASSERT_EQ(dialogs->shown.size(), 1u);
    expect_box(dialogs->shown[0], ui::BoxIcon::Information, "Completed", "Register successfully");
    flush_deletes();
    EXPECT_TRUE(windows_of<AddEmployee>().empty()) << "a successful Create closes the dialog";
    // Registering does not refresh the list. Rows appear only after the view button is pressed.
    EXPECT_EQ(window->tree->topLevelItemCount(), 0) << "the list waits for its button";

    // The third employee reuses op1. Tokens are not required to be unique, so all three rows are
    // stored and listed as registers 1 to 3.
    add_employee(window, "Bia", "op2", "x");
    add_employee(window, "Cris", "op1", "y");
    CapturedStream out(std::cout);
    click(window->btn_view);
    // The view prints the number of rows it read, here 3, before filling the tree.
    EXPECT_EQ(out.text(), "result 3\n");
    // Every password cell shows the same eight-asterisk mask, whatever password was stored.
    EXPECT_EQ(ui::table_view_texts(window->tree),
              (std::vector<QStringList>{{"1", "op1", "********", "Ana Lima"},
                                        {"2", "op2", "********", "Bia"},
                                        {"3", "op1", "********", "Cris"}}));
    // Each op1 row signs in with its own password. op2 fails when given another row's password, so
    // the check is per row, not per password.
    EXPECT_TRUE(station::credentials_match(db::mysqlcon(), "op1", "s3cret")) << "the station signs Ana in";
    EXPECT_TRUE(station::credentials_match(db::mysqlcon(), "op1", "y"));
    EXPECT_FALSE(station::credentials_match(db::mysqlcon(), "op2", "y"));

    // With the table present but empty, the view prints result 0 and leaves the tree empty.
    database().execute("DELETE FROM users");
    CapturedStream empty_out(std::cout);
    click(window->btn_view);
    EXPECT_EQ(empty_out.text(), "result 0\n");
    EXPECT_EQ(window->tree->topLevelItemCount(), 0);
}

// No config is written in this test, and the batch window and its dialog show Portuguese texts.
TEST_F(RegisterWindowsTest, BatchRegisteredAndListedAsStored) {
    BatchMngrScreen* window = open_batches(open_main());
    EXPECT_EQ(window->windowTitle(), "Lotes");
    EXPECT_EQ(window->btn_view->text(), "Lotes Registrados");
    EXPECT_EQ(window->btn_add->text(), "Registrar Novo Lote");
    EXPECT_EQ(window->btn_remove->text(), "Apagar Lote");
    EXPECT_EQ(window->btn_edit->text(), "Editar");
    EXPECT_EQ(headings_of(window->tree), (QStringList{"Registro", "Número", "Informações Extras", "Descrição", "GTIN",
                                                      "Tara (kg)", "Validade (dias)"}));
    expect_named_for_access(window);

    click(window->btn_add);
    auto* dialog = only_window<AddBatch>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Registrar Novo Lote");
    EXPECT_EQ(texts_of(dialog->labels), (QStringList{"Descrição do Lote:", "Número do Lote:", "Mais Informações:",
                                                     "GTIN", "Tara (kg)", "Validade (dias)"}));
    EXPECT_EQ(dialog->entry_moreinfos->echoMode(), QLineEdit::Normal);
    expect_named_for_access(dialog, BATCH_PRODUCT_NAMES);
    // The description is set with setText, while the other entries are typed key by key.
    dialog->entry_batchinfo->setText("Açaí orgânico");
    type_into(dialog->entry_batchnumber, "L-2026-01");
    // The leading and trailing spaces and the single quotes are kept exactly, as the listed row
    // shows below.
    type_into(dialog->entry_moreinfos, " lot 'A' ");
    click(dialog->btn_create);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    expect_box(dialogs->shown[0], ui::BoxIcon::Information, "Completed", "Register successfully");

    click(window->btn_add);
    // A batch with every field empty is still accepted, and its dialog closes like the first one.
    click(only_window<AddBatch>()->btn_create);  // all fields empty
    flush_deletes();
    EXPECT_TRUE(windows_of<AddBatch>().empty());

    CapturedStream out(std::cout);
    click(window->btn_view);
    EXPECT_EQ(out.text(), "result 2\n");
    // Fields left empty come back as empty strings and the tare as 0.000. The columns follow the
    // tree's order, so the batch number comes before the description.
    EXPECT_EQ(ui::table_view_texts(window->tree),
              (std::vector<QStringList>{{"1", "L-2026-01", " lot 'A' ", "Açaí orgânico", "", "0.000", ""},
                                        {"2", "", "", "", "", "0.000", ""}}));
}

TEST_F(RegisterWindowsTest, TokenEqualToPasswordIsRefusedBeforeAnythingIsWritten) {
    const struct {
        const char* name;
        QString token, password;
    } cases[] = {{"same text", "abc", "abc"}, {"both empty", "", ""}};
    EmployMngrScreen* window = open_employees(open_main());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs->shown.clear();
        AddEmployee* dialog = add_employee(window, "Ana", c.token, c.password);
        ASSERT_EQ(dialogs->shown.size(), 1u);
        expect_box(dialogs->shown[0], ui::BoxIcon::Error, "Error", "The password and token should be different");
        flush_deletes();
        // A refusal keeps the dialog and everything typed into it. The case therefore closes it at
        // the end, so the next case starts with a single AddEmployee.
        ASSERT_EQ(windows_of<AddEmployee>().size(), 1u) << "the dialog stays open";
        EXPECT_EQ(dialog->entry_name->text(), "Ana");
        EXPECT_EQ(dialog->entry_username->text(), c.token);
        EXPECT_EQ(dialog->entry_password->text(), c.password);
        // A refused Create writes no row.
        EXPECT_EQ(database().count("users"), 0) << "the first Create made the table";
        dialog->close();
        flush_deletes();
    }
}

// Each register words an insert failure in its own way. The employee box shows a fixed text, while
// the batch box and its standard-output line both carry the database error.
TEST_F(RegisterWindowsTest, RefusedInsertsAreReportedAsEachRegisterDoes) {
    MainScreen* main_screen = open_main();
    {
        SCOPED_TRACE("employee: a token over 30 characters");
        // A 31-character token is one more than the TOKEN column holds, as the registers tests
        // show.
        AddEmployee* dialog = add_employee(open_employees(main_screen), "Ana", QString(31, 't'), "pw");
        ASSERT_EQ(dialogs->shown.size(), 1u);
        expect_box(dialogs->shown[0], ui::BoxIcon::Error, "Error", "Could not register: verify database conection");
        // After the failure the dialog still holds the typed token, so the user can correct it.
        EXPECT_EQ(dialog->entry_username->text(), QString(31, 't'));
        EXPECT_EQ(database().count("users"), 0);
    }
    dialogs->shown.clear();
    {
        SCOPED_TRACE("batch: a description over 90 characters");
        BatchMngrScreen* window = open_batches(main_screen);
        click(window->btn_add);
        auto* dialog = only_window<AddBatch>();
        // 91 characters is one more than the description column holds, so the insert fails with
        // error 1406.
        type_into(dialog->entry_batchinfo, QString(91, 'd'));
        type_into(dialog->entry_batchnumber, "L-1");
        CapturedStream out(std::cout);
        click(dialog->btn_create);
        const std::string error = "1406 (22001): Data too long for column 'DESCRIPTION' at row 1";
        // The batch register also prints the failure on standard output, with its own prefix.
        EXPECT_EQ(out.text(), "Erro ao inserir no DB: " + error + "\n");
        ASSERT_EQ(dialogs->shown.size(), 1u);
        expect_box(dialogs->shown[0], ui::BoxIcon::Error, "Error",
                   QString::fromStdString("Could not register: " + error));
        flush_deletes();
        ASSERT_EQ(windows_of<AddBatch>().size(), 1u) << "the dialog stays open with what was typed";
        EXPECT_EQ(dialog->entry_batchinfo->text(), QString(91, 'd'));
        EXPECT_EQ(dialog->entry_batchnumber->text(), "L-1");
        EXPECT_EQ(database().count("batch"), 0);

        // Corrected, the same dialog stores it.
        QTest::keyClick(dialog->entry_batchinfo, Qt::Key_Backspace);
        // After one Backspace the description has 90 characters, which fits the column. shown was
        // not cleared, so the success box is the second entry.
        click(dialog->btn_create);
        ASSERT_EQ(dialogs->shown.size(), 2u);
        expect_box(dialogs->shown[1], ui::BoxIcon::Information, "Completed", "Register successfully");
        EXPECT_EQ(database().count("batch"), 1);
    }
    // The employee dialog from the first part is still open, because a failed insert leaves it in
    // place.
    EXPECT_EQ(windows_of<AddEmployee>().size(), 1u);
}

// Both remove dialogs are used through RegisterRemoveDialog's members, so one table of expected
// texts runs the same checks for employees and for batches.
TEST_F(RegisterWindowsTest, DeletingAsksThenConfirmsOnlyWhatItDeleted) {
    const struct {
        const char* name;
        const char* table;
        std::function<QWidget*(MainScreen*)> open_dialog;
        QString title, message, question, confirmation, not_found, not_a_number;
    } cases[] = {
        {"employee", "users",
         [this](MainScreen* main_screen) -> QWidget* {
             click(open_employees(main_screen)->btn_remove);
             return only_window<RemoveEmploy>();
         },
         "Apagar Funcionário", "Digite o número de registro do funcionário:",
         "Tem certeza que deseja remover o funcionário?", "Funcionário removido com sucesso",
         "Nenhum funcionário com o registro 99.", "O número de registro deve ser um número inteiro, como 12."},
        {"batch", "batch",
         [this](MainScreen* main_screen) -> QWidget* {
             click(open_batches(main_screen)->btn_remove);
             return only_window<RemoveBatch>();
         },
         "Apagar Lote", "Registro do lote:", "Tem certeza que deseja remover o lote?", "Lote removido com sucesso",
         "Nenhum lote com o registro 99.", "O número de registro deve ser um número inteiro, como 12."},
    };
    // Creates both tables directly and puts two rows in each, so registers 1 and 2 exist for every
    // case.
    database().execute(db::schema::CREATE_USERS);
    database().execute(db::schema::CREATE_BATCH);
    for (int i = 0; i < 2; ++i) {
        database().execute("INSERT INTO users (TOKEN, PASSWORD, NAME) VALUES ('t', 'p', 'n')");
        database().execute("INSERT INTO batch (NUMBER, MOREINFOS, DESCRIPTION) VALUES ('n', 'm', 'd')");
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens its own main screen and deletes it at the end, so the second case does
        // not find the first case's windows.
        MainScreen* main_screen = open_main();
        dialogs->shown.clear();
        auto* dialog = static_cast<RegisterRemoveDialog*>(c.open_dialog(main_screen));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), c.title);
        EXPECT_EQ(dialog->size(), QSize(650, 100));
        EXPECT_EQ(dialog->label->text(), c.message);
        // The delete button reuses the window title as its text.
        EXPECT_EQ(dialog->btn_delete->text(), c.title);
        expect_named_for_access(dialog);

        type_into(dialog->entry_id, "1");
        // No Yes answer has been set up yet. The confirmation is recorded as a warning question,
        // it is the only box, and both rows remain.
        click(dialog->btn_delete);  // answered No
        ASSERT_EQ(dialogs->shown.size(), 1u);
        expect_box(dialogs->shown[0], ui::BoxIcon::Warning, c.title, c.question);
        EXPECT_TRUE(dialogs->shown[0].question);
        EXPECT_EQ(database().count(c.table), 2);
        flush_deletes();
        ASSERT_FALSE(windows_of<RegisterRemoveDialog>().empty()) << "No leaves the dialog open";

        // Refused before anything is deleted: a number no row has, and text that is no number.
        for (const auto& [typed, refusal] : {std::pair{QStringLiteral("99"), c.not_found},
                                             std::pair{QStringLiteral("2x"), c.not_a_number},
                                             std::pair{QStringLiteral("1."), c.not_a_number}}) {
            // Each input is confirmed with Yes, so the question comes first and the error is the
            // second box; the row count stays 2. Register 99 matches no row, and both "2x" and
            // "1." are rejected as non-integers.
            SCOPED_TRACE(typed.toStdString());
            dialogs->shown.clear();
            dialog->entry_id->setText(typed);
            dialogs->answer_yes_no(true);
            click(dialog->btn_delete);
            ASSERT_EQ(dialogs->shown.size(), 2u);
            expect_box(dialogs->shown[1], ui::BoxIcon::Error, "Error", refusal);
            EXPECT_EQ(database().count(c.table), 2);
            flush_deletes();
            ASSERT_EQ(windows_of<RegisterRemoveDialog>().size(), 1u) << "the dialog stays open";
        }

        dialogs->shown.clear();
        // Register 2 exists, so after Yes the confirmation follows the question, one row is left
        // and the dialog closes.
        dialog->entry_id->setText("2");
        dialogs->answer_yes_no(true);
        click(dialog->btn_delete);
        ASSERT_EQ(dialogs->shown.size(), 2u);
        expect_box(dialogs->shown[1], ui::BoxIcon::Information, "Completed", c.confirmation);
        EXPECT_EQ(database().count(c.table), 1);
        flush_deletes();
        EXPECT_TRUE(windows_of<RegisterRemoveDialog>().empty());

        // A new main screen and dialog delete the remaining register 1, leaving the table empty.
        delete main_screen;
        main_screen = open_main();
        dialog = static_cast<RegisterRemoveDialog*>(c.open_dialog(main_screen));
        type_into(dialog->entry_id, "1");
        dialogs->answer_yes_no(true);
        click(dialog->btn_delete);
        EXPECT_EQ(database().count(c.table), 0);
        delete main_screen;
    }
}

TEST_F(RegisterWindowsTest, DialogsTakeTheLanguageTheSettingsFileHeldWhenTheirWindowOpened) {
    write_config(R"({"language": "en"})");
    MainScreen* main_screen = open_main();
    write_config(R"({"language": "es"})");  // as after a Save that could not write the file
    // This window opens after the file changed to es. Its title stays English, while
    // current_language holds es, which its dialogs then use.
    EmployMngrScreen* employees = open_employees(main_screen);
    EXPECT_EQ(employees->windowTitle(), "Employees");
    EXPECT_EQ(employees->current_language, "es");

    click(employees->btn_add);
    auto* add = only_window<AddEmployee>();
    EXPECT_EQ(add->windowTitle(), "Agregar Empleado");
    EXPECT_EQ(texts_of(add->labels), (QStringList{"Nombre:", "Token: ", "Contraseña:"}));
    // The Create button keeps its English text inside the Spanish dialog.
    EXPECT_EQ(add->btn_create->text(), "Create");

    click(employees->btn_remove);
    auto* remove = only_window<RemoveEmploy>();
    EXPECT_EQ(remove->windowTitle(), "Eliminar Empleado");
    EXPECT_EQ(remove->label->text(), "Introduzca el número de registro del empleado:");
    // This click records only the Spanish confirmation question.
    click(remove->btn_delete);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    expect_box(dialogs->shown[0], ui::BoxIcon::Warning, "Eliminar Empleado",
               "¿Está seguro de que desea eliminar al empleado?");

    write_config(R"({"language": "pt"})");  // read when a window opens, not when its dialog does
    click(employees->btn_add);
    // The AddEmployee opened after the file changed to pt still has the Spanish title, because it
    // takes the window's language, not the file's.
    EXPECT_EQ(windows_of<AddEmployee>().back()->windowTitle(), "Agregar Empleado");

    // The batch window opened now has an English title, and its add dialog shows the same
    // Portuguese texts as in the batch test.
    BatchMngrScreen* batches = open_batches(main_screen);
    EXPECT_EQ(batches->windowTitle(), "Batches");
    click(batches->btn_add);
    auto* add_batch = only_window<AddBatch>();
    EXPECT_EQ(add_batch->windowTitle(), "Registrar Novo Lote");
    EXPECT_EQ(texts_of(add_batch->labels), (QStringList{"Descrição do Lote:", "Número do Lote:", "Mais Informações:",
                                                        "GTIN", "Tara (kg)", "Validade (dias)"}));
}

TEST_F(RegisterWindowsTest, ClosingARegisterWindowClosesItsDialogsWithoutWriting) {
    EmployMngrScreen* window = open_employees(open_main());
    // The add dialog gets all three fields filled, but Create is never pressed before the window
    // closes.
    click(window->btn_add);
    auto* add = only_window<AddEmployee>();
    type_into(add->entry_name, "Ana");
    type_into(add->entry_username, "op1");
    type_into(add->entry_password, "pw");
    click(window->btn_remove);
    ASSERT_EQ(windows_of<RemoveEmploy>().size(), 1u);

    // Closing the register window removes it and both of its open dialogs, writes no row and shows
    // no box.
    window->close();
    flush_deletes();
    EXPECT_TRUE(windows_of<EmployMngrScreen>().empty());
    EXPECT_TRUE(windows_of<AddEmployee>().empty());
    EXPECT_TRUE(windows_of<RemoveEmploy>().empty());
    EXPECT_EQ(database().count("users"), 0) << "nothing was written";
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(RegisterWindowsTest, CreateOnALostConnectionIsShownAndWorksAgainAfter) {
    EmployMngrScreen* window = open_employees(open_main());
    // Reads the server-side id of the program's connection and kills that connection through
    // database(), so the program's next query fails.
    const auto id = db::mysqlcon().execute("SELECT CONNECTION_ID()").rows.at(0)[0].integer();
    database().execute("KILL CONNECTION " + std::to_string(id));

    CapturedStream err(std::cerr);
    AddEmployee* dialog = add_employee(window, "Ana", "op1", "pw");
    // The failure goes to standard error and to a DB Error box. Only the box text's fixed prefix
    // is checked, not the error that follows it.
    EXPECT_FALSE(err.text().empty()) << "the failure goes to standard error";
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].title, "DB Error");
    EXPECT_TRUE(dialogs->shown[0].text.startsWith("Couldn't do it: ")) << dialogs->shown[0].text.toStdString();
    flush_deletes();
    ASSERT_EQ(windows_of<AddEmployee>().size(), 1u);
    EXPECT_EQ(database().count("users"), 0);

    dialogs->shown.clear();
    // Pressing Create again on the same dialog stores the employee, so the program's connection
    // works again after the kill.
    click(dialog->btn_create);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].text, "Register successfully");
    EXPECT_EQ(database().count("users"), 1);
}

TEST_F(RegisterWindowsTest, AListOnAConnectionTheServerKilledIsShownAndTheNextOneWorks) {
    database().execute(db::schema::CREATE_BATCH);
    database().execute("INSERT INTO batch (NUMBER, MOREINFOS, DESCRIPTION) VALUES ('L1', 'm', 'd')");
    BatchMngrScreen* window = open_batches(open_main());
    const auto id = db::mysqlcon().execute("SELECT CONNECTION_ID()").rows.at(0)[0].integer();
    // The seeded batch row exists before the kill, so the second view below has one row to list.
    database().execute("KILL CONNECTION " + std::to_string(id));

    CapturedStream err(std::cerr);
    click(window->btn_view);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].icon, ui::BoxIcon::Error);
    EXPECT_EQ(dialogs->shown[0].title, "DB Error");
    EXPECT_TRUE(dialogs->shown[0].text.startsWith("Couldn't do it: ")) << dialogs->shown[0].text.toStdString();
    // The failed list leaves the tree empty.
    EXPECT_EQ(window->tree->topLevelItemCount(), 0);

    dialogs->shown.clear();
    // The second press shows no box and lists the single seeded row.
    click(window->btn_view);
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_EQ(window->tree->topLevelItemCount(), 1);
}

TEST_F(RegisterWindowsTest, AStoredPasswordNeverShowsWhateverTheColumnOrder) {
    // PASSWORD comes first and REGISTER second in this table. The listed row still follows the id,
    // User, Password, Name headings and masks the plaintext value.
    database().execute(
        "CREATE TABLE users (PASSWORD VARCHAR(128), REGISTER INT AUTO_INCREMENT PRIMARY KEY, NAME VARCHAR(30), "
        "TOKEN VARCHAR(30))");
    database().execute("INSERT INTO users (PASSWORD, NAME, TOKEN) VALUES ('plain-secret', 'Ana', 'op1')");
    EmployMngrScreen* window = open_employees(open_main());
    click(window->btn_view);
    EXPECT_EQ(ui::table_view_texts(window->tree), (std::vector<QStringList>{{"1", "op1", "********", "Ana"}}));
}

TEST_F(RegisterWindowsTest, ARegisterWindowWithoutItsIconOpensEmpty) {
    MainScreen* main_screen = open_main();
    // The icon is removed after the main screen opened, so the batch window opened next finds it
    // missing.
    std::filesystem::remove("files/icon/icone.ico");
    CapturedStream err(std::cerr);
    click(main_screen->btn_batch_manager);
    auto* window = only_window<BatchMngrScreen>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Lotes");
    EXPECT_EQ(window->size(), QSize(650, 550));
    // Without its icon the window keeps its title and size but builds no child widgets, btn_view
    // stays null, and the reason goes to standard error.
    EXPECT_EQ(window->btn_view, nullptr);
    EXPECT_TRUE(window->findChildren<QWidget*>().isEmpty());
    EXPECT_EQ(err.text(), "Error in BatchMngrScreen: cannot load the window icon files/icon/icone.ico\n");
}

}  // namespace
}  // namespace tarnvik::admin::test
