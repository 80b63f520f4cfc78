/*
 * Drives the pallets and shipments windows of the admin main screen through their widgets, against
 * the test database and a home folder under the working directory, and checks what they show, save
 * and print. Each test writes a tarnvik.conf with a [gs1] section and, for the printer tests, a
 * label printer. It then opens the main screen in a chosen language and reaches the windows
 * through its menu actions. Boxes are inserted straight into requests and weighing_details, and
 * scans are typed into an entry followed by Return. The tests count and read the messages in
 * dialogs->shown. The printer tests point the label setting at a refusing port or a scripted
 * printer and wait for the window's running prints to drain.
 */
#include "admin/shipping/pallets_window.h"
#include "admin/shipping/shipments_window.h"
#include "common/db/schema.h"
#include "common/gs1.h"
#include "common/paths.h"
#include "tests/admin/admin_fixture.h"
#include "tests/report/pdf_text.h"
#include "tests/support/refusing_port.h"
#include "tests/support/scripted_printer.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

namespace tarnvik::admin::test {
namespace {

namespace fs = std::filesystem;

// Every box add_box makes carries this GTIN, so the shipment rows and the despatch note expect it
// beside each pallet's SSCC.
const std::string GTIN = "07612345000015";

// Reads every cell of one top-level row as text, column by column; an index past the last row
// yields an empty list.
QStringList row_of(QTreeWidget* list, int row) {
    QStringList cells;
    const auto* item = list->topLevelItem(row);
    if (!item) return cells;
    for (int column = 0; column < list->columnCount(); ++column) cells << item->text(column);
    return cells;
}

// Adds a home folder under the working directory and a fixed clock; the shipment window's date
// field and the despatch note show the clock's day.
class ShippingWindowsTest : public AdminTest {
protected:
    void SetUp() override {
        AdminTest::SetUp();
        home = fs::current_path() / "home";
        // The home override lasts the whole test; TearDown resets it only after the base teardown
        // has run, so the base still sees this home.
        scoped_home.emplace(home);
    }
    void TearDown() override {
        AdminTest::TearDown();
        scoped_home.reset();
    }

    // The gs1 text goes verbatim inside [gs1], so callers end each key with a newline. The
    // public_url is always written, and the web links scanned below start with it. A [label]
    // section with printing on, ZPL and 203 dpi is added only when a printer address is given.
    static void write_site(const std::string& gs1, const std::string& printer = "") {
        std::ofstream conf("tarnvik.conf");
        conf << "[gs1]\n" << gs1 << "[verification]\npublic_url = https://trace.example.com\n";
        if (!printer.empty()) conf << "[label]\nprint = yes\nprinter = " << printer << "\nformat = zpl\ndpi = 203\n";
    }
    static std::string add_box(int n, const std::string& batch, const std::string& kg) {
        // The last group is ten zeros plus 10 + n, so it stays twelve digits and distinct for n
        // from 0 to 89; n = 1 gives a token ending in 11.
        const std::string token = "0a1b2c3d-0000-4000-8000-0000000000" + std::to_string(10 + n);
        database().execute("INSERT INTO requests (Users, batch, weight, Amount, date, qr_token) "
                           "VALUES ('op', ?, ?, 1, '2026-12-01', ?)",
                           {batch, kg, token});
        // The serial is S followed by n, which is what the GTIN/batch/serial web link in the
        // three-box test picks out: S1 is box 1.
        database().execute("INSERT INTO weighing_details (qr_token, source, gtin, serial, product_name) "
                           "VALUES (?, 'scale', ?, ?, 'Pears')",
                           {token, GTIN, "S" + std::to_string(n)});
        return token;
    }
    static void scan(QLineEdit* entry, const std::string& code) {
        // Focus comes first so that both the typed code and the Return that submits it reach this
        // entry.
        entry->setFocus();
        type_into(entry, QString::fromStdString(code));
        QTest::keyClick(entry, Qt::Key_Return);
    }
    PalletsWindow* open_pallets(const std::string& language = "en") {
        // The language goes into the user config before the main screen opens, so menus and
        // windows come up in it.
        write_config("{\"language\": \"" + language + "\"}");
        MainScreen* main_screen = open_main();
        main_screen->pallets_action->trigger();
        return only_window<PalletsWindow>();
    }
    // Closes the current pallet; the SSCC of the newest closed pallet as the list shows it.
    QString close_current(PalletsWindow* window) {
        // After closing, the rows are read from the top and the first whose state column (7) reads
        // closed is taken as the newest; its SSCC is column 1. Despatched rows are skipped because
        // their state differs, and if no row is closed the result is empty.
        click(window->button_close);
        for (int row = 0; row < window->pallet_list->topLevelItemCount(); ++row)
            if (row_of(window->pallet_list, row).at(7) == "closed") return row_of(window->pallet_list, row).at(1);
        return {};
    }

