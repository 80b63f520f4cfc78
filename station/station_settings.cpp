/*
 * Builds a separate window where the station's label printing and scale line are edited, tested
 * and saved for the MainScreen that opened it. The constructor fills the label fields from the
 * screen's label_settings, and build_scale_group fills the scale fields from its scale_settings.
 * chosen_label and chosen_scale read the fields back into settings values, and both the test
 * buttons and Save go through them. A scale test runs on a ScaleReader owned by the window; a test
 * print runs on the global thread pool and posts its result back. Save writes the file first, then
 * hands the new settings to the screen and closes the window, which deletes itself on close.
 */
#include "station/station_settings.h"

#include "common/clock.h"
#include "common/config.h"
#include "common/site_settings.h"
#include "common/ui/dialogs.h"
#include "common/ui/widgets.h"
#include "station/lang_data.h"
#include "station/main_screen.h"
#include "station/printer_state_text.h"
#include "common/label/label.h"
#include "common/label/png_writer.h"
#include "common/printing/destinations.h"
#include "common/printing/label_printer.h"
#include "station/scale/scale_reader.h"
#include "station/scale_link.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QSpinBox>
#include <QThreadPool>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace tarnvik::station {

namespace {

// A button that checks something, beside the line that says what it found.
QHBoxLayout* check_row(const QString& text, QWidget* parent, QPushButton*& button, QLabel*& result) {
    button = new QPushButton(text, parent);
    ui::name_for_access(button, text);
    result = new QLabel(parent);
    // Plain text, so a failure message from a printer or a scale is shown as written and never
    // read as markup.
    result->setTextFormat(Qt::PlainText);
    result->setWordWrap(true);
    auto* row = new QHBoxLayout;
    row->addWidget(button);
    // The stretch of 1 gives the result line all spare width, so a long message wraps beside the
    // button.
    row->addWidget(result, 1);
    return row;
}

}  // namespace

StationSettings::StationSettings(MainScreen* app) : QWidget(app, Qt::Window), language(resolve_language()), app(app) {
    // The window deletes itself when closed, by Save, Cancel or the title bar; work that outlives
    // it must guard its pointer, as command_test_print does.
    setAttribute(Qt::WA_DeleteOnClose);
    ui::set_up_window(this, "StationSettings", tr_text(language, "settings"), 560, 480, true);
    const LabelSettings& current = app->label_settings;

    label_group = new QGroupBox(tr_text(language, "settings_label_group"), this);
    print_check = new QCheckBox(tr_text(language, "settings_print"), label_group);
    print_check->setChecked(current.print);
    ui::name_for_access(print_check, print_check->text());

    printer_label = new QLabel(tr_text(language, "settings_printer"), label_group);
    printer_box = new QComboBox(label_group);
    // Editable so an unlisted printer can be typed; NoInsert keeps typed text out of the list, so
    // index 0 stays the one entry for the default printer.
    printer_box->setEditable(true);
    printer_box->setInsertPolicy(QComboBox::NoInsert);
    printer_box->setMinimumWidth(300);
    printer_box->addItem(tr_text(language, "settings_default_printer"));
    for (const std::string& name : printing::destination_names()) printer_box->addItem(QString::fromStdString(name));
    // An empty printer selects the default entry; any other name goes into the edit text, listed
    // or not.
    if (current.printer.empty()) printer_box->setCurrentIndex(0);
    else printer_box->setCurrentText(QString::fromStdString(current.printer));
    printer_label->setBuddy(printer_box);
    ui::name_for_access(printer_box, printer_label->text());

    copies_label = new QLabel(tr_text(language, "settings_copies"), label_group);
    copies_box = new QSpinBox(label_group);
    copies_box->setRange(1, 10);
    copies_box->setValue(current.copies);
    copies_label->setBuddy(copies_box);
    ui::name_for_access(copies_box, copies_label->text());

    resolution_label = new QLabel(tr_text(language, "settings_resolution"), label_group);
    resolution_box = new QComboBox(label_group);
    for (int dpi : LABEL_RESOLUTIONS) resolution_box->addItem(QStringLiteral("%1 dpi").arg(dpi), dpi);
    // findData gives -1 for a stored resolution that is not in LABEL_RESOLUTIONS, so the first
    // listed resolution is shown instead.
    resolution_box->setCurrentIndex(std::max(0, resolution_box->findData(current.dpi)));
    resolution_label->setBuddy(resolution_box);
    ui::name_for_access(resolution_box, resolution_label->text());

    format_label = new QLabel(tr_text(language, "settings_format"), label_group);
    format_box = new QComboBox(label_group);
    format_box->addItem(tr_text(language, "settings_format_png"), QStringLiteral("png"));
    format_box->addItem(tr_text(language, "settings_format_zpl"), QStringLiteral("zpl"));
    // Index 1 is the ZPL entry added second; any other format shows PNG.
    format_box->setCurrentIndex(current.format == LabelFormat::zpl ? 1 : 0);
    format_label->setBuddy(format_box);
    ui::name_for_access(format_box, format_label->text());

    auto* test_print_row =
        check_row(tr_text(language, "settings_test_print"), label_group, test_print_button, test_print_result);

    auto* form = new QFormLayout(label_group);
    form->addRow(print_check);
    form->addRow(printer_label, printer_box);
    form->addRow(copies_label, copies_box);
    form->addRow(resolution_label, resolution_box);
    form->addRow(format_label, format_box);
    form->addRow(test_print_row);
    connect(test_print_button, &QPushButton::clicked, this, &StationSettings::command_test_print);

    save_button = new QPushButton(tr_text(language, "save"), this);
    cancel_button = new QPushButton(tr_text(language, "cancel"), this);
    ui::name_for_access(save_button, save_button->text());
    ui::name_for_access(cancel_button, cancel_button->text());
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(save_button);
    buttons->addWidget(cancel_button);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(15);
    layout->addWidget(label_group);
    // build_scale_group creates scale_group, which must exist before the next line adds it.
    build_scale_group(app->scale_settings);
    layout->addWidget(scale_group);
    layout->addStretch(1);
    layout->addLayout(buttons);

    // Cancel only closes, so nothing chosen in the window reaches the screen or the file.
    connect(save_button, &QPushButton::clicked, this,
            [this] { ui::run_guarded(this, "Save", [this] { command_save(); }); });
    connect(cancel_button, &QPushButton::clicked, this, &QWidget::close);
    show();
}

