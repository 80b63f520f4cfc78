// Every text entry of the administration program fed the same hostile values: each
// ends in a clear box, or in the value stored and shown back exactly, never a crash
// and never another row changed.
#include "admin/registers/add_batch.h"
#include "admin/registers/add_employee.h"
#include "admin/reports/audit_window.h"
#include "admin/registers/batch_mngr_screen.h"
#include "admin/reports/chart_window.h"
#include "admin/registers/employ_mngr_screen.h"
#include "admin/registers/remove_batch.h"
#include "admin/registers/remove_employ.h"
#include "admin/reports/report.h"
#include "common/db/schema.h"
#include "common/password.h"
#include "station/credentials.h"
#include "tests/admin/admin_fixture.h"
#include "tests/report/pdf_text.h"
#include "tests/report/records.h"
#include "tests/support/hostile_text.h"
#include "tests/support/table_view.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace tarnvik::admin::test {
namespace {

namespace fs = std::filesystem;
using tarnvik::test::HostileText;
using tarnvik::test::paste_into;
using tarnvik::test::hostile_texts;
using Shown = tarnvik::test::DialogRecorder::Shown;
using Table = std::vector<std::vector<std::string>>;

// The boxes shown are exactly one of the answers.
void expect_one_of(const std::vector<Shown>& shown, const std::vector<std::vector<Shown>>& answers) {
    // Two boxes match when their icon, title and text are the same; no other field of Shown is
    // compared.
    const auto same = [](const Shown& a, const Shown& b) {
        return a.icon == b.icon && a.title == b.title && a.text == b.text;
    };
    // The four-iterator std::equal also requires equal lengths, so extra or missing boxes fail. An
    // empty answer matches only when no box was shown.
    for (const auto& answer : answers)
        if (std::equal(shown.begin(), shown.end(), answer.begin(), answer.end(), same)) return;
    // Builds the failure message. Each text is cut to 300 characters, since the hostile values can
    // be very long.
    const auto texts = [](const std::vector<Shown>& boxes) {
        std::string joined;
        for (const Shown& box : boxes)
            joined += "\n  " + box.title.toStdString() + ": " + box.text.left(300).toStdString();
        return joined.empty() ? std::string(" none") : joined;
    };
    std::string expected;
    for (const auto& answer : answers) expected += texts(answer);
    // ADD_FAILURE does not stop the test, so the caller's checks after the boxes still run.
    ADD_FAILURE() << "boxes shown:" << texts(shown) << "\nexpected:" << expected;
}

// Shorthand for a single answer: the boxes shown must be exactly this list.
void expect_boxes(const std::vector<Shown>& shown, const std::vector<Shown>& expected) {
    expect_one_of(shown, {expected});
}

Shown error_box(const QString& text) { return {ui::BoxIcon::Error, "Error", text}; }
const Shown REGISTERED{ui::BoxIcon::Information, "Completed", "Register successfully"};
const Shown NOT_FOUND{ui::BoxIcon::Warning, "Not Found", "Couldn't find. Check infos and try again."};
const Shown DATES_FORMAT = error_box("Dates must be written as YYYY-MM-DD, for example 2026-03-05.");

// The refusal for a value that cannot be stored, naming the field by the label passed in, such as
// "Batch" or "Operator".
QString unstorable(const QString& label) {
    return QStringLiteral("“%1” holds a character that cannot be stored (a control character or half of an "
                          "emoji). Type it again.")
        .arg(label);
}

// Texts a find must never take for one of the values: what is left of a value that
// cannot be stored once a character is dropped, spaced or replaced. Not among them:
// the emoji value with other emoji. The server's comparison rules (utf8mb4_general_ci)
// take every 4-byte character as equal, and a search matches as the server compares.
const std::vector<std::string> NEAR_MISSES{"AB", "A B", "A?B", "A\xEF\xBF\xBD" "B"};

// The hostile values that are both storable and short enough, in hostile_texts order. The report
// and audit tests store one row for each of them.
std::vector<HostileText> storable_short_texts() {
    std::vector<HostileText> found;
    for (const HostileText& value : hostile_texts())
        if (value.storable && value.short_enough) found.push_back(value);
    return found;
}

// Every test starts with English boxes, a home folder of its own and one main screen.
class HostileInputTest : public AdminTest {
protected:
    void SetUp() override {
        AdminTest::SetUp();
        write_config(R"({"language": "en"})");
        // A "home" folder under the working directory. The packing-list PDFs are looked for inside
        // it.
        home = fs::current_path() / "home";
        scoped_home.emplace(home);
        main_screen = open_main();
    }
    void TearDown() override {
        // The base fixture is torn down first, and the home scope is dropped after it.
        AdminTest::TearDown();
        scoped_home.reset();
    }