    // Selects the pallet with this SSCC in the list and asks for its label again.
    static void reprint(PalletsWindow* window, const QString& sscc) {
        // Every row with a matching SSCC is selected; selections already made are not cleared.
        for (int row = 0; row < window->pallet_list->topLevelItemCount(); ++row)
            if (row_of(window->pallet_list, row).at(1) == sscc) window->pallet_list->topLevelItem(row)->setSelected(true);
        click(window->button_reprint);
    }
    // Lets the event loop turn until the window's label prints have reported.
    static bool prints_reported(PalletsWindow* window) {
        // Waits at most 20 seconds; it returns false if prints are still running by then, and the
        // callers assert on that.
        return QTest::qWaitFor([window] { return window->prints_running().empty(); }, 20000);
    }

    fs::path home;
    std::optional<tarnvik::test::ScopedHome> scoped_home;
    tarnvik::test::ScopedClock clock{{2026, 12, 18, 9, 30, 0}};
};

TEST_F(ShippingWindowsTest, ShippingMenuInEveryLanguage) {
    const struct {
        const char* language;
        QString menu;
        QStringList entries;
        QStringList buttons;
    } cases[] = {
        {"en", "Shipping", {"Pallets", "Shipments"}, {"New pallet", "Close pallet", "Remove box", "Reprint label"}},
        {"pt", "Expedição", {"Paletes", "Remessas"}, {"Novo palete", "Fechar palete", "Retirar caixa", "Reimprimir etiqueta"}},
        {"es", "Expedición", {"Palés", "Envíos"}, {"Nuevo palé", "Cerrar palé", "Quitar caja", "Reimprimir etiqueta"}},
    };
    // A prefix alone is enough for the windows to open normally, and the config is written once
    // for all three languages.
    write_site("company_prefix = 7612345\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        PalletsWindow* window = open_pallets(c.language);
        ASSERT_NE(window, nullptr);
        // The pallets window's parent is the main screen, which owns the shipping menu and both
        // actions.
        auto* main_screen = qobject_cast<MainScreen*>(window->parentWidget());
        ASSERT_NE(main_screen, nullptr);
        EXPECT_EQ(main_screen->shipping_menu->title(), c.menu);
        EXPECT_EQ(main_screen->pallets_action->text(), c.entries[0]);
        EXPECT_EQ(main_screen->shipments_action->text(), c.entries[1]);
        EXPECT_EQ(window->windowTitle(), c.entries[0]);
        EXPECT_EQ((QStringList{window->button_new->text(), window->button_close->text(), window->button_remove->text(),
                               window->button_reprint->text()}),
                  c.buttons);
        expect_named_for_access(window);
        main_screen->shipments_action->trigger();
        auto* shipments = only_window<ShipmentsWindow>();
        ASSERT_NE(shipments, nullptr);
        EXPECT_EQ(shipments->windowTitle(), c.entries[1]);
        expect_named_for_access(shipments);
        // Deleting the main screen takes its child windows with it, so the next language opens a
        // fresh main screen and a single window of each kind.
        delete main_screen;
    }
    // None of the languages raised a message box.
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(ShippingWindowsTest, WithoutACompanyPrefixNoPalletCanBeClosed) {
    write_site("company_name = Quinta\n");
    PalletsWindow* window = open_pallets();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->prefix_line->isVisible());
    EXPECT_EQ(window->prefix_line->text(),
              "Set the GS1 company prefix in tarnvik.conf ([gs1] company_prefix) to make pallets.");
    // With no prefix there is nothing to build an SSCC from, and the window keeps Close disabled.
    EXPECT_FALSE(window->button_close->isEnabled());
}

TEST_F(ShippingWindowsTest, ThreeBoxesScannedClosedAndShippedWithAnotherPallet) {
    write_site("company_prefix = 7612345\nsscc_extension = 3\ncompany_name = Quinta do Vale\n"
               "company_address = Rua 1, Porto\n");
    PalletsWindow* window = open_pallets();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->prefix_line->isVisible());
    // The three L1 boxes weigh 1.250 + 2.5 + 0.75 = 4.500 kg. Box 4 is of batch L2 and weighs 1
    // kg.
    const std::string tokens[] = {add_box(1, "L1", "1.250"), add_box(2, "L1", "2.5"), add_box(3, "L1", "0.75")};
    const std::string other = add_box(4, "L2", "1");

