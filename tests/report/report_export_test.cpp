/*
 * Tests the two lower buttons of the report window against a test database: exporting the selected
 * records to a CSV file, and opening a chart of weight per day. Each test starts from a reset
 * database and adds records through insert. It then opens a Report whose date and batch entries
 * open fills in, and clicks a button. Afterwards it checks the message boxes and folder choosers
 * the recorder saw, the file written under the scoped home or the chosen folder, or the
 * ChartWindow created as a child of the report.
 */
#include "admin/reports/chart_window.h"
#include "admin/reports/report.h"
#include "common/db/schema.h"
#include "tests/report/csv_reader.h"
#include "tests/report/records.h"
#include "tests/support/recorders.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace tarnvik::admin {
namespace {

namespace fs = std::filesystem;
using test::ScopedHome;
using Rows = std::vector<std::vector<std::string>>;

// Supplies the report's owner window and its language; open sets the language before each Report
// is built, so every case gets its own texts.
class FakeApp : public App {
public:
    QWidget* master() override { return &window; }
    const std::string& current_language() const override { return language; }
    QWidget window;
    std::string language = "en";
};

// The database is built once per suite and reset before each test, so records never carry over
// between tests. Members initialise in declaration order, so workdir exists before home is placed
// inside it. The clock is fixed at 2026-03-09 14:05:00, which is why expected file names end in
// 2026-03-09_14-05-00.
class ReportExportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { database = new test::TestDatabase; }
    static void TearDownTestSuite() { delete database; }
    void SetUp() override { database->reset(); }

    // Types each value with keyClicks after clearing the entry, so the entries change the way they
    // would from a keyboard; an empty value leaves the entry empty. The report is not deleted
    // here; each test closes the ones it opens.
    Report* open(const std::string& language, const QString& start, const QString& end, const QString& batch) {
        app.language = language;
        auto* report = new Report(app);
        for (auto [entry, text] : {std::pair{report->date_1_entry, start}, std::pair{report->date_2_entry, end},
                                   std::pair{report->type_1_entry, batch}}) {
            entry->clear();
            QTest::keyClicks(entry, text);
        }
        return report;
    }
    // Returns the new record's id, which the CSV checks use as the box number; the user defaults
    // to "op1".
    static long long insert(const std::string& batch, const std::string& weight, long long amount,
                            const std::string& date, const std::string& user = "op1") {
        return test::insert_record(*database, batch, weight, amount, date, user);
    }
    // The day axis labels, one per day of the chosen range.
    static QStringList categories(const ChartWindow* chart) { return chart->day_axis->categories(); }
    // Bar values in axis order, one per day, including the days drawn as zero.
    static std::vector<double> values(const ChartWindow* chart) {
        std::vector<double> found;
        for (int i = 0; i < chart->bars->count(); ++i) found.push_back(chart->bars->at(i));
        return found;
    }

    static inline test::TestDatabase* database = nullptr;
    test::TemporaryWorkdir workdir;
    test::ScopedDialogRecorder dialogs;
    ScopedHome home{fs::path(workdir.path()) / "home"};
    test::ScopedClock clock{{2026, 3, 9, 14, 5, 0}};
    FakeApp app;
};

// The two buttons must keep their place and width in each language, sitting in their own frame
// below the other buttons and still inside the fixed window height.
TEST_F(ReportExportTest, TheTwoButtonsSitBelowTheOthersInEachLanguage) {
    const struct {
        const char* language;
        const char* export_csv;
        const char* chart;
    } cases[] = {
        {"pt", "Exportar CSV", "Gráfico"}, {"en", "Export CSV", "Chart"}, {"es", "Exportar CSV", "Gráfico"}};
    for (const auto& c : cases) {
        Report* report = open(c.language, "", "", "");
        EXPECT_EQ(report->button_export_csv->text(), c.export_csv);
        EXPECT_EQ(report->button_chart->text(), c.chart);
        for (const auto* button : {report->button_export_csv, report->button_chart}) {
            EXPECT_EQ(button->accessibleName(), button->text());
            EXPECT_EQ(button->width(), 300);
        }
        EXPECT_EQ(report->export_frame->x(), 20);
        EXPECT_GT(report->export_frame->y(), report->button_frame->geometry().bottom());
        EXPECT_LT(report->button_export_csv->y(), report->button_chart->y());
        EXPECT_LE(report->export_frame->geometry().bottom(), 720) << "inside the fixed window";
        EXPECT_EQ(report->frame2->geometry(), QRect(350, 70, 900, 600)) << "the list keeps its place";
        report->close();
    }
}

