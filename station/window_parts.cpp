/*
 * Joins a view to a scroll bar placed elsewhere by hiding the view's own bar and copying range,
 * steps and value between the two in both directions. It also sizes an entry from a font, and puts
 * a widget's window colours back to the application palette's.
 */
#include "station/window_parts.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFontMetrics>
#include <QScrollBar>

namespace tarnvik::station {

namespace {

// Copies the inner bar's range, steps and value now and again on every range change, then ties the
// two values both ways; setValue with an unchanged value emits no valueChanged, so the two-way
// link does not loop.
void mirror(QScrollBar* inner, QScrollBar* outer) {
    const auto follow_range = [inner, outer] {
        outer->setRange(inner->minimum(), inner->maximum());
        outer->setPageStep(inner->pageStep());
        outer->setSingleStep(inner->singleStep());
        outer->setValue(inner->value());
    };
    follow_range();
    // The outer bar is the context object, so this connection ends when the outer bar is
    // destroyed.
    QObject::connect(inner, &QScrollBar::rangeChanged, outer, follow_range);
    QObject::connect(inner, &QScrollBar::valueChanged, outer, &QScrollBar::setValue);
    QObject::connect(outer, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
}

}  // namespace

void link_vertical(QAbstractScrollArea* view, QScrollBar* bar) {
    // The hidden bar keeps its range and value, which the mirror goes on reading.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mirror(view->verticalScrollBar(), bar);
}

void link_horizontal(QAbstractScrollArea* view, QScrollBar* bar) {
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mirror(view->horizontalScrollBar(), bar);
}

int characters_wide(const QFont& font, int count) {
    // Frame and text margins of a line entry come on top of the characters.
    return QFontMetrics(font).horizontalAdvance(QLatin1Char('0')) * count + 8;
}

void keep_default_colours(QWidget* widget) {
    // Only Window and WindowText are taken from the application's palette for this widget, so
    // other roles set on the widget stay.
    const QPalette defaults = QApplication::palette(widget);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, defaults.color(QPalette::Window));
    palette.setColor(QPalette::WindowText, defaults.color(QPalette::WindowText));
    widget->setPalette(palette);
    // Without auto fill, the parent's background would still show through the widget.
    widget->setAutoFillBackground(true);
}

}  // namespace tarnvik::station
