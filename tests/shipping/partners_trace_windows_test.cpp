/*
 * Tests the Trading partners and Trace windows through the admin main screen. It checks their
 * translated texts, creating, showing and revoking keys, tracing by batch, box and SSCC, CSV
 * export, and hostile pasted text. The fixture extends AdminTest with a scoped home folder, a
 * tarnvik.conf naming the company, and a fixed clock. Windows are opened by triggering the main
 * screen's menu actions after a config with the wanted language is written. Refusals and questions
 * are read from the recorded dialogs. rows_of and headings_of turn tree widgets into string lists,
 * and shown_key reads the key from a KeyShownBox, checks the box, then closes it.
 */
#include "admin/shipping/partners_window.h"
#include "admin/shipping/trace_window.h"
#include "common/db/partner_keys.h"
#include "tests/admin/admin_fixture.h"
#include "tests/report/csv_reader.h"
#include "tests/shipping/trace_scene.h"
#include "tests/support/hostile_text.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

namespace tarnvik::admin::test {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

// Returns one QStringList per top-level item, with every column's text in column order; child
// items are not read.
std::vector<QStringList> rows_of(const QTreeWidget* list) {
    std::vector<QStringList> rows;
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < list->columnCount(); ++column) cells << list->topLevelItem(row)->text(column);
        rows.push_back(cells);
    }
    return rows;
}

// Returns the header text of every column, in column order.
QStringList headings_of(const QTreeWidget* list) {
    QStringList headings;
    for (int column = 0; column < list->columnCount(); ++column) headings << list->headerItem()->text(column);
    return headings;
}

QString q(const std::string& text) { return QString::fromStdString(text); }

