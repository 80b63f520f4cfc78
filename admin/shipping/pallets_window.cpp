/*
 * Runs the pallet window: scanned boxes go onto the current open pallet, which the lower list
 * shows, while the upper list shows the pallets from shipping::list_pallets. current_ is set by
 * creating a pallet or by selecting an open row, and refresh drops it once that pallet is no
 * longer listed as open. Buttons run their shipping action through act, which shows a refusal and
 * then reads everything again; a scan reads only the current pallet again, through show_current.
 * Closing or reprinting writes a label and, when the label settings ask for printing, starts a
 * PalletLabelPrint whose outcome print_line reports.
 */
#include "admin/shipping/pallets_window.h"

#include "admin/lang_data.h"
#include "admin/shipping/list_rows.h"
#include "admin/registers/registers.h"
#include "admin/shipping/pallet_label_file.h"
#include "admin/themed.h"
#include "common/db/connection.h"
#include "common/ui/dialogs.h"
#include "common/ui/widgets.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <iterator>

namespace tarnvik::admin {

namespace {

const QString BACKGROUND = QStringLiteral("#f0f0f0");

const char* const PALLET_HEADINGS[] = {"col_pallet_number", "col_sscc",      "col_batch",    "col_boxes",
                                       "col_net_kg",        "col_closed_at", "col_shipment", "col_state"};
const char* const BOX_HEADINGS[] = {"col_token", "col_batch", "col_net_kg", "col_packed"};

}  // namespace

// Site settings are read once, when the window opens. Widgets are built and the lists read only
// when ui::set_up_window returns true; the window is shown either way.
PalletsWindow::PalletsWindow(App& owner) : QWidget(owner.master(), Qt::Window), language_(owner.current_language()) {
    setAttribute(Qt::WA_DeleteOnClose);
    const SiteSettings settings = load_site_settings().settings;
    site_ = shipping::site_of(settings);
    label_settings_ = settings.label;
    label_size_ = settings.pallet.label_size;
    if (ui::set_up_window(this, "PalletsWindow", text("menu_pallets"), 1100, 680, true, BACKGROUND)) {
        build();
        refresh();
    }
    show();
}

QString PalletsWindow::text(const char* key) const { return lang_text(language_, key); }

void PalletsWindow::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    // The notice shows, and the close button is disabled, only when the stored company prefix
    // fails gs1::is_company_prefix.
    prefix_line = themed_label(text("gs1_prefix_missing"), this);
    prefix_line->setWordWrap(true);
    const bool can_close = gs1::is_company_prefix(site_.gs1.company_prefix);
    prefix_line->setVisible(!can_close);
    layout->addWidget(prefix_line);

    auto* controls = new QHBoxLayout;
    QLabel* scan_label = themed_label(text("scan"), this);
    scan_entry = new QLineEdit(this);
    scan_label->setBuddy(scan_entry);
    ui::name_for_access(scan_entry, scan_label->text());
    controls->addWidget(scan_label);
    controls->addWidget(scan_entry, 1);
    button_new = themed_button(text("btn_new_pallet"), this);
    button_close = themed_button(text("btn_close_pallet"), this);
    button_remove = themed_button(text("btn_remove_box"), this);
    button_reprint = themed_button(text("btn_reprint_label"), this);
    for (QPushButton* button : {button_new, button_close, button_remove, button_reprint}) controls->addWidget(button);
    button_close->setEnabled(can_close);
    layout->addLayout(controls);

    pallet_list = ui::make_table_view(this, shipping::headings_of(language_, PALLET_HEADINGS));
    ui::name_for_access(pallet_list, text("menu_pallets"));
    // Every column in sight at the window's width; the state takes what is left.
    const int pallet_widths[] = {80, 190, 130, 80, 100, 170, 90};
    for (int column = 0; column < static_cast<int>(std::size(pallet_widths)); ++column)
        pallet_list->setColumnWidth(column, pallet_widths[column]);
    layout->addWidget(pallet_list, 3);
    // Hidden until refresh finds more pallets stored than listed.
    listed_line = themed_label(QString(), this);
    listed_line->setVisible(false);
    layout->addWidget(listed_line);

