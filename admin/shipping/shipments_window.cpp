/*
 * Drives one shipment from the screen. When the window opens it takes up the newest open shipment.
 * Each scan creates a shipment if none is current and then adds the pallet. Despatch passes the
 * trimmed fields to shipping::despatch and then forgets the shipment. The current id lives in
 * shipment_, and after each scan and each successful despatch the pallet list is read back from
 * the database through show_pallets. A refusal is shown as an error message, and any other
 * exception leaves the lambda for ui::run_guarded.
 */
#include "admin/shipping/shipments_window.h"

#include "admin/lang_data.h"
#include "admin/registers/registers.h"
#include "admin/shipping/list_rows.h"
#include "admin/shipping/pallets.h"
#include "admin/themed.h"
#include "common/clock.h"
#include "common/db/connection.h"
#include "common/paths.h"
#include "common/ui/dialogs.h"
#include "common/ui/widgets.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tarnvik::admin {

namespace {

const QString BACKGROUND = QStringLiteral("#f0f0f0");

const char* const HEADINGS[] = {"col_sscc", "col_gtin", "col_batch", "col_boxes", "col_net_kg"};

}  // namespace

ShipmentsWindow::ShipmentsWindow(App& owner)
    : QWidget(owner.master(), Qt::Window), language_(owner.current_language()) {
    setAttribute(Qt::WA_DeleteOnClose);
    // When set_up_window returns false, no widget is built and shipment_ stays empty, but the
    // window is still shown.
    if (ui::set_up_window(this, "ShipmentsWindow", text("menu_shipments"), 900, 640, true, BACKGROUND)) {
        build();
        // Taking up an open shipment lets the user carry on with pallets scanned before the window
        // was last closed.
        shipment_ = shipping::open_shipment(db::mysqlcon());
        show_pallets();
    }
    show();
}

QString ShipmentsWindow::text(const char* key) const { return lang_text(language_, key); }

void ShipmentsWindow::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    auto* form = new QFormLayout;
    auto add_entry = [&](const char* key) {
        QLabel* label = themed_label(text(key), this);
        auto* entry = new QLineEdit(this);
        label->setBuddy(entry);
        ui::name_for_access(entry, label->text());
        form->addRow(label, entry);
        return entry;
    };
    recipient_entry = add_entry("recipient");
    street_entry = add_entry("street");
    city_entry = add_entry("city_zip");
    gln_entry = add_entry("recipient_gln");
    order_entry = add_entry("order_number");
    date_entry = add_entry("despatch_date");
    // The despatch date starts as today on the program's clock, in the YYYY-MM-DD form that
    // checked_despatch_date reads.
    date_entry->setText(QString::fromStdString(clock().now().iso_date()));
    date_entry->setPlaceholderText(text("date_placeholder"));
    scan_entry = add_entry("scan");
    layout->addLayout(form);

    auto* row = new QHBoxLayout;
    shipment_line = themed_label(QString(), this);
    button_despatch = themed_button(text("btn_despatch"), this);
    row->addWidget(shipment_line, 1);
    row->addWidget(button_despatch);
    layout->addLayout(row);

    pallet_list = ui::make_table_view(this, shipping::headings_of(language_, HEADINGS));
    pallet_list->setColumnWidth(0, 200);
    pallet_list->setColumnWidth(1, 160);
    ui::name_for_access(pallet_list, text("menu_pallets"));
    layout->addWidget(pallet_list, 1);

    connect(scan_entry, &QLineEdit::returnPressed, this, &ShipmentsWindow::scan);
    connect(button_despatch, &QPushButton::clicked, this, &ShipmentsWindow::despatch);
}

shipping::ShipmentFields ShipmentsWindow::typed_fields() const {
    // Each field is trimmed before it is checked, so spaces around a GLN or a date do not make it
    // fail its check.
    auto typed = [](const QLineEdit* entry) { return entry->text().trimmed().toStdString(); };
    return {typed(recipient_entry), typed(street_entry), typed(city_entry),
            typed(gln_entry),       typed(order_entry),  typed(date_entry)};
}

void ShipmentsWindow::show_pallets() {
    pallet_list->clear();
    // With no current shipment, the list and the shipment line are both empty, as they are right
    // after a despatch.
    if (!shipment_) {
        shipment_line->setText(QString());
        return;
    }
    shipment_line->setText(text("shipment_current").arg(*shipment_));
    for (const auto& pallet : shipping::shipment_pallets(db::mysqlcon(), *shipment_)) {
        pallet_list->addTopLevelItem(shipping::row_item(QStringList{
            QString::fromStdString(pallet.sscc), QString::fromStdString(pallet.gtin),
            QString::fromStdString(pallet.batch), QString::number(pallet.count),
            QString::fromStdString(shipping::kilograms_text(pallet.net_grams))}));
    }
}

void ShipmentsWindow::scan() {
    // The field is emptied before any work is done, so a failed scan leaves it ready for the next
    // code. Input of blanks only is dropped, but other text is passed on untrimmed.
    const std::string typed = scan_entry->text().toStdString();
    scan_entry->clear();
    if (QString::fromStdString(typed).trimmed().isEmpty()) return;
    ui::run_guarded(this, "scan_pallet", [&] {
        try {
            // A shipment is created only by a scan, so a window opened and closed without scanning
            // leaves no empty shipment. The new shipment is committed before add_pallet runs, so a
            // refused first pallet still leaves it current and empty.
            if (!shipment_) shipment_ = shipping::new_shipment(db::mysqlcon(), operating_system_account());
            shipping::add_pallet(db::mysqlcon(), *shipment_, typed);
        } catch (const shipping::Refused& refused) {
            ui::show_error(this, text("menu_shipments"), refused.refusal().text(language_));
        }
        // The list is redrawn after a refusal as well, so it always shows what the database holds.
        // Any other exception skips this redraw.
        show_pallets();
    });
}

void ShipmentsWindow::despatch() {
    ui::run_guarded(this, "despatch", [&] {
        try {
            // With no current shipment nothing has been scanned, and this is reported with the
            // same key as an empty shipment.
            if (!shipment_) throw shipping::Refused({"shipment_empty", {}});
            const auto despatched = shipping::despatch(db::mysqlcon(), *shipment_, typed_fields(),
                                                       documents_folder() / "shipments", operating_system_account());
            // The shipment is dropped only once despatch has returned; after a refusal it stays
            // current and the fields keep what was typed.
            shipment_.reset();
            show_pallets();
            ui::show_info(this, text("menu_shipments"),
                          text("despatch_note_saved") + "\n\n" +
                              QString::fromStdU16String(despatched.note.u16string()));
        } catch (const shipping::Refused& refused) {
            ui::show_error(this, text("menu_shipments"), refused.refusal().text(language_));
        }
    });
}

}  // namespace tarnvik::admin
