#pragma once

#include "verify/verification_service.h"

#include <QPointer>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class QLabel;
class QPushButton;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace tarnvik::verify {

// The small window that starts and stops one verification service. Its close box
// hides it behind a tray icon, whose menu shows it again or ends the program; on a
// desktop without a system tray it minimises the window instead. From the first
// Start on it counts the requests that failed since Start, and names the last
// failure, in `language`.
class QrServerControl {
public:
    explicit QrServerControl(std::unique_ptr<VerificationService> service, std::string language = "pt");
    ~QrServerControl();
    QrServerControl(const QrServerControl&) = delete;
    QrServerControl& operator=(const QrServerControl&) = delete;

    // Shows the window; the program's event loop serves it from then on.
    void run();
    void run_service();
    // A service that stopped by itself: the window shows it stopped and says why.
    void service_failed(const std::string& reason);
    void start_server();
    void stop_server();
    void minimize_to_tray();
    void show_window();
    void exit_app();
    // Shows the service's failed requests since Start and the last failure.
    void show_failures();

    QWidget* root = nullptr;
    std::thread server_thread;
    bool server_running = false;
    QLabel* status_label = nullptr;
    QPushButton* start_btn = nullptr;
    QPushButton* stop_btn = nullptr;
    QLabel* failures_label = nullptr;    // "Failed requests since start: N", shown from the first Start
    QLabel* last_error_label = nullptr;  // "Last error: <time> <reason>", shown from the first failure
    std::string language;
    QPointer<QSystemTrayIcon> tray_icon;
    std::unique_ptr<VerificationService> service;

    // How "Exit" ends the program; tests observe it instead of quitting.
    using ExitHook = std::function<void(int status)>;
    static ExitHook set_exit_hook(ExitHook hook);  // empty: the real exit; returns the previous
    // Whether the desktop has a system tray; tests choose the answer.
    using TrayCheck = std::function<bool()>;
    static TrayCheck set_tray_check(TrayCheck check);  // empty: ask the desktop; returns the previous

private:
    void set_status(const QString& text, const char* colour);
    void remove_tray_icon();
    void fit_height();

    QTimer* failure_watch = nullptr;
    std::size_t failures_shown = 0;
    std::string last_reason_shown;
};

// What the main window's "Server Setting" needs: a new service, not listening yet,
// and a new control window for it, shown. Control windows live until the program
// ends; while one exists, closing the last other window no longer ends the
// program, only "Exit" in a tray menu does.
// The window's own texts are in `language`; without options, the service listens
// where configured_service_options() says.
QrServerControl& open_server_control();
QrServerControl& open_server_control(ServiceOptions options, const std::string& language = "pt");
// Where tarnvik.conf's [verification] listen says, or its default when the value is
// bad (the program named the bad value at start-up).
ServiceOptions configured_service_options();
// How many control windows open_server_control has made.
std::size_t control_window_count();
// Closes every control window open_server_control made and lets the program end
// with its last window again (the program's own shutdown does this too).
void close_control_windows();

}  // namespace tarnvik::verify