namespace {

// A combo box whose first item stands for "not set" and whose other items carry
// the value written to the file.
QComboBox* choice_box(QWidget* parent, const QString& unset, const std::vector<std::pair<QString, QString>>& choices,
                      const QString& current) {
    // The "not set" item carries an empty string, which chosen_number and chosen_scale read as
    // leaving the value to the protocol; a current value not among the choices falls back to it
    // through findData's -1.
    auto* box = new QComboBox(parent);
    box->addItem(unset, QString());
    for (const auto& [shown, value] : choices) box->addItem(shown, value);
    box->setCurrentIndex(std::max(0, box->findData(current)));
    return box;
}

// An unset number gives empty text, matching the data of the "not set" item, so that item is
// selected.
QString number_text(const std::optional<int>& value) { return value ? QString::number(*value) : QString(); }

std::optional<int> chosen_number(const QComboBox* box) {
    const QString value = box->currentData().toString();
    // Data "9600" gives 9600; the first item's empty data gives nullopt.
    if (value.isEmpty()) return std::nullopt;
    return value.toInt();
}

}  // namespace

void StationSettings::build_scale_group(const ScaleSection& current) {
    scale_group = new QGroupBox(tr_text(language, "settings_scale_group"), this);
    auto* form = new QFormLayout(scale_group);
    // add_row reads scale_group when it is called, so it is used only after the group is made; the
    // label's text also names the field for accessibility.
    const auto add_row = [this, form](const char* key, QWidget* field) {
        auto* label = new QLabel(tr_text(language, key), scale_group);
        label->setBuddy(field);
        ui::name_for_access(field, label->text());
        form->addRow(label, field);
    };

    port_box = new QComboBox(scale_group);
    port_box->setEditable(true);
    port_box->setInsertPolicy(QComboBox::NoInsert);
    port_box->addItem(tr_text(language, "settings_no_scale"));
    // Pseudo-terminals are not listed; they can be typed.
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) port_box->addItem(port.systemLocation());
    // As with the printer: an empty port selects the "no scale" entry, any other is put in the
    // edit text.
    if (current.port.empty()) port_box->setCurrentIndex(0);
    else port_box->setCurrentText(QString::fromStdString(current.port));
    add_row("settings_port", port_box);

    protocol_box = new QComboBox(scale_group);
    for (std::string_view name : SCALE_PROTOCOLS) protocol_box->addItem(QString::fromUtf8(name.data(), name.size()));
    // On this box, which is not editable, a stored protocol that is not in SCALE_PROTOCOLS matches
    // no item and leaves the first protocol selected.
    protocol_box->setCurrentText(QString::fromStdString(current.protocol));
    add_row("settings_protocol", protocol_box);

    const QString protocol_default = tr_text(language, "settings_protocol_default");
    const auto numbers = [](std::initializer_list<int> values) {
        std::vector<std::pair<QString, QString>> choices;
        for (int value : values) choices.emplace_back(QString::number(value), QString::number(value));
        return choices;
    };
    // Each baud rate is shown and stored as the same decimal text.
    baud_box = choice_box(scale_group, protocol_default,
                          numbers({1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}), number_text(current.baud));
    add_row("settings_baud", baud_box);
    data_bits_box = choice_box(scale_group, protocol_default, numbers({5, 6, 7, 8}), number_text(current.data_bits));
    add_row("settings_data_bits", data_bits_box);
    parity_box = choice_box(scale_group, protocol_default,
                            {{tr_text(language, "parity_none"), QStringLiteral("none")},
                             {tr_text(language, "parity_even"), QStringLiteral("even")},
                             {tr_text(language, "parity_odd"), QStringLiteral("odd")}},
                            QString::fromStdString(current.parity.value_or("")));
    add_row("settings_parity", parity_box);
    stop_bits_box = choice_box(scale_group, protocol_default, numbers({1, 2}), number_text(current.stop_bits));
    add_row("settings_stop_bits", stop_bits_box);

    timeout_box = new QSpinBox(scale_group);
    timeout_box->setRange(100, 60000);
    timeout_box->setSingleStep(100);
    timeout_box->setValue(current.timeout_ms);
    add_row("settings_timeout", timeout_box);

    auto* test_row = check_row(tr_text(language, "settings_test"), scale_group, test_button, test_result);
    form->addRow(test_row);

    test_reader = new scale::ScaleReader(this);
    // Both the weight and the failure handler re-enable the button that command_test disabled and
    // emit test_finished, so each started reading ends with exactly one of them.
    connect(test_reader, &scale::ScaleReader::weight_read, this, [this](double kilograms) {
        test_result->setText(tr_text(language, "scale_weight_read")
                                 .arg(QString::fromStdString(scale::format_kilograms(kilograms))));
        test_button->setEnabled(true);
        emit test_finished();
    });
    connect(test_reader, &scale::ScaleReader::reading_failed, this, [this](const scale::ScaleFailure& failure) {
        test_result->setText(scale_failure_text(language, failure));
        test_button->setEnabled(true);
        emit test_finished();
    });
    connect(test_button, &QPushButton::clicked, this, &StationSettings::command_test);
}

