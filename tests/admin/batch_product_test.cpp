// The product behind a batch (GTIN, tare, shelf life) in the batch register's dialog, and
// editing a registered batch with its audit row.
#include "admin/registers/add_batch.h"
#include "admin/registers/batch_mngr_screen.h"
#include "common/db/schema.h"
#include "tests/admin/admin_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

#include <nlohmann/json.hpp>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

namespace tarnvik::admin::test {
namespace {

using Shown = tarnvik::test::DialogRecorder::Shown;

// Every field has a default, so a case names only what it changes: `{}` types the description
// "Arroz" and the number "L-1", and leaves the three product entries empty.
struct Typed {
    QString description = "Arroz", number = "L-1", moreinfos = "", gtin = "", tare = "", shelf_life = "";
};

// The column texts a stored row should read back as, in the form text_or_null gives them. The tare
// is never null here, because an empty tare entry is expected to store "0.000".
struct Stored {
    const char* gtin;  // nullptr: NULL
    const char* tare;
    const char* shelf_life;  // nullptr: NULL
};

// Each test drives the batch register through its windows and then checks the batch and
// register_audit tables directly.
class BatchProductTest : public AdminTest {
protected:
    // Clicks the batch manager button on a fresh main screen and returns the one BatchMngrScreen
    // that the click opened.
    BatchMngrScreen* open_batches() {
        click(open_main()->btn_batch_manager);
        return only_window<BatchMngrScreen>();
    }
    // Pairs each entry with its text in the dialog's top-to-bottom order and replaces what the
    // entry holds.
    static void fill(AddBatch* dialog, const Typed& typed) {
        const std::pair<QLineEdit*, QString> entries[] = {
            {dialog->entry_batchinfo, typed.description}, {dialog->entry_batchnumber, typed.number},
            {dialog->entry_moreinfos, typed.moreinfos},   {dialog->entry_gtin, typed.gtin},
            {dialog->entry_tare, typed.tare},             {dialog->entry_shelf_life, typed.shelf_life}};
        for (const auto& [entry, text] : entries) {
            // The edit dialog shows the batch number read-only, so a fill there leaves the loaded
            // number as it is, whatever `typed.number` holds.
            if (entry->isReadOnly()) continue;
            // Clearing first makes the typed text replace the entry's text rather than add to it,
            // which matters when one dialog is filled twice.
            entry->clear();
            // Key clicks carry ASCII only.
            const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
            // For example, "L 1" is typed key by key, while "Açaí-1" and "Lote 7/á" are set in one
            // step.
            if (ascii)
                type_into(entry, text);
            else
                entry->setText(text);
        }
    }
    // Opens the add dialog, types and presses Create; the dialog, or null once it closed.
    QPointer<AddBatch> create(BatchMngrScreen* window, const Typed& typed) {
        // Emptied so that the caller sees only the boxes this Create raised; the tests expect
        // exactly one.
        dialogs->shown.clear();
        click(window->btn_add);
        // back() takes the newest AddBatch. As a QPointer, it reads null once the dialog has been
        // deleted.
        QPointer<AddBatch> dialog = windows_of<AddBatch>().back();
        fill(dialog, typed);
        click(dialog->btn_create);
        // Lets a dialog that closed after a successful Create be destroyed, so the returned
        // pointer is already null when the caller checks it.
        flush_deletes();
        // Returns the dialog, which is null after a successful Create and still open with its text
        // after a refusal.
        return dialog;
    }
    // Turns SQL NULL into the text "NULL", so a nullptr in Stored compares as "NULL". Any other
    // value is given as display() shows it, such as "0.250".
    static std::string text_or_null(const db::Value& value) { return value.is_null() ? "NULL" : value.display(); }
    // The batch with the highest REGISTER is the one added last. at(0) fails the test if the table
    // is empty.
    db::Row last_batch() {
        return database().execute("SELECT * FROM batch ORDER BY REGISTER DESC LIMIT 1").rows.at(0);
    }
    // Lists the register and selects the row of that register number.
    void select(BatchMngrScreen* window, long long register_number) {
        // View lists the register again. Column 0 holds the register number, and a row whose
        // number matches becomes current. If none matches, nothing is selected, and Edit then
        // warns instead of opening.
        click(window->btn_view);
        for (int i = 0; i < window->tree->topLevelItemCount(); ++i)
            if (window->tree->topLevelItem(i)->text(0) == QString::number(register_number))
                window->tree->setCurrentItem(window->tree->topLevelItem(i));
    }
    // Returns the newest AddBatch, or nullptr when Edit opened none because it showed a box
    // instead.
    AddBatch* open_edit(BatchMngrScreen* window, long long register_number) {
        select(window, register_number);
        dialogs->shown.clear();
        click(window->btn_edit);
        const auto open = windows_of<AddBatch>();
        return open.empty() ? nullptr : open.back();
    }
    // Writes the row directly, with no dialog and no audit row. MOREINFOS is always 'extra', and
    // the product columns are left to the table, where the edit test reads them back as NULL,
    // "0.000" and NULL. The insert id is the new register number.
    long long insert_batch(const std::string& number, const std::string& description) {
        return static_cast<long long>(
            database()
                .execute("INSERT INTO batch (NUMBER, MOREINFOS, DESCRIPTION) VALUES (?, 'extra', ?)",
                         {number, description})
                .insert_id);
    }
};

// The refusal shown when a GTIN is given and the number is empty, longer than 20 characters, or
// holds a character outside this list.
const QString NUMBER_CHARACTERS =
    "A batch with a GTIN needs a batch number of 1 to 20 of these characters: "
    "A-Z a-z 0-9 ! \" % & ' ( ) * + , - . / : ; < = > ? _";

// Every case goes through a fresh add dialog on the same window, so each success adds one row and
// each refusal adds none.
TEST_F(BatchProductTest, CreateStoresTheProductFieldsAsTheLabelNeedsThemOrRefusesThem) {
    write_config(R"({"language": "en"})");
    const struct {
        const char* name;
        Typed typed;
        // When a refusal has no `box`, the tare or the shelf-life text is chosen further down.
        std::optional<Stored> stored;  // nothing: refused with `box`, nothing written
        QString box;
    } cases[] = {
        {"nothing typed", {}, Stored{nullptr, "0.000", nullptr}, {}},
        {"GTIN-8", {.gtin = "96385074"}, Stored{"00000096385074", "0.000", nullptr}, {}},
        {"GTIN-12", {.gtin = "036000291452"}, Stored{"00036000291452", "0.000", nullptr}, {}},
        {"GTIN-13 with blanks around", {.gtin = " 4006381333931 "}, Stored{"04006381333931", "0.000", nullptr}, {}},
        {"GTIN-14", {.gtin = "09501101530003"}, Stored{"09501101530003", "0.000", nullptr}, {}},
        {"wrong check digit", {.gtin = "4006381333932"}, {}, "The GTIN 4006381333932 has a wrong check digit."},
        {"letters", {.gtin = "40063813339AB"}, {},
         "The GTIN 40063813339AB is not a GTIN: type its 8, 12, 13 or 14 digits, without spaces."},
        {"eleven digits", {.gtin = "03600029145"}, {},
         "The GTIN 03600029145 is not a GTIN: type its 8, 12, 13 or 14 digits, without spaces."},
        {"GTIN and a blank in the number", {.number = "L 1", .gtin = "96385074"}, {}, NUMBER_CHARACTERS},
        {"GTIN and an accent in the number", {.number = "Açaí-1", .gtin = "96385074"}, {}, NUMBER_CHARACTERS},
        {"GTIN and an empty number", {.number = "", .gtin = "96385074"}, {}, NUMBER_CHARACTERS},
        {"GTIN and 21 characters", {.number = QString(21, QChar('N')), .gtin = "96385074"}, {}, NUMBER_CHARACTERS},
        {"GTIN and 20 characters of the set", {.number = "AZaz09!\"%&'()*+,-./:", .gtin = "96385074"},
         Stored{"00000096385074", "0.000", nullptr}, {}},
        {"no GTIN: the number as before", {.number = "Lote 7/á"}, Stored{nullptr, "0.000", nullptr}, {}},
        {"tare with a comma", {.tare = "0,25"}, Stored{nullptr, "0.250", nullptr}, {}},
        {"tare of 3 decimals", {.tare = "12.125"}, Stored{nullptr, "12.125", nullptr}, {}},
        {"tare of 4 decimals", {.tare = "0.1234"}, {}, {}},
        {"negative tare", {.tare = "-1"}, {}, {}},
        {"tare in letters", {.tare = "abc"}, {}, {}},
        {"tare too large", {.tare = "1000000"}, {}, {}},
        {"shelf life 1", {.shelf_life = "1"}, Stored{nullptr, "0.000", "1"}, {}},
        {"shelf life 3650", {.shelf_life = "3650"}, Stored{nullptr, "0.000", "3650"}, {}},
        {"shelf life 0", {.shelf_life = "0"}, {}, {}},
        {"shelf life 3651", {.shelf_life = "3651"}, {}, {}},
        {"shelf life in letters", {.shelf_life = "ten"}, {}, {}},
        {"shelf life with decimals", {.shelf_life = "1.5"}, {}, {}},
        {"everything", {.gtin = "21045677", .tare = "0.5", .shelf_life = "30"}, Stored{"00000021045677", "0.500", "30"},
         {}},
    };
    // The tare refusal, shared by the four tare cases that give no box of their own.
    const QString tare_box = "The tare must be a weight in kilograms from 0 to 999999.999 with at most 3 decimals, "
                             "such as 0.25 or 0,25.";
    const QString shelf_box = "The shelf life must be a whole number of days from 1 to 3650, or empty for none.";
    BatchMngrScreen* window = open_batches();
    // The number of batch rows the cases so far should have left. It rises only on success and is
    // checked after every case.
    long long rows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QPointer<AddBatch> dialog = create(window, c.typed);
        // Exactly one box per Create: the success box or the one refusal.
        ASSERT_EQ(dialogs->shown.size(), 1u);
        const Shown& box = dialogs->shown[0];
        if (c.stored) {
            EXPECT_EQ(box.text, "Register successfully");
            EXPECT_TRUE(dialog.isNull());
            ++rows;
            const db::Row row = last_batch();
            // The number is stored exactly as typed. With no GTIN, "Lote 7/á" keeps its blank and
            // its accent.
            EXPECT_EQ(row["NUMBER"].text(), c.typed.number.toStdString());
            // The GTIN is stored as 14 digits with leading zeros: "96385074" (8 digits) becomes
            // "00000096385074", and " 4006381333931 " loses its blanks and gains one zero.
            EXPECT_EQ(text_or_null(row["GTIN"]), c.stored->gtin ? c.stored->gtin : "NULL");
            // The tare is stored with three decimals, and a comma reads as the decimal point:
            // "0,25" becomes "0.250", and an empty entry becomes "0.000".
            EXPECT_EQ(text_or_null(row["TARE"]), c.stored->tare);
            EXPECT_EQ(text_or_null(row["SHELF_LIFE_DAYS"]), c.stored->shelf_life ? c.stored->shelf_life : "NULL");
        } else {
            QString expected = c.box;
            // Each refused case without a box types exactly one of tare and shelf life. "negative
            // tare" therefore expects the tare text, and "shelf life 0" expects the shelf-life
            // text.
            if (expected.isEmpty()) expected = c.typed.tare.isEmpty() ? shelf_box : tare_box;
            EXPECT_EQ(box.icon, ui::BoxIcon::Error);
            EXPECT_EQ(box.title, "Error");
            EXPECT_EQ(box.text, expected);
            // Everything typed stays in the entries, so the user can correct one field without
            // typing the others again.
            ASSERT_FALSE(dialog.isNull()) << "the dialog stays open with what was typed";
            EXPECT_EQ(dialog->entry_gtin->text(), c.typed.gtin);
            EXPECT_EQ(dialog->entry_tare->text(), c.typed.tare);
            EXPECT_EQ(dialog->entry_shelf_life->text(), c.typed.shelf_life);
            // Closing and flushing leaves no stale AddBatch behind, so the next case's create()
            // takes the dialog it just opened.
            dialog->close();
            flush_deletes();
        }
        // Checked after refusals too, so a Create that both refuses and writes a row fails here.
        EXPECT_EQ(database().count("batch"), rows);
    }
}

// Each language gets its own batch window, opened after its config is written and closed at the
// end of the pass.
TEST_F(BatchProductTest, TheProductRowsSpeakTheLanguageAndKeepTheirEnglishNames) {
    const struct {
        const char* language;
        QStringList labels;
        QString wrong_check_digit;
        QString number_characters;
    } cases[] = {
        {"pt", {"GTIN", "Tara (kg)", "Validade (dias)"}, "O GTIN 96385075 tem um dígito verificador errado.",
         "Um lote com GTIN precisa de um número de lote de 1 a 20 destes caracteres: "},
        {"en", {"GTIN", "Tare (kg)", "Shelf life (days)"}, "The GTIN 96385075 has a wrong check digit.",
         "A batch with a GTIN needs a batch number of 1 to 20 of these characters: "},
        {"es", {"GTIN", "Tara (kg)", "Vida útil (días)"}, "El GTIN 96385075 tiene un dígito de control erróneo.",
         "Un lote con GTIN necesita un número de lote de 1 a 20 de estos caracteres: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // Written before open_batches, so the window and its dialogs are built in this language.
        write_config(std::string(R"({"language": ")") + c.language + "\"}");
        BatchMngrScreen* window = open_batches();
        // The last digit differs from the valid GTIN-8 "96385074", so Create refuses it and the
        // dialog stays open for the label checks.
        QPointer<AddBatch> dialog = create(window, {.gtin = "96385075"});
        ASSERT_FALSE(dialog.isNull());
        // Six labels, one per entry in fill's order, so indices 3 to 5 are the GTIN, tare and
        // shelf-life rows.
        ASSERT_EQ(dialog->labels.size(), 6u);
        EXPECT_EQ((QStringList{dialog->labels[3]->text(), dialog->labels[4]->text(), dialog->labels[5]->text()}),
                  c.labels);
        // Whatever the language, the accessible names stay in English.
        EXPECT_EQ(dialog->entry_gtin->accessibleName(), "GTIN");
        EXPECT_EQ(dialog->entry_tare->accessibleName(), "Tare (kg)");
        EXPECT_EQ(dialog->entry_shelf_life->accessibleName(), "Shelf life (days)");
        expect_named_for_access(dialog, BATCH_PRODUCT_NAMES);
        ASSERT_EQ(dialogs->shown.size(), 1u);
        EXPECT_EQ(dialogs->shown[0].text, c.wrong_check_digit);

        // The GTIN is now valid, but the blank in "L 1" breaks the number rule, so the number box
        // is the one expected.
        fill(dialog, {.number = "L 1", .gtin = "96385074"});
        dialogs->shown.clear();
        click(dialog->btn_create);
        ASSERT_EQ(dialogs->shown.size(), 1u);
        EXPECT_EQ(dialogs->shown[0].text,
                  c.number_characters + "A-Z a-z 0-9 ! \" % & ' ( ) * + , - . / : ; < = > ? _");
        // Neither refusal in any of the three languages may write a row.
        EXPECT_EQ(database().count("batch"), 0);
        // Closed and flushed, so the next language's open_batches finds a single batch window.
        window->close();
        flush_deletes();
    }
}

// Edits one of two directly inserted batches and checks the dialog, the edited row, the untouched
// row and the audit row.
TEST_F(BatchProductTest, EditShowsTheRowKeepsItsNumberAndWritesOneAuditRowWithIt) {
    write_config(R"({"language": "en"})");
    BatchMngrScreen* window = open_batches();
    // A second row that the edit must leave alone; it is checked after the save.
    const long long other = insert_batch("L-0", "Feijão");
    const long long edited = insert_batch("L-7", "Arroz agulha");
    EXPECT_EQ(window->btn_edit->text(), "Edit");
    EXPECT_EQ(window->btn_edit->accessibleName(), "Edit");

    AddBatch* dialog = open_edit(window, edited);
    ASSERT_NE(dialog, nullptr);
    // Opening the edit dialog of a listed row raises no box.
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_EQ(dialog->windowTitle(), "Edit Batch");
    EXPECT_EQ(dialog->btn_create->text(), "Save");
    EXPECT_EQ(dialog->btn_create->accessibleName(), "Save");
    EXPECT_EQ(dialog->entry_batchinfo->text(), "Arroz agulha");
    EXPECT_EQ(dialog->entry_batchnumber->text(), "L-7");
    EXPECT_EQ(dialog->entry_moreinfos->text(), "extra");
    EXPECT_EQ(dialog->entry_gtin->text(), "");
    // The tare shows the stored "0.000", while the GTIN and shelf life, both NULL, show as empty.
    EXPECT_EQ(dialog->entry_tare->text(), "0.000");
    EXPECT_EQ(dialog->entry_shelf_life->text(), "");
    EXPECT_TRUE(dialog->entry_batchnumber->isReadOnly());
    // Typing into a read-only entry changes nothing, so the number cannot be changed through the
    // dialog.
    type_into(dialog->entry_batchnumber, "X");
    EXPECT_EQ(dialog->entry_batchnumber->text(), "L-7") << "the number cannot be typed over";

    // fill skips the read-only number. The comma in "0,125" and the 13-digit GTIN are expected
    // back as "0.125" and "04006381333931".
    fill(dialog, {.description = "Arroz agulha 5 kg", .number = "L-7", .moreinfos = "safra 2026",
                  .gtin = "4006381333931", .tare = "0,125", .shelf_life = "365"});
    click(dialog->btn_create);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].icon, ui::BoxIcon::Information);
    EXPECT_EQ(dialogs->shown[0].title, "Completed");
    EXPECT_EQ(dialogs->shown[0].text, "Batch successfully saved");
    flush_deletes();
    // A successful save closes the dialog.
    EXPECT_TRUE(windows_of<AddBatch>().empty());

