#pragma once

#include "station/main_screen.h"
#include "tests/station/station_fixture.h"
#include "tests/support/cups_scheduler.h"

#include <QSignalSpy>
#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tarnvik::station::testing {

// The default queue, and a second one for choosing a printer by name.
inline constexpr const char* kQueue = "Etiquetas";
inline constexpr const char* kOtherQueue = "Caixas";
inline const std::string kAddressPrefix = "http://127.0.0.1:5000/request/";

// One scheduler for the whole program, made on first use: jobs are sent from
// pooled threads, and libcups keeps per thread the server it found first, so a
// second scheduler on another port would not be reached from threads that
// already printed.
test::CupsScheduler& scheduler();

std::string read_file(const std::filesystem::path& path);
// The text of the QR code in a PNG file as zbarimg reads it, without the line end.
std::string qr_text(const std::filesystem::path& path);
// The ids of the jobs the scheduler holds for one queue.
std::vector<int> queue_jobs(const std::string& queue);
void write_site_settings(const std::string& text);

// A main window over a working folder with the batch "B1" registered, the
// browser recorded, and print jobs followed through print_finished.
class LabelWindowTest : public StationWindowTest {
protected:
    void SetUp() override;
    // Lets every print job end and its box arrive before the windows, the working
    // folder and the dialog recorder go.
    void TearDown() override;

    // Opens a new main window; what it prints with comes from the working folder's tarnvik.conf.
    MainScreen* open_main();
    // Types the form and presses Send; keeps what went to standard output.
    void send(const QString& batch, const QString& amount, const QString& weight);
    // Clicks the day list's row of that record.
    void select_row(long long id);
    // Waits until print_finished was emitted `count` times in all.
    static bool wait_for_prints(QSignalSpy& finished, int count = 1);
    // Runs whatever background print is still going and delivers what it reports.
    static void settle_background_work();
    static std::vector<int> jobs_since(const std::vector<int>& before);
    // etiqueta_<first 20 characters of the token>_<YYYYMMDD_HHMMSS>.png
    static std::string label_file_name(const std::string& token, const LocalDateTime& when);

    std::unique_ptr<test::ScopedDesktopRecorder> desktop;
    MainScreen* main = nullptr;
    std::string printed;
};

}  // namespace tarnvik::station::testing
