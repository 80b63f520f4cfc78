/*
 * Implements the label window fixture's helpers: one CUPS test scheduler with two raw queues, file
 * and QR reading, job listing over IPP, and the per-test setup around a main window. SetUp builds
 * on StationWindowTest, creates the scheduler, records the desktop, writes an English config and
 * registers batch "B1". TearDown lets background prints finish and deliver their results before
 * the base class tears down.
 */
#include "tests/station/label_window_fixture.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QTreeWidget>

#include <cups/cups.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace tarnvik::station::testing {

namespace fs = std::filesystem;

namespace {

// With kQueue as the default, a job sent without a queue name lands there, and kOtherQueue is
// reached only by name.
struct SchedulerWithQueues : test::CupsScheduler {
    SchedulerWithQueues() {
        add_raw_queue(kQueue);
        add_raw_queue(kOtherQueue);
        set_default_queue(kQueue);
    }
};

}  // namespace

test::CupsScheduler& scheduler() {
    // A function-local static, made on the first call and kept until the program ends.
    static SchedulerWithQueues instance;
    return instance;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string qr_text(const fs::path& path) {
    // Runs zbarimg through a shell and reads the raw decoded text from its standard output, with
    // its error output discarded.
    std::FILE* pipe = ::popen(("zbarimg --raw -q '" + path.string() + "' 2>/dev/null").c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run zbarimg");
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    // A non-zero pclose status, which is how a failed zbarimg run shows, is reported as no code
    // found.
    if (::pclose(pipe) != 0) throw std::runtime_error("zbarimg found no code in " + path.string());
    if (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

std::vector<int> queue_jobs(const std::string& queue) {
    const std::string server = scheduler().server();
    // Connects to the test scheduler's own port rather than to the server libcups would pick by
    // default.
    http_t* http = httpConnect2("127.0.0.1", scheduler().port(), nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                                30000, nullptr);
    if (!http) throw std::runtime_error("cannot reach the test scheduler");
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 ("ipp://" + server + "/printers/" + queue).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    // "all" includes completed jobs, so a print that has already finished still counts.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-id");
    // cupsDoRequest frees the request itself; only the response is deleted below.
    ipp_t* response = cupsDoRequest(http, request, "/");
    httpClose(http);
    if (!response) throw std::runtime_error(std::string("Get-Jobs failed: ") + cupsLastErrorString());
    std::vector<int> ids;
    for (ipp_attribute_t* attribute = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER); attribute;
         attribute = ippFindNextAttribute(response, "job-id", IPP_TAG_INTEGER))
        ids.push_back(ippGetInteger(attribute, 0));
    ippDelete(response);
    // Sorted ascending, so back() is the highest id.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Truncates and rewrites tarnvik.conf in the working folder on every call.
void write_site_settings(const std::string& text) { std::ofstream("tarnvik.conf", std::ios::binary) << text; }

void LabelWindowTest::SetUp() {
    StationWindowTest::SetUp();
    // Creates the scheduler here, on the test thread, before any print job can run.
    scheduler();
    desktop = std::make_unique<test::ScopedDesktopRecorder>();
    write_config(R"({"language": "en"})");
    add_batch("B1", std::string("Rice"));
    create_tables();
}

void LabelWindowTest::TearDown() {
    settle_background_work();
    StationWindowTest::TearDown();
    desktop.reset();
}

MainScreen* LabelWindowTest::open_main() {
    main = new MainScreen("op 1");
    main->show();
    return main;
}

void LabelWindowTest::send(const QString& batch, const QString& amount, const QString& weight) {
    const SendOutput output = press_send(main, batch, amount, weight);
    printed = output.out;
    std::cerr << output.err;  // for a capture of the test's own
}

void LabelWindowTest::select_row(long long id) {
    // Column 0 holds the record id as text. The item is scrolled into view so its rectangle lies
    // inside the viewport before the click at its center.
    const auto found = main->tree->findItems(QString::number(id), Qt::MatchExactly, 0);
    ASSERT_EQ(found.size(), 1) << "record " << id << " is not listed";
    main->tree->scrollToItem(found[0]);
    QTest::mouseClick(main->tree->viewport(), Qt::LeftButton, {}, main->tree->visualItemRect(found[0]).center());
    ASSERT_TRUE(found[0]->isSelected());
}

bool LabelWindowTest::wait_for_prints(QSignalSpy& finished, int count) {
    // One wait can return after fewer emissions than count, so waiting repeats until the total is
    // reached. Each wait allows 30 s, and the first timeout gives false.
    while (finished.count() < count)
        if (!finished.wait(30000)) return false;
    return true;
}

void LabelWindowTest::settle_background_work() {
    // Blocks until every pooled thread is done, then delivers the events those threads posted,
    // such as queued signals, so their results reach the windows.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
}

std::string LabelWindowTest::label_file_name(const std::string& token, const LocalDateTime& when) {
    char stamp[32];
    // Fields are zero-padded, e.g. month 3 and day 7 give "0307"; a token shorter than 20
    // characters is used whole.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", when.year, when.month, when.day, when.hour,
                  when.minute, when.second);
    return "etiqueta_" + token.substr(0, 20) + "_" + stamp + ".png";
}

std::vector<int> LabelWindowTest::jobs_since(const std::vector<int>& before) {
    // The ids the scheduler holds now that are not in before, sorted ascending.
    std::vector<int> now = scheduler().job_ids();
    std::vector<int> added;
    for (int id : now)
        if (std::find(before.begin(), before.end(), id) == before.end()) added.push_back(id);
    std::sort(added.begin(), added.end());
    return added;
}

}  // namespace tarnvik::station::testing
