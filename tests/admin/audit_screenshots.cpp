// Writes the screenshots of the audit window and of the report with its chart:
// audit_screenshots <folder>. Needs the test database settings in the environment;
// run it under xvfb-run.
#include "admin/reports/audit_window.h"
#include "admin/reports/chart_window.h"
#include "admin/main_screen.h"
#include "admin/reports/report.h"
#include "common/config.h"
#include "common/db/schema.h"
#include "tests/support/recorders.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_database.h"

#include <QApplication>
#include <QLineEdit>
#include <QTreeWidget>

#include <iostream>
#include <string>

using namespace tarnvik;

namespace {

// Inserts one record of batch LOTE-0317; its token ends in 10 + n, so n from 1 to 20 gives endings
// 11 to 30 and every token is distinct.
void add_record(test::TestDatabase& database, const std::string& user, const std::string& weight, long long amount,
                const std::string& date, int n) {
    database.execute(
        "INSERT INTO requests (qr_token, Users, batch, weight, Amount, date) VALUES (?, ?, 'LOTE-0317', ?, ?, ?)",
        {"6f1c2a94-3b7e-4d21-9c85-0a4e7f2b1d" + std::to_string(10 + n), user, weight, amount, date});
}

// Audit rows build their token with the same rule from the record id, so record 1 matches the
// first inserted record; the user column repeats the actor.
void add_audit(test::TestDatabase& database, const std::string& time, const std::string& actor,
               const std::string& action, long long record, const std::string& weight, long long amount,
               const std::string& date) {
    database.execute(
        "INSERT INTO audit_log (time, program, actor, action, record_id, qr_token, Users, batch, weight, Amount, "
        "date) VALUES (?, 'station', ?, ?, ?, ?, ?, 'LOTE-0317', ?, ?, ?)",
        {time, actor, action, record, "6f1c2a94-3b7e-4d21-9c85-0a4e7f2b1d" + std::to_string(10 + record), actor,
         weight, amount, date});
}

// Sets the entry's text from UTF-8, so accented text arrives intact.
void type(QLineEdit* entry, const char* text) { entry->setText(QString::fromUtf8(text)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: audit_screenshots <folder>" << std::endl;
        return 2;
    }
    const std::string folder = argv[1];
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    test::TestDatabase database;
    test::TemporaryWorkdir workdir;
    // Message boxes are recorded instead of shown; any box recorded by the end of the run fails
    // it.
    test::ScopedDialogRecorder boxes;
    bool ok = true;

    // Only the two tables this run reads are made, not the whole schema.
    database.execute(db::schema::CREATE_REQUESTS);
    database.execute(db::schema::CREATE_AUDIT_LOG);
    // Twenty records across March 2026 from two users; 2026-03-02 and 2026-03-10 each hold two.
    const struct {
        const char* user;
        const char* weight;
        long long amount;
        const char* date;
    } records[] = {
        {"op1", "12.5", 10, "2026-03-02"}, {"op2", "10", 12, "2026-03-02"},  {"op1", "7.5", 14, "2026-03-03"},
        {"op2", "11.2", 16, "2026-03-05"}, {"op1", "9.8", 18, "2026-03-06"}, {"op2", "12", 20, "2026-03-09"},
        {"op1", "10.4", 22, "2026-03-10"}, {"op1", "14.1", 9, "2026-03-10"}, {"op2", "8.6", 11, "2026-03-12"},
        {"op1", "13.3", 15, "2026-03-13"}, {"op2", "6.9", 7, "2026-03-16"},  {"op1", "11.8", 13, "2026-03-17"},
        {"op2", "12.2", 12, "2026-03-19"}, {"op1", "9.1", 10, "2026-03-20"}, {"op2", "15.4", 17, "2026-03-23"},
        {"op1", "10.7", 12, "2026-03-24"}, {"op2", "7.3", 8, "2026-03-26"},  {"op1", "12.9", 14, "2026-03-27"},
        {"op2", "11.5", 13, "2026-03-30"}, {"op1", "9.9", 11, "2026-03-31"},
    };
    int n = 0;
    // The pre-increment numbers the records from 1 in order, which the audit rows' record ids
    // follow through the token rule.
    for (const auto& r : records) add_record(database, r.user, r.weight, r.amount, r.date, ++n);

    // Seven audit entries: four reprints of listed records and three deletes whose ids, 21 to 23,
    // belong to no inserted record.
    add_audit(database, "2026-03-02 08:14:09", "op1", "reprint", 1, "12.5", 10, "2026-03-02");
    add_audit(database, "2026-03-05 16:47:31", "op2", "delete", 21, "4.2", 5, "2026-03-05");
    add_audit(database, "2026-03-10 11:02:56", "op1", "reprint", 8, "14.1", 9, "2026-03-10");
    add_audit(database, "2026-03-13 09:30:12", "op1", "delete", 22, "13.3", 15, "2026-03-13");
    add_audit(database, "2026-03-19 14:05:44", "op2", "reprint", 13, "12.2", 12, "2026-03-19");
    add_audit(database, "2026-03-24 10:21:03", "op1", "reprint", 16, "10.7", 12, "2026-03-24");
    add_audit(database, "2026-03-27 17:58:20", "op1", "delete", 23, "0.8", 1, "2026-03-27");

    save_config({{"language", "en"}});
    auto* main_screen = new admin::MainScreen;
    main_screen->show();

    // The report covers the whole month for batch LOTE-0317, with a recipient, an address and an
    // amount text, and is filtered and calculated before its shot.
    auto* report = new admin::Report(*main_screen);
    type(report->date_1_entry, "2026-03-01");
    type(report->date_2_entry, "2026-03-31");
    type(report->type_1_entry, "LOTE-0317");
    type(report->entry_recipient, "Mercado São Jorge Lda");
    type(report->entry_street, "Rua das Flores 27");
    type(report->entry_city, "Porto / 4050-262");
    type(report->entry_weight, "1.845,00 EUR");
    report->filter_data();
    report->_calculation();
    ok &= test::save_screenshot(report, folder + "/report.png");
    // Exactly one chart window must be the report's child after show_chart; otherwise the run
    // fails and that shot is not taken.
    report->show_chart();
    const auto charts = report->findChildren<admin::ChartWindow*>();
    ok &= charts.size() == 1 && test::save_screenshot(charts.front(), folder + "/report-chart.png");

    // The audit window is found by its class among the top-level windows, and each one found is
    // saved.
    main_screen->open_audit_trail();
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* audit = qobject_cast<admin::AuditWindow*>(window))
            ok &= test::save_screenshot(audit, folder + "/admin-audit.png");

    // Each recorded box's text goes to standard error, so the failure can be read.
    if (!boxes->shown.empty()) {
        for (const auto& shown : boxes->shown) std::cerr << "box: " << shown.text.toStdString() << std::endl;
        ok = false;
    }
    // Only the main window is deleted before the exit code is returned.
    delete main_screen;
    return ok ? 0 : 1;
}