TEST_F(ReportExportTest, ExportCsvWritesTheSelectedRecordsAndNamesTheFile) {
    // Only the first two records match: the third falls in April and the fourth is another batch.
    // The user "=op1" is expected back as "'=op1", and the weight "7,25" is expected to keep its
    // comma as text.
    const long long first = insert("LOTE, \"A\"", "12.5", 2, "2026-03-01", "=op1");
    const long long second = insert("LOTE, \"A\"", "7,25", 1, "2026-03-05", "José");
    insert("LOTE, \"A\"", "9", 1, "2026-04-01");
    insert("B2", "9", 1, "2026-03-02");
    // A NULL user is expected as an empty User cell in the CSV.
    database->execute("UPDATE requests SET Users = NULL WHERE id = ?", {second});

    const fs::path chosen = fs::path(workdir.path()) / "chosen";
    fs::create_directories(chosen);
    Report* report = open("pt", "2026-03-01", "2026-03-31", "LOTE, \"A\"");
    dialogs->answer_folder(QString::fromStdString(chosen.string()));
    QTest::mouseClick(report->button_export_csv, Qt::LeftButton);

    // The batch LOTE, "A" is expected to appear in the name as LOTE_A_, followed by the separating
    // underscore and the clock stamp.
    const fs::path written = chosen / "report_LOTE_A__2026-03-09_14-05-00.csv";
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].icon, ui::BoxIcon::Information);
    EXPECT_EQ(dialogs->shown[0].title, "Salvo");
    EXPECT_EQ(dialogs->shown[0].text.toStdString(), "CSV salvo com sucesso!\n\n" + written.string());
    ASSERT_EQ(dialogs->folder_titles.size(), 1u);
    EXPECT_EQ(dialogs->folder_titles[0], "Escolha a pasta para salvar o CSV");
    // The chooser starts in the csv folder under the scoped home, not in the folder answered last.
    EXPECT_EQ(dialogs->folder_starts[0].toStdString(),
              (fs::path(workdir.path()) / "home/Documents/Tarnvik/csv").string());
    // Reading back with an outside CSV reader checks that the comma and quotes in the batch
    // survive quoting. No details were stored for these records, so the seven cells after the QR
    // token stay empty.
    EXPECT_EQ(test::read_csv_with_python(written.string()),
              (Rows{{"Número da caixa", "Usuário", "Lote", "Peso", "Quantidade", "Data", "Código QR", "Bruto (kg)",
                     "Tara (kg)", "Líquido (kg)", "Origem", "GTIN", "Série", "Consumir antes de"},
                    {std::to_string(first), "'=op1", "LOTE, \"A\"", "12.5", "2", "2026-03-01", "token-1", "", "", "",
                     "", "", "", ""},
                    {std::to_string(second), "", "LOTE, \"A\"", "7,25", "1", "2026-03-05", "token-2", "", "", "", "",
                     "", "", ""}}));

    // The same second again, and a cancelled chooser: the default folder, never replacing a file.
    dialogs->shown.clear();
    // No folder is answered for this click, so it counts as cancelled and the file goes to the
    // default folder. The name matches the first export because the clock has not moved.
    QTest::mouseClick(report->button_export_csv, Qt::LeftButton);
    dialogs->answer_folder(QString::fromStdString(chosen.string()));
    // The chosen folder already holds a file of that name, so the test expects "(1)" before the
    // extension rather than the first file being replaced.
    QTest::mouseClick(report->button_export_csv, Qt::LeftButton);
    ASSERT_EQ(dialogs->shown.size(), 2u);
    EXPECT_EQ(dialogs->shown[0].text.toStdString(),
              "CSV salvo com sucesso!\n\n" +
                  (fs::path(workdir.path()) / "home/Documents/Tarnvik/csv/report_LOTE_A__2026-03-09_14-05-00.csv")
                      .string());
    EXPECT_EQ(dialogs->shown[1].text.toStdString(),
              "CSV salvo com sucesso!\n\n" + (chosen / "report_LOTE_A__2026-03-09_14-05-00(1).csv").string());
}