ScaleSection StationSettings::chosen_scale() const {
    ScaleSection chosen;
    // The box keeps index 0 while a port is typed over the "no scale" entry, so its text must
    // still match that entry too: index 0 with the text "/dev/pts/3" gives that port, and index 0
    // with the entry's own text gives an empty port.
    const bool no_scale = port_box->currentIndex() == 0 && port_box->currentText() == port_box->itemText(0);
    chosen.port = no_scale ? std::string() : port_box->currentText().trimmed().toStdString();
    chosen.protocol = protocol_box->currentText().toStdString();
    chosen.baud = chosen_number(baud_box);
    chosen.data_bits = chosen_number(data_bits_box);
    const QString parity = parity_box->currentData().toString();
    if (!parity.isEmpty()) chosen.parity = parity.toStdString();
    chosen.stop_bits = chosen_number(stop_bits_box);
    chosen.timeout_ms = timeout_box->value();
    return chosen;
}

void StationSettings::command_test() {
    const ScaleSection chosen = chosen_scale();
    // An empty port, from the "no scale" entry or from blanks removed by trimmed(), is reported at
    // once and still emits test_finished, without starting a reading.
    if (chosen.port.empty()) {
        test_result->setText(tr_text(language, "settings_bad_port"));
        emit test_finished();
        return;
    }
    // The button stays disabled until the reader answers with weight_read or reading_failed.
    test_button->setEnabled(false);
    test_result->setText(tr_text(language, "scale_reading"));
    test_reader->set_settings(scale_line_settings(chosen));
    test_reader->read_stable_weight();
}

// Fills every field of chosen before checking anything, then returns the message of the first
// problem, or nullopt when the settings may be used. A printer that is_socket_printer_setting
// accepts must also parse and needs the ZPL format; any other must pass is_printer_setting.
std::optional<QString> StationSettings::chosen_label(LabelSettings& chosen) const {
    chosen.print = print_check->isChecked();
    const bool default_printer =
        printer_box->currentIndex() == 0 && printer_box->currentText() == printer_box->itemText(0);
    chosen.printer = default_printer ? std::string() : printer_box->currentText().trimmed().toStdString();
    chosen.copies = copies_box->value();
    chosen.dpi = resolution_box->currentData().toInt();
    chosen.format = format_box->currentData().toString() == QLatin1String("zpl") ? LabelFormat::zpl : LabelFormat::png;
    // The storable check looks at the text as typed, while chosen.printer holds it trimmed.
    if (!ui::is_storable_text(printer_box->currentText())) return tr_text(language, "settings_bad_printer");
    if (is_socket_printer_setting(chosen.printer)) {
        if (!parse_socket_printer(chosen.printer)) return tr_text(language, "settings_bad_socket_printer");
        if (chosen.format != LabelFormat::zpl) return tr_text(language, "settings_socket_needs_zpl");
    } else if (!is_printer_setting(chosen.printer)) {
        return tr_text(language, "settings_bad_printer");
    }
    return std::nullopt;
}