    // Reads every row of the query as display() texts, so that a table from before and after can
    // be compared cell by cell.
    static Table rows_of(const std::string& select) {
        Table rows;
        for (const auto& row : database().execute(select).rows) {
            std::vector<std::string> cells;
            for (std::size_t i = 0; i < row.size(); ++i) cells.push_back(row[i].display());
            rows.push_back(std::move(cells));
        }
        return rows;
    }

    // Check opens the report, and only_window returns that one window.
    Report* open_report() {
        click(main_screen->btn_check);
        return only_window<Report>();
    }

    fs::path home;
    std::optional<tarnvik::test::ScopedHome> scoped_home;
    MainScreen* main_screen = nullptr;
};

// ---------------------------------------------------------------------------
// The registers

struct RegisterCase {
    // One register as the hostile tests use it: how to open its window and dialogs, which entries
    // to fill, and what each outcome should say.
    const char* name;
    // The register number, then the dialog's fields top to bottom.
    const char* read_back;
    // Clicks the register's button on the main screen and returns its window.
    std::function<RegisterWindow*(MainScreen*)> open;
    std::function<RegisterAddDialog*()> add_dialog;
    std::function<RegisterRemoveDialog*()> remove_dialog;
    std::vector<const char*> members;  // the dialog's entries top to bottom
    std::vector<QString> labels;       // as a refusal names them
    std::vector<const char*> columns;  // where each is stored
    // Valid texts for each field. A check replaces just one of them with the hostile value.
    std::vector<QString> ordinary;
    int hashed;  // the field stored as a hash, of any length; -1: none
    // The fields the station's sign-in reads, token and password; empty: none.
    std::vector<std::size_t> sign_in;
    // The box text for a value too long for its column. The employee register ignores the column
    // and gives one general text.
    std::function<QString(const char* column)> too_long;
    // What the list shows after the typed fields for a row added with only them.
    QStringList list_tail = {};
};

// Two registers. For employees the password is field 2, stored hashed, and token and password are
// fields 1 and 2. Batches have no hashed field and no sign-in.
std::vector<RegisterCase> register_cases() {
    return {
        {"employee", "SELECT REGISTER, NAME, TOKEN, PASSWORD FROM users ORDER BY REGISTER",
         [](MainScreen* main_screen) -> RegisterWindow* {
             click(main_screen->btn_employ_manager);
             return only_window<EmployMngrScreen>();
         },
         []() -> RegisterAddDialog* { return only_window<AddEmployee>(); },
         []() -> RegisterRemoveDialog* { return only_window<RemoveEmploy>(); },
         {"entry_name", "entry_username", "entry_password"},
         {"Name", "Token", "Password"},
         {"NAME", "TOKEN", "PASSWORD"},
         {"Ana Lima", "op1", "s3cret"},
         2,
         {1, 2},
         [](const char*) { return QStringLiteral("Could not register: verify database conection"); }},
        {"batch", "SELECT REGISTER, DESCRIPTION, NUMBER, MOREINFOS FROM batch ORDER BY REGISTER",
         [](MainScreen* main_screen) -> RegisterWindow* {
             click(main_screen->btn_batch_manager);
             return only_window<BatchMngrScreen>();
         },
         []() -> RegisterAddDialog* { return only_window<AddBatch>(); },
         []() -> RegisterRemoveDialog* { return only_window<RemoveBatch>(); },
         {"entry_batchinfo", "entry_batchnumber", "entry_moreinfos"},
         {"Batch Description", "Batch number", "More Informations"},
         {"DESCRIPTION", "NUMBER", "MOREINFOS"},
         {"Arroz agulha", "L-2026-01", "saco 5 kg"},
         -1,
         {},
         [](const char* column) {
             // For batches the box passes on the server's error with the column name, such as
             // 'NUMBER'.
             return QStringLiteral("Could not register: 1406 (22001): Data too long for column '%1' at row 1")
                 .arg(QLatin1String(column));
         },
         {"", "0.000", ""}},  // no GTIN, no tare, no shelf life
    };
}

// Both lists show the dialog's second, third and first field after the register number.
constexpr int LIST_ORDER[] = {1, 2, 0};

// Each field of each register receives every hostile value. Each value ends either in one error
// box with nothing written, or in one new row read back byte for byte and listed as typed.
TEST_F(HostileInputTest, AddDialogsStoreEachValueExactlyOrSayWhyNot) {
    for (const RegisterCase& r : register_cases()) {
        RegisterWindow* window = r.open(main_screen);
        ASSERT_NE(window, nullptr);

        // Fills the add dialog and clicks Create; the dialog, if it stayed open.
        const auto create = [&](const std::vector<QString>& typed) {
            // Only the boxes of this Create are kept, so expect_boxes sees exactly them.
            dialogs->shown.clear();
            click(window->btn_add);
            QPointer<RegisterAddDialog> dialog = r.add_dialog();
            // If no dialog opened, there is nothing to fill, and a null pointer is returned.
            if (!dialog) return dialog;
            // Entries are found by object name in members order, so typed[i] lands in the field
            // that columns[i] stores.
            for (std::size_t i = 0; i < typed.size(); ++i)
                paste_into(dialog->findChild<QLineEdit*>(r.members[i]), typed[i]);
            // std::cout is captured while Create runs.
            CapturedStream out(std::cout);
            click(dialog->btn_create);
            flush_deletes();
            return dialog;
        };
        // Clicks View and returns the tree's rows as texts.
        const auto listed_rows = [&] {
            CapturedStream out(std::cout);
            click(window->btn_view);
            return ui::table_view_texts(window->tree);
        };

        // Keeps every other field ordinary, so any box or change comes from this one value.
        const auto check = [&](std::size_t field, const HostileText& value) {
            SCOPED_TRACE(std::string(r.name) + " " + r.members[field] + ": " + value.name);
            const Table before = rows_of(r.read_back);
            std::vector<QString> typed = r.ordinary;
            typed[field] = value.text;
            const QPointer<RegisterAddDialog> dialog = create(typed);

            // A hashed field fits at any length, since only its hash is stored. A long value is
            // therefore refused in the name field but stored in the password field.
            const bool fits = value.short_enough || static_cast<int>(field) == r.hashed;
            // When a value is both unstorable and too long, the unstorable box is the one
            // expected.
            if (!value.storable || !fits) {
                expect_boxes(dialogs->shown, {error_box(!value.storable ? unstorable(r.labels[field])
                                                                        : r.too_long(r.columns[field]))});
                EXPECT_EQ(rows_of(r.read_back), before) << "nothing written, nothing changed";
                ASSERT_FALSE(dialog.isNull()) << "the dialog stays open with what was typed";
                // The entry still holds the pasted text unchanged, so nothing was trimmed or
                // replaced before the refusal.
                EXPECT_TRUE(dialog->findChild<QLineEdit*>(r.members[field])->text() == value.text);
                dialog->close();
                flush_deletes();
                return;
            }
            expect_boxes(dialogs->shown, {REGISTERED});
            EXPECT_TRUE(dialog.isNull()) << "stored and closed";
            const Table after = rows_of(r.read_back);
            // Exactly one new row. Since the query orders by REGISTER, the earlier rows must come
            // first and be unchanged.
            ASSERT_EQ(after.size(), before.size() + 1);
            EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << "no other row changed";
            const std::vector<std::string>& stored = after.back();
            // stored[0] is the register number, so field i is in column i + 1.
            for (std::size_t i = 0; i < typed.size(); ++i) {
                if (static_cast<int>(i) == r.hashed)
                    EXPECT_NE(stored[i + 1], typed[i].toStdString()) << "a password is never kept as typed";
                else
                    EXPECT_TRUE(stored[i + 1] == typed[i].toStdString()) << r.columns[i] << " stored byte for byte";
            }
            // Only when the hostile value is the token or the password: the station's sign-in must
            // accept the exact pair and refuse the password with an "x" added.
            if (std::find(r.sign_in.begin(), r.sign_in.end(), field) != r.sign_in.end()) {
                const std::string token = typed[r.sign_in[0]].toStdString();
                const std::string password = typed[r.sign_in[1]].toStdString();
                EXPECT_EQ(station::credentials_match(db::mysqlcon(), token, password), token);
                EXPECT_EQ(station::credentials_match(db::mysqlcon(), token, password + "x"), std::nullopt);
            }

            // The list holds as many rows as the table.
            const auto listed = listed_rows();
            ASSERT_EQ(listed.size(), after.size());
            // The expected list row is the register number, then the fields in LIST_ORDER, with
            // the hashed one shown as asterisks, then the tail. For a batch, the tail is an empty
            // GTIN, "0.000" and an empty shelf life.
            QStringList expected{QString::fromStdString(stored[0])};
            for (int i : LIST_ORDER)
                expected << (i == r.hashed ? QStringLiteral("********") : typed[static_cast<std::size_t>(i)]);
            expected << r.list_tail;
            EXPECT_TRUE(listed.back() == expected) << "listed exactly as typed";
        };

        // The row every case must leave alone, added as an administrator adds it.
        create(r.ordinary);
        // The ordinary row must be registered first, so every later check has an earlier row to
        // leave alone.
        expect_boxes(dialogs->shown, {REGISTERED});
        // Rows pile up across checks: every stored value adds one, and every refusal adds none.
        for (std::size_t field = 0; field < r.members.size(); ++field)
            for (const HostileText& value : hostile_texts()) check(field, value);
        // Closed and flushed, so the next register's only_window finds just its own window.
        window->close();
        flush_deletes();
    }
}

// None of the hostile values is a whole number, so Remove must refuse each one after the question
// and delete nothing.
TEST_F(HostileInputTest, RemoveDialogsRefuseEveryValueAsNoRegisterNumber) {
    // One employee and one batch exist, so a delete that wrongly went ahead would show in before.
    database().execute(db::schema::CREATE_USERS);
    database().execute(db::schema::CREATE_BATCH);
    database().execute("INSERT INTO users (TOKEN, PASSWORD, NAME) VALUES ('op1', ?, 'Ana')",
                       {hash_password("s3cret")});
    database().execute("INSERT INTO batch (NUMBER, MOREINFOS, DESCRIPTION) VALUES ('L1', 'm', 'd')");
    for (const RegisterCase& r : register_cases()) {
        RegisterWindow* window = r.open(main_screen);
        ASSERT_NE(window, nullptr);
        const Table before = rows_of(r.read_back);
        const auto check = [&](const HostileText& value) {
            SCOPED_TRACE(std::string(r.name) + ": " + value.name);
            dialogs->shown.clear();
            click(window->btn_remove);
            const QPointer<RegisterRemoveDialog> dialog = r.remove_dialog();
            ASSERT_FALSE(dialog.isNull());
            paste_into(dialog->entry_id, value.text);
            // The question is answered Yes, so the refusal must come from the number check and not
            // from a No.
            dialogs->answer_yes_no(true);
            click(dialog->btn_delete);
            flush_deletes();
            // Exactly two boxes: the confirmation question, then the error.
            ASSERT_EQ(dialogs->shown.size(), 2u) << "the question, then the answer";
            EXPECT_TRUE(dialogs->shown[0].question);
            expect_boxes({dialogs->shown[1]}, {error_box("The register number must be a whole number, such as 12.")});
            // Neither table changed.
            EXPECT_EQ(rows_of(r.read_back), before);
            ASSERT_FALSE(dialog.isNull()) << "the dialog stays open";
            dialog->close();
            flush_deletes();
        };
        for (const HostileText& value : hostile_texts()) check(value);
        window->close();
        flush_deletes();
    }
}

// ---------------------------------------------------------------------------
// The report

// One ordinary record, one record of every value a batch can hold, and the near misses.
class HostileReportTest : public HostileInputTest {
protected:
    // Besides B1 and the near misses, stores one record per storable short value and keeps its id.
    // Those records carry "2" and 3, the near misses "4" and 5, so a wrong match shows in the
    // listed numbers.
    void SetUp() override {
        HostileInputTest::SetUp();
        tarnvik::test::insert_record(database(), "B1", "10", 1, "2026-03-05");
        for (const HostileText& value : storable_short_texts()) {
            const std::string batch = value.text.toStdString();
            stored.emplace_back(batch, tarnvik::test::insert_record(database(), batch, "2", 3, "2026-03-05"));
        }
        for (const std::string& near : NEAR_MISSES)
            tarnvik::test::insert_record(database(), near, "4", 5, "2026-03-05");
    }
    // The record of the batch stored with exactly that text.
    std::optional<long long> record_of(const QString& batch) const {
        for (const auto& [text, id] : stored)
            if (text == batch.toStdString()) return id;
        return std::nullopt;
    }