class PartnersTraceWindowsTest : public AdminTest {
protected:
    // The home folder is placed under the current directory after AdminTest::SetUp. The conf gives
    // the company name that the CSV export writes in its Site column.
    void SetUp() override {
        AdminTest::SetUp();
        home = fs::current_path() / "home";
        scoped_home.emplace(home);
        std::ofstream("tarnvik.conf") << "[gs1]\ncompany_name = Quinta do Vale\n";
    }
    // AdminTest::TearDown runs before the scoped home is released, so the home stays in place
    // while the admin fixture tears down.
    void TearDown() override {
        AdminTest::TearDown();
        scoped_home.reset();
    }
    // The language must be in the config before open_main, because the main screen reads it when
    // it opens.
    MainScreen* open_in(const std::string& language) {
        write_config("{\"language\": \"" + language + "\"}");
        return open_main();
    }
    // The window is opened the way a user would, through the menu action, and only_window picks it
    // out.
    PartnersWindow* open_partners(const std::string& language = "en") {
        open_in(language)->partners_action->trigger();
        return only_window<PartnersWindow>();
    }
    TraceWindow* open_trace(const std::string& language = "en") {
        open_in(language)->trace_action->trigger();
        return only_window<TraceWindow>();
    }
    // Clears and focuses the entry, types the text and presses Return, so the window reacts as it
    // would to a user.
    static void enter(QLineEdit* entry, const std::string& text) {
        entry->clear();
        entry->setFocus();
        type_into(entry, q(text));
        QTest::keyClick(entry, Qt::Key_Return);
    }
    // The key a KeyShownBox of `window` shows, then closes the box.
    QString shown_key(PartnersWindow* window, const QString& name) {
        // If no box is found, the failure is recorded and an empty key is returned, so the caller
        // can still go on.
        auto* box = window->findChild<KeyShownBox*>();
        EXPECT_NE(box, nullptr);
        if (!box) return {};
        // The name is escaped so that markup or regex characters in it must appear literally.
        // Group 1 captures the key in its tvk_ format.
        const QRegularExpression pattern("^The key for " + QRegularExpression::escape(name) +
                                         " is: (tvk_[A-Za-z0-9_-]{43})\\. It is shown only now\\.$");
        const auto match = pattern.match(box->key_line->text());
        EXPECT_TRUE(match.hasMatch()) << box->key_line->text().toStdString();
        // The key line must be selectable with the mouse and the keyboard, so the user can copy
        // the key that is shown only once.
        EXPECT_EQ(box->key_line->textInteractionFlags(), Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        EXPECT_EQ(box->windowTitle(), "Trading partners");
        EXPECT_EQ(box->button_close->text(), "OK");
        expect_named_for_access(box);
        // Closing the box is followed by flush_deletes, so a deferred deletion has run before the
        // next check that the box is gone.
        click(box->button_close);
        flush_deletes();
        EXPECT_EQ(window->findChild<KeyShownBox*>(), nullptr) << "the key is gone with its box";
        return match.captured(1);
    }
    // Formats the stored created_at the way the key list is expected to show it, so list rows can
    // be compared with exact strings.
    std::string created_at(long long id) {
        return database()
            .execute("SELECT DATE_FORMAT(created_at, '%Y-%m-%d %H:%i:%s') FROM partner_keys WHERE id = ?", {id})
            .rows.at(0)[0]
            .text();
    }

    fs::path home;
    std::optional<tarnvik::test::ScopedHome> scoped_home;
    // Fixes the time for every test; the export file name and the shipment date in the trace
    // depend on it.
    tarnvik::test::ScopedClock clock{{2026, 12, 18, 9, 30, 0}};
};

TEST_F(PartnersTraceWindowsTest, BothWindowsInTheShippingMenuInEveryLanguage) {
    // Each language row lists the expected menu entries, labels, scope choices, buttons and column
    // headings of both windows.
    const struct {
        const char* language;
        QStringList entries;
        QStringList partner_labels;
        QStringList scopes;
        QStringList partner_buttons;
        QStringList key_headings;
        QStringList trace_labels;
        QStringList trace_buttons;
        QStringList box_headings;
        QStringList shipment_headings;
    } cases[] = {
        {"en",
         {"Pallets", "Shipments", "Trace", "Trading partners"},
         {"Name", "GLN", "Scope"},
         {"All events", "Goods shipped to this GLN"},
         {"Create key", "Revoke"},
         {"Name", "GLN", "Scope", "Created", "Revoked"},
         {"Code", "", "", "", "Boxes", "Pallets", "Shipments"},
         {"Trace", "Export CSV"},
         {"Token", "Batch", "GTIN", "Serial", "Net kg", "Packed", "Best before", "SSCC", "Withdrawn"},
         {"Shipment", "Despatch date", "Recipient", "City / ZIP", "Recipient GLN", "Order number"}},
        {"pt",
         {"Paletes", "Remessas", "Rastrear", "Parceiros comerciais"},
         {"Nome", "GLN", "Alcance"},
         {"Todos os eventos", "Mercadorias enviadas a este GLN"},
         {"Criar chave", "Revogar"},
         {"Nome", "GLN", "Alcance", "Criada em", "Revogada em"},
         {"Código", "", "", "", "Caixas", "Paletes", "Remessas"},
         {"Rastrear", "Exportar CSV"},
         {"Token", "Lote", "GTIN", "Série", "kg líquidos", "Embalado", "Consumir antes de", "SSCC", "Retirada em"},
         {"Remessa", "Data de expedição", "Destinatário", "Cidade / CEP", "GLN do destinatário", "Número do pedido"}},
        {"es",
         {"Palés", "Envíos", "Rastrear", "Socios comerciales"},
         {"Nombre", "GLN", "Alcance"},
         {"Todos los eventos", "Mercancías enviadas a este GLN"},
         {"Crear clave", "Revocar"},
         {"Nombre", "GLN", "Alcance", "Creada el", "Revocada el"},
         {"Código", "", "", "", "Cajas", "Palés", "Envíos"},
         {"Rastrear", "Exportar CSV"},
         {"Token", "Lote", "GTIN", "Serie", "kg netos", "Envasado", "Consumir antes de", "SSCC", "Retirada el"},
         {"Envío", "Fecha de expedición", "Destinatario", "Ciudad / Código Postal", "GLN del destinatario",
          "Número de pedido"}},
    };
    // Each language opens its own main screen and deletes it at the end of the pass, so no window
    // from one language is found in the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        MainScreen* main_screen = open_in(c.language);
        QStringList entries;
        for (const QAction* action : main_screen->shipping_menu->actions()) entries << action->text();
        EXPECT_EQ(entries, c.entries);

        main_screen->partners_action->trigger();
        auto* partners = only_window<PartnersWindow>();
        ASSERT_NE(partners, nullptr);
        // The window titles are the menu entries themselves: entry 3 for partners and entry 2 for
        // trace.
        EXPECT_EQ(partners->windowTitle(), c.entries[3]);
        QStringList labels;
        for (const auto* label : partners->findChildren<QLabel*>()) labels << label->text();
        EXPECT_EQ(labels, c.partner_labels);
        QStringList scopes;
        for (int i = 0; i < partners->scope_choice->count(); ++i) scopes << partners->scope_choice->itemText(i);
        EXPECT_EQ(scopes, c.scopes);
        // The scope choice's accessible name is the text of its "Scope" label, the third partner
        // label.
        EXPECT_EQ(partners->scope_choice->accessibleName(), c.partner_labels[2]);
        EXPECT_EQ((QStringList{partners->button_create->text(), partners->button_revoke->text()}), c.partner_buttons);
        EXPECT_EQ(headings_of(partners->key_list), c.key_headings);
        EXPECT_EQ(partners->key_list->accessibleName(), c.entries[3]);
        expect_named_for_access(partners);

        main_screen->trace_action->trigger();
        auto* trace = only_window<TraceWindow>();
        ASSERT_NE(trace, nullptr);
        EXPECT_EQ(trace->windowTitle(), c.entries[2]);
        labels.clear();
        for (const auto* label : trace->findChildren<QLabel*>()) labels << label->text();
        // The trace labels are compared in the order findChildren returns them, and three of them
        // are empty before anything is traced.
        EXPECT_EQ(labels, c.trace_labels);
        EXPECT_EQ((QStringList{trace->button_trace->text(), trace->button_export->text()}), c.trace_buttons);
        EXPECT_EQ(headings_of(trace->box_list), c.box_headings);
        EXPECT_EQ(headings_of(trace->shipment_list), c.shipment_headings);
        // The last three trace labels double as the accessible names of the box, pallet and
        // shipment lists.
        EXPECT_EQ((QStringList{trace->box_list->accessibleName(), trace->pallet_list->accessibleName(),
                               trace->shipment_list->accessibleName()}),
                  c.trace_labels.mid(4));
        expect_named_for_access(trace);
        delete main_screen;
    }

