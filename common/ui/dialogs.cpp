/*
 * Puts every message box, yes/no question and folder chooser behind one replaceable Dialogs
 * object. By default that object is a QtDialogs, which opens a real QMessageBox or QFileDialog.
 * set_dialogs swaps in another object and hands back the one it replaced. dialogs() and the show_
 * shorthands reach whichever object is installed when they are called.
 */
#include "common/ui/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace tarnvik::ui {

namespace {

QMessageBox::Icon to_qt(BoxIcon icon) {
    switch (icon) {
    case BoxIcon::Information: return QMessageBox::Information;
    case BoxIcon::Warning: return QMessageBox::Warning;
    case BoxIcon::Error: return QMessageBox::Critical;
    case BoxIcon::Question: return QMessageBox::Question;
    }
    // Reached only by a BoxIcon value outside the four named ones, such as one cast from an
    // integer.
    return QMessageBox::NoIcon;
}

class QtDialogs final : public Dialogs {
public:
    void show_message(QWidget* parent, BoxIcon icon, const QString& title,
                      const QString& text) override {
        QMessageBox box(to_qt(icon), title, text, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);  // typed text is shown as typed, never as markup
        box.exec();
    }
    bool ask_yes_no(QWidget* parent, BoxIcon icon, const QString& title,
                    const QString& question) override {
        QMessageBox box(to_qt(icon), title, question, QMessageBox::Yes | QMessageBox::No, parent);
        box.setTextFormat(Qt::PlainText);
        // Any result other than the Yes button, No included, gives false.
        return box.exec() == QMessageBox::Yes;
    }
    QString choose_folder(QWidget* parent, const QString& title,
                          const QString& start_folder) override {
        // Qt gives an empty string when the user cancels, which is what Dialogs promises.
        return QFileDialog::getExistingDirectory(parent, title, start_folder);
    }
};

std::shared_ptr<Dialogs>& installed_dialogs() {
    // Created on first use; set_dialogs assigns to this same pointer.
    static std::shared_ptr<Dialogs> current = std::make_shared<QtDialogs>();
    return current;
}

}  // namespace

Dialogs& dialogs() { return *installed_dialogs(); }

std::shared_ptr<Dialogs> set_dialogs(std::shared_ptr<Dialogs> replacement) {
    auto previous = installed_dialogs();
    installed_dialogs() = replacement ? std::move(replacement) : std::make_shared<QtDialogs>();
    return previous;
}

void show_info(QWidget* parent, const QString& title, const QString& text) {
    dialogs().show_message(parent, BoxIcon::Information, title, text);
}
void show_warning(QWidget* parent, const QString& title, const QString& text) {
    dialogs().show_message(parent, BoxIcon::Warning, title, text);
}
void show_error(QWidget* parent, const QString& title, const QString& text) {
    dialogs().show_message(parent, BoxIcon::Error, title, text);
}

}  // namespace tarnvik::ui