    std::vector<std::pair<std::string, long long>> stored;
};

// Four buttons × both date entries × every hostile value, each on a freshly opened report.
TEST_F(HostileReportTest, DatesThatAreNoDatesSelectNothing) {
    // Either refusal is clear; what is never right is a selection made of a text
    // that is no date.
    const struct {
        const char* name;
        // A pointer to member lets one check click each of the four buttons.
        QPushButton* Report::*button;
        // For example, Calculate may show no box at all, or the dates box.
        std::vector<std::vector<Shown>> answers;  // any one of them
    } buttons[] = {
        {"Filter", &Report::button_filter, {{NOT_FOUND}, {DATES_FORMAT}}},
        {"Calculate", &Report::button_calculate, {{}, {DATES_FORMAT}}},
        {"Export CSV", &Report::button_export_csv, {{NOT_FOUND}, {DATES_FORMAT}}},
        {"Chart", &Report::button_chart, {{DATES_FORMAT}}},
    };
    // One date is the hostile value and the other a valid date. The batch is B1, which has a
    // record on that date, so a hostile date that slipped through would list it.
    const auto check = [&](bool start, const HostileText& value, const auto& button) {
        SCOPED_TRACE(std::string(start ? "start" : "end") + " date, " + button.name + ": " + value.name);
        Report* report = open_report();
        ASSERT_NE(report, nullptr);
        paste_into(report->date_1_entry, start ? value.text : QStringLiteral("2026-03-05"));
        paste_into(report->date_2_entry, start ? QStringLiteral("2026-03-05") : value.text);
        paste_into(report->type_1_entry, "B1");
        dialogs->shown.clear();
        dialogs->folder_titles.clear();
        click(report->*button.button);
        expect_one_of(dialogs->shown, button.answers);
        EXPECT_TRUE(ui::table_view_texts(report->frame2).empty()) << "nothing listed";
        const std::string totals = report->weight_label->text().toStdString();
        // The totals label is either left as it started or shows the empty "None" totals.
        EXPECT_TRUE(totals == "Total Weight" || totals == "Total Weight: None | Total Amount: None") << totals;
        EXPECT_TRUE(report->findChildren<ChartWindow*>().isEmpty()) << "no chart";
        EXPECT_TRUE(dialogs->folder_titles.empty()) << "no file offered";
        report->close();
        flush_deletes();
    };
    // Each check opens its own report and closes it, so no list or entry carries over.
    for (const bool start : {true, false})
        for (const HostileText& value : hostile_texts())
            for (const auto& button : buttons) check(start, value, button);
}

// The range covers 2026-03-05, the date of every stored record, so only the batch text decides
// what is listed.
TEST_F(HostileReportTest, BatchFilterFindsExactlyTheBatchStoredWithThatText) {
    const Table before = rows_of("SELECT * FROM requests ORDER BY id");
    Report* report = open_report();
    ASSERT_NE(report, nullptr);
    paste_into(report->date_1_entry, "2026-03-01");
    paste_into(report->date_2_entry, "2026-03-31");
    const auto check = [&](const HostileText& value) {
        SCOPED_TRACE(value.name);
        // The dates stay as pasted, and only the batch entry changes between checks.
        paste_into(report->type_1_entry, value.text);
        const auto listed_before = ui::table_view_texts(report->frame2);
        dialogs->shown.clear();
        click(report->button_filter);
        // An unstorable batch is refused before any search, and the list keeps what the previous
        // check left there.
        if (!value.storable) {
            expect_boxes(dialogs->shown, {error_box(unstorable("Batch"))});
            EXPECT_TRUE(ui::table_view_texts(report->frame2) == listed_before) << "the list stays";
            return;
        }
        const std::optional<long long> id = record_of(value.text);
        // A storable value with no exact record must find nothing. This includes a value whose
        // near miss is stored.
        if (!id) {
            expect_boxes(dialogs->shown, {NOT_FOUND});
            EXPECT_TRUE(ui::table_view_texts(report->frame2).empty());
            return;
        }
        expect_boxes(dialogs->shown, {});
        const auto listed = ui::table_view_texts(report->frame2);
        ASSERT_EQ(listed.size(), 1u);
        // The listed row is the record id, operator op1, the batch exactly as pasted, then "2" and
        // "3".
        EXPECT_TRUE(listed[0] == (QStringList{QString::number(*id), "op1", value.text, "2", "3"}))
            << "shown exactly as stored";
    };
    for (const HostileText& value : hostile_texts()) check(value);
    // Filtering never writes to requests.
    EXPECT_EQ(rows_of("SELECT * FROM requests ORDER BY id"), before);
}

// What the page shows of a value, as read back from the PDF (words joined by one
// space): the standard Helvetica-Bold in WinAnsi has no emoji, no Arabic or Hebrew
// letter and no direction mark, and the PDF holds a "?" for each of them.
std::string as_printed(const HostileText& value) {
    const std::string name = value.name;
    if (name == "emoji and other 4-byte characters") return "Maçã ? ? ?";
    if (name == "right-to-left text") return "????? ???";
    // simplified() trims the ends and joins runs of whitespace with one space, as the PDF words
    // are read back.
    return value.text.simplified().toStdString();
}

// Each of five entries gets every hostile value while the others stay ordinary. The PDF is read
// back to see what printed and on which line.
TEST_F(HostileReportTest, PackingListPrintsEachValueOrRefusesIt) {
    const fs::path folder = home / "Documents/Tarnvik/packing_list";
    // Lists the PDFs in the folder, or nothing if no PDF has been saved yet.
    const auto files = [&] {
        std::vector<fs::path> found;
        if (fs::exists(folder))
            for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path());
        return found;
    };