    // The entries follow a change of language at once.
    MainScreen* main_screen = open_in("en");
    // update_menus relabels the existing actions without reopening the main screen, and no dialog
    // may appear.
    main_screen->update_menus("es");
    EXPECT_EQ(main_screen->trace_action->text(), "Rastrear");
    EXPECT_EQ(main_screen->partners_action->text(), "Socios comerciales");
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(PartnersTraceWindowsTest, AKeyIsShownOnceListedWithoutItAndRevoked) {
    PartnersWindow* window = open_partners();
    ASSERT_NE(window, nullptr);
    // The first click asks for goods shipped to a GLN with the GLN entry empty; the second gives a
    // GLN with a wrong check digit. Both are refused with a dialog, and no row or key box appears.
    type_into(window->name_entry, "Mercado Central");
    window->scope_choice->setCurrentIndex(1);
    click(window->button_create);
    type_into(window->gln_entry, "5601234000013");
    click(window->button_create);
    ASSERT_EQ(dialogs->shown.size(), 2u);
    EXPECT_EQ(dialogs->shown[0].title, "Trading partners");
    EXPECT_EQ(dialogs->shown[0].text, "A key for goods shipped to a GLN needs the partner's GLN.");
    EXPECT_EQ(dialogs->shown[1].text, "The GLN 5601234000013 has a wrong check digit.");
    EXPECT_EQ(database().count("partner_keys"), 0);
    EXPECT_EQ(window->findChild<KeyShownBox*>(), nullptr);

    window->gln_entry->clear();
    type_into(window->gln_entry, "5601234000016");
    click(window->button_create);
    // The key comes from the box text. Looking it up in the database ties the shown key to the
    // stored partner.
    const QString key = shown_key(window, "Mercado Central");
    const auto partner = db::find_partner_key(db::mysqlcon(), key.toStdString());
    ASSERT_TRUE(partner.has_value());
    EXPECT_EQ(*partner, (db::PartnerKey{partner->id, "Mercado Central", db::PartnerScope::shipped_to_gln,
                                        "5601234000016"}));
    // After a key is made, the form is cleared and the scope goes back to its first entry.
    EXPECT_EQ(window->name_entry->text(), "");
    EXPECT_EQ(window->gln_entry->text(), "");
    EXPECT_EQ(window->scope_choice->currentIndex(), 0);

    // A name with markup must appear as typed, both in the box text matched by shown_key and in
    // the list.
    window->name_entry->setText(QStringLiteral("Inspecção <b>Norte</b>"));
    click(window->button_create);
    const QString second = shown_key(window, "Inspecção <b>Norte</b>");
    // The second key must differ from the first.
    ASSERT_NE(second, key);
    const auto inspector = db::find_partner_key(db::mysqlcon(), second.toStdString());
    ASSERT_TRUE(inspector.has_value());
    // Still two dialogs: the key boxes are not among the recorded dialogs, so no other dialog
    // appeared.
    EXPECT_EQ(dialogs->shown.size(), 2u) << "no box but the key's";
    // Both keys are live, the later one is listed first, and the Revoked column is empty for both.
    EXPECT_EQ(rows_of(window->key_list),
              (std::vector<QStringList>{
                  {"Inspecção <b>Norte</b>", "", "All events", q(created_at(inspector->id)), ""},
                  {"Mercado Central", "5601234000016", "Goods shipped to this GLN", q(created_at(partner->id)), ""}}));

    // Revoke with nothing selected is refused before any question is asked.
    click(window->button_revoke);
    EXPECT_EQ(dialogs->shown.back().text, "Select a key in the list first.");
    window->key_list->topLevelItem(1)->setSelected(true);
    // The recorder answers this first question no, so the key must still be found afterwards.
    click(window->button_revoke);  // answered no
    EXPECT_EQ(dialogs->shown.back().text, "Revoke the key of Mercado Central? It stops working at once.");
    EXPECT_TRUE(dialogs->shown.back().question);
    EXPECT_TRUE(db::find_partner_key(db::mysqlcon(), key.toStdString()).has_value());
    // From here the question is answered yes, and the selected key is revoked at once.
    dialogs->answer_yes_no(true);
    click(window->button_revoke);
    EXPECT_EQ(db::find_partner_key(db::mysqlcon(), key.toStdString()), std::nullopt);
    EXPECT_TRUE(db::find_partner_key(db::mysqlcon(), second.toStdString()).has_value());
    // The revoked key stays in the list, now in row 1, and its Revoked column shows the stored
    // revoked_at in the same format as created_at.
    const auto rows = rows_of(window->key_list);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].mid(0, 3), (QStringList{"Mercado Central", "5601234000016", "Goods shipped to this GLN"}));
    EXPECT_EQ(rows[1][4].toStdString(),
              database().execute("SELECT DATE_FORMAT(revoked_at, '%Y-%m-%d %H:%i:%s') FROM partner_keys WHERE id = ?",
                                 {partner->id}).rows.at(0)[0].text());
    // Two creations and one revocation write exactly three audit rows.
    EXPECT_EQ(database().execute("SELECT action FROM audit_log ORDER BY id").rows.size(), 3u)
        << "two keys created, one revoked";
}