namespace {

// A sample label made at the chosen resolution in a folder of its own, sent like a
// Send's label and removed again.
printing::PrintOutcome print_sample_label(const printing::PrintSettings& settings) {
    const std::string token = "00000000-0000-4000-8000-000000000000";
    const std::string address = "http://127.0.0.1:5000/request/" + token;
    // mkdtemp replaces the trailing XXXXXX in place through the string's buffer, giving a new
    // folder that no other test print shares.
    std::string folder = (std::filesystem::temp_directory_path() / "tarnvik-test-print-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        printing::PrintOutcome outcome;
        outcome.kind = printing::PrintOutcome::Kind::failed;
        outcome.failure = "No folder for the test label could be made.";
        return outcome;
    }
    const std::filesystem::path file = std::filesystem::path(folder) / "etiqueta_teste.png";
    printing::PrintOutcome outcome;
    try {
        const LocalDateTime today = clock().now();
        char date[16];
        // The buffer of 16 holds the ten characters of the date and its terminator.
        std::snprintf(date, sizeof date, "%02d/%02d/%04d", today.day, today.month, today.year);
        const label::RenderedLabel sample = label::render_label("TESTE", "0", date, "Kestrovan",
                                                                label::encode_qr(address), token, address,
                                                                label::LabelSize{}, settings.dpi);
        label::write_png(file, sample.image, settings.dpi);
        outcome = printing::send_label_job(settings, file.string());
    } catch (const std::exception& error) {
        outcome.kind = printing::PrintOutcome::Kind::failed;
        outcome.failure = error.what();
    }
    // The folder is removed after success and failure alike; an error while removing it is
    // dropped.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return outcome;
}

}  // namespace

void StationSettings::command_test_print() {
    LabelSettings chosen;
    if (const auto problem = chosen_label(chosen)) {
        test_print_result->setText(*problem);
        emit test_print_finished();
        return;
    }
    printing::PrintSettings settings = printing::print_settings_of(chosen);
    // A test always prints one copy, whatever the copies box says.
    settings.copies = 1;
    test_print_button->setEnabled(false);
    test_print_result->setText(tr_text(language, "settings_test_printing"));
    // The QPointer turns null if the window is closed, and so deleted, before the printer answers.
    const QPointer<StationSettings> window(this);
    // A silent printer takes seconds to give up on; the window never waits for it.
    QThreadPool::globalInstance()->start([settings, window] {
        const printing::PrintOutcome outcome = print_sample_label(settings);
        // The result is queued to qApp so the widgets are touched on the GUI thread; the check of
        // the window runs there, after any close.
        QMetaObject::invokeMethod(
            qApp,
            [outcome, window] {
                if (!window) return;
                QString text = print_outcome_text(window->language, outcome);
                // A printed label replaces the outcome's text with the test's own message,
                // prefixed by the printer's state when the outcome names a printer address.
                if (outcome.kind == printing::PrintOutcome::Kind::printed) {
                    text = tr_text(window->language, "settings_test_printed");
                    if (!outcome.printer.address.empty())
                        text = printer_state_text(window->language, outcome.printer) + " " + text;
                }
                window->test_print_result->setText(text);
                window->test_print_button->setEnabled(true);
                emit window->test_print_finished();
            },
            Qt::QueuedConnection);
    });
}

void StationSettings::command_save() {
    LabelSettings chosen;
    if (const auto problem = chosen_label(chosen)) {
        ui::show_error(this, QStringLiteral("Error"), *problem);
        return;
    }
    const ScaleSection scale = chosen_scale();
    // The label is checked first, so only one error is shown; the port check takes the raw text
    // for is_storable_text and the trimmed port for is_port_setting.
    if (!ui::is_storable_text(port_box->currentText()) || !is_port_setting(scale.port)) {
        ui::show_error(this, QStringLiteral("Error"), tr_text(language, "settings_bad_port"));
        return;
    }
    try {
        // If writing throws, the screen keeps its previous settings and the window stays open
        // under the error.
        save_station_settings(chosen, scale);
    } catch (const std::exception& error) {
        ui::show_error(this, QStringLiteral("Error"),
                       tr_text(language, "settings_saved_failed") + QString::fromStdString(error.what()));
        return;
    }
    // Only after a successful write does the screen take the new label settings and switch its
    // scale with use_scale; close() then deletes this window.
    app->label_settings = chosen;
    app->use_scale(scale);
    close();
}

}  // namespace tarnvik::station
