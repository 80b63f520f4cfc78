/*
 * Builds and drives the control window for one verification service: its buttons start the service
 * on a separate thread and stop it, a half-second timer polls the service's failure counts, and
 * the close box trades the window for a tray icon. Start opens the listener on the interface
 * thread first, then runs serve() on server_thread. A serve() that throws posts service_failed
 * back to the window, while stop_server and the destructor stop the service and then join the
 * thread. server_running is read and written only on the interface thread and guards Start, Stop
 * and the failure display. Every window made through open_server_control stays in a static list
 * until close_control_windows or the application's quit signal empties it, and the exit and tray
 * hooks let tests replace quitting and the desktop's tray query.
 */
#include "admin/verification/qr_server_control.h"

#include "admin/lang_data.h"
#include "common/paths.h"
#include "common/site_settings.h"
#include "common/ui/dialogs.h"
#include "common/ui/widgets.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace tarnvik::verify {

namespace {

// Looked up through data_file; when it cannot be loaded, tray_image draws a plain square instead.
const QString TRAY_IMAGE_FILE = QStringLiteral("icone.png");

// The control window: its close box hides it to the tray instead of closing it.
class ControlRoot final : public QWidget {
public:
    std::function<void()> on_close;

protected:
    // Ignoring the event keeps the window alive whatever on_close does; with no on_close set, the
    // close box does nothing at all.
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        if (on_close) on_close();
    }
};

// Function-local statics are built on first use and start empty, so they exist before any test or
// window reaches them.
QrServerControl::ExitHook& exit_hook() {
    static QrServerControl::ExitHook hook;
    return hook;
}

QrServerControl::TrayCheck& tray_check() {
    static QrServerControl::TrayCheck check;
    return check;
}

bool tray_available() {
    // A tray check that is set wins over the desktop; an empty one falls through to Qt's own
    // query.
    if (const auto& check = tray_check()) return check();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void end_program(int status) {
    if (const auto& hook = exit_hook()) {
        hook(status);
        return;
    }
    // At once: no window is closed and nothing is torn down; the threads end with the process.
    std::cout.flush();
    std::cerr.flush();
    // std::_Exit runs no destructors and flushes no stream, so C++ output and every C output
    // stream are flushed before it.
    std::fflush(nullptr);
    std::_Exit(status);
}

QPushButton* make_button(QWidget* parent, const QString& text, const QString& colour) {
    auto* button = new QPushButton(text, parent);
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; "
                                         "border: 1px solid #5f6b6d; padding: 5px 3px; }"
                                         "QPushButton:disabled { color: #a3a3a3; }")
                              .arg(colour));
    // Fifteen digit widths plus ten pixels: with a 7-pixel '0' the button is 7 × 15 + 10 = 115
    // pixels wide, the same for both buttons whatever their text.
    button->setFixedWidth(button->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 15 + 10);
    ui::name_for_access(button, text);
    return button;
}

QIcon tray_image() {
    QImage image;
    if (!image.load(QString::fromStdString(data_file(TRAY_IMAGE_FILE.toStdString()).string()))) {
        image = QImage(64, 64, QImage::Format_RGB888);
        image.fill(QColor(0, 0, 255));
    }
    return QIcon(QPixmap::fromImage(image));
}

// Owns every window open_server_control makes; unique_ptr keeps each window at a fixed address, so
// the references handed out stay valid as the vector grows.
std::vector<std::unique_ptr<QrServerControl>>& control_windows() {
    static std::vector<std::unique_ptr<QrServerControl>> windows;
    return windows;
}

}  // namespace