    current_line = themed_label(text("no_current_pallet"), this);
    layout->addWidget(current_line);
    box_list = ui::make_table_view(this, shipping::headings_of(language_, BOX_HEADINGS));
    box_list->setColumnWidth(0, 300);
    ui::name_for_access(box_list, text("col_boxes"));
    layout->addWidget(box_list, 2);
    // Starts at zero boxes and 0.000 kg; show_boxes rewrites it on every read.
    summary_line = themed_label(text("boxes_summary").arg(0).arg(QStringLiteral("0.000")), this);
    layout->addWidget(summary_line);
    print_line = themed_label(QString(), this);
    print_line->setVisible(false);
    layout->addWidget(print_line);

    connect(scan_entry, &QLineEdit::returnPressed, this, &PalletsWindow::scan);
    connect(button_new, &QPushButton::clicked, this, &PalletsWindow::new_pallet);
    connect(button_close, &QPushButton::clicked, this, &PalletsWindow::close_pallet);
    connect(button_remove, &QPushButton::clicked, this, &PalletsWindow::remove_box);
    connect(button_reprint, &QPushButton::clicked, this, &PalletsWindow::reprint_label);
    connect(pallet_list, &QTreeWidget::itemSelectionChanged, this, &PalletsWindow::select_row);
}

// Only shipping::Refused is caught here, so refresh runs after a success or a refusal; any other
// exception leaves the lambda before refresh and goes to ui::run_guarded.
void PalletsWindow::act(const char* name, const std::function<void()>& work) {
    ui::run_guarded(this, name, [&] {
        try {
            work();
        } catch (const shipping::Refused& refused) {
            ui::show_error(this, text("menu_pallets"), refused.refusal().text(language_));
        }
        refresh();
    });
}

// The pallet number kept in column 0's user data of the first selected row, or nothing when no row
// is selected.
std::optional<long long> PalletsWindow::selected_pallet() const {
    const auto items = pallet_list->selectedItems();
    if (items.isEmpty()) return std::nullopt;
    return items.front()->data(0, Qt::UserRole).toLongLong();
}

// Only a row flagged open in column 1's user data becomes the current pallet. Selecting a closed
// or despatched pallet keeps the current one, so reprint can act on the selection while scans
// still go to the open pallet. Reselecting the current pallet reads nothing.
void PalletsWindow::select_row() {
    const auto selected = selected_pallet();
    if (!selected) return;
    const auto items = pallet_list->selectedItems();
    if (items.front()->data(1, Qt::UserRole).toBool() && current_ != selected) {
        current_ = selected;
        ui::run_guarded(this, "select_pallet", [this] { refresh(); });
    }
}

void PalletsWindow::refresh() {
    auto& connection = db::mysqlcon();
    const auto pallets = shipping::list_pallets(connection);
    const auto selected = selected_pallet();
    bool current_open = false;
    // The selection was read before the clear and is restored by pallet number; blocking
    // itemSelectionChanged keeps select_row from running while rows vanish and are reselected.
    const QSignalBlocker blocker(pallet_list);
    pallet_list->clear();
    for (const auto& pallet : pallets) {
        const bool open = pallet.state == shipping::PalletState::open;
        current_open = current_open || (open && current_ == pallet.id);
        auto* item = shipping::row_item(cells_of(pallet));
        item->setData(0, Qt::UserRole, pallet.id);
        item->setData(1, Qt::UserRole, open);
        pallet_list->addTopLevelItem(item);
        if (selected == pallet.id) item->setSelected(true);
    }
    // The current pallet is dropped when it is closed, despatched or missing from the list, so
    // scans are refused until another is chosen.
    if (!current_open) current_.reset();
    const long long stored = shipping::count_pallets(connection);
    // Example: count_pallets gives 620 and the list holds 503 (3 open plus the newest 500), so the
    // line shows 500 and 620.
    const bool left_out = stored > static_cast<long long>(pallets.size());
    listed_line->setText(left_out ? text("pallets_listed").arg(shipping::LISTED_PALLETS).arg(stored) : QString());
    listed_line->setVisible(left_out);
    show_boxes();
}

// Cells in the order of PALLET_HEADINGS; the shipment cell is empty for a pallet on no shipment,
// and the state is the translated text of its key.
QStringList PalletsWindow::cells_of(const shipping::PalletRow& pallet) const {
    return {QString::number(pallet.id), QString::fromStdString(pallet.sscc), QString::fromStdString(pallet.batch),
            QString::number(pallet.boxes), QString::fromStdString(shipping::kilograms_text(pallet.net_grams)),
            QString::fromStdString(pallet.closed_at),
            pallet.shipment_id ? QString::number(*pallet.shipment_id) : QString(),
            text(shipping::pallet_state_key(pallet.state).c_str())};
}