    const auto row = database().execute("SELECT * FROM batch WHERE REGISTER = ?", {edited}).rows.at(0);
    EXPECT_EQ(row["NUMBER"].text(), "L-7");
    EXPECT_EQ(row["DESCRIPTION"].text(), "Arroz agulha 5 kg");
    EXPECT_EQ(row["MOREINFOS"].text(), "safra 2026");
    EXPECT_EQ(row["GTIN"].text(), "04006381333931");
    EXPECT_EQ(row["TARE"].display(), "0.125");
    EXPECT_EQ(row["SHELF_LIFE_DAYS"].display(), "365");
    EXPECT_EQ(database().execute("SELECT DESCRIPTION FROM batch WHERE REGISTER = ?", {other}).rows.at(0)[0].text(),
              "Feijão");

    // One save writes one audit row.
    const auto audit = database().execute("SELECT * FROM register_audit").rows;
    ASSERT_EQ(audit.size(), 1u);
    // The expected actor is the account name of the user running the test, found through
    // getpwuid(getuid()).
    const passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(audit[0]["actor"].text(), account->pw_name);
    EXPECT_EQ(audit[0]["action"].text(), "edit");
    EXPECT_EQ(audit[0]["register_table"].text(), "batch");
    EXPECT_EQ(audit[0]["register_id"].integer(), edited);
    EXPECT_FALSE(audit[0]["time"].is_null());
    // The JSON is compared as parsed values, so key order and spacing do not matter. NULL columns
    // are JSON null, the tare is a string, and the shelf life is a number.
    EXPECT_EQ(nlohmann::json::parse(audit[0]["before_values"].text()),
              nlohmann::json::parse(R"({"REGISTER": )" + std::to_string(edited) +
                                    R"(, "NUMBER": "L-7", "MOREINFOS": "extra", "DESCRIPTION": "Arroz agulha",
                                       "GTIN": null, "TARE": "0.000", "SHELF_LIFE_DAYS": null})"));
    EXPECT_EQ(nlohmann::json::parse(audit[0]["after_values"].text()),
              nlohmann::json::parse(R"({"REGISTER": )" + std::to_string(edited) +
                                    R"(, "NUMBER": "L-7", "MOREINFOS": "safra 2026",
                                       "DESCRIPTION": "Arroz agulha 5 kg", "GTIN": "04006381333931",
                                       "TARE": "0.125", "SHELF_LIFE_DAYS": 365})"));

