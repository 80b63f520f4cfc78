/*
 * Sends label files through the station's printing calls to a test CUPS scheduler, then checks the
 * jobs it records. One scheduler serves the whole suite; its raw queue is also the default
 * destination. Each test copies the documented example PNG into a per-process temporary folder
 * under the name its case needs, prints it, and reads the finished job's attributes and spooled
 * bytes back from the scheduler. Failure cases compare the PrintError text exactly and check that
 * the job list did not change. One test stops and restarts the shared scheduler, so later tests
 * depend on the restart bringing it back.
 */
#include "common/printing/label_printer.h"
#include "tests/support/cups_scheduler.h"
#include "tests/support/zpl_decoder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

namespace tarnvik::printing {
namespace {

namespace fs = std::filesystem;

// The queue every fixture test prints to. Other names are used only to provoke the no-printer
// errors.
constexpr const char* QUEUE = "Etiquetas";

// Reads the whole file as bytes. A file that cannot be opened gives an empty string.
std::string read_file(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// A real label written by the station, copied under the name a Send gives it.
class PrintJob : public ::testing::Test {
protected:
    // Runs once before the suite's tests, which share this scheduler. Making the queue the default
    // lets an empty printer name reach it.
    static void SetUpTestSuite() {
        scheduler_ = std::make_unique<test::CupsScheduler>();
        scheduler_->add_raw_queue(QUEUE);
        scheduler_->set_default_queue(QUEUE);
    }
    static void TearDownTestSuite() { scheduler_.reset(); }

    void SetUp() override {
        // Named by process id, so separate test processes never share a folder. Within one
        // process, each test recreates it after the previous TearDown removed it.
        folder_ = fs::temp_directory_path() / ("tarnvik-print-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Every label is the same example image and only the name changes, because jobs are titled
    // from the file name. Overwriting lets a name be reused.
    fs::path label_file(const std::string& name) const {
        const fs::path file = folder_ / name;
        fs::copy_file(fs::path(TARNVIK_SOURCE_DIR) / "docs" / "label-example.png", file,
                      fs::copy_options::overwrite_existing);
        return file;
    }

    static std::unique_ptr<test::CupsScheduler> scheduler_;
    fs::path folder_;
};

// Defined out of class; it stays empty until SetUpTestSuite runs.
std::unique_ptr<test::CupsScheduler> PrintJob::scheduler_;

// A port that is bound but not listening, so every connection to it is refused.
class ClosedPort {
public:
    // Binding to port 0 makes the kernel pick a free loopback port. Without listen, connections to
    // it are refused, and holding the socket keeps the port from being reused while the object
    // lives.
    ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // getsockname reads back the port the kernel chose. length must start at the size of the
        // structure.
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot hold a port");
        port_ = ntohs(address.sin_port);
    }
    ~ClosedPort() { ::close(fd_); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// Passes only when print_label throws PrintError with exactly this message. A returned job id is
// reported as a failure, and any other exception type escapes the test.
void expect_print_error(const PrintSettings& settings, const fs::path& file, const std::string& reason) {
    try {
        const int job = print_label(settings, file.string());
        ADD_FAILURE() << "printed as job " << job << "; expected: " << reason;
    } catch (const PrintError& error) {
        EXPECT_EQ(error.what(), reason);
    }
}

TEST_F(PrintJob, EachLabelIsOneCompletedJobHoldingThePngAsItIs) {
    const struct {
        const char* name;
        std::string printer;
        int copies;
        const char* file_name;
    } cases[] = {
        {"queue by name", QUEUE, 1, "etiqueta_7F3A9C21_20260115_101500.png"},
        {"three copies", QUEUE, 3, "etiqueta_7F3A9C21_20260115_101501.png"},
        {"ten copies", QUEUE, 10, "etiqueta_7F3A9C21_20260115_101502.png"},
        {"printer address", scheduler_->printer_address(QUEUE), 2, "etiqueta_B0C1D2E3_20260115_101503.png"},
        {"default destination", "", 1, "etiqueta_B0C1D2E3_20260115_101504.png"},
        {"file name beyond ASCII", QUEUE, 1, "etiqueta_A\xC3\xA7\xC3\xBA""car_20260115_101505.png"},
    };
    // Each case must add exactly one completed job, titled with the bare file name, on the fixed
    // box-label media without scaling, with the requested copies and the PNG bytes spooled
    // unchanged. The printer can be a queue name, the scheduler's address for it, or empty for the
    // default.
    for (const auto& c : cases) {
        const fs::path file = label_file(c.file_name);
        // Counted before printing, so the check after the call proves one job was added, not one
        // per copy.
        const auto jobs_before = scheduler_->job_ids().size();

        const int job_id = print_label({c.printer, c.copies}, file.string());

        EXPECT_EQ(scheduler_->job_ids().size(), jobs_before + 1) << c.name;
        const test::JobAttributes job = scheduler_->finished_job(job_id);
        EXPECT_EQ(job.state, "completed") << c.name;
        EXPECT_EQ(job.name, c.file_name) << c.name << ": titled with the file's name, not its path";
        EXPECT_EQ(job.media, "Custom.100x60mm") << c.name;
        EXPECT_EQ(job.print_scaling, "none") << c.name;
        EXPECT_EQ(job.copies, c.copies) << c.name;
        EXPECT_EQ(job.document_format, "image/png") << c.name;
        // EXPECT_TRUE keeps a mismatch from dumping both binary documents into the log.
        EXPECT_TRUE(scheduler_->spooled_document(job_id) == read_file(file)) << c.name << ": spooled bytes differ";
    }
}

TEST_F(PrintJob, APngGoesOnTheMediaItsCallerNames) {
    const struct {
        const char* name;
        std::string media;  // empty: as the box label is printed
        const char* expected;
    } cases[] = {
        {"box label", "", "Custom.100x60mm"},
        {"pallet label on A6", pallet_label_media(PalletLabelSize::a6), "iso_a6_105x148mm"},
        {"pallet label on A5", pallet_label_media(PalletLabelSize::a5), "iso_a5_148x210mm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrintSettings settings{QUEUE, 1};
        // Empty media leaves the settings' default, which the first case shows is the box-label
        // size. Pallet sizes map to ISO A-series media names.
        if (!c.media.empty()) settings.media = c.media;
        // send_label_job reports failure in the outcome instead of throwing, so the kind is
        // asserted before job_id is used.
        const PrintOutcome outcome = send_label_job(settings, label_file("pallet_376123450000000018.png").string());
        ASSERT_EQ(outcome.kind, PrintOutcome::Kind::printed) << outcome.failure;
        const test::JobAttributes job = scheduler_->finished_job(outcome.job_id);
        EXPECT_EQ(job.media, c.expected);
        EXPECT_EQ(job.print_scaling, "none");
    }
}

// In ZPL format, the spooled bytes must equal make_zpl_job's output for the same settings. The
// copy count travels inside the ZPL, so the queue job has one copy. The decoded 1181 by 708 dots
// match the size of the 300-dpi example image.
TEST_F(PrintJob, ZplGoesToARawQueueAsItIsWithTheCopiesInTheLabel) {
    const fs::path file = label_file("etiqueta_7F3A9C21_20260115_101506.png");
    for (const std::string& printer : {std::string(QUEUE), scheduler_->printer_address(QUEUE)}) {
        SCOPED_TRACE(printer);
        PrintSettings settings{printer, 3};
        settings.format = LabelFormat::zpl;
        const PrintOutcome outcome = send_label_job(settings, file.string());
        ASSERT_EQ(outcome.kind, PrintOutcome::Kind::printed) << outcome.failure;
        EXPECT_EQ(outcome.printer.address, "") << "CUPS is not asked for the printer's state";

        const test::JobAttributes job = scheduler_->finished_job(outcome.job_id);
        EXPECT_EQ(job.state, "completed");
        EXPECT_EQ(job.name, file.filename().string());
        EXPECT_EQ(job.document_format, "application/vnd.cups-raw");
        EXPECT_EQ(job.copies, 1) << "the printer makes the copies, not the queue";
        const std::string spooled = scheduler_->spooled_document(outcome.job_id);
        EXPECT_TRUE(spooled == make_zpl_job(settings, file.string()));
        const test::DecodedLabel label = test::decode_zpl(spooled);
        EXPECT_EQ(label.copies, 3);
        EXPECT_EQ(label.print_width, 1181);
        EXPECT_EQ(label.label_length, 708);
    }
}

// Every case fails before any job exists: unknown queue names, and addresses whose port refuses
// connections. The message repeats the address with its user and password removed.
TEST_F(PrintJob, AJobThatCannotBeSentSaysWhy) {
    const ClosedPort closed_port;
    const std::string closed = "127.0.0.1:" + std::to_string(closed_port.port());
    const struct {
        const char* name;
        std::string printer;
        std::string reason;
    } cases[] = {
        {"unknown queue", "Armazem", "There is no printer named Armazem."},
        {"queue name differing in a character", "Etiquetas2", "There is no printer named Etiquetas2."},
        {"address nobody answers", "ipp://" + closed + "/ipp/print",
         "The printer at ipp://" + closed + "/ipp/print cannot be reached."},
        {"an address's password stays hidden", "ipp://operator:s3cret@" + closed + "/ipp/print",
         "The printer at ipp://" + closed + "/ipp/print cannot be reached."},
    };
    const fs::path file = label_file("etiqueta_7F3A9C21_20260115_101510.png");
    // The whole id list is compared, so a job left behind by any of the four failures is caught.
    const auto jobs_before = scheduler_->job_ids();
    for (const auto& c : cases) expect_print_error({c.printer, 1}, file, c.reason);
    EXPECT_EQ(scheduler_->job_ids(), jobs_before) << "no job was left behind";
}

// Here the scheduler is reached but reports the queue missing, so the message is a fixed prefix
// followed by the scheduler's own refusal text.
TEST_F(PrintJob, AQueueTheSchedulerLacksAtAnAddressIsRefused) {
    const fs::path file = label_file("etiqueta_7F3A9C21_20260115_101511.png");
    try {
        print_label({scheduler_->printer_address("Armazem"), 1}, file.string());
        FAIL() << "printed to a queue that does not exist";
    } catch (const PrintError& error) {
        EXPECT_STREQ(error.what(), "The printer refused the job: The printer or class does not exist.");
    }
}

TEST_F(PrintJob, AMissingLabelFileSendsNothing) {
    const auto jobs_before = scheduler_->job_ids();
    // The message names only the file, not its folder.
    expect_print_error({QUEUE, 1}, folder_ / "etiqueta_gone.png", "The label file etiqueta_gone.png cannot be read.");
    EXPECT_EQ(scheduler_->job_ids(), jobs_before);
}

// While the shared scheduler is stopped, both a named queue and the default destination fail with
// its server in the message. It is restarted before the test ends, because later tests use it.
TEST_F(PrintJob, SchedulerDownThenUpAgain) {
    const fs::path file = label_file("etiqueta_7F3A9C21_20260115_101520.png");
    scheduler_->stop();
    expect_print_error({QUEUE, 1}, file, "The print service cannot be reached (" + scheduler_->server() + ").");
    expect_print_error({"", 1}, file, "The print service cannot be reached (" + scheduler_->server() + ").");
    scheduler_->start();

    const int job_id = print_label({QUEUE, 1}, file.string());
    EXPECT_EQ(scheduler_->finished_job(job_id).state, "completed");
}

// Each thread prints its own file with its index plus one as the copy count, so every finished job
// can be matched to its thread by name and copies.
TEST_F(PrintJob, WorkerThreadsPrintSideBySide) {
    constexpr int THREADS = 4;
    std::vector<fs::path> files;
    for (int i = 0; i < THREADS; ++i)
        files.push_back(label_file("etiqueta_C0FFEE0" + std::to_string(i) + "_20260115_1015" + std::to_string(30 + i) +
                                   ".png"));
    std::vector<int> job_ids(THREADS, 0);
    std::vector<std::string> errors(THREADS);
    std::vector<std::thread> workers;
    for (int i = 0; i < THREADS; ++i)
        workers.emplace_back([&, i] {
            try {
                job_ids[i] = print_label({QUEUE, i + 1}, files[i].string());
            } catch (const std::exception& error) {
                errors[i] = error.what();
            }
        });
    for (auto& worker : workers) worker.join();

    for (int i = 0; i < THREADS; ++i) {
        ASSERT_EQ(errors[i], "") << "thread " << i;
        const auto job = scheduler_->finished_job(job_ids[i]);
        EXPECT_EQ(job.name, files[i].filename().string());
        EXPECT_EQ(job.copies, i + 1);
    }
}

// A separate scheduler, outside the fixture, has the queue but no default, so an empty printer
// name finds no destination. The example file is used where it lies.
TEST(PrintJobWithoutDefault, NoDefaultDestinationSaysSo) {
    test::CupsScheduler scheduler;
    scheduler.add_raw_queue(QUEUE);
    const fs::path file = fs::path(TARNVIK_SOURCE_DIR) / "docs" / "label-example.png";
    expect_print_error({"", 1}, file, "There is no default printer.");
    EXPECT_TRUE(scheduler.job_ids().empty());
}

}  // namespace
}  // namespace tarnvik::printing
