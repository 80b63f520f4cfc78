#pragma once

#include "common/site_settings.h"

#include <QWidget>

#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace tarnvik::scale {
class ScaleReader;
}

namespace tarnvik::station {

class MainScreen;

// Edits the station's part of tarnvik.conf: whether, where and how labels are printed,
// and the scale.
// Save writes the file back keeping everything else in it; the main window prints
// with the new settings from its next label on.
class StationSettings : public QWidget {
    Q_OBJECT
public:
    explicit StationSettings(MainScreen* app);

    void command_save();
    // Test print: sends a sample label with the printer, resolution and format in the
    // window (on a worker thread) and shows what became of it or the printer's state.
    void command_test_print();
    // The [label] section as the window shows it, or the text of what is wrong with it.
    std::optional<QString> chosen_label(LabelSettings& chosen) const;
    // Test: reads the scale once with the settings in the window and shows the
    // weight or why there is none.
    void command_test();
    // The [scale] section as the window shows it.
    ScaleSection chosen_scale() const;

    std::string language;
    QGroupBox* label_group = nullptr;
    QCheckBox* print_check = nullptr;
    QLabel* printer_label = nullptr;
    QComboBox* printer_box = nullptr;  // the default destination first, then CUPS's; an address may be typed
    QLabel* copies_label = nullptr;
    QSpinBox* copies_box = nullptr;
    QLabel* resolution_label = nullptr;
    QComboBox* resolution_box = nullptr;  // the dots per inch as each item's data
    QLabel* format_label = nullptr;
    QComboBox* format_box = nullptr;      // "png" or "zpl" as each item's data
    QPushButton* test_print_button = nullptr;
    QLabel* test_print_result = nullptr;
    QGroupBox* scale_group = nullptr;
    QComboBox* port_box = nullptr;  // "no scale" first, then the system's serial ports; any device may be typed
    QComboBox* protocol_box = nullptr;
    QComboBox* baud_box = nullptr;       // each line setting: the protocol's own first
    QComboBox* data_bits_box = nullptr;
    QComboBox* parity_box = nullptr;
    QComboBox* stop_bits_box = nullptr;
    QSpinBox* timeout_box = nullptr;
    QPushButton* test_button = nullptr;
    QLabel* test_result = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

signals:
    void test_finished();
    void test_print_finished();

private:
    void build_scale_group(const ScaleSection& current);
    MainScreen* app;
    scale::ScaleReader* test_reader = nullptr;
};

}  // namespace tarnvik::station