    click(window->button_new);
    EXPECT_EQ(window->current_line->text(), "Open pallet 1");
    // The L1 boxes arrive in three forms: a GS1 web link with GTIN, batch and serial; the request
    // link with the token; and the bare token. The L2 box and an unknown code follow, and each of
    // those two must be refused with a message.
    scan(window->scan_entry, "https://trace.example.com/01/" + GTIN + "/10/L1/21/S1");
    scan(window->scan_entry, "https://trace.example.com/request/" + tokens[1]);
    scan(window->scan_entry, tokens[2]);
    scan(window->scan_entry, other);
    scan(window->scan_entry, "nothing-like-a-box");
    // Only the two refusals produced messages; the three accepted scans were silent.
    ASSERT_EQ(dialogs->shown.size(), 2u);
    EXPECT_EQ(dialogs->shown[0].title, "Pallets");
    EXPECT_EQ(dialogs->shown[0].text, "The pallet holds batch L1; this box is of batch L2.");
    EXPECT_EQ(dialogs->shown[1].text, "No box has the code nothing-like-a-box.");
    ASSERT_EQ(window->box_list->topLevelItemCount(), 3);
    // A box row shows the token, the batch, the weight as stored (2.5 here) and the date. The
    // summary and the pallet row, by contrast, give kilograms with three decimals.
    EXPECT_EQ(row_of(window->box_list, 1), (QStringList{QString::fromStdString(tokens[1]), "L1", "2.5", "2026-12-01"}));
    EXPECT_EQ(window->summary_line->text(), "3 boxes, 4.500 kg");
    // The pallet row gives number, SSCC (empty until the pallet is closed), batch, box count, net
    // kg, two columns empty while open, and state.
    EXPECT_EQ(row_of(window->pallet_list, 0), (QStringList{"1", "", "L1", "3", "4.500", "", "", "open"}));

    // Closing gives the pallet a valid SSCC, writes a PNG label named after it under
    // documents/pallets, and leaves no pallet selected.
    const QString sscc = close_current(window);
    EXPECT_TRUE(gs1::sscc_valid(sscc.toStdString())) << sscc.toStdString();
    EXPECT_EQ(window->current_line->text(), "No open pallet is selected.");
    const fs::path label = documents_folder() / "pallets" / ("pallet_" + sscc.toStdString() + ".png");
    EXPECT_TRUE(fs::exists(label)) << label;

    click(window->button_new);
    // Box 1 already sits on the closed pallet, so the refusal names that pallet's SSCC.
    scan(window->scan_entry, tokens[0]);
    EXPECT_EQ(dialogs->shown.back().text,
              QString::fromStdString("The box " + tokens[0] + " is already on pallet ") + sscc + ".");
    // The second pallet takes only the L2 box, which the despatch note later lists as batch L2
    // with 1 box.
    scan(window->scan_entry, other);
    const QString second = close_current(window);
    ASSERT_TRUE(gs1::sscc_valid(second.toStdString()));
    ASSERT_NE(second, sscc);
    // The message count so far, so the shipment scans can be shown to add exactly one.
    const std::size_t boxes_before = dialogs->shown.size();

