/*
 * Tests the administration program's audit trail window: the Records menu in three languages, the
 * window's texts and accessible names, the newest-first list with its date, action and operator
 * filters, the refusal of malformed dates, the row the station writes on a delete, and CSV export
 * with its file naming and empty case. Each test runs on the AdminTest fixture with the audit
 * table dropped first, a home directory inside the working directory, and a clock fixed at
 * 2026-03-09 14:05:00, which names the exported files.
 */
#include "admin/reports/audit_window.h"
#include "admin/settings/settings_dialog.h"
#include "common/db/schema.h"
#include "station/records.h"
#include "tests/admin/admin_fixture.h"
#include "tests/report/csv_reader.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <optional>

namespace tarnvik::admin::test {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

// The texts of the actions in the order given, as a menu bar or menu lists them.
QStringList titles_of(const QList<QAction*>& actions) {
    QStringList titles;
    for (QAction* action : actions) titles << action->text();
    return titles;
}

QStringList headings_of(const QTreeWidget* view) {
    QStringList texts;
    for (int i = 0; i < view->columnCount(); ++i) texts << view->headerItem()->text(i);
    return texts;
}

// Every cell of each top-level row as text, row by row; only top-level items are read.
Rows rows_of(const QTreeWidget* view) {
    Rows rows;
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        std::vector<std::string> cells;
        for (int column = 0; column < view->columnCount(); ++column)
            cells.push_back(view->topLevelItem(i)->text(column).toStdString());
        rows.push_back(cells);
    }
    return rows;
}

// The record ids of the listed rows, top to bottom.
std::vector<std::string> record_ids(const QTreeWidget* view) {
    std::vector<std::string> ids;
    // Column 4 is Record in the heading order the language test checks.
    for (const auto& row : rows_of(view)) ids.push_back(row.at(4));
    return ids;
}

class AuditWindowTest : public AdminTest {
protected:
    void SetUp() override {
        AdminTest::SetUp();
        // Dropped so that each test starts with no audit table; the window must then show an empty
        // list and no box.
        database().execute("DROP TABLE IF EXISTS audit_log");
        // The home directory sits inside the working directory the base SetUp made.
        home = fs::current_path() / "home";
        scoped_home.emplace(home);
    }
    void TearDown() override {
        // The base teardown runs first, so every window is gone before the scoped home is
        // released.
        AdminTest::TearDown();
        scoped_home.reset();
    }

    // Runs the create statement before every insert, so rows can be added after SetUp has dropped
    // the table; every row shares user op1, a batch with a comma and quotes, weight '12,5', amount
    // 3 and date 2026-02-27, and its token is tok- plus the record id.
    static void add_audit(const std::string& time, const db::Param& actor, const std::string& action,
                          long long record) {
        database().execute(db::schema::CREATE_AUDIT_LOG);
        database().execute(
            "INSERT INTO audit_log (time, program, actor, action, record_id, qr_token, Users, batch, weight, "
            "Amount, date) VALUES (?, 'station', ?, ?, ?, ?, 'op1', 'Café, \"A\"', '12,5', 3, '2026-02-27')",
            {time, actor, action, record, "tok-" + std::to_string(record)});
    }
    // Five rows over three days; the last two share their second.
    static void add_five() {
        add_audit("2026-03-01 08:00:00", std::string("op1"), "delete", 1);
        add_audit("2026-03-01 23:59:59", std::string("op2"), "reprint", 2);
        add_audit("2026-03-02 00:00:00", std::string("op1"), "reprint", 3);
        // An operator whose quotes would change a query built by pasting text; the filter must
        // match it only as a literal.
        add_audit("2026-03-03 12:00:00", std::string("x' OR '1'='1"), "delete", 4);
        // Records 4 and 5 share their time to the second.
        add_audit("2026-03-03 12:00:00", std::string("op2"), "delete", 5);
    }
    // Writes the language into the config, builds the main window and opens the audit trail
    // through its menu action; gives null, with a failed expectation, unless exactly one audit
    // window is visible.
    AuditWindow* open_audit(const std::string& language) {
        write_config("{\"language\": \"" + language + "\"}");
        MainScreen* main_screen = open_main();
        main_screen->audit_trail_action->trigger();
        return only_window<AuditWindow>();
    }
    static void set_filters(AuditWindow* window, const QString& from, const QString& to, int action,
                            const QString& actor) {
        window->from_entry->setText(from);
        window->to_entry->setText(to);
        window->action_choice->setCurrentIndex(action);
        window->operator_entry->setText(actor);
    }