    // Opened again, the dialog shows what is stored now, and an empty entry takes the value away.
    dialog = open_edit(window, edited);
    // The second open reads the row as it is stored now, not as the first dialog left it.
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->entry_gtin->text(), "04006381333931");
    EXPECT_EQ(dialog->entry_tare->text(), "0.125");
    EXPECT_EQ(dialog->entry_shelf_life->text(), "365");
    // Emptying the GTIN and shelf-life entries should store NULL in both. The tare is left as it
    // is.
    dialog->entry_gtin->clear();
    dialog->entry_shelf_life->clear();
    click(dialog->btn_create);
    const auto cleared = database().execute("SELECT GTIN, SHELF_LIFE_DAYS FROM batch WHERE REGISTER = ?", {edited});
    EXPECT_TRUE(cleared.rows.at(0)[0].is_null());
    EXPECT_TRUE(cleared.rows.at(0)[1].is_null());
    // The second save adds a second audit row.
    EXPECT_EQ(database().count("register_audit"), 2);
}

// Each way an edit can fail must raise a box and leave the row unchanged. The boxes are in
// Portuguese, apart from the title "Error".
TEST_F(BatchProductTest, EditSaysWhyItDidNothing) {
    write_config(R"({"language": "pt"})");
    BatchMngrScreen* window = open_batches();
    // "L 7" has a blank, which is allowed without a GTIN, so adding a GTIN in the edit must be
    // refused because of the number.
    const long long edited = insert_batch("L 7", "Arroz");
    const std::string stored = "SELECT NUMBER, MOREINFOS, DESCRIPTION, GTIN, TARE, SHELF_LIFE_DAYS FROM batch";
    // Reads the single batch row's six columns as texts, with NULL as "NULL", so that rows from
    // before and after can be compared.
    const auto stored_texts = [&] {
        std::vector<std::string> texts;
        const auto result = database().execute(stored);
        for (const auto& value : result.rows.at(0).values()) texts.push_back(text_or_null(value));
        return texts;
    };
    const auto before = stored_texts();

    // No row selected.
    click(window->btn_view);
    // View has listed the register, but no row is current, so Edit only warns and opens no dialog.
    click(window->btn_edit);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].icon, ui::BoxIcon::Warning);
    EXPECT_EQ(dialogs->shown[0].title, "Editar");
    EXPECT_EQ(dialogs->shown[0].text, "Selecione primeiro um lote na lista.");
    EXPECT_TRUE(windows_of<AddBatch>().empty());

    // A GTIN for a number that cannot be AI (10), and a shelf life out of range.
    AddBatch* dialog = open_edit(window, edited);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Editar Lote");
    EXPECT_EQ(dialog->btn_create->text(), "Salvar");
    // No boxes are cleared between the two Saves, so both refusals are recorded in order: the
    // number rule first, then the shelf life.
    type_into(dialog->entry_gtin, "96385074");
    click(dialog->btn_create);
    dialog->entry_gtin->clear();
    type_into(dialog->entry_shelf_life, "0");
    click(dialog->btn_create);
    ASSERT_EQ(dialogs->shown.size(), 2u);
    EXPECT_TRUE(dialogs->shown[0].text.startsWith("Um lote com GTIN precisa")) << dialogs->shown[0].text.toStdString();
    EXPECT_EQ(dialogs->shown[1].text,
              "A validade deve ser um número inteiro de dias de 1 a 3650, ou vazia para nenhuma.");

    // The audit row cannot be written: the row's change is rolled back with it.
    database().execute("DROP TABLE register_audit");
    // Only the missing audit table is left to fail. The shelf life is emptied, the tare becomes
    // "1" and the description changes.
    dialog->entry_shelf_life->clear();
    dialog->entry_batchinfo->setText("Arroz novo");
    dialog->entry_tare->clear();
    type_into(dialog->entry_tare, "1");
    dialogs->shown.clear();
    click(dialog->btn_create);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].icon, ui::BoxIcon::Error);
    EXPECT_EQ(dialogs->shown[0].title, "Error");
    // The box carries the server's error, with its code, its state and the table name qualified by
    // the schema.
    EXPECT_EQ(dialogs->shown[0].text.toStdString(), "Não foi possível salvar o lote: 1146 (42S02): Table '" +
                                                        database().schema() + ".register_audit' doesn't exist");
    // Compared with the texts read before the first Save, so the new description and tare must be
    // absent.
    EXPECT_EQ(stored_texts(), before) << "the update went with the audit row";
    flush_deletes();
    // The dialog stays open after a failed save, as it does after a refusal.
    EXPECT_EQ(windows_of<AddBatch>().size(), 1u) << "the dialog stays open with what was typed";

    // The batch was deleted after the list was read.
    db::ensure_schema(db::mysqlcon());
    // Every batch row is removed while the dialog still holds the old register number, so the next
    // Save finds nothing to update.
    database().execute("DELETE FROM batch");
    dialogs->shown.clear();
    click(dialog->btn_create);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].text, "Nenhum lote com o registro " + QString::number(edited) + ".");
    // The recreated audit table stays empty, since nothing was saved.
    EXPECT_EQ(database().count("register_audit"), 0);
    dialog->close();
    dialogs->shown.clear();
    click(window->btn_edit);  // the list still shows it
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].text, "Nenhum lote com o registro " + QString::number(edited) + ".");
    EXPECT_TRUE(windows_of<AddBatch>().empty());
}

}  // namespace
}  // namespace tarnvik::admin::test