TEST_F(PartnersTraceWindowsTest, TraceByBatchBoxAndSsccAndExportTheLot) {
    TraceWindow* window = open_trace();
    ASSERT_NE(window, nullptr);
    // The scene is built after the window has opened; the window reads the database only when a
    // code is traced.
    const tarnvik::test::TraceScene s(database(), db::mysqlcon(), fs::current_path() / "scene");
    const std::string gtin = tarnvik::test::TraceScene::GTIN;

    // Export before any trace is refused with a dialog, and nothing is written.
    click(window->button_export);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].title, "Export CSV");
    EXPECT_EQ(dialogs->shown[0].text, "Trace a code first; nothing was exported.");

    enter(window->code_entry, "L1");
    EXPECT_EQ(window->subject_line->text(), "Batch L1");
    // Five boxes of L1 are listed, but the withdrawn one (0.5 kg) is not counted: 1.250 + 2.5 +
    // 0.75 + 1 = 5.5, shown as 5.500 kg for 4 boxes.
    EXPECT_EQ(window->summary_line->text(), "4 boxes, 5.500 kg");
    EXPECT_EQ(window->withdrawn_line->text(), "Withdrawn boxes, listed but not counted: 1");
    // Builds an expected box row. The kg text is shown without padding ("2.5", "1"), while the CSV
    // writes three decimals.
    auto box = [&](const std::string& token, const char* serial, const char* kg, const std::string& sscc,
                   const char* withdrawn) {
        return QStringList{q(token), "L1", q(gtin), serial, kg, "2026-12-01", "2027-01-10", q(sscc), withdrawn};
    };
    EXPECT_EQ(rows_of(window->box_list),
              (std::vector<QStringList>{box(s.a, "S1", "1.250", s.sscc_1, ""), box(s.b, "S2", "2.5", s.sscc_1, ""),
                                        box(s.c, "S3", "0.75", s.sscc_2, ""), box(s.d, "S4", "1", "", ""),
                                        box(s.e, "S5", "0.5", s.sscc_1, "2026-12-20")}));
    // Pallet 1 is despatched on shipment 1. Pallet 2 is closed, has no shipment and shows an empty
    // last column.
    const QStringList pallet_1 = {"1", q(s.sscc_1), "3", "despatched", "1"};
    const QStringList shipment = {"1", "2026-12-18", "Mercado Central", "4000-100 Porto", "5601234000016", "PO-77"};
    EXPECT_EQ(rows_of(window->pallet_list), (std::vector<QStringList>{pallet_1, {"2", q(s.sscc_2), "1", "closed", ""}}));
    EXPECT_EQ(rows_of(window->shipment_list), std::vector<QStringList>{shipment});

    const fs::path chosen = home / "chosen";
    fs::create_directories(chosen);
    // The recorder returns the chosen folder when the export asks for one.
    dialogs->answer_folder(q(chosen.string()));
    click(window->button_export);
    // The file name is built from the traced code and the fixed clock's date and time.
    const fs::path written = chosen / "trace_L1_2026-12-18_09-30-00.csv";
    EXPECT_EQ(dialogs->shown.back().title, "Saved");
    EXPECT_EQ(dialogs->shown.back().text.toStdString(), "CSV saved successfully!\n\n" + written.string());
    // The shipment columns are filled only for boxes on the despatched pallet. The box on pallet 2
    // and the box with no SSCC get blanks.
    auto line = [&](const char* kg, const std::string& sscc, bool shipped, const char* withdrawn) {
        std::vector<std::string> cells = {"L1", gtin, "Pears", kg, "kg", "2026-12-01", "2027-01-10", "Quinta do Vale",
                                          sscc};
        for (const char* cell : {"2026-12-18", "Mercado Central", "Av. Norte 5, 4000-100 Porto", "5601234000016",
                                 "PO-77"})
            cells.push_back(shipped ? cell : "");
        cells.push_back(withdrawn);
        return cells;
    };
    // The CSV is parsed by a separate reader, so quoting and the column order are checked as
    // another program would read them.
    EXPECT_EQ(tarnvik::test::read_csv_with_python(written.string()),
              (Rows{{"Lot", "GTIN", "Product", "Net quantity", "Unit", "Packing date", "Best before", "Site", "SSCC",
                     "Despatch date", "Recipient", "Recipient address", "Recipient GLN", "Order number", "Withdrawn"},
                    line("1.250", s.sscc_1, true, ""), line("2.500", s.sscc_1, true, ""),
                    line("0.750", s.sscc_2, false, ""), line("1.000", "", false, ""),
                    line("0.500", s.sscc_1, true, "2026-12-20")}));

    // A link that carries the GTIN, lot L1 and serial S1 finds box a alone, with its pallet and
    // shipment.
    enter(window->code_entry, "https://trace.example.com/01/" + gtin + "/10/L1/21/S1");
    EXPECT_EQ(window->subject_line->text(), q("Box " + s.a));
    EXPECT_EQ(window->summary_line->text(), "1 box, 1.250 kg");
    EXPECT_EQ(window->withdrawn_line->text(), "");
    EXPECT_EQ(rows_of(window->box_list), (std::vector<QStringList>{box(s.a, "S1", "1.250", s.sscc_1, "")}));
    EXPECT_EQ(rows_of(window->pallet_list), std::vector<QStringList>{pallet_1});
    EXPECT_EQ(rows_of(window->shipment_list), std::vector<QStringList>{shipment});

    // The scanner prefix "]C1" and application identifier "00" before the SSCC are accepted.
    // Pallet 1 counts boxes a and b (1.250 + 2.5 = 3.750 kg) and lists box e as withdrawn.
    enter(window->code_entry, "]C100" + s.sscc_1);
    EXPECT_EQ(window->subject_line->text(), q("Pallet " + s.sscc_1));
    EXPECT_EQ(window->summary_line->text(), "2 boxes, 3.750 kg");
    EXPECT_EQ(window->withdrawn_line->text(), "Withdrawn boxes, listed but not counted: 1");
    EXPECT_EQ(rows_of(window->box_list),
              (std::vector<QStringList>{box(s.a, "S1", "1.250", s.sscc_1, ""), box(s.b, "S2", "2.5", s.sscc_1, ""),
                                        box(s.e, "S5", "0.5", s.sscc_1, "2026-12-20")}));
    EXPECT_EQ(rows_of(window->shipment_list), std::vector<QStringList>{shipment});

    // An unknown batch and a blank entry each clear the summary and all three lists. Only the
    // subject line explains, and blank input gets a prompt instead of a not-found message.
    for (const auto& [typed, line_text] : {std::pair<std::string, QString>{"L9", "Nothing was found for L9."},
                                           {"  ", "Type a batch number, a box's code or an SSCC."}}) {
        enter(window->code_entry, typed);
        EXPECT_EQ(window->subject_line->text(), line_text);
        EXPECT_EQ(window->summary_line->text(), "");
        EXPECT_EQ(window->box_list->topLevelItemCount(), 0);
        EXPECT_EQ(window->pallet_list->topLevelItemCount(), 0);
        EXPECT_EQ(window->shipment_list->topLevelItemCount(), 0);
    }
}

