// Answers are text lines ending in CR LF: "S S     1.250 kg" (at rest), "S D ..." (moving, only
// after the immediate request), or a short status such as "S I" or "ES".

#include "station/scale/frame_parts.h"

#include <sstream>

namespace tarnvik::scale::detail {

namespace {

// Longer than any answer to S or SI, with room for a wide value field.
constexpr std::size_t kMaxLine = 40;

Reading parse_line(const std::string& line) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);

    if (w.size() == 1 && w[0] == "ES") return Reading::failure(ScaleError::SyntaxError);
    if (w.size() == 1 && w[0] == "EL") return Reading::failure(ScaleError::LogicError);
    if (w.size() == 1 && w[0] == "ET") return Reading::failure(ScaleError::TransmissionError);
    if (w.size() == 2 && w[0] == "S") {
        if (w[1] == "I") return Reading::failure(ScaleError::Busy);
        if (w[1] == "+") return Reading::failure(ScaleError::Overload);
        if (w[1] == "-") return Reading::failure(ScaleError::Underload);
    }
    if (w.size() == 4 && w[0] == "S" && (w[1] == "S" || w[1] == "D")) {
        const auto value = parse_decimal(w[2]);
        if (!value) return Reading::failure(ScaleError::Malformed);
        const auto kilograms = to_kilograms(*value, w[3]);
        if (!kilograms) return Reading::failure(ScaleError::UnknownUnit);
        return Reading::weight(*kilograms, w[1] == "S");
    }
    return Reading::failure(ScaleError::Malformed);
}

class MtSics final : public Protocol {
public:
    std::string request() const override { return "S\r\n"; }

    std::vector<Reading> feed(std::string_view bytes) override {
        std::vector<Reading> out;
        for (char c : bytes) {
            if (c == kLf) {
                if (!overlong_) out.push_back(parse_line(line_));
                line_.clear();
                overlong_ = false;
            } else if (overlong_ || c < ' ' || c > '~') {
                // Line noise and the CR of CR LF carry nothing.
            } else if (line_.size() == kMaxLine) {
                out.push_back(Reading::failure(ScaleError::FrameTooLong));
                overlong_ = true;
            } else {
                line_ += c;
            }
        }
        return out;
    }

    void reset() override {
        line_.clear();
        overlong_ = false;
    }

private:
    std::string line_;
    bool overlong_ = false;  // the rest of this line is skipped
};

}  // namespace

std::unique_ptr<Protocol> make_mt_sics() { return std::make_unique<MtSics>(); }

}  // namespace tarnvik::scale::detail