// What the station kept beside each record follows its seven columns; a record kept
// without details (typed before they existed) has those cells empty.
TEST_F(ReportExportTest, ExportCsvAddsWhatTheStationKeptBesideEachRecord) {
    // Only this test creates the details table. The scale record gets full details, the typed
    // record only a source, and the old record none.
    database->execute(db::schema::CREATE_WEIGHING_DETAILS);
    const long long scale = insert("G1", "1.03", 1, "2026-03-02");
    const long long typed = insert("G1", "2,5", 1, "2026-03-03");
    const long long old = insert("G1", "4", 2, "2026-03-04");
    const auto token_of = [](long long id) {
        // Details are tied to a record by its QR token, so the token is read back by id.
        return database->execute("SELECT qr_token FROM requests WHERE id = ?", {id}).rows.at(0)[0].text();
    };
    database->execute(
        "INSERT INTO weighing_details (qr_token, gross_weight, tare, source, scale_port, scale_protocol, gtin, serial, "
        "best_before, product_name) VALUES (?, '1.280', 0.25, 'scale', '/dev/ttyUSB0', 'toledo', '09501101530003', "
        "'K7Q2M9', '2026-04-01', 'Arroz')",
        {token_of(scale)});
    database->execute("INSERT INTO weighing_details (qr_token, source) VALUES (?, 'typed')", {token_of(typed)});

    const fs::path chosen = fs::path(workdir.path()) / "chosen";
    fs::create_directories(chosen);
    Report* report = open("en", "2026-03-01", "2026-03-31", "G1");
    dialogs->answer_folder(QString::fromStdString(chosen.string()));
    QTest::mouseClick(report->button_export_csv, Qt::LeftButton);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].title, "Saved");
    // The expected rows show three behaviours. Gross keeps its stored text "1.280", while the tare
    // 0.25 is written with three decimals as "0.250". Net repeats the record's own weight text, so
    // the typed record shows "2,5" with its comma. The typed record's tare appears as "0.000" even
    // though only its source was inserted, and its gross stays empty. The product name is stored
    // but is not one of the fourteen columns.
    EXPECT_EQ(test::read_csv_with_python((chosen / "report_G1_2026-03-09_14-05-00.csv").string()),
              (Rows{{"Box Number", "User", "Batch", "Weight", "Amount", "Date", "QR token", "Gross (kg)", "Tare (kg)",
                     "Net (kg)", "Source", "GTIN", "Serial", "Best before"},
                    {std::to_string(scale), "op1", "G1", "1.03", "1", "2026-03-02", token_of(scale), "1.280", "0.250",
                     "1.03", "scale", "09501101530003", "K7Q2M9", "2026-04-01"},
                    {std::to_string(typed), "op1", "G1", "2,5", "1", "2026-03-03", token_of(typed), "", "0.000", "2,5",
                     "typed", "", "", ""},
                    {std::to_string(old), "op1", "G1", "4", "2", "2026-03-04", token_of(old), "", "", "", "", "", "",
                     ""}}));
}