TEST_F(PartnersTraceWindowsTest, HostileTextsGiveAKeyToTheNameAsTypedOrAClearBoxAndTraceNothing) {
    PartnersWindow* partners = open_partners();
    ASSERT_NE(partners, nullptr);
    // The partners window's parent widget is the main screen, so the trace window can be opened
    // from the same screen.
    auto* main_screen = qobject_cast<MainScreen*>(partners->parentWidget());
    ASSERT_NE(main_screen, nullptr);
    main_screen->trace_action->trigger();
    TraceWindow* trace = only_window<TraceWindow>();
    ASSERT_NE(trace, nullptr);
    // keys counts the hostile names that were accepted, so the table's row count can be checked
    // after each one.
    long long keys = 0;
    for (const auto& hostile : tarnvik::test::hostile_texts()) {
        SCOPED_TRACE(hostile.name);
        dialogs->shown.clear();
        // Each hostile text is pasted into the partner name and then into the trace code entry.
        tarnvik::test::paste_into(partners->name_entry, hostile.text);
        click(partners->button_create);
        // A text that cannot be stored and a text over 90 characters each give exactly one dialog.
        // Any other text must give a key with no dialog.
        if (!hostile.storable) {
            ASSERT_EQ(dialogs->shown.size(), 1u);
            EXPECT_EQ(dialogs->shown[0].text, "“Name” holds a character that cannot be stored (a control character or "
                                              "half of an emoji). Type it again.");
        } else if (hostile.text.size() > 90) {
            ASSERT_EQ(dialogs->shown.size(), 1u);
            EXPECT_EQ(dialogs->shown[0].text, "The name may have at most 90 characters.");
        } else {
            EXPECT_TRUE(dialogs->shown.empty());
            // The stored and shown name is the pasted text trimmed of surrounding blanks.
            const QString key = shown_key(partners, hostile.text.trimmed());
            const auto partner = db::find_partner_key(db::mysqlcon(), key.toStdString());
            ASSERT_TRUE(partner.has_value());
            EXPECT_EQ(q(partner->name), hostile.text.trimmed());
            ++keys;
        }
        EXPECT_EQ(database().count("partner_keys"), keys);

        tarnvik::test::paste_into(trace->code_entry, hostile.text);
        QTest::keyClick(trace->code_entry, Qt::Key_Return);
        // Every hostile code must trace nothing, and the not-found message repeats the pasted text
        // trimmed.
        EXPECT_EQ(trace->subject_line->text(),
                  "Nothing was found for " + QString::fromStdString(hostile.text.toStdString()).trimmed() + ".");
        EXPECT_EQ(trace->box_list->topLevelItemCount(), 0);
    }
    // Exactly three of the hostile texts are expected to be accepted as names.
    EXPECT_EQ(keys, 3);
}

}  // namespace
}  // namespace tarnvik::admin::test