void PalletsWindow::show_current() {
    // Reads only the current pallet, without the deleted-box check that list_pallets does, and
    // then looks for its row in the list.
    const auto pallet = current_ ? shipping::pallet_by_id(db::mysqlcon(), *current_) : std::nullopt;
    QTreeWidgetItem* item = nullptr;
    for (int row = 0; pallet && !item && row < pallet_list->topLevelItemCount(); ++row)
        if (pallet_list->topLevelItem(row)->data(0, Qt::UserRole).toLongLong() == pallet->id)
            item = pallet_list->topLevelItem(row);
    // Closed or gone meanwhile, from another computer: the whole list is read again.
    if (!item || pallet->state != shipping::PalletState::open) {
        refresh();
        return;
    }
    const QStringList cells = cells_of(*pallet);
    for (int column = 0; column < cells.size(); ++column) item->setText(column, cells[column]);
    show_boxes();
}

// Rebuilds the current pallet's box list and sums it; with no current pallet the list stays empty
// and the summary shows 0 boxes.
void PalletsWindow::show_boxes() {
    auto& connection = db::mysqlcon();
    box_list->clear();
    long long grams = 0;
    int count = 0;
    if (current_) {
        for (const auto& box : shipping::pallet_box_rows(connection, *current_)) {
            box_list->addTopLevelItem(shipping::row_item({QString::fromStdString(box.token), QString::fromStdString(box.batch),
                                                QString::fromStdString(box.net_kg), QString::fromStdString(box.packed)}));
            // A weight text that gs1::net_grams cannot read adds nothing to the sum, though the
            // box is still counted.
            grams += gs1::net_grams(box.net_kg).value_or(0);
            ++count;
        }
        current_line->setText(text("current_pallet").arg(*current_));
    } else {
        current_line->setText(text("no_current_pallet"));
    }
    summary_line->setText(text("boxes_summary").arg(count).arg(QString::fromStdString(shipping::kilograms_text(grams))));
}

void PalletsWindow::new_pallet() {
    // The new pallet becomes current; act's refresh then lists it and, being open, it stays
    // current.
    act("new_pallet", [this] { current_ = shipping::new_pallet(db::mysqlcon(), operating_system_account()); });
}

void PalletsWindow::scan() {
    const std::string typed = scan_entry->text().toStdString();
    // The entry is emptied before the work, so the next scan starts clean even after a refusal;
    // whitespace-only input does nothing, but the untrimmed text is what goes to add_box.
    scan_entry->clear();
    if (QString::fromStdString(typed).trimmed().isEmpty()) return;
    // A scan changes the current pallet only: its row and its boxes are read again, not every list.
    ui::run_guarded(this, "scan", [&] {
        try {
            // Without a current pallet this return also skips show_current, so nothing is read.
            if (!current_) {
                ui::show_error(this, text("menu_pallets"), text("no_current_pallet"));
                return;
            }
            shipping::add_box(db::mysqlcon(), *current_, typed, operating_system_account());
        } catch (const shipping::Refused& refused) {
            ui::show_error(this, text("menu_pallets"), refused.refusal().text(language_));
        }
        // Runs after a success or a refusal: it updates the pallet's box count and weight, or
        // reads everything again if the pallet closed meanwhile.
        show_current();
    });
}

void PalletsWindow::after_label(const std::string& sscc, const shipping::MadeLabel& label) {
    // The text-only notice appears once per SSCC for the life of this window; insert's second is
    // false on a repeat, e.g. when the same pallet is reprinted.
    if (label.text_only && told_text_only_.insert(sscc).second)
        ui::show_info(this, text("menu_pallets"), text("label_text_only").arg(QString::fromStdString(sscc)));
    // With printing off, the label file is already written and nothing more happens.
    if (!label_settings_.print) return;
    // The pallet is closed and its label saved: a printer that keeps us waiting only delays the paper.
    auto* print = new shipping::PalletLabelPrint(sscc, label.path,
                                                 shipping::pallet_print_settings(label_settings_, label_size_), this);
    // The print is a child of the window, so it lives no longer than the window; finished hands it
    // to print_finished.
    connect(print, &shipping::PalletLabelPrint::finished, this, [this, print] { print_finished(print); });
    print->start();
    print_line->setText(text("label_printing").arg(QString::fromStdString(sscc)));
    print_line->setVisible(true);
}

