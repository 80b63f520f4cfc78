#pragma once

class QAbstractScrollArea;
class QFont;
class QScrollBar;
class QWidget;

namespace tarnvik::station {

// Lets a scroll bar placed anywhere in the window drive a view and follow it:
// the view's own bar in that direction is hidden and mirrored both ways.
void link_vertical(QAbstractScrollArea* view, QScrollBar* bar);
void link_horizontal(QAbstractScrollArea* view, QScrollBar* bar);

// The width of an entry `count` characters wide in the font.
int characters_wide(const QFont& font, int count);

// A plain label keeps the toolkit's own colours instead of its window's background.
void keep_default_colours(QWidget* widget);

}  // namespace tarnvik::station
