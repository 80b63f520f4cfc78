/*
 * Provides the process-wide Desktop: a Qt-backed system one by default, which set_desktop can swap
 * out. A URL or file asked for from a thread other than the application's is posted to the
 * application's event loop, not opened in place.
 */
#include "desktop.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QThread>
#include <QString>
#include <QUrl>

namespace tarnvik {

namespace {

// The desktop's services belong to the thread of the application; a label made on the
// Send's worker asks through it.
void open_on_application_thread(const QUrl& url) {
    QCoreApplication* application = QCoreApplication::instance();
    // With no application object there is no loop to post to, so the URL opens directly on the
    // calling thread.
    if (!application || QThread::currentThread() == application->thread()) {
        QDesktopServices::openUrl(url);
        return;
    }
    // Queued: returns before the URL opens. The url is captured by value, so it outlives the
    // caller's copy.
    QMetaObject::invokeMethod(application, [url] { QDesktopServices::openUrl(url); }, Qt::QueuedConnection);
}

class SystemDesktop final : public Desktop {
public:
    void open_url(const std::string& address) override {
        open_on_application_thread(QUrl(QString::fromStdString(address)));
    }
    void open_file(const std::string& absolute_path) override {
        open_on_application_thread(QUrl::fromLocalFile(QString::fromStdString(absolute_path)));
    }
    bool is_windows() const override {
#ifdef _WIN32
        return true;
#else
        return false;
#endif
    }
};

std::shared_ptr<Desktop>& installed_desktop() {
    // Function-local static, made on first use.
    static std::shared_ptr<Desktop> current = std::make_shared<SystemDesktop>();
    return current;
}

}  // namespace

Desktop& desktop() { return *installed_desktop(); }

std::shared_ptr<Desktop> set_desktop(std::shared_ptr<Desktop> replacement) {
    auto previous = installed_desktop();
    // The copy taken above lets the caller put the previous desktop back.
    installed_desktop() = replacement ? std::move(replacement) : std::make_shared<SystemDesktop>();
    return previous;
}

}  // namespace tarnvik