// Missing dates are an error. A range with no matching record is a warning. A batch containing
// quotes and SQL text is matched as plain text, so it finds nothing.
TEST_F(ReportExportTest, ExportCsvAsksForBothDatesAndSaysWhenNothingMatches) {
    insert("B1", "1", 1, "2026-03-05");
    const struct {
        QString start, end, batch;
        ui::BoxIcon icon;
        QString title, text;
    } cases[] = {
        {"", "2026-03-05", "B1", ui::BoxIcon::Error, "Error", "The fields cannot be empty!"},
        {"2026-03-05", "", "B1", ui::BoxIcon::Error, "Error", "The fields cannot be empty!"},
        {"2026-03-06", "2026-03-31", "B1", ui::BoxIcon::Warning, "Not Found",
         "Couldn't find. Check infos and try again."},
        {"2026-03-01", "2026-03-31", "B1' OR '1'='1", ui::BoxIcon::Warning, "Not Found",
         "Couldn't find. Check infos and try again."},
    };
    for (const auto& c : cases) {
        Report* report = open("en", c.start, c.end, c.batch);
        dialogs->shown.clear();
        QTest::mouseClick(report->button_export_csv, Qt::LeftButton);
        ASSERT_EQ(dialogs->shown.size(), 1u) << c.batch.toStdString();
        EXPECT_EQ(dialogs->shown[0].icon, c.icon);
        EXPECT_EQ(dialogs->shown[0].title, c.title);
        EXPECT_EQ(dialogs->shown[0].text, c.text);
        report->close();
    }
    // No chooser opens and the default folder is never created, so the checks and the lookup both
    // run before any folder is asked for or made.
    EXPECT_TRUE(dialogs->folder_titles.empty()) << "no folder is asked for";
    EXPECT_FALSE(fs::exists(fs::path(workdir.path()) / "home/Documents/Tarnvik/csv"));
}

