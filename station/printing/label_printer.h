#pragma once

#include <stdexcept>
#include <string>

namespace tarnvik::printing {

struct PrintSettings {
    // A CUPS destination name, an ipp:// or ipps:// printer address, or empty for
    // the CUPS default destination.
    std::string printer;
    int copies = 1;  // 1 to 10
};

// A job that could not be sent; what() is a sentence to show the operator.
class PrintError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sends the label's PNG file to the printer as one job titled with the file's
// name, on 100 x 60 mm media without scaling, and returns the job's id. It waits
// for the printer or the scheduler to take the job, so call it from a worker
// thread; calls on different threads share nothing.
int print_label(const PrintSettings& settings, const std::string& png_path);

}  // namespace tarnvik::printing
