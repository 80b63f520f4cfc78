#pragma once

#include "admin/app.h"
#include "admin/shipping/shipments.h"

#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace tarnvik::admin {

// One shipment at a time: the recipient typed, closed pallets scanned in, and Despatch
// ends it and writes its despatch note. Texts in the main window's language at the
// moment it opens.
class ShipmentsWindow : public QWidget {
    Q_OBJECT

public:
    explicit ShipmentsWindow(App& app);

    void scan();
    void despatch();

    QLineEdit* recipient_entry = nullptr;
    QLineEdit* street_entry = nullptr;
    QLineEdit* city_entry = nullptr;
    QLineEdit* gln_entry = nullptr;
    QLineEdit* order_entry = nullptr;
    QLineEdit* date_entry = nullptr;
    QLineEdit* scan_entry = nullptr;
    QPushButton* button_despatch = nullptr;
    QLabel* shipment_line = nullptr;
    QTreeWidget* pallet_list = nullptr;

private:
    QString text(const char* key) const;
    void build();
    void show_pallets();
    shipping::ShipmentFields typed_fields() const;

    std::string language_;
    std::optional<long long> shipment_;
};

}  // namespace tarnvik::admin
