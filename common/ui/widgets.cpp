/*
 * Qt helpers the programs' windows share. They look up texts, set a window's title, size,
 * background and icon, build and fill a list of database rows, check typed text, and run handlers
 * so that a failure ends in a box. Failures go to standard error and through dialogs(), so
 * replaced dialogs see them too.
 */
#include "common/ui/widgets.h"

#include "common/paths.h"
#include "common/ui/dialogs.h"

#include <QFile>
#include <QHeaderView>
#include <QIcon>
#include <QPalette>
#include <QTreeWidget>

#include <algorithm>
#include <iostream>

namespace tarnvik::ui {

// Two lookups, the language and then the key; if either is missing the key itself is shown, so
// "save" in an absent language reads "save".
QString text_of(const LangTable& table, const std::string& language, const std::string& key) {
    if (auto texts = table.find(language); texts != table.end())
        if (auto text = texts->second.find(key); text != texts->second.end()) return text->second;
    return QString::fromStdString(key);
}

void set_background(QWidget* widget, const QString& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor(colour));
    widget->setPalette(palette);
    // Without auto-fill Qt does not paint a child widget's Window colour, so the palette change
    // alone would not show.
    widget->setAutoFillBackground(true);
}

bool set_window_icon(QWidget* window) {
    const QString file = QString::fromStdString(data_file(WINDOW_ICON_FILE.toStdString()).string());
    if (!QFile::exists(file)) return false;
    QIcon icon(file);
    // A file that exists but holds no readable image gives an icon with no sizes, and is treated
    // like a missing one.
    if (icon.availableSizes().isEmpty()) return false;
    window->setWindowIcon(icon);
    return true;
}

void set_window_frame(QWidget* window, const QString& title, int width, int height, bool resizable) {
    window->setWindowTitle(title);
    if (resizable)
        window->resize(width, height);
    else
        window->setFixedSize(width, height);
}

bool set_up_window(QWidget* window, const char* window_name, const QString& title, int width, int height,
                   bool resizable, const QString& background) {
    set_window_frame(window, title, width, height, resizable);
    set_background(window, background);
    // Title, size and background are already set, so a missing icon still leaves a usable window.
    if (set_window_icon(window)) return true;
    std::cerr << "Error in " << window_name << ": cannot load the window icon "
              << WINDOW_ICON_FILE.toStdString() << std::endl;
    return false;
}

QFont font_of(const QString& family, int point_size, bool bold) {
    QFont font(family, point_size);
    font.setBold(bold);
    return font;
}

void name_for_access(QWidget* widget, const QString& name) { widget->setAccessibleName(name); }

QTreeWidget* make_table_view(QWidget* parent, const QStringList& headings) {
    auto* view = new QTreeWidget(parent);
    view->setColumnCount(static_cast<int>(headings.size()));
    view->setHeaderLabels(headings);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Columns keep a width of their own (the user may drag them), so long texts
    // are reached with the horizontal bar instead of being cut.
    view->header()->setDefaultAlignment(Qt::AlignCenter);
    view->header()->setSectionResizeMode(QHeaderView::Interactive);
    view->header()->setDefaultSectionSize(150);
    view->header()->setStretchLastSection(true);
    // Room for about five rows: with a font 16 pixels high the list is at least (16 + 6) * 5 = 110
    // pixels.
    view->setMinimumHeight((view->fontMetrics().height() + 6) * 5);
    return view;
}

void fill_table_view(QTreeWidget* view, const std::vector<db::Row>& rows) {
    view->clear();
    const int columns = view->columnCount();
    QList<QTreeWidgetItem*> items;
    for (const auto& row : rows) {
        auto* item = new QTreeWidgetItem;
        // A row with fewer values than columns leaves the rest blank; values past the last column
        // are not shown.
        for (int column = 0; column < columns && static_cast<std::size_t>(column) < row.size(); ++column) {
            item->setText(column, QString::fromStdString(row[static_cast<std::size_t>(column)].display()));
            item->setTextAlignment(column, Qt::AlignCenter);
        }
        items.append(item);
    }
    view->addTopLevelItems(items);
}

void show_db_error(QWidget* parent, const std::exception& error) {
    show_error(parent, QStringLiteral("DB Error"), QStringLiteral("Couldn't do it: ") + QString::fromStdString(error.what()));
}

bool is_storable_text(const QString& text) {
    if (!text.isValidUtf16()) return false;
    // Tests UTF-16 code units: tab, newline, every other unit below 0x20, and DEL all reject the
    // text.
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

void run_guarded(QWidget* parent, const char* action, const std::function<void()>& work) {
    try {
        work();
    } catch (const db::DbError& error) {
        std::cerr << "Error in " << action << ": " << error.what() << std::endl;
        show_db_error(parent, error);
    } catch (const std::exception& error) {
        std::cerr << "Error in " << action << ": " << error.what() << std::endl;
        show_error(parent, QStringLiteral("Error"), QString::fromStdString(error.what()));
    }
}

}  // namespace tarnvik::ui
