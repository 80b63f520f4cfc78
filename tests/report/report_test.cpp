/*
 * Tests the report window built by Report: its translated texts, fixed layout, the Filter,
 * Calculate and Make Packing List buttons, and how it reacts to database failures. Each test works
 * on a test database whose requests table is created anew in SetUp. Text is typed one character at
 * a time by type_into, and the dialog recorder collects every message box. Results are read back
 * from the tree view, the totals label, captured stderr and a written PDF.
 */
#include "admin/reports/report.h"
#include "common/ui/widgets.h"
#include "tests/report/pdf_text.h"
#include "tests/report/records.h"
#include "tests/support/recorders.h"
#include "tests/support/table_view.h"

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace tarnvik::admin {
namespace {

namespace fs = std::filesystem;

// The main window as a report sees it: an owner window and a language.
class FakeApp : public App {
public:
    // The language is fixed here, but open overwrites it before building each report.
    explicit FakeApp(std::string language) : language(std::move(language)) {}
    QWidget* master() override { return &window; }
    const std::string& current_language() const override { return language; }

    QWidget window;
    std::string language;
};

// Only direct children of the frame count, so labels nested deeper are left out.
QStringList texts_of_labels(const QWidget* parent) {
    QStringList texts;
    for (const auto* label : parent->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        texts << label->text();
    return texts;
}

QStringList texts_of_buttons(const QWidget* parent) {
    QStringList texts;
    for (const auto* button : parent->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
        texts << button->text();
    return texts;
}

// Header texts in column order; they are compared with the five-column rows built by row.
QStringList headings_of(const QTreeWidget* view) {
    QStringList texts;
    for (int i = 0; i < view->columnCount(); ++i) texts << view->headerItem()->text(i);
    return texts;
}

// Types like a keyboard would, also the letters QTest has no key for.
void type_into(QLineEdit* entry, const QString& text) {
    entry->clear();
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClicks(entry, QString(c));
        } else {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(entry, &press);
        }
    }
    ASSERT_EQ(entry->text(), text);
}

// reset leaves no requests table, as the failure test relies on, so SetUp recreates it after each
// reset.
class ReportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { database = new test::TestDatabase; }
    static void TearDownTestSuite() { delete database; }
    void SetUp() override {
        database->reset();
        database->execute(db::schema::CREATE_REQUESTS);
    }

    // Builds the report without typing anything; the language is read at construction and kept
    // afterwards.
    Report* open(const std::string& language = "en") {
        app.language = language;
        return new Report(app);
    }
    static void select(Report* report, const QString& start, const QString& end, const QString& batch) {
        type_into(report->date_1_entry, start);
        type_into(report->date_2_entry, end);
        type_into(report->type_1_entry, batch);
    }
    static long long insert(const std::string& batch, const std::string& weight, long long amount,
                            const std::string& date) {
        return test::insert_record(*database, batch, weight, amount, date);
    }
    // One expected list row in column order: box number, user, batch, weight, amount.
    static QStringList row(long long id, const char* user, const char* batch, const char* weight,
                           const char* amount) {
        return {QString::number(id), user, batch, weight, amount};
    }

    static inline test::TestDatabase* database = nullptr;
    test::TemporaryWorkdir workdir;
    test::ScopedDialogRecorder dialogs;
    FakeApp app{"en"};
};

// The label at index 3 is the manifest heading and has no entry. Removing it leaves seven labels
// matching the seven entries in order, so each entry's accessible name must equal its label.
TEST_F(ReportTest, OpensWithTheTextsOfItsLanguage) {
    const struct {
        std::string language;
        QString title;
        QString filters;
        QStringList labels;
        QStringList buttons;
        QStringList headings;
        QString totals;
    } cases[] = {
        {"pt",
         "Gerenciar Fatura",
         "Filtros",
         {"Data Inicial", "Data Final", "Lote", "Informações para gerar o manifesto", "Destinatário", "Rua",
          "Cidade / CEP", "Peso"},
         {"Filtrar", "Calcular", "Gerar Packing List"},
         {"Número da caixa", "Usuário", "Lote", "Peso", "Quantidade"},
         "Peso Total"},
        {"en",
         "Manage Invoice",
         "Filters",
         {"Start Date", "End Date", "Batch", "Information to generate the manifest", "Recipient", "Street",
          "City / ZIP", "Weight"},
         {"Filter", "Calculate", "Make Packing List"},
         {"Box Number", "User", "Batch", "Weight", "Amount"},
         "Total Weight"},
        {"es",
         "Administrar Factura",
         "Filtros",
         {"Fecha de Inicio", "Fecha de Fin", "Lote", "Información para generar el manifiesto", "Destinatario",
          "Calle", "Ciudad / Código Postal", "Peso"},
         {"Filtrar", "Calcular", "Generar Packing List"},
         {"Numero de caja", "Usuario", "Lote", "Peso", "Cantidad"},
         "Peso Total"},
    };
    for (const auto& c : cases) {
        Report* report = open(c.language);
        EXPECT_EQ(report->windowTitle(), c.title);
        EXPECT_EQ(report->filter_frame->title(), c.filters);
        EXPECT_EQ(texts_of_labels(report->filter_frame), c.labels);
        EXPECT_EQ(texts_of_buttons(report->button_frame), c.buttons);
        EXPECT_EQ(headings_of(report->frame2), c.headings);
        EXPECT_EQ(report->weight_label->text(), c.totals);

        const QLineEdit* entries[] = {report->date_1_entry,    report->date_2_entry, report->type_1_entry,
                                      report->entry_recipient, report->entry_street, report->entry_city,
                                      report->entry_weight};
        QStringList entry_names;
        for (const auto* entry : entries) entry_names << entry->accessibleName();
        QStringList labels_with_entries = c.labels;
        labels_with_entries.removeAt(3);
        EXPECT_EQ(entry_names, labels_with_entries) << "each entry is named for its label";
        for (const auto* button : report->button_frame->findChildren<QPushButton*>())
            EXPECT_EQ(button->accessibleName(), button->text());
        report->close();
    }
}

// Minimum and maximum sizes are both 1280x720, so the window cannot be resized. Every part is
// expected at a fixed point, and the report's scroll bars must be frame2's own.
TEST_F(ReportTest, LaysItsPartsOutAtFixedPoints) {
    Report* report = open();
    EXPECT_EQ(report->parentWidget(), &app.window);
    EXPECT_TRUE(report->isWindow());
    EXPECT_TRUE(report->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(report->minimumSize(), QSize(1280, 720));
    EXPECT_EQ(report->maximumSize(), QSize(1280, 720));
    EXPECT_EQ(report->palette().color(QPalette::Window), QColor("#f0f0f0"));
    EXPECT_FALSE(report->windowIcon().isNull());

    EXPECT_EQ(report->filter_frame->geometry(), QRect(20, 20, 300, 350));
    EXPECT_EQ(report->button_frame->pos(), QPoint(20, 390));
    EXPECT_EQ(report->button_frame->width(), 300);
    for (const auto* button :
         {report->button_filter, report->button_calculate, report->button_make_packing_list})
        EXPECT_EQ(button->width(), 300);
    EXPECT_LT(report->button_filter->y(), report->button_calculate->y());
    EXPECT_LT(report->button_calculate->y(), report->button_make_packing_list->y());
    EXPECT_EQ(report->weight_label->pos(), QPoint(350, 30));
    EXPECT_EQ(report->weight_label->font().family(), "Arial");
    EXPECT_EQ(report->weight_label->font().pointSize(), 12);
    EXPECT_EQ(report->frame2->geometry(), QRect(350, 70, 900, 600));
    EXPECT_FALSE(report->frame2->rootIsDecorated());
    EXPECT_EQ(report->frame2->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(report->frame2->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(report->scroll_y, report->frame2->verticalScrollBar());
    EXPECT_EQ(report->scroll_x, report->frame2->horizontalScrollBar());
}

// Each child must fit inside the frame's contents area. Word-wrapped labels must be as tall as
// heightForWidth at their width; other labels must meet their size hint in both height and width.
TEST_F(ReportTest, FilterFrameShowsEveryTextWhole) {
    for (const char* language : {"pt", "en", "es"}) {
        Report* report = open(language);
        const QRect inside = report->filter_frame->contentsRect();
        for (const auto* child : report->filter_frame->findChildren<QWidget*>())
            EXPECT_TRUE(inside.contains(child->geometry()))
                << language << " " << child->metaObject()->className();
        for (const auto* label : report->filter_frame->findChildren<QLabel*>()) {
            const int needed =
                label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
            EXPECT_GE(label->height(), needed) << language << ": " << label->text().toStdString();
            if (!label->wordWrap()) {
                EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
            }
        }
        report->close();
    }
}

// Two reports with different languages stay open together, each keeping its own title. The totals
// text is expected in English even in the Spanish window, and the weight 2 is shown as 2.0.
TEST_F(ReportTest, KeepsTheLanguageItOpenedWith) {
    Report* english = open("en");
    Report* spanish = open("es");
    EXPECT_EQ(english->windowTitle(), "Manage Invoice");
    EXPECT_EQ(english->button_filter->text(), "Filter");
    EXPECT_EQ(spanish->windowTitle(), "Administrar Factura");

    insert("B1", "2", 4, "2026-03-05");
    select(spanish, "2026-03-05", "2026-03-05", "B1");
    QTest::mouseClick(spanish->button_calculate, Qt::LeftButton);
    EXPECT_EQ(spanish->weight_label->text(), "Total Weight: 2.0 | Total Amount: 4")
        << "the totals are English";
}

TEST_F(ReportTest, FilterListsOneBatchOverTheRange) {
    const long long first = insert("B1", "10", 1, "2026-03-01");
    const long long fifth = insert("B1", "12.5", 2, "2026-03-05");
    const long long last = insert("B1", "7.5", 3, "2026-03-31");
    insert("B2", "5", 1, "2026-03-05");
    insert("B1", "9", 1, "2026-04-01");
    // A batch made of SQL text is stored so the test can check it is matched literally; another
    // case below must not find it through "B1' OR ...".
    const long long quoted = insert("x' OR '1'='1", "1", 1, "2026-03-05");
    const long long anonymous = insert("B3", "abc", 7, "2026-03-05");
    // A NULL user is expected to show as "None", and the non-numeric weight "abc" is listed as it
    // is.
    database->execute("UPDATE requests SET Users = NULL WHERE id = ?", {anonymous});

    // Both ends of the range are inclusive: 03-01 and 03-31 are listed, 04-01 is not. A reversed
    // range, dates not written as YYYY-MM-DD and an empty batch each list nothing and give the
    // "Not Found" warning.
    const struct {
        QString start, end, batch;
        std::vector<QStringList> rows;  // none: "Not Found"
    } cases[] = {
        {"2026-03-05", "2026-03-05", "B1", {row(fifth, "op1", "B1", "12.5", "2")}},
        {"2026-03-01",
         "2026-03-31",
         "B1",
         {row(first, "op1", "B1", "10", "1"), row(fifth, "op1", "B1", "12.5", "2"),
          row(last, "op1", "B1", "7.5", "3")}},
        {"2026-03-31", "2026-03-01", "B1", {}},
        {"05/03/2026", "05/03/2026", "B1", {}},
        {"2026-03-01", "2026-03-31", "B3", {row(anonymous, "None", "B3", "abc", "7")}},
        {"2026-03-01", "2026-03-31", "", {}},
        {"2026-03-01", "2026-03-31", "x' OR '1'='1", {row(quoted, "op1", "x' OR '1'='1", "1", "1")}},
        {"2026-03-01", "2026-03-31", "B1' OR '1'='1", {}},
        {"' OR 1=1 --", "' OR 1=1 --", "B1", {}},
    };
    Report* report = open();
    for (const auto& c : cases) {
        const std::string name = (c.start + " / " + c.end + " / " + c.batch).toStdString();
        select(report, c.start, c.end, c.batch);
        // The box count is taken before the click, so an empty result must add exactly one warning
        // and a listed result none.
        const std::size_t boxes = dialogs->shown.size();
        QTest::mouseClick(report->button_filter, Qt::LeftButton);
        EXPECT_EQ(ui::table_view_texts(report->frame2), c.rows) << name;
        if (c.rows.empty()) {
            ASSERT_EQ(dialogs->shown.size(), boxes + 1) << name;
            EXPECT_EQ(dialogs->shown.back().icon, ui::BoxIcon::Warning);
            EXPECT_EQ(dialogs->shown.back().title, "Not Found");
            EXPECT_EQ(dialogs->shown.back().text, "Couldn't find. Check infos and try again.");
        } else {
            EXPECT_EQ(dialogs->shown.size(), boxes) << name;
        }
        EXPECT_EQ(report->weight_label->text(), "Total Weight") << "Filter leaves the totals alone";
    }
    // The seven inserted records are all still there, so no typed text ran as a statement.
    EXPECT_EQ(database->count("requests"), 7) << "nothing changed by the typed SQL";
}

TEST_F(ReportTest, FilterNeedsBothDates) {
    const long long id = insert("B1", "10", 1, "2026-03-05");
    Report* report = open();
    select(report, "2026-03-05", "2026-03-05", "B1");
    QTest::mouseClick(report->button_filter, Qt::LeftButton);
    const std::vector<QStringList> listed{row(id, "op1", "B1", "10", "1")};
    ASSERT_EQ(ui::table_view_texts(report->frame2), listed);

    // A missing date gives an error box and leaves the earlier listing untouched, whichever date
    // is missing.
    const struct { QString start, end; } cases[] = {{"", "2026-03-05"}, {"2026-03-05", ""}, {"", ""}};
    for (const auto& c : cases) {
        select(report, c.start, c.end, "B1");
        dialogs->shown.clear();
        QTest::mouseClick(report->button_filter, Qt::LeftButton);
        ASSERT_EQ(dialogs->shown.size(), 1u);
        EXPECT_EQ(dialogs->shown[0].icon, ui::BoxIcon::Error);
        EXPECT_EQ(dialogs->shown[0].title, "Error");
        EXPECT_EQ(dialogs->shown[0].text, "The fields cannot be empty!");
        EXPECT_EQ(ui::table_view_texts(report->frame2), listed) << "the list stays as it was";
    }
}

// The April record and batch B2 must never be counted. The list is filled first so the test can
// show that Calculate does not change it.
TEST_F(ReportTest, CalculateTotalsTheSameSelection) {
    const long long id = insert("B1", "10", 1, "2026-03-01");
    insert("B1", "12.5", 2, "2026-03-15");
    insert("B1", "7.5", 3, "2026-03-31");
    insert("B1", "100", 100, "2026-04-01");
    insert("B2", "100", 100, "2026-03-15");

    Report* report = open("pt");
    select(report, "2026-03-01", "2026-03-01", "B1");
    QTest::mouseClick(report->button_filter, Qt::LeftButton);
    const auto listed = ui::table_view_texts(report->frame2);
    ASSERT_EQ(listed, (std::vector<QStringList>{row(id, "op1", "B1", "10", "1")}));

    const struct {
        QString start, end, batch;
        QString totals;
    } cases[] = {
        {"2026-03-01", "2026-03-31", "B1", "Total Weight: 30.0 | Total Amount: 6"},
        {"2026-03-15", "2026-03-15", "B1", "Total Weight: 12.5 | Total Amount: 2"},
        {"2026-03-31", "2026-03-01", "B1", "Total Weight: None | Total Amount: None"},
        {"01/03/2026", "31/03/2026", "B1", "Total Weight: None | Total Amount: None"},
        {"", "", "B1", "Total Weight: None | Total Amount: None"},
        {"2026-03-01", "2026-03-31", "", "Total Weight: None | Total Amount: None"},
    };
    for (const auto& c : cases) {
        select(report, c.start, c.end, c.batch);
        QTest::mouseClick(report->button_calculate, Qt::LeftButton);
        EXPECT_EQ(report->weight_label->text(), c.totals) << c.start.toStdString();
        EXPECT_EQ(report->weight_label->pos(), QPoint(350, 30));
        EXPECT_GE(report->weight_label->width(), report->weight_label->sizeHint().width())
            << "the whole text shows";
    }
    EXPECT_TRUE(dialogs->shown.empty()) << "Calculate never asks for the dates";
    EXPECT_EQ(ui::table_view_texts(report->frame2), listed) << "Calculate leaves the list alone";
}

// Filter and Calculate both succeed before the table is removed, so there is a listing and a
// totals text to keep.
TEST_F(ReportTest, DatabaseFailuresAreShownAndLeaveTheWindow) {
    const long long id = insert("B1", "10", 1, "2026-03-05");
    Report* report = open();
    select(report, "2026-03-05", "2026-03-05", "B1");
    QTest::mouseClick(report->button_filter, Qt::LeftButton);
    QTest::mouseClick(report->button_calculate, Qt::LeftButton);
    const std::vector<QStringList> listed{row(id, "op1", "B1", "10", "1")};
    ASSERT_EQ(ui::table_view_texts(report->frame2), listed);
    ASSERT_EQ(report->weight_label->text(), "Total Weight: 10.0 | Total Amount: 1");

    // reset removes requests, so the next Filter and Calculate both fail. Each writes a message
    // naming its method to stderr and shows one "DB Error" box, while the window keeps its
    // previous list and totals.
    database->reset();
    test::CapturedStream errors(std::cerr);
    QTest::mouseClick(report->button_filter, Qt::LeftButton);
    QTest::mouseClick(report->button_calculate, Qt::LeftButton);
    // The expected message is the database's own text for the missing table, with the test
    // schema's name inside.
    const std::string missing = "1146 (42S02): Table '" + database->schema() + ".requests' doesn't exist";
    EXPECT_NE(errors.text().find("filter_data: " + missing), std::string::npos) << errors.text();
    EXPECT_NE(errors.text().find("_calculation: " + missing), std::string::npos) << errors.text();
    ASSERT_EQ(dialogs->shown.size(), 2u);
    for (const auto& shown : dialogs->shown) {
        EXPECT_EQ(shown.icon, ui::BoxIcon::Error);
        EXPECT_EQ(shown.title, "DB Error");
        EXPECT_EQ(shown.text.toStdString(), "Couldn't do it: " + missing);
    }
    EXPECT_EQ(ui::table_view_texts(report->frame2), listed);
    EXPECT_EQ(report->weight_label->text(), "Total Weight: 10.0 | Total Amount: 1");
}

// The server drops the connection that db::mysqlcon() holds. The first Filter must report a "DB
// Error", and the second must list the record without a box, so the next query after a failure is
// expected to work again.
TEST_F(ReportTest, AFilterOnAConnectionTheServerKilledIsShownAndTheNextOneWorks) {
    const long long id = insert("B1", "10", 1, "2026-03-05");
    Report* report = open();
    select(report, "2026-03-05", "2026-03-05", "B1");
    const auto connection = db::mysqlcon().execute("SELECT CONNECTION_ID()").rows.at(0)[0].integer();
    database->execute("KILL CONNECTION " + std::to_string(connection));

    test::CapturedStream errors(std::cerr);
    QTest::mouseClick(report->button_filter, Qt::LeftButton);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].title, "DB Error");
    EXPECT_TRUE(dialogs->shown[0].text.startsWith("Couldn't do it: ")) << dialogs->shown[0].text.toStdString();

    dialogs->shown.clear();
    QTest::mouseClick(report->button_filter, Qt::LeftButton);
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_EQ(ui::table_view_texts(report->frame2), (std::vector<QStringList>{row(id, "op1", "B1", "10", "1")}));
}

// Without the icon file the window still opens with its title, size and background, but with no
// child widgets. filter_frame stays null, and stderr names the missing path.
TEST_F(ReportTest, WithoutItsIconTheWindowOpensEmpty) {
    fs::remove(workdir.file("files/icon/icone.ico"));
    test::CapturedStream errors(std::cerr);
    Report* report = open("pt");
    EXPECT_TRUE(report->isVisible());
    EXPECT_EQ(report->windowTitle(), "Gerenciar Fatura");
    EXPECT_EQ(report->size(), QSize(1280, 720));
    EXPECT_EQ(report->palette().color(QPalette::Window), QColor("#f0f0f0"));
    EXPECT_EQ(report->filter_frame, nullptr);
    EXPECT_TRUE(report->findChildren<QWidget*>().isEmpty());
    EXPECT_NE(errors.text().find("files/icon/icone.ico"), std::string::npos) << errors.text();
}

TEST_F(ReportTest, MakePackingListWritesTheBatchOfEveryDate) {
    const fs::path home = fs::path(workdir.path()) / "home";
    fs::create_directories(home);
    const std::string previous_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.c_str(), 1);
    // The fixed clock gives the 2026-03-05_18-30-00 stamp in the file name.
    test::ScopedClock clock({2026, 3, 5, 18, 30, 0});

    // The record dated 01-31 lies outside the typed range but shares the batch, while B2 shares
    // the date but not the batch. Together they show the packing list selects by batch alone.
    const long long early = insert("B1", "10", 1, "2026-01-31");
    const long long inside = insert("B1", "12.5", 2, "2026-03-05");
    insert("B2", "5", 1, "2026-03-05");

    Report* report = open("pt");
    select(report, "2026-03-05", "2026-03-05", "B1");
    type_into(report->entry_recipient, "Mercado São Jorge");
    type_into(report->entry_street, "Rua 7");
    type_into(report->entry_city, "Porto / 4000");
    // The value is written to the PDF exactly as typed, keeping its separators and currency.
    type_into(report->entry_weight, "1.234,00 EUR");
    QTest::mouseClick(report->button_make_packing_list, Qt::LeftButton);
    ::setenv("HOME", previous_home.c_str(), 1);

    // The window is in Portuguese, yet the saved message and the PDF's street line are expected in
    // English.
    ASSERT_EQ(dialogs->shown.size(), 1u);
    const fs::path written = home / "Documents/Tarnvik/packing_list/packing_list_B1_2026-03-05_18-30-00.pdf";
    EXPECT_EQ(dialogs->shown[0].title, "Saved");
    EXPECT_EQ(dialogs->shown[0].text.toStdString(), "PDF saved successfully!\n\n" + written.string());
    const auto pages = test::read_pdf_words(written.string());
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].text_at(700), "Mercado São Jorge");
    EXPECT_EQ(pages[0].text_at(670), "Street Name: Rua 7 City: Porto / 4000");
    EXPECT_EQ(pages[0].text_at(50), "Total Value: 1.234,00 EUR");
    // Record lines sit 20 points apart, starting at 582. The empty line at 542 shows that only the
    // two B1 records are written.
    EXPECT_EQ(pages[0].text_at(582), std::to_string(early) + ", B1, 10, 1, 2026-01-31")
        << "the date range does not narrow the packing list";
    EXPECT_EQ(pages[0].text_at(562), std::to_string(inside) + ", B1, 12.5, 2, 2026-03-05");
    EXPECT_EQ(pages[0].text_at(542), "");
}

}  // namespace
}  // namespace tarnvik::admin