    fs::path home;
    std::optional<tarnvik::test::ScopedHome> scoped_home;
    // Fixed at 2026-03-09 14:05:00, the time that names the exported CSV files.
    tarnvik::test::ScopedClock clock{{2026, 3, 9, 14, 5, 0}};
};

TEST_F(AuditWindowTest, RecordsMenuBesideHelpFollowsTheLanguageAtOnce) {
    const struct {
        const char* language;
        QStringList menubar;
        QString entry;
    } cases[] = {
        {"pt", {"Configurações", "Registros", "Expedição", "Ajuda"}, "Trilha de auditoria"},
        {"en", {"Settings", "Records", "Shipping", "Help"}, "Audit trail"},
        {"es", {"Ajustes", "Registros", "Expedición", "Ayuda"}, "Registro de auditoría"},
    };
    // Each language is first read from a freshly built main window; then one Portuguese window is
    // switched through the settings dialog, and its menus must follow without reopening.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        write_config(std::string("{\"language\": \"") + c.language + "\"}");
        MainScreen* main_screen = open_main();
        EXPECT_EQ(titles_of(main_screen->menubar->actions()), c.menubar);
        EXPECT_EQ(titles_of(main_screen->records_menu->actions()), QStringList{c.entry});
        delete main_screen;
    }

    write_config(R"({"language": "pt"})");
    MainScreen* main_screen = open_main();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("switched to ") + c.language);
        main_screen->open_settings(c.language);
        auto* dialog = only_window<SettingsDialog>();
        ASSERT_NE(dialog, nullptr);
        click(dialog->btn_save);
        // The saved dialog is deleted later; flushing removes it before the next only_window looks
        // for a single dialog.
        flush_deletes();
        EXPECT_EQ(titles_of(main_screen->menubar->actions()), c.menubar);
        EXPECT_EQ(titles_of(main_screen->records_menu->actions()), QStringList{c.entry});
    }
}

