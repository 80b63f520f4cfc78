#pragma once

#include "common/site_settings.h"
#include "common/printing/printer_status.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnvik::printing {

// How long a socket:// printer is waited for. A printer with its head open or out of
// paper may not answer at all, so silence past `answer` counts as a fault.
struct SocketTimeouts {
    std::chrono::milliseconds connect{3000};
    std::chrono::milliseconds answer{2000};  // the whole ~HS answer, from the moment it was asked
    std::chrono::milliseconds write{10000};  // without a byte taken by the printer
};

// A connection that could not be made, or that broke off; what() is an English sentence.
class SocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One TCP connection to a label printer. Blocking, with the timeouts above; for a
// worker thread.
class PrinterConnection {
public:
    // Throws SocketError (unreachable) when no connection is made within the timeout.
    PrinterConnection(const SocketPrinter& printer, const SocketTimeouts& timeouts);
    ~PrinterConnection();
    PrinterConnection(const PrinterConnection&) = delete;
    PrinterConnection& operator=(const PrinterConnection&) = delete;

    // Sends ~HS and reads the three status strings: ready, one of the printer's own
    // states, no_answer or bad_answer.
    PrinterState ask_status();
    // Writes every byte, then closes the sending side and waits briefly for the printer to
    // close its own. Throws SocketError when the printer stops taking bytes.
    void send(std::string_view bytes);

private:
    void write_all(std::string_view bytes);

    int fd_ = -1;
    std::string shown_;
    SocketTimeouts timeouts_;
};

// Connects and asks the state, nothing else: unreachable when no connection is made.
PrinterReport ask_printer_state(const SocketPrinter& printer, const SocketTimeouts& timeouts = {});

}  // namespace tarnvik::printing
