#include "common/printing/label_printer.h"

#include <cups/cups.h>

#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace tarnvik::printing {

namespace {

// Ten seconds, used both for a direct printer connection and for the scheduler connection.
constexpr int CONNECT_TIMEOUT_MS = 10000;

struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};
struct DestFree {
    void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
struct DestInfoFree {
    void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};

class Options {
public:
    Options() = default;
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    // Copying is deleted, so the list built by add is freed exactly once.
    ~Options() { cupsFreeOptions(count_, list_); }
    // cupsAddOption returns the new count and updates list_ through its pointer, so both stay
    // paired for the destructor.
    void add(const char* name, const std::string& value) { count_ = cupsAddOption(name, value.c_str(), count_, &list_); }
    int count() const { return count_; }
    cups_option_t* list() const { return list_; }

private:
    int count_ = 0;
    cups_option_t* list_ = nullptr;
};

bool is_printer_address(const std::string& printer) {
    const auto separator = printer.find("://");
    if (separator == std::string::npos) return false;
    std::string scheme = printer.substr(0, separator);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return scheme == "ipp" || scheme == "ipps";
}

// An address as the operator may see it: without a user name or password.
std::string shown_address(const std::string& address) {
    const auto host = address.find("://") + 3;
    const auto at = address.find('@', host);
    // An '@' after the first slash belongs to the path and is kept.
    if (at == std::string::npos || at > address.find('/', host)) return address;
    return address.substr(0, host) + address.substr(at + 1);
}

std::string last_error() {
    const char* text = cupsLastErrorString();
    // When CUPS gives no message, the text of the last status code is used.
    return text && *text ? text : ippErrorString(cupsLastError());
}

// Statuses from redirection upward count as failures; the successful ones lie below.
bool failed(ipp_status_t status) { return status >= IPP_STATUS_REDIRECTION_OTHER_SITE; }

std::string read_label(const std::string& png_path) {
    std::ifstream file(png_path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // The state is checked after reading, and an empty file also counts as unreadable.
    if (!file.is_open() || file.bad() || bytes.empty())
        throw PrintError("The label file " + std::filesystem::path(png_path).filename().string() +
                         " cannot be read.");
    return bytes;
}

struct Destination {
    std::unique_ptr<http_t, HttpClose> http;
    std::unique_ptr<cups_dest_t, DestFree> dest;
};

Destination printer_at_address(const std::string& address) {
    Destination destination;
    // A null name makes CUPS build the destination from the URI alone.
    destination.dest.reset(cupsGetDestWithURI(nullptr, address.c_str()));
    if (!destination.dest) throw PrintError(shown_address(address) + " is not a printer address.");
    char resource[1024];
    // CUPS_DEST_FLAGS_DEVICE connects to the printer itself, not to a scheduler.
    destination.http.reset(cupsConnectDest(destination.dest.get(), CUPS_DEST_FLAGS_DEVICE, CONNECT_TIMEOUT_MS,
                                           nullptr, resource, sizeof resource, nullptr, nullptr));
    // The connection comes back even when the printer did not answer.
    if (!destination.http || httpGetFd(destination.http.get()) < 0)
        throw PrintError("The printer at " + shown_address(address) + " cannot be reached.");
    return destination;
}

Destination scheduler_destination(const std::string& name) {
    Destination destination;
    const char* host = cupsServer();
    // cupsServer may be a host name or a local socket path. The connection blocks and uses the
    // configured encryption.
    destination.http.reset(
        httpConnect2(host, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, CONNECT_TIMEOUT_MS, nullptr));
    // This is used only in messages: a socket path is shown as it is, a host as host:port.
    const std::string server = host[0] == '/' ? host : std::string(host) + ":" + std::to_string(ippPort());
    if (!destination.http) throw PrintError("The print service cannot be reached (" + server + ").");
    // "Etiquetas/big" names the instance "big" of the queue "Etiquetas".
    const auto slash = name.find('/');
    const std::string queue = name.substr(0, slash);
    const std::string instance = slash == std::string::npos ? std::string() : name.substr(slash + 1);
    // An empty queue name asks for the default destination, so "" finds the default printer and
    // "Etiquetas" finds that queue with no instance.
    destination.dest.reset(cupsGetNamedDest(destination.http.get(), queue.empty() ? nullptr : queue.c_str(),
                                            instance.empty() ? nullptr : instance.c_str()));
    if (destination.dest) return destination;
    // This tells a scheduler that did not answer apart from a name it does not know.
    if (cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)
        throw PrintError("The print service cannot be reached (" + server + ").");
    if (name.empty()) throw PrintError("There is no default printer.");
    throw PrintError("There is no printer named " + name + ".");
}

// Sends one document through the scheduler or to an ipp:// address; throws PrintError.
int send_through_cups(const PrintSettings& settings, const std::string& document, const std::string& title,
                      bool raw) {
    Destination destination = is_printer_address(settings.printer) ? printer_at_address(settings.printer)
                                                                   : scheduler_destination(settings.printer);
    http_t* http = destination.http.get();
    cups_dest_t* dest = destination.dest.get();
    // The error is built only when a call fails, so last_error describes that call.
    const auto refused = [&] { return PrintError("The printer refused the job: " + last_error()); };

    // The destination info is needed by the create, start and finish calls that follow.
    std::unique_ptr<cups_dinfo_t, DestInfoFree> info(cupsCopyDestInfo(http, dest));
    if (!info) throw refused();

    Options options;
    if (raw) {
        // The copies are in the label itself (^PQ); a raw queue passes it on untouched.
        options.add("copies", "1");
    } else {
        // For a PNG, the scheduler makes the copies and prints without scaling on the given media.
        options.add("media", settings.media);
        options.add("print-scaling", "none");
        options.add("copies", std::to_string(settings.copies));
    }

    int job_id = 0;
    if (failed(cupsCreateDestJob(http, dest, info.get(), &job_id, title.c_str(), options.count(), options.list())))
        throw refused();

    const char* format = raw ? CUPS_FORMAT_RAW : "image/png";
    // The final 1 marks this as the job's last document.
    if (cupsStartDestDocument(http, dest, info.get(), job_id, title.c_str(), format, 0, nullptr, 1) !=
        HTTP_STATUS_CONTINUE) {
        // The error is captured before the cancel, so the cancel cannot replace its message.
        const PrintError error = refused();
        cupsCancelDestJob(http, dest, job_id);
        throw error;
    }
    const bool written = cupsWriteRequestData(http, document.data(), document.size()) == HTTP_STATUS_CONTINUE;
    // The document is finished even after a failed write; the job is then cancelled.
    const bool finished = !failed(cupsFinishDestDocument(http, dest, info.get()));
    if (!written || !finished) {
        const PrintError error = refused();
        cupsCancelDestJob(http, dest, job_id);
        throw error;
    }
    return job_id;
}

void check_copies(const PrintSettings& settings) {
    // This throws invalid_argument, not PrintError, so neither send_label_job nor
    // to_socket_printer catches it. It reaches the caller.
    if (settings.copies < 1 || settings.copies > 10) throw std::invalid_argument("copies must be from 1 to 10");
}

PrintOutcome failure(std::string sentence) {
    PrintOutcome outcome;
    outcome.kind = PrintOutcome::Kind::failed;
    outcome.failure = std::move(sentence);
    return outcome;
}

PrintOutcome to_socket_printer(const PrintSettings& settings, const SocketPrinter& printer,
                               const std::string& png_path) {
    // Only ZPL can go to a socket printer.
    if (settings.format != LabelFormat::zpl)
        return failure("The printer " + printer.shown() + " takes ZPL: set format = zpl for a socket:// printer.");
    std::string job;
    try {
        job = make_zpl_job(settings, png_path);
    } catch (const PrintError& error) {
        return failure(error.what());
    }
    PrintOutcome outcome;
    outcome.printer.address = printer.shown();
    try {
        // Connecting and asking for status sit inside the outer try, so a SocketError there
        // reports the printer as unreachable, not as a failure.
        PrinterConnection connection(printer, settings.timeouts);
        outcome.printer.state = connection.ask_status();
        // The job is not sent unless the printer reports ready, and the outcome carries the state
        // it did report.
        if (outcome.printer.state != PrinterState::ready) {
            outcome.kind = PrintOutcome::Kind::not_ready;
            return outcome;
        }
        try {
            connection.send(job);
        } catch (const SocketError& error) {
            // A SocketError while sending means part of the job may have been sent, so it is
            // reported as failed, not as not ready.
            return failure(std::string("The label may not have reached the printer whole. ") + error.what());
        }
    } catch (const SocketError&) {
        outcome.kind = PrintOutcome::Kind::not_ready;
        outcome.printer.state = PrinterState::unreachable;
    }
    return outcome;
}

}  // namespace

std::string pallet_label_media(PalletLabelSize size) {
    // Every size other than a5 gives A6.
    return size == PalletLabelSize::a5 ? CUPS_MEDIA_A5 : CUPS_MEDIA_A6;
}

std::string make_zpl_job(const PrintSettings& settings, const std::string& png_path) {
    check_copies(settings);
    LabelImage image;
    try {
        image = read_label_png(png_path);
    } catch (const std::runtime_error& error) {
        throw PrintError(error.what());
    }
    // This uses the same rounding as pixels_per_metre: 300 dpi gives 11811.
    const auto expected = static_cast<unsigned>(std::trunc(settings.dpi / 0.0254 + 0.5));
    // A resolution of 0 in the file skips the check.
    if (image.pixels_per_metre != 0 && image.pixels_per_metre != expected) {
        // 11811 × 0.0254 rounds to 300, and 7874 × 0.0254 rounds to 200.
        const long made_at = std::lround(image.pixels_per_metre * 0.0254);
        throw PrintError("The label file " + std::filesystem::path(png_path).filename().string() + " was made at " +
                         std::to_string(made_at) + " dpi, not at the printer's " + std::to_string(settings.dpi) +
                         " dpi.");
    }
    // The copies go into the ZPL itself, which is why a raw CUPS job asks for only one.
    return zpl_label(black_and_white(image), settings.copies, settings.encoding);
}

PrintOutcome send_label_job(const PrintSettings& settings, const std::string& png_path) {
    check_copies(settings);
    // Socket printers bypass CUPS entirely.
    if (is_socket_printer_setting(settings.printer)) {
        const auto printer = parse_socket_printer(settings.printer);
        if (!printer) return failure(settings.printer + " is not a printer address.");
        return to_socket_printer(settings, *printer, png_path);
    }
    const std::string title = std::filesystem::path(png_path).filename().string();
    try {
        const bool raw = settings.format == LabelFormat::zpl;
        // read_label and make_zpl_job both throw PrintError, which the catch below turns into a
        // failed outcome.
        const std::string document = raw ? make_zpl_job(settings, png_path) : read_label(png_path);
        PrintOutcome outcome;
        outcome.job_id = send_through_cups(settings, document, title, raw);
        return outcome;
    } catch (const PrintError& error) {
        return failure(error.what());
    }
}

int print_label(const PrintSettings& settings, const std::string& png_path) {
    const PrintOutcome outcome = send_label_job(settings, png_path);
    switch (outcome.kind) {
    case PrintOutcome::Kind::printed: return outcome.job_id;
    // A printer that is not ready becomes an error whose message is english_sentence of its
    // reported state.
    case PrintOutcome::Kind::not_ready: throw PrintError(english_sentence(outcome.printer));
    case PrintOutcome::Kind::failed: break;
    }
    // A failed outcome ends here with its own message.
    throw PrintError(outcome.failure);
}

}  // namespace tarnvik::printing
