#pragma once

#include "common/db/connection.h"

#include <QFont>
#include <QString>
#include <QStringList>

#include <functional>
#include <exception>
#include <map>
#include <string>
#include <vector>

class QTreeWidget;
class QWidget;

namespace tarnvik::ui {

// Background of most windows.
inline const QString LIGHT_CYAN = QStringLiteral("#e0f7fa");
// Window icon, relative to the working directory (or the installed data folder).
inline const QString WINDOW_ICON_FILE = QStringLiteral("files/icon/icone.ico");

// Language code → text key → text.
using LangTable = std::map<std::string, std::map<std::string, QString>>;
// The text of `key` in `language`; the key itself when the table lacks it.
QString text_of(const LangTable& table, const std::string& language, const std::string& key);

void set_background(QWidget* widget, const QString& colour);
// Sets the window icon; false when the file is missing or is no image.
bool set_window_icon(QWidget* window);
// A top-level window's title, size and whether the user may resize it.
void set_window_frame(QWidget* window, const QString& title, int width, int height, bool resizable);
// Title, size, background and icon of a window. False when the icon could not be
// loaded; that is then written to standard error under the window's name.
bool set_up_window(QWidget* window, const char* window_name, const QString& title, int width, int height,
                   bool resizable, const QString& background = LIGHT_CYAN);
QFont font_of(const QString& family, int point_size, bool bold = false);

// Gives a widget the name screen readers and UI automation find it by.
void name_for_access(QWidget* widget, const QString& name);

// A list of records: headings only, no tree column, every cell centred; it grows
// with its window.
QTreeWidget* make_table_view(QWidget* parent, const QStringList& headings);
// Replaces the rows of a list; each row shows its first `columns` values as cell texts.
void fill_table_view(QTreeWidget* view, const std::vector<db::Row>& rows);

// Whether a typed one-line text can be stored and shown back as typed: no control
// character (which no field means and which files, labels and PDFs cannot carry)
// and no half of a surrogate pair (some clipboards hand those over; they would
// be stored as "?").
bool is_storable_text(const QString& text);

// Runs a handler's work. A failure nothing else caught goes to standard error with
// its details and is shown in a box over `parent`: "DB Error" with the database's
// text for a database failure, "Error" with the failure's text otherwise. The
// window stays as it was.
void run_guarded(QWidget* parent, const char* action, const std::function<void()>& work);
// The box of a database failure that has no box of its own.
void show_db_error(QWidget* parent, const std::exception& error);

}  // namespace tarnvik::ui