TEST_F(ReportExportTest, ChartShowsTheBatchsWeightPerDayWithZeroDays) {
    // For B1 from 03-01 to 03-04 the expected bars are 10 + 2.5 = 12.5 on 03-01, 0 on 03-02 (only
    // B2 has a record that day), 7.25 on 03-03 and 0 on 03-04. The record on 03-05 falls outside
    // the range.
    insert("B1", "10", 1, "2026-03-01");
    insert("B1", "2.5", 1, "2026-03-01");
    insert("B1", "7.25", 1, "2026-03-03");
    insert("B2", "100", 1, "2026-03-02");
    insert("B1", "50", 1, "2026-03-05");

    const struct {
        const char* language;
        QString title;
        QStringList days;
        QString day_title, weight_title;
    } cases[] = {
        {"en",
         "Total weight per day — batch B1, 2026-03-01 to 2026-03-04",
         {"1 Mar", "2 Mar", "3 Mar", "4 Mar"},
         "Day",
         "Weight (kg)"},
        {"pt",
         "Peso total por dia — lote B1, de 2026-03-01 a 2026-03-04",
         {"1 mar.", "2 mar.", "3 mar.", "4 mar."},
         "Dia",
         "Peso (kg)"},
        {"es",
         "Peso total por día — lote B1, del 2026-03-01 al 2026-03-04",
         {"1 mar", "2 mar", "3 mar", "4 mar"},
         "Día",
         "Peso (kg)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        Report* report = open(c.language, "2026-03-01", "2026-03-04", "B1");
        QTest::mouseClick(report->button_chart, Qt::LeftButton);
        EXPECT_TRUE(dialogs->shown.empty());
        // The chart window is found among the report's children, yet it must also be a separate
        // visible window.
        const auto charts = report->findChildren<ChartWindow*>();
        ASSERT_EQ(charts.size(), 1);
        const ChartWindow* chart = charts[0];
        EXPECT_TRUE(chart->isVisible());
        EXPECT_TRUE(chart->isWindow());
        EXPECT_EQ(chart->windowTitle(), c.title);
        EXPECT_EQ(chart->chart->title(), c.title);
        EXPECT_EQ(chart->chart_view->accessibleName(), c.title);
        EXPECT_EQ(values(chart), (std::vector<double>{12.5, 0, 7.25, 0}));
        EXPECT_EQ(categories(chart), c.days);
        EXPECT_EQ(chart->day_axis->titleText(), c.day_title);
        EXPECT_EQ(chart->weight_axis->titleText(), c.weight_title);
        EXPECT_EQ(chart->weight_axis->min(), 0);
        EXPECT_GE(chart->weight_axis->max(), 12.5);
        // The chart's locale follows the report language, which is what gives the day labels their
        // per-language month abbreviations.
        EXPECT_EQ(chart->chart->locale().language(), QLocale(QString::fromLatin1(c.language)).language());
        report->close();
    }
}

// The error cases are checked in this order: an empty start date, a date not written as
// YYYY-MM-DD, the impossible date 2026-02-30 (which gets the same format message), and 2025-03-01
// to 2026-03-02, which counts 367 days and so exceeds 366. A range with no record, a reversed
// range and another batch each give the "Not Found" warning instead, and no chart is created.
TEST_F(ReportExportTest, ChartRefusesWhatItCannotDraw) {
    insert("B1", "10", 1, "2026-03-01");
    const struct {
        const char* language;
        QString start, end, batch;
        ui::BoxIcon icon;
        QString title, text;
    } cases[] = {
        {"en", "", "2026-03-05", "B1", ui::BoxIcon::Error, "Error", "The fields cannot be empty!"},
        {"en", "01/03/2026", "2026-03-05", "B1", ui::BoxIcon::Error, "Error",
         "Dates must be written as YYYY-MM-DD, for example 2026-03-05."},
        {"pt", "2026-03-01", "2026-02-30", "B1", ui::BoxIcon::Error, "Erro",
         "As datas devem ser escritas como AAAA-MM-DD, por exemplo 2026-03-05."},
        {"es", "2025-03-01", "2026-03-02", "B1", ui::BoxIcon::Error, "Error",
         "El gráfico muestra como máximo 366 días."},
        {"en", "2026-03-02", "2026-03-31", "B1", ui::BoxIcon::Warning, "Not Found",
         "Couldn't find. Check infos and try again."},
        {"en", "2026-03-05", "2026-03-01", "B1", ui::BoxIcon::Warning, "Not Found",
         "Couldn't find. Check infos and try again."},
        {"en", "2026-03-01", "2026-03-05", "B2", ui::BoxIcon::Warning, "Not Found",
         "Couldn't find. Check infos and try again."},
    };
    for (const auto& c : cases) {
        Report* report = open(c.language, c.start, c.end, c.batch);
        dialogs->shown.clear();
        QTest::mouseClick(report->button_chart, Qt::LeftButton);
        ASSERT_EQ(dialogs->shown.size(), 1u) << c.start.toStdString();
        EXPECT_EQ(dialogs->shown[0].icon, c.icon);
        EXPECT_EQ(dialogs->shown[0].title, c.title);
        EXPECT_EQ(dialogs->shown[0].text, c.text);
        EXPECT_TRUE(report->findChildren<ChartWindow*>().isEmpty());
        report->close();
    }
    // 2025-03-02 to 2026-03-02 counted inclusively is exactly 366 days, the largest range allowed,
    // so one bar is drawn for each day.
    Report* report = open("en", "2025-03-02", "2026-03-02", "B1");
    QTest::mouseClick(report->button_chart, Qt::LeftButton);
    ASSERT_EQ(report->findChildren<ChartWindow*>().size(), 1) << "366 days are drawn";
    EXPECT_EQ(report->findChildren<ChartWindow*>()[0]->bars->count(), 366);
}

}  // namespace
}  // namespace tarnvik::admin
