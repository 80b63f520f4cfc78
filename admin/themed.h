#pragma once

#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tarnvik::admin {

// The administration program's themed widgets: labels in Segoe UI 12, buttons in
// Segoe UI 11. Buttons and entries carry their accessible names from the start.
QLabel* themed_label(const QString& text, QWidget* parent);
QPushButton* themed_button(const QString& text, QWidget* parent);
// An entry named for access by the text of the label beside it.
QLineEdit* themed_entry(const QString& label_text, QWidget* parent);

// Typed characters show as "*".
void mask_with_asterisks(QLineEdit* entry);

}  // namespace tarnvik::admin