QrServerControl::QrServerControl(std::unique_ptr<VerificationService> service_, std::string language_)
    : language(std::move(language_)), service(std::move(service_)) {
    // The root has no parent, so this object deletes it in its destructor; its close box is routed
    // to minimize_to_tray.
    auto* window = new ControlRoot;
    window->on_close = [this] { minimize_to_tray(); };
    root = window;
    ui::set_window_frame(root, QStringLiteral("QR Server Control"), 300, 180, false);
    ui::set_background(root, ui::LIGHT_CYAN);

    auto* caption = new QLabel(QStringLiteral("Server to check labels"), root);
    caption->setFont(ui::font_of(QStringLiteral("Arial"), 12, true));
    ui::name_for_access(caption, caption->text());

    status_label = new QLabel(root);
    status_label->setFont(ui::font_of(QStringLiteral("Arial"), 10));
    set_status(QStringLiteral("Status: Stopped"), "red");

    start_btn = make_button(root, QStringLiteral("Start Server"), QStringLiteral("#4CAF50"));
    stop_btn = make_button(root, QStringLiteral("Stop Server"), QStringLiteral("#f44336"));
    // Stop is enabled only while server_running is true; start_server, stop_server and
    // service_failed always flip the two buttons together.
    stop_btn->setEnabled(false);

    failures_label = new QLabel(root);
    failures_label->setFont(ui::font_of(QStringLiteral("Arial"), 10));
    // Both failure labels stay hidden until show_failures first has something to show.
    failures_label->hide();
    last_error_label = new QLabel(root);
    last_error_label->setFont(ui::font_of(QStringLiteral("Arial"), 10));
    last_error_label->setWordWrap(true);
    last_error_label->setFixedWidth(280);
    last_error_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    last_error_label->hide();

    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Space above and below each widget, as packed one under the other.
    layout->addSpacing(10);
    layout->addWidget(caption, 0, Qt::AlignHCenter);
    layout->addSpacing(10 + 5);
    layout->addWidget(status_label, 0, Qt::AlignHCenter);
    layout->addSpacing(5 + 5);
    layout->addWidget(start_btn, 0, Qt::AlignHCenter);
    layout->addSpacing(5 + 5);
    layout->addWidget(stop_btn, 0, Qt::AlignHCenter);
    layout->addSpacing(5 + 5);
    layout->addWidget(failures_label, 0, Qt::AlignHCenter);
    layout->addSpacing(5);
    layout->addWidget(last_error_label, 0, Qt::AlignHCenter);
    layout->addSpacing(5);
    // The stretch takes any height beyond the widgets', since fit_height never lets the window
    // shrink below 180 pixels.
    layout->addStretch(1);

    // The service fails on its own threads; the window looks at it twice a second.
    failure_watch = new QTimer(root);
    failure_watch->setInterval(500);
    QObject::connect(failure_watch, &QTimer::timeout, root, [this] { show_failures(); });
    failure_watch->start();

    // Both buttons hand their work to ui::run_guarded under a name, which is where an exception
    // rethrown by start_server ends up.
    QObject::connect(start_btn, &QPushButton::clicked, root,
                     [this] { ui::run_guarded(root, "start_server", [this] { start_server(); }); });
    QObject::connect(stop_btn, &QPushButton::clicked, root,
                     [this] { ui::run_guarded(root, "stop_server", [this] { stop_server(); }); });
}

// The service must stop before the join, or serve() would not return and the join would block; the
// tray icon and then the root go last, the root taking its child labels and timer with it.
QrServerControl::~QrServerControl() {
    service->stop();
    if (server_thread.joinable()) server_thread.join();
    delete tray_icon.data();
    delete root;
}

void QrServerControl::run() {
    root->show();
    root->activateWindow();
}

void QrServerControl::run_service() {
    try {
        // Blocks on server_thread until stop() closes the listener or the service fails.
        service->serve();
    } catch (const std::exception& error) {
        const std::string reason = std::string("The verification service stopped: ") + error.what() + ".";
        std::cerr << reason + "\n" << std::flush;
        // The window learns of it on its own thread; a window already gone drops the news.
        QMetaObject::invokeMethod(root, [this, reason] { service_failed(reason); }, Qt::QueuedConnection);
    }
}

