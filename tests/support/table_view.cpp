/*
 * Copies the text of every column of each top-level item, in item order; child items are not read.
 */
#include "tests/support/table_view.h"

#include <QTreeWidget>

namespace tarnvik::ui {

std::vector<QStringList> table_view_texts(const QTreeWidget* view) {
    std::vector<QStringList> texts;
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        QStringList row;
        for (int column = 0; column < view->columnCount(); ++column)
            row << view->topLevelItem(i)->text(column);
        texts.push_back(row);
    }
    return texts;
}

}  // namespace tarnvik::ui