    const struct {
        QLineEdit* Report::*entry;
        QString ordinary;
        // The PDF baseline of the line where the value prints.
        double baseline;
        std::string before, after;  // the line there around the printed value
    } fields[] = {
        {&Report::entry_recipient, "ACME Foods", 700, "", ""},
        {&Report::entry_street, "Rua 1", 670, "Street Name: ", " City: Lisboa"},
        {&Report::entry_city, "Lisboa", 670, "Street Name: Rua 1 City: ", ""},
        {&Report::entry_weight, "10 kg", 50, "Total Value: ", ""},
        // The batch prints only in its records' lines.
        {&Report::type_1_entry, "B1", 582, "", ""},
    };

    Report* report = open_report();
    ASSERT_NE(report, nullptr);
    paste_into(report->date_1_entry, "2026-03-01");
    paste_into(report->date_2_entry, "2026-03-31");
    // Every field is reset to its ordinary text first, because the previous check left its hostile
    // value in one of them.
    const auto check = [&](const auto& field, const HostileText& value) {
        QLineEdit* const entry = report->*field.entry;
        SCOPED_TRACE(entry->accessibleName().toStdString() + ": " + value.name);
        for (const auto& other : fields) paste_into(report->*other.entry, other.ordinary);
        paste_into(entry, value.text);
        const auto files_before = files();
        dialogs->shown.clear();
        dialogs->folder_titles.clear();
        click(report->button_make_packing_list);
        // An unstorable value is refused before a folder is asked for or a file written.
        if (!value.storable) {
            expect_boxes(dialogs->shown, {error_box(unstorable(entry->accessibleName()))});
            EXPECT_TRUE(dialogs->folder_titles.empty()) << "no folder was asked for";
            EXPECT_EQ(files(), files_before) << "no PDF written";
            return;
        }
        ASSERT_EQ(dialogs->shown.size(), 1u);
        if (field.entry == &Report::type_1_entry && !value.short_enough) {
            // The batch names the file: a name too long for the file system is a clear box.
            EXPECT_EQ(dialogs->shown[0].title, "PDF error");
            EXPECT_TRUE(dialogs->shown[0].text.contains("File name too long"));
            EXPECT_EQ(files(), files_before) << "no PDF written";
            return;
        }
        const QString saved = "PDF saved successfully!\n\n";
        ASSERT_TRUE(dialogs->shown[0].title == "Saved" && dialogs->shown[0].text.startsWith(saved))
            << dialogs->shown[0].title.toStdString() << ": " << dialogs->shown[0].text.left(300).toStdString();
        ASSERT_EQ(files().size(), files_before.size() + 1);
        // The PDF's path follows the success text, and its first page is read word by word.
        const auto pages = tarnvik::test::read_pdf_words(dialogs->shown[0].text.mid(saved.size()).toStdString());
        ASSERT_FALSE(pages.empty());
        const std::string printed = as_printed(value);
        // The batch line lists the record's id, the batch, "2", "3" and the date. With no exact
        // record, the line at that baseline is empty.
        if (field.entry == &Report::type_1_entry) {
            const auto id = record_of(value.text);
            // A long batch runs the line past the page's edge, which cuts its end.
            const std::string line = pages[0].text_at(582);
            const std::string expected = id ? std::to_string(*id) + ", " + printed + ", 2, 3, 2026-03-05" : "";
            // A cut line passes only when a record exists, more than 20 bytes show, and they begin
            // the expected line.
            EXPECT_TRUE(line == expected || (id && line.size() > 20 && expected.starts_with(line))) << line;
            EXPECT_EQ(pages[0].text_at(562), "") << "the batch's record alone";
        } else if (value.short_enough) {
            // A short value prints whole, between the fixed text around it.
            EXPECT_EQ(pages[0].text_at(field.baseline), field.before + printed + field.after);
        } else {
            // The line runs past the page's edge: what shows is the beginning of the text.
            const std::string line = pages[0].text_at(field.baseline);
            // Only the first 30 bytes of the printed text are compared. The substr counts bytes,
            // not characters.
            EXPECT_TRUE(line.starts_with(field.before + printed.substr(0, 30))) << line.substr(0, 200);
        }
    };
    // The five fields run in table order, and each gets every hostile value.
    for (const auto& field : fields)
        for (const HostileText& value : hostile_texts()) check(field, value);
}

