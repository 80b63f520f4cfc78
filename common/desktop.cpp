#include "desktop.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace tarnvik {

namespace {

class SystemDesktop final : public Desktop {
public:
    void open_url(const std::string& address) override {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
    }
    void open_file(const std::string& absolute_path) override {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(absolute_path)));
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
    static std::shared_ptr<Desktop> current = std::make_shared<SystemDesktop>();
    return current;
}

}  // namespace

Desktop& desktop() { return *installed_desktop(); }

std::shared_ptr<Desktop> set_desktop(std::shared_ptr<Desktop> replacement) {
    auto previous = installed_desktop();
    installed_desktop() = replacement ? std::move(replacement) : std::make_shared<SystemDesktop>();
    return previous;
}

}  // namespace tarnvik
