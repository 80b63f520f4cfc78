#pragma once

#include <QString>

#include <memory>

class QWidget;

namespace tarnvik::ui {

enum class BoxIcon { Information, Warning, Error, Question };

// Every message box, yes/no question and folder chooser of the programs goes
// through here, so tests can record them and answer without a person.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void show_message(QWidget* parent, BoxIcon icon, const QString& title,
                              const QString& text) = 0;
    // True when the answer is yes.
    virtual bool ask_yes_no(QWidget* parent, BoxIcon icon, const QString& title,
                            const QString& question) = 0;
    // The chosen folder, or an empty text when the user cancels.
    virtual QString choose_folder(QWidget* parent, const QString& title,
                                  const QString& start_folder) = 0;
};

Dialogs& dialogs();
// Installs a replacement (nullptr restores the Qt boxes); returns the previous one.
std::shared_ptr<Dialogs> set_dialogs(std::shared_ptr<Dialogs> replacement);

// Shorthands for the three kinds of message box.
void show_info(QWidget* parent, const QString& title, const QString& text);
void show_warning(QWidget* parent, const QString& title, const QString& text);
void show_error(QWidget* parent, const QString& title, const QString& text);

}  // namespace tarnvik::ui
