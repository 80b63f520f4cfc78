#pragma once

#include <QStringList>

#include <vector>

class QTreeWidget;

namespace tarnvik::ui {

// The cell texts of a list, row by row, as the user sees them.
std::vector<QStringList> table_view_texts(const QTreeWidget* view);

}  // namespace tarnvik::ui