    MainScreen* main_screen = qobject_cast<MainScreen*>(window->parentWidget());
    main_screen->shipments_action->trigger();
    auto* shipments = only_window<ShipmentsWindow>();
    ASSERT_NE(shipments, nullptr);
    // The date field starts on the fixed clock's day.
    EXPECT_EQ(shipments->date_entry->text(), "2026-12-18");
    type_into(shipments->recipient_entry, "Mercado Central");
    type_into(shipments->street_entry, "Av. Norte 5");
    type_into(shipments->city_entry, "4000-100 Porto");
    type_into(shipments->order_entry, "PO-77");
    // The first SSCC is scanned with a GS1-128 symbology prefix and AI 00, the second with AI 00
    // alone, and the third names no pallet.
    scan(shipments->scan_entry, "]C100" + sscc.toStdString());
    scan(shipments->scan_entry, "00" + second.toStdString());
    scan(shipments->scan_entry, "003761234599999999");
    ASSERT_EQ(dialogs->shown.size(), boxes_before + 1);
    EXPECT_EQ(dialogs->shown.back().title, "Shipments");
    EXPECT_EQ(dialogs->shown.back().text, "No pallet has the SSCC 003761234599999999.");
    ASSERT_EQ(shipments->pallet_list->topLevelItemCount(), 2);
    // A shipment row shows SSCC, GTIN, batch, box count and net kg.
    EXPECT_EQ(row_of(shipments->pallet_list, 0), (QStringList{sscc, QString::fromStdString(GTIN), "L1", "3", "4.500"}));

    type_into(shipments->gln_entry, "5601234000013");
    click(shipments->button_despatch);
    // A GLN with a wrong check digit blocks despatch. Clearing the field lets the next despatch
    // through, so an empty GLN is accepted.
    EXPECT_EQ(dialogs->shown.back().text, "The GLN 5601234000013 has a wrong check digit.");
    shipments->gln_entry->clear();
    click(shipments->button_despatch);
    const auto& saved = dialogs->shown.back();
    EXPECT_EQ(saved.title, "Shipments");
    const QString prefix = "Despatch note saved:\n\n";
    ASSERT_TRUE(saved.text.startsWith(prefix)) << saved.text.toStdString();
    // The saved path is everything after the fixed prefix of the message.
    const fs::path note = fs::path(saved.text.mid(prefix.size()).toStdString());
    EXPECT_EQ(note.parent_path(), documents_folder() / "shipments");
    const auto pages = tarnvik::test::read_pdf_words(note.string());
    ASSERT_EQ(pages.size(), 1u);
    std::vector<std::string> lines;
    // The words on each baseline are joined into one string, so the note can be compared line by
    // line.
    for (double baseline : pages[0].baselines()) lines.push_back(pages[0].text_at(baseline));
    // The totals add up across both pallets: 3 + 1 = 4 boxes and 4.500 + 1.000 = 5.500 kg.
    const std::vector<std::string> expected = {
        "DESPATCH NOTE 1",
        std::string(41, '_'),
        "RECIPIENT:",
        "Mercado Central",
        "Av. Norte 5",
        "4000-100 Porto",
        "Order number: PO-77",
        "Despatch date: 2026-12-18",
        std::string(80, '_'),
        "SSCC: GTIN: Batch: Boxes: Net kg:",
        sscc.toStdString() + " " + GTIN + " L1 3 4.500",
        second.toStdString() + " " + GTIN + " L2 1 1.000",
        "Total: 2 pallets, 4 boxes, 5.500 kg",
    };
    EXPECT_EQ(lines, expected);