void QrServerControl::service_failed(const std::string& reason) {
    // A stop_server that already ran leaves nothing to do; otherwise the thread, which ends right
    // after posting, is joined so the next Start finds it free.
    if (!server_running) return;
    if (server_thread.joinable()) server_thread.join();
    server_running = false;
    set_status(QStringLiteral("Status: Stopped"), "red");
    start_btn->setEnabled(true);
    stop_btn->setEnabled(false);
    ui::show_error(root, QStringLiteral("Server"), QString::fromStdString(reason));
}

void QrServerControl::start_server() {
    if (server_running) return;
    // The listener opens here, so a port that is taken is reported instead of a start.
    try {
        service->open();
    } catch (const ListenError& error) {
        const std::string reason = std::string("The server could not start: ") + error.what() + ".";
        std::cerr << reason << std::endl;
        ui::show_error(root, QStringLiteral("Server"), QString::fromStdString(reason));
        return;
    }
    // A thread left from an earlier run is joined before the member is overwritten, since
    // assigning to a joinable std::thread calls std::terminate.
    if (server_thread.joinable()) server_thread.join();
    try {
        server_thread = std::thread([this] { run_service(); });
    } catch (...) {
        service->stop();
        throw;
    }
    server_running = true;
    // Called after server_running is set, so the first Start passes the hidden-label check and the
    // count appears at once.
    show_failures();
    set_status(QStringLiteral("Status: Running"), "green");
    start_btn->setEnabled(false);
    stop_btn->setEnabled(true);
    ui::show_info(root, QStringLiteral("Server"),
                  QStringLiteral("Server working in: ") + QString::fromStdString(service->address()));
}

void QrServerControl::stop_server() {
    if (!server_running) return;
    // Returns at once: requests in flight are cut, and no worker is waited for.
    service->stop();
    // Joining after stop() waits only for serve() to return once its listener is closed.
    if (server_thread.joinable()) server_thread.join();
    server_running = false;
    set_status(QStringLiteral("Status: Parado"), "red");
    start_btn->setEnabled(true);
    stop_btn->setEnabled(false);
    ui::show_info(root, QStringLiteral("Servidor"), QStringLiteral("Servidor parado."));
}

