/*
 * Creates the admin program's labels, buttons and entries as children of the given parent, which
 * then deletes them with itself when one is given. Each widget is named for accessibility by its
 * visible text or by the text of the label beside it.
 */
#include "admin/themed.h"

#include "common/ui/widgets.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tarnvik::admin {

QLabel* themed_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(ui::font_of(QStringLiteral("Segoe UI"), 12));
    ui::name_for_access(label, text);
    return label;
}

QPushButton* themed_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(ui::font_of(QStringLiteral("Segoe UI"), 11));
    ui::name_for_access(button, text);
    return button;
}

// An entry has no text of its own, so it is named by the label beside it, and it keeps the default
// font.
QLineEdit* themed_entry(const QString& label_text, QWidget* parent) {
    auto* entry = new QLineEdit(parent);
    ui::name_for_access(entry, label_text);
    return entry;
}

void mask_with_asterisks(QLineEdit* entry) {
    entry->setEchoMode(QLineEdit::Password);
    entry->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
}

}  // namespace tarnvik::admin