    // Despatched: the pallets window refuses to change them.
    window->refresh();
    // Once refreshed, the first pallet reads despatched. Removing one of its boxes is then refused
    // with a message naming its despatch day.
    EXPECT_EQ(row_of(window->pallet_list, 0).at(7), "despatched");
    click(window->button_remove);
    auto* remove = only_window<RemoveBoxDialog>();
    ASSERT_NE(remove, nullptr);
    scan(remove->code_entry, tokens[0]);
    EXPECT_EQ(dialogs->shown.back().text, "The pallet " + sscc + " was despatched on 2026-12-18.");
}

TEST_F(ShippingWindowsTest, TheListSaysWhichPalletsItLeavesOut) {
    write_site("company_prefix = 7612345\n");
    // The tables must exist before rows are inserted straight into pallets; an empty result counts
    // as success.
    ASSERT_TRUE(db::ensure_schema(db::mysqlcon()).empty());
    // seq_1_to_501 is a MariaDB sequence table yielding 1 to 501, so 501 closed pallets get SSCCs
    // that are their number zero-padded to 18 digits.
    database().execute("INSERT INTO pallets (state, sscc, created_by, closed_at) "
                       "SELECT 'closed', LPAD(seq, 18, '0'), 'x', '2026-12-01 10:00:00' FROM seq_1_to_501");
    // One open pallet with no SSCC brings the total to 502.
    database().execute("INSERT INTO pallets (created_by) VALUES ('x')");
    const struct {
        const char* language;
        QString line;
    } cases[] = {
        {"en", "Listing the open pallets and the newest 500 others of 502 pallets."},
        {"pt", "Lista os paletes abertos e os outros 500 mais recentes de 502 paletes."},
        {"es", "Lista los palés abiertos y los otros 500 más recientes de 502 palés."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        PalletsWindow* window = open_pallets(c.language);
        ASSERT_NE(window, nullptr);
        // The list holds 501 rows: the open pallet plus 500 closed ones. The closed pallet with
        // SSCC ending in 1 is the one left out.
        EXPECT_EQ(window->pallet_list->topLevelItemCount(), 501);
        EXPECT_EQ(row_of(window->pallet_list, 0).at(1), "") << "the open pallet, without an SSCC, first";
        // The closed rows run down from 501 to 2.
        EXPECT_EQ(row_of(window->pallet_list, 1).at(1), "000000000000000501");
        EXPECT_EQ(row_of(window->pallet_list, 500).at(1), "000000000000000002");
        EXPECT_TRUE(window->listed_line->isVisible());
        EXPECT_EQ(window->listed_line->text(), c.line);
        // Deleting the main screen between languages leaves a single pallets window for the next
        // one.
        delete window->parentWidget();
    }
}

TEST_F(ShippingWindowsTest, ALabelPrintTellsHowItWentInEveryLanguage) {
    // Connections to this port are refused. Its address goes into the printer setting as a socket
    // URL and also into the expected message.
    const tarnvik::test::RefusingPort nobody;
    const QString sentence = "The printer cannot be reached at " + QString::fromStdString(nobody.where()) + ".";
    const struct {
        const char* language;
        QString printing;
        QString not_printed;
        QString warning;
    } cases[] = {
        {"en", "Printing the label of pallet %1…", "The label of pallet %1 was saved but not printed.",
         "The label was saved but not printed: "},
        {"pt", "Imprimindo a etiqueta do palete %1…", "A etiqueta do palete %1 foi salva mas não impressa.",
         "A etiqueta foi salva mas não impressa: "},
        {"es", "Imprimiendo la etiqueta del palé %1…", "La etiqueta del palé %1 se guardó pero no se imprimió.",
         "La etiqueta se guardó pero no se imprimió: "},
    };
    write_site("company_prefix = 7612345\n", "socket://" + nobody.where());
    // Numbers the boxes across the three languages, so each pass scans a box with a fresh token.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        PalletsWindow* window = open_pallets(c.language);
        ASSERT_NE(window, nullptr);
        EXPECT_FALSE(window->print_line->isVisible()) << "nothing printed yet";
        click(window->button_new);
        scan(window->scan_entry, add_box(++n, "L1", "1"));
        const std::size_t boxes_before = dialogs->shown.size();
        click(window->button_close);
        // Row 0 is the pallet just closed; it sits above the ones closed in earlier languages.
        const QString sscc = row_of(window->pallet_list, 0).at(1);
        ASSERT_TRUE(gs1::sscc_valid(sscc.toStdString()));
        // Right after closing, the line reports that printing is under way, since the send has not
        // reported yet.
        EXPECT_EQ(window->print_line->text(), c.printing.arg(sscc));
        EXPECT_TRUE(window->print_line->isVisible());
        ASSERT_TRUE(prints_reported(window));
        EXPECT_EQ(window->print_line->text(), c.not_printed.arg(sscc));
        // Exactly one message appears, the warning, and its reason is the refusing port's
        // sentence.
        ASSERT_EQ(dialogs->shown.size(), boxes_before + 1);
        EXPECT_EQ(dialogs->shown.back().text, c.warning + sentence);
        delete window->parentWidget();
    }
}

TEST_F(ShippingWindowsTest, TheWindowWorksOnWhileAPrinterKeepsItWaiting) {
    tarnvik::test::ScriptedPrinter printer;
    // The printer accepts the first label but never answers, so that send stays running until the
    // sender gives up.
    printer.script({tarnvik::test::ScriptedPrinter::Answer::silence});
    write_site("company_prefix = 7612345\n", printer.address());
    PalletsWindow* window = open_pallets();
    ASSERT_NE(window, nullptr);
    const std::string first = add_box(1, "L1", "1.5"), second = add_box(2, "L1", "2");
    click(window->button_new);
    scan(window->scan_entry, first);
    const QString sscc = close_current(window);
    ASSERT_TRUE(gs1::sscc_valid(sscc.toStdString()));

    // The printer has not answered, yet the pallet is closed, its label saved and the window free.
    const fs::path label = documents_folder() / "pallets" / ("pallet_" + sscc.toStdString() + ".png");
    // One print is still running, for this SSCC, yet the pallet already shows as closed and the
    // label file exists.
    ASSERT_EQ(window->prints_running().size(), 1u);
    EXPECT_EQ(window->prints_running().front()->sscc(), sscc.toStdString());
    EXPECT_EQ(window->print_line->text(), "Printing the label of pallet " + sscc + "…");
    EXPECT_TRUE(fs::exists(label));
    // Column 5 is copied from the row itself, so only the other cells are checked.
    EXPECT_EQ(row_of(window->pallet_list, 0), (QStringList{"1", sscc, "L1", "1", "1.500",
                                                           row_of(window->pallet_list, 0).at(5), "", "closed"}));
    click(window->button_new);
    scan(window->scan_entry, second);
    // A second pallet can be filled while the first print hangs, and no message has appeared yet.
    EXPECT_EQ(window->summary_line->text(), "1 boxes, 2.000 kg");
    EXPECT_TRUE(dialogs->shown.empty());

    ASSERT_TRUE(prints_reported(window));
    EXPECT_EQ(window->print_line->text(), "The label of pallet " + sscc + " was saved but not printed.");
    ASSERT_EQ(dialogs->shown.size(), 1u);
    // The reason names the scripted printer's local address and port.
    EXPECT_EQ(dialogs->shown[0].text, QString::fromStdString("The label was saved but not printed: The printer did "
                                                             "not answer at 127.0.0.1:" +
                                                             std::to_string(printer.port()) + "."));

    // The printer is back: Reprint sends the label again.
    printer.script({tarnvik::test::ScriptedPrinter::Answer::ready});
    // With the printer now ready, the reprint reports success and adds no message.
    reprint(window, sscc);
    EXPECT_EQ(window->print_line->text(), "Printing the label of pallet " + sscc + "…");
    ASSERT_TRUE(prints_reported(window));
    EXPECT_EQ(window->print_line->text(), "The label of pallet " + sscc + " was printed.");
    EXPECT_EQ(printer.labels().size(), 1u);
    EXPECT_EQ(dialogs->shown.size(), 1u);

    // Closed while the printer is silent again: the window goes at once, the send ends on its own.
    printer.script({tarnvik::test::ScriptedPrinter::Answer::silence});
    reprint(window, sscc);
    ASSERT_EQ(window->prints_running().size(), 1u);
    // A QPointer becomes null when its object is deleted, which is how the test sees the window is
    // gone.
    const QPointer<PalletsWindow> closing(window);
    window->close();
    flush_deletes();
    EXPECT_TRUE(closing.isNull());
    EXPECT_TRUE(printer.wait_for_closed(3));
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs->shown.size(), 1u) << "a closed window tells nothing";
    EXPECT_TRUE(fs::exists(label));
}

}  // namespace
}  // namespace tarnvik::admin::test
