#pragma once

#include "admin/lang_data.h"

#include <QStringList>
#include <QTreeWidgetItem>

#include <string>

// What the shipping windows' lists share: headings from text keys, rows with every cell centred.
namespace tarnvik::admin::shipping {

inline QStringList headings_of(const std::string& language, const auto& keys) {
    QStringList headings;
    for (const char* key : keys) headings << lang_text(language, key);
    return headings;
}

inline QTreeWidgetItem* row_item(const QStringList& cells) {
    auto* item = new QTreeWidgetItem(cells);
    for (int column = 0; column < cells.size(); ++column) item->setTextAlignment(column, Qt::AlignCenter);
    return item;
}

}  // namespace tarnvik::admin::shipping
