#include "station/station_settings.h"

#include "common/config.h"
#include "common/site_settings.h"
#include "common/ui/dialogs.h"
#include "common/ui/widgets.h"
#include "station/lang_data.h"
#include "station/main_screen.h"
#include "station/printing/destinations.h"
#include "station/scale/scale_reader.h"
#include "station/scale_link.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace tarnvik::station {

StationSettings::StationSettings(MainScreen* app) : QWidget(app, Qt::Window), language(resolve_language()), app(app) {
    setAttribute(Qt::WA_DeleteOnClose);
    ui::set_up_window(this, "StationSettings", tr_text(language, "settings"), 560, 480, true);
    const LabelSettings& current = app->label_settings;

    label_group = new QGroupBox(tr_text(language, "settings_label_group"), this);
    print_check = new QCheckBox(tr_text(language, "settings_print"), label_group);
    print_check->setChecked(current.print);
    ui::name_for_access(print_check, print_check->text());

    printer_label = new QLabel(tr_text(language, "settings_printer"), label_group);
    printer_box = new QComboBox(label_group);
    printer_box->setEditable(true);
    printer_box->setInsertPolicy(QComboBox::NoInsert);
    printer_box->setMinimumWidth(300);
    printer_box->addItem(tr_text(language, "settings_default_printer"));
    for (const std::string& name : printing::destination_names()) printer_box->addItem(QString::fromStdString(name));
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

    auto* form = new QFormLayout(label_group);
    form->addRow(print_check);
    form->addRow(printer_label, printer_box);
    form->addRow(copies_label, copies_box);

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
    build_scale_group(app->scale_settings);
    layout->addWidget(scale_group);
    layout->addStretch(1);
    layout->addLayout(buttons);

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
    auto* box = new QComboBox(parent);
    box->addItem(unset, QString());
    for (const auto& [shown, value] : choices) box->addItem(shown, value);
    box->setCurrentIndex(std::max(0, box->findData(current)));
    return box;
}

QString number_text(const std::optional<int>& value) { return value ? QString::number(*value) : QString(); }

std::optional<int> chosen_number(const QComboBox* box) {
    const QString value = box->currentData().toString();
    if (value.isEmpty()) return std::nullopt;
    return value.toInt();
}

}  // namespace

void StationSettings::build_scale_group(const ScaleSection& current) {
    scale_group = new QGroupBox(tr_text(language, "settings_scale_group"), this);
    auto* form = new QFormLayout(scale_group);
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
    if (current.port.empty()) port_box->setCurrentIndex(0);
    else port_box->setCurrentText(QString::fromStdString(current.port));
    add_row("settings_port", port_box);

    protocol_box = new QComboBox(scale_group);
    for (std::string_view name : SCALE_PROTOCOLS) protocol_box->addItem(QString::fromUtf8(name.data(), name.size()));
    protocol_box->setCurrentText(QString::fromStdString(current.protocol));
    add_row("settings_protocol", protocol_box);

    const QString protocol_default = tr_text(language, "settings_protocol_default");
    const auto numbers = [](std::initializer_list<int> values) {
        std::vector<std::pair<QString, QString>> choices;
        for (int value : values) choices.emplace_back(QString::number(value), QString::number(value));
        return choices;
    };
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

    test_button = new QPushButton(tr_text(language, "settings_test"), scale_group);
    ui::name_for_access(test_button, test_button->text());
    test_result = new QLabel(scale_group);
    test_result->setTextFormat(Qt::PlainText);
    test_result->setWordWrap(true);
    auto* test_row = new QHBoxLayout;
    test_row->addWidget(test_button);
    test_row->addWidget(test_result, 1);
    form->addRow(test_row);

    test_reader = new scale::ScaleReader(this);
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
    if (chosen.port.empty()) {
        test_result->setText(tr_text(language, "settings_bad_port"));
        emit test_finished();
        return;
    }
    test_button->setEnabled(false);
    test_result->setText(tr_text(language, "scale_reading"));
    test_reader->set_settings(scale_line_settings(chosen));
    test_reader->read_stable_weight();
}

void StationSettings::command_save() {
    LabelSettings chosen;
    chosen.print = print_check->isChecked();
    const bool default_printer =
        printer_box->currentIndex() == 0 && printer_box->currentText() == printer_box->itemText(0);
    chosen.printer = default_printer ? std::string() : printer_box->currentText().trimmed().toStdString();
    chosen.copies = copies_box->value();
    if (!ui::is_storable_text(printer_box->currentText()) || !is_printer_setting(chosen.printer)) {
        ui::show_error(this, QStringLiteral("Error"), tr_text(language, "settings_bad_printer"));
        return;
    }
    const ScaleSection scale = chosen_scale();
    if (!ui::is_storable_text(port_box->currentText()) || !is_port_setting(scale.port)) {
        ui::show_error(this, QStringLiteral("Error"), tr_text(language, "settings_bad_port"));
        return;
    }
    try {
        save_station_settings(chosen, scale);
    } catch (const std::exception& error) {
        ui::show_error(this, QStringLiteral("Error"),
                       tr_text(language, "settings_saved_failed") + QString::fromStdString(error.what()));
        return;
    }
    app->label_settings = chosen;
    app->use_scale(scale);
    close();
}

}  // namespace tarnvik::station