// ---------------------------------------------------------------------------
// The audit window

TEST_F(HostileInputTest, AuditFiltersAnswerWithTheDatesBoxOrTheOperatorsRows) {
    // The audit window reads this table, which the fixture does not create.
    database().execute(db::schema::CREATE_AUDIT_LOG);
    long long record = 0;
    // Each call adds one row with the next record number and a token of its own, and returns that
    // number as text. The window lists it in column 4.
    const auto add_audit = [&](const std::string& actor) {
        ++record;
        database().execute(
            "INSERT INTO audit_log (time, program, actor, action, record_id, qr_token, Users, batch, weight, "
            "Amount, date) VALUES ('2026-03-05 10:00:00', 'station', ?, 'delete', ?, ?, 'op1', 'B1', '1', 1, "
            "'2026-03-05')",
            {actor, record, "tok-" + std::to_string(record)});
        return std::to_string(record);
    };
    // The op1 row, then one row per storable short actor, then the near misses. Only the middle
    // group is kept with its record numbers.
    add_audit("op1");
    std::vector<std::pair<std::string, std::string>> actors;  // with the record of their row
    for (const HostileText& value : storable_short_texts())
        actors.emplace_back(value.text.toStdString(), add_audit(value.text.toStdString()));
    for (const std::string& near : NEAR_MISSES) add_audit(near);
    const Table before = rows_of("SELECT * FROM audit_log ORDER BY id");

    main_screen->audit_trail_action->trigger();
    AuditWindow* window = only_window<AuditWindow>();
    ASSERT_NE(window, nullptr);
    const auto everything = ui::table_view_texts(window->list);
    // Unfiltered, the window lists every row.
    ASSERT_EQ(everything.size(), before.size());

    // All three filters are cleared, then the hostile value goes into one date entry. Every value
    // must give the dates box and leave the list as it was.
    const auto check_date = [&](QLineEdit* entry, const HostileText& value) {
        SCOPED_TRACE(entry->accessibleName().toStdString() + ": " + value.name);
        for (QLineEdit* other : {window->from_entry, window->to_entry, window->operator_entry}) other->clear();
        paste_into(entry, value.text);
        const auto listed = ui::table_view_texts(window->list);
        dialogs->shown.clear();
        click(window->button_filter);
        expect_boxes(dialogs->shown, {DATES_FORMAT});
        EXPECT_TRUE(ui::table_view_texts(window->list) == listed) << "the list stays";
    };
    // The dates are empty, so only the operator decides the rows.
    const auto check_operator = [&](const HostileText& value) {
        SCOPED_TRACE(std::string("Operator: ") + value.name);
        window->from_entry->clear();
        window->to_entry->clear();
        paste_into(window->operator_entry, value.text);
        const auto listed = ui::table_view_texts(window->list);
        dialogs->shown.clear();
        click(window->button_filter);
        // An unstorable operator is refused before any search.
        if (!value.storable) {
            expect_boxes(dialogs->shown, {error_box(unstorable("Operator"))});
            EXPECT_TRUE(ui::table_view_texts(window->list) == listed) << "the list stays";
            return;
        }
        expect_boxes(dialogs->shown, {});
        std::vector<std::string> records;
        // Column 4 holds the record number of each listed row.
        for (const auto& row : ui::table_view_texts(window->list)) records.push_back(row.at(4).toStdString());
        std::vector<std::string> expected;
        // The actors whose text equals the value byte for byte, in the order they were added. A
        // value with no row expects an empty list.
        for (const auto& [actor, id] : actors)
            if (actor == value.text.toStdString()) expected.push_back(id);
        EXPECT_EQ(records, expected);
    };
    for (const HostileText& value : hostile_texts()) {
        check_date(window->from_entry, value);
        check_date(window->to_entry, value);
        check_operator(value);
    }
    // No filter changed the audit_log table.
    EXPECT_EQ(rows_of("SELECT * FROM audit_log ORDER BY id"), before);
}

}  // namespace
}  // namespace tarnvik::admin::test