TEST_F(AuditWindowTest, OpensFromTheMenuWithTheTextsOfItsLanguage) {
    const struct {
        const char* language;
        QString title;
        QStringList labels;
        QStringList actions;
        QStringList buttons;
        QStringList headings;
        QString placeholder;
    } cases[] = {
        {"pt",
         "Trilha de auditoria",
         {"De", "Até", "Ação", "Operador"},
         {"Todas", "Exclusão", "Reimpressão", "Palete fechado", "Caixa retirada", "Remessa expedida",
          "Chave de parceiro criada", "Chave de parceiro revogada"},
         {"Filtrar", "Exportar CSV"},
         {"Data e hora", "Programa", "Operador", "Ação", "Registro", "Código QR", "Usuário", "Lote", "Peso",
          "Quantidade", "Data"},
         "AAAA-MM-DD"},
        {"en",
         "Audit trail",
         {"From", "To", "Action", "Operator"},
         {"All", "Delete", "Reprint", "Pallet closed", "Box removed", "Shipment despatched", "Partner key created",
          "Partner key revoked"},
         {"Filter", "Export CSV"},
         {"Time", "Program", "Operator", "Action", "Record", "QR token", "User", "Batch", "Weight", "Amount",
          "Date"},
         "YYYY-MM-DD"},
        {"es",
         "Registro de auditoría",
         {"Desde", "Hasta", "Acción", "Operador"},
         {"Todas", "Eliminación", "Reimpresión", "Palé cerrado", "Caja quitada", "Envío expedido",
          "Clave de socio creada", "Clave de socio revocada"},
         {"Filtrar", "Exportar CSV"},
         {"Fecha y hora", "Programa", "Operador", "Acción", "Registro", "Código QR", "Usuario", "Lote", "Peso",
          "Cantidad", "Fecha"},
         "AAAA-MM-DD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        AuditWindow* window = open_audit(c.language);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle(), c.title);
        // The window is a child of the main window, so deleting that parent at the end of each
        // case removes both.
        EXPECT_TRUE(window->parentWidget()->inherits("tarnvik::admin::MainScreen"));
        QStringList labels;
        for (const auto* label : window->findChildren<QLabel*>()) labels << label->text();
        EXPECT_EQ(labels, c.labels);
        QStringList actions;
        for (int i = 0; i < window->action_choice->count(); ++i) actions << window->action_choice->itemText(i);
        EXPECT_EQ(actions, c.actions);
        EXPECT_EQ(window->button_filter->text(), c.buttons[0]);
        EXPECT_EQ(window->button_export_csv->text(), c.buttons[1]);
        EXPECT_EQ(headings_of(window->list), c.headings);
        EXPECT_EQ(window->from_entry->placeholderText(), c.placeholder);
        EXPECT_EQ(window->action_choice->accessibleName(), c.labels[2]);
        EXPECT_EQ(window->list->accessibleName(), c.title);
        expect_named_for_access(window);
        // Opening with no audit table must give an empty list and no error box.
        EXPECT_TRUE(dialogs->shown.empty()) << "no audit table yet is an empty list, not an error";
        EXPECT_EQ(window->list->topLevelItemCount(), 0);
        delete window->parentWidget();
    }
}

TEST_F(AuditWindowTest, ListsNewestFirstAndNarrowsByDatesActionAndOperator) {
    add_five();
    AuditWindow* window = open_audit("en");
    ASSERT_NE(window, nullptr);
    // The test expects record 5 before record 4, although they share their time.
    EXPECT_EQ(record_ids(window->list), (std::vector<std::string>{"5", "4", "3", "2", "1"}));
    // Row 3 is record 2, with its comma-and-quote batch and its '12,5' weight shown exactly as
    // stored.
    EXPECT_EQ(rows_of(window->list)[3],
              (std::vector<std::string>{"2026-03-01 23:59:59", "station", "op2", "Reprint", "2", "tok-2", "op1",
                                        "Café, \"A\"", "12,5", "3", "2026-02-27"}));

    const struct {
        QString from, to;
        int action;  // 0 all, 1 delete, 2 reprint
        QString actor;
        std::vector<std::string> ids;
    } cases[] = {
        {"", "", 0, "", {"5", "4", "3", "2", "1"}},
        {"2026-03-02", "", 0, "", {"5", "4", "3"}},
        {" 2026-03-02 ", "", 0, "", {"5", "4", "3"}},
        {"", "2026-03-01", 0, "", {"2", "1"}},
        {"2026-03-01", "2026-03-01", 0, "", {"2", "1"}},
        {"2026-03-02", "2026-03-01", 0, "", {}},
        {"2026-03-04", "", 0, "", {}},
        {"", "", 1, "", {"5", "4", "1"}},
        {"", "", 2, "", {"3", "2"}},
        {"", "", 0, "op1", {"3", "1"}},
        {"", "", 2, "op2", {"2"}},
        {"", "", 0, "x' OR '1'='1", {"4"}},
        {"", "", 0, "op1' OR '1'='1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.from + "|" + c.to + "|" + QString::number(c.action) + "|" + c.actor).toStdString());
        set_filters(window, c.from, c.to, c.action, c.actor);
        click(window->button_filter);
        EXPECT_EQ(record_ids(window->list), c.ids);
        // Any box fails the case, and the recorder is cleared so the next case starts empty.
        for (const auto& shown : dialogs->shown) ADD_FAILURE() << "box: " << shown.text.toStdString();
        dialogs->shown.clear();
    }
    // Filtering must leave all five audit rows in the table.
    EXPECT_EQ(database().count("audit_log"), 5) << "reading changes nothing";
}

TEST_F(AuditWindowTest, ADateThatIsNotYyyyMmDdIsRefusedAndTheListStays) {
    add_five();
    AuditWindow* window = open_audit("es");
    ASSERT_NE(window, nullptr);
    const auto listed = rows_of(window->list);
    // Wrong digit counts, a day-first date, a day February lacks and a plain word are each tried
    // in both entries, and every one must bring one error box and leave the list as it was.
    for (const char* typed : {"2026-3-1", "01/03/2026", "2026-02-30", "ayer"}) {
        for (QLineEdit* entry : {window->from_entry, window->to_entry}) {
            SCOPED_TRACE(typed);
            set_filters(window, "", "", 0, "");
            entry->setText(QString::fromUtf8(typed));
            dialogs->shown.clear();
            click(window->button_filter);
            ASSERT_EQ(dialogs->shown.size(), 1u);
            EXPECT_EQ(dialogs->shown[0].icon, ui::BoxIcon::Error);
            EXPECT_EQ(dialogs->shown[0].title, "Error");
            EXPECT_EQ(dialogs->shown[0].text,
                      "Las fechas deben escribirse como AAAA-MM-DD, por ejemplo 2026-03-05.");
            EXPECT_EQ(rows_of(window->list), listed);
        }
    }
}

TEST_F(AuditWindowTest, ShowsWhatTheStationWrote) {
    // The station writes into tables it does not make, so the full schema is made before its
    // delete.
    db::ensure_schema(db::mysqlcon());  // the station makes no table
    const auto id = static_cast<long long>(
        database()
            .execute("INSERT INTO requests (qr_token, Users, batch, weight, Amount, date) VALUES "
                     "('tok-s', 'op1', 'B1', '7.5', 2, '2026-03-05')")
            .insert_id);
    // op9, the one deleting, becomes the row's operator, while the record's own user op1 stays in
    // the User column.
    ASSERT_TRUE(station::delete_record(db::mysqlcon(), id, "op9"));

    AuditWindow* window = open_audit("pt");
    ASSERT_NE(window, nullptr);
    const auto rows = rows_of(window->list);
    ASSERT_EQ(rows.size(), 1u);
    // Column 0, the time, is left out of this comparison and checked only for its length, to the
    // second.
    EXPECT_EQ(std::vector<std::string>(rows[0].begin() + 1, rows[0].end()),
              (std::vector<std::string>{"station", "op9", "Exclusão", std::to_string(id), "tok-s", "op1", "B1",
                                        "7.5", "2", "2026-03-05"}));
    EXPECT_EQ(rows[0][0].size(), std::string("2026-03-05 10:20:30").size()) << "the time to the second";
}

TEST_F(AuditWindowTest, ExportCsvWritesTheFilteredRowsToANewFile) {
    add_five();
    // A sixth reprint row, dated 2026-03-04, whose operator begins with '@'.
    add_audit("2026-03-04 09:00:00", std::string("@op"), "reprint", 6);
    const fs::path chosen = home / "chosen";
    fs::create_directories(chosen);
    AuditWindow* window = open_audit("en");
    ASSERT_NE(window, nullptr);
    // From 2026-03-01 with reprints only, which keeps records 6, 3 and 2.
    set_filters(window, "2026-03-01", "", 2, "");
    dialogs->answer_folder(QString::fromStdString(chosen.string()));
    click(window->button_export_csv);

    // Named audit_ followed by the fixed clock's date and its time with dashes.
    const fs::path written = chosen / "audit_2026-03-09_14-05-00.csv";
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].icon, ui::BoxIcon::Information);
    EXPECT_EQ(dialogs->shown[0].title, "Saved");
    EXPECT_EQ(dialogs->shown[0].text.toStdString(), "CSV saved successfully!\n\n" + written.string());
    ASSERT_EQ(dialogs->folder_titles.size(), 1u);
    EXPECT_EQ(dialogs->folder_titles[0], "Choose folder to save the CSV");
    const std::vector<std::string> header{"Time", "Program", "Operator", "Action", "Record", "QR token",
                                          "User", "Batch",   "Weight",   "Amount", "Date"};
    const auto row = [](const char* time, const char* actor, const char* record) {
        return std::vector<std::string>{
            time,  "station",     actor,  "Reprint", record,      std::string("tok-") + record,
            "op1", "Café, \"A\"", "12,5", "3",       "2026-02-27"};
    };
    // Read back as CSV, the '@op' operator comes with a leading apostrophe, and the comma and
    // quote cells come back whole.
    EXPECT_EQ(tarnvik::test::read_csv_with_python(written.string()),
              (Rows{header, row("2026-03-04 09:00:00", "'@op", "6"), row("2026-03-02 00:00:00", "op1", "3"),
                    row("2026-03-01 23:59:59", "op2", "2")}))
        << "the filtered rows, newest first, a formula-like operator quoted";

    // A second export in the same second keeps the first file, and the new name gets (1) before
    // the extension.
    dialogs->shown.clear();
    dialogs->answer_folder(QString::fromStdString(chosen.string()));
    click(window->button_export_csv);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].text.toStdString(),
              "CSV saved successfully!\n\n" + (chosen / "audit_2026-03-09_14-05-00(1).csv").string())
        << "the first file stays";
}

TEST_F(AuditWindowTest, ExportCsvWithNothingToWriteSaysSoAndAsksNoFolder) {
    add_five();
    AuditWindow* window = open_audit("pt");
    ASSERT_NE(window, nullptr);
    // No row is from April, so the export finds nothing, warns, and asks for no folder.
    set_filters(window, "2026-04-01", "", 0, "");
    click(window->button_export_csv);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].icon, ui::BoxIcon::Warning);
    EXPECT_EQ(dialogs->shown[0].title, "Exportar CSV");
    EXPECT_EQ(dialogs->shown[0].text, "Nenhuma linha corresponde aos filtros; nada foi exportado.");
    EXPECT_TRUE(dialogs->folder_titles.empty());
}

}  // namespace
}  // namespace tarnvik::admin::test