// sscc and failure are copied before deleteLater, which removes the print only once control is
// back in the event loop; a failed print warns with its failure text, while the label file stays
// saved.
void PalletsWindow::print_finished(shipping::PalletLabelPrint* print) {
    const QString sscc = QString::fromStdString(print->sscc());
    const bool printed = print->state() == shipping::LabelPrintState::printed;
    print_line->setText(text(printed ? "label_printed" : "label_saved_not_printed").arg(sscc));
    const std::string failure = print->failure();
    print->deleteLater();
    if (!printed)
        ui::show_warning(this, text("menu_pallets"), text("label_not_printed").arg(QString::fromStdString(failure)));
}

// Direct children only, and only those still printing; finished prints still awaiting deletion are
// skipped by their state.
std::vector<const shipping::PalletLabelPrint*> PalletsWindow::prints_running() const {
    std::vector<const shipping::PalletLabelPrint*> running;
    for (const auto* print : findChildren<shipping::PalletLabelPrint*>(QString(), Qt::FindDirectChildrenOnly))
        if (print->state() == shipping::LabelPrintState::printing) running.push_back(print);
    return running;
}

void PalletsWindow::close_pallet() {
    act("close_pallet", [this] {
        if (!current_) {
            ui::show_error(this, text("menu_pallets"), text("no_current_pallet"));
            return;
        }
        // A refusal throws before current_ is reset, so the pallet stays current. After a close,
        // scans are refused until a new pallet is made or an open one is selected. act refreshes
        // after after_label.
        const auto closed = shipping::close_pallet(db::mysqlcon(), *current_, site_, operating_system_account());
        current_.reset();
        after_label(closed.sscc, closed.label);
    });
}

void PalletsWindow::reprint_label() {
    act("reprint_label", [this] {
        // Acts on the selected row, not on the current pallet; with no selection nothing happens
        // and no message is shown.
        const auto pallet = selected_pallet();
        if (!pallet) return;
        const auto made = shipping::reprint_label(db::mysqlcon(), *pallet, site_);
        // The SSCC for the message is read again after reprinting; if the pallet is gone, no
        // message or print follows.
        const auto row = shipping::pallet_by_id(db::mysqlcon(), *pallet);
        if (row) after_label(row->sscc, made);
    });
}

// Each click opens another dialog, owned by this window and deleted when it closes.
void PalletsWindow::remove_box() { new RemoveBoxDialog(*this, language_); }

RemoveBoxDialog::RemoveBoxDialog(PalletsWindow& owner, const std::string& language)
    : QWidget(&owner, Qt::Window), owner_(owner), language_(language) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("RemoveBoxDialog"));
    setWindowTitle(lang_text(language_, "btn_remove_box"));
    auto* layout = new QVBoxLayout(this);
    QLabel* prompt = themed_label(lang_text(language_, "remove_box_prompt"), this);
    code_entry = new QLineEdit(this);
    code_entry->setMinimumWidth(420);
    prompt->setBuddy(code_entry);
    ui::name_for_access(code_entry, prompt->text());
    button_remove = themed_button(lang_text(language_, "btn_remove_box"), this);
    layout->addWidget(prompt);
    layout->addWidget(code_entry);
    layout->addWidget(button_remove, 0, Qt::AlignRight);
    connect(code_entry, &QLineEdit::returnPressed, this, &RemoveBoxDialog::remove);
    connect(button_remove, &QPushButton::clicked, this, &RemoveBoxDialog::remove);
    show();
}

// A refusal clears the code and keeps the dialog open for another scan; success refreshes the
// owner's lists and closes the dialog. Any other exception reaches ui::run_guarded with the dialog
// still open.
void RemoveBoxDialog::remove() {
    const std::string typed = code_entry->text().toStdString();
    ui::run_guarded(this, "remove_box", [&] {
        try {
            shipping::remove_box(db::mysqlcon(), typed, operating_system_account());
        } catch (const shipping::Refused& refused) {
            ui::show_error(this, lang_text(language_, "btn_remove_box"), refused.refusal().text(language_));
            code_entry->clear();
            return;
        }
        owner_.refresh();
        close();
    });
}

}  // namespace tarnvik::admin