void QrServerControl::show_failures() {
    if (failures_label->isHidden() && !server_running) return;  // nothing to count before the first Start
    const VerificationService::Failures failures = service->failures();
    // With the label already visible, since_open still at 3 and the same last reason as shown,
    // nothing is redrawn; a fourth failure or a new reason redraws the labels.
    if (!failures_label->isHidden() && failures.since_open == failures_shown &&
        failures.last_reason == last_reason_shown)
        return;
    failures_shown = failures.since_open;
    failures_label->setText(admin::lang_text(language, "control_failed_requests").arg(failures.since_open));
    ui::name_for_access(failures_label, failures_label->text());
    failures_label->show();
    // An empty reason leaves the error label as it was: hidden before the first failure, or still
    // naming the previous one.
    if (!failures.last_reason.empty()) {
        last_reason_shown = failures.last_reason;
        // The failure's time point becomes milliseconds since the epoch so QDateTime can show it
        // in local time.
        const auto milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(failures.last_time.time_since_epoch()).count();
        const QString time =
            QDateTime::fromMSecsSinceEpoch(milliseconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        last_error_label->setText(
            admin::lang_text(language, "control_last_error").arg(time, QString::fromStdString(failures.last_reason)));
        ui::name_for_access(last_error_label, last_error_label->text());
        last_error_label->show();
    }
    // Refitted every time, because a wrapped error text can add lines.
    fit_height();
}

void QrServerControl::fit_height() {
    // Activating first makes the size hint count the labels just shown or reworded; 180 is the
    // height the frame was given, so the window only grows past it.
    root->layout()->activate();
    root->setFixedHeight(std::max(180, root->layout()->sizeHint().height()));
}

void QrServerControl::minimize_to_tray() {
    // Any icon from an earlier hide is dropped first, so at most one tray icon exists.
    remove_tray_icon();
    // Hidden without a tray icon, the window could never be brought back.
    if (!tray_available()) {
        root->showMinimized();
        return;
    }
    root->hide();

    // The menu has no parent; the destroyed connection below deletes it along with the icon.
    auto* menu = new QMenu;
    menu->addAction(QStringLiteral("Show"), root, [this] { show_window(); });
    menu->addAction(QStringLiteral("Exit"), root, [this] { exit_app(); });

    // Parented to root, so the icon also goes when the root is deleted.
    tray_icon = new QSystemTrayIcon(tray_image(), root);
    tray_icon->setObjectName(QStringLiteral("QRServer"));
    tray_icon->setToolTip(QStringLiteral("QR Server"));
    tray_icon->setContextMenu(menu);
    QObject::connect(tray_icon, &QObject::destroyed, menu, [menu] { delete menu; });
    tray_icon->show();
}

void QrServerControl::show_window() {
    // The icon goes before the window comes back, so the window and its icon are never both shown.
    remove_tray_icon();
    root->show();
    root->activateWindow();
}

void QrServerControl::exit_app() {
    remove_tray_icon();
    // Hidden first, so the window is gone even when a test's exit hook returns instead of ending
    // the program.
    root->hide();
    end_program(0);
}

QrServerControl::ExitHook QrServerControl::set_exit_hook(ExitHook hook) {
    // Returns the hook that was in force so a test can put it back afterwards.
    auto previous = std::move(exit_hook());
    exit_hook() = std::move(hook);
    return previous;
}

QrServerControl::TrayCheck QrServerControl::set_tray_check(TrayCheck check) {
    auto previous = std::move(tray_check());
    tray_check() = std::move(check);
    return previous;
}

void QrServerControl::set_status(const QString& text, const char* colour) {
    status_label->setText(text);
    QPalette palette = status_label->palette();
    palette.setColor(QPalette::WindowText, QColor(colour));
    status_label->setPalette(palette);
    ui::name_for_access(status_label, text);
}

void QrServerControl::remove_tray_icon() {
    if (!tray_icon) return;
    // It may be its own menu that asked: let it go once that menu is done.
    tray_icon->hide();
    tray_icon->deleteLater();
    // Clearing the pointer at once lets the other methods treat the icon as gone before
    // deleteLater has run.
    tray_icon = nullptr;
}

ServiceOptions configured_service_options() {
    ServiceOptions options;
    const SiteSettings site = load_site_settings().settings;
    const VerificationSection& verification = site.verification;
    // A listen value that does not parse leaves the host and port that ServiceOptions starts with.
    if (const auto where = parse_listen_address(verification.listen)) {
        options.host = where->host;
        options.port = where->port;
    }
    options.cache_seconds = static_cast<unsigned>(verification.cache_seconds);
    options.public_url = verification.public_url;
    options.company_name = site.gs1.company_name;
    options.site_gln = site.gs1.gln;
    return options;
}

// The window's texts then use the default language, "pt".
QrServerControl& open_server_control() { return open_server_control(configured_service_options()); }

QrServerControl& open_server_control(ServiceOptions options, const std::string& language) {
    // Hooked only once, and only when an application object exists; without one, a later call
    // tries again.
    static bool quit_hooked = false;
    if (!quit_hooked && QCoreApplication::instance()) {
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                         QCoreApplication::instance(), [] { close_control_windows(); });
        quit_hooked = true;
    }
    // Hiding a control window into the tray must not end the program when no other window is
    // visible.
    QApplication::setQuitOnLastWindowClosed(false);
    auto& windows = control_windows();
    windows.push_back(
        std::make_unique<QrServerControl>(std::make_unique<VerificationService>(std::move(options)), language));
    // The reference stays valid until close_control_windows clears the list.
    windows.back()->run();
    return *windows.back();
}

std::size_t control_window_count() { return control_windows().size(); }

void close_control_windows() {
    // Destroying each window stops its service and joins its thread before the program may again
    // quit on its last window.
    control_windows().clear();
    QApplication::setQuitOnLastWindowClosed(true);
}

}  // namespace tarnvik::verify
