// "W" asks for the weight. The scale answers STX <weight> CR when it has one at rest, otherwise
// STX '?' <status> CR, where the status byte's low bits say why.

#include "station/scale/frame_parts.h"

#include <cctype>

namespace tarnvik::scale::detail {

namespace {

constexpr std::size_t kMaxPayload = 10;

constexpr unsigned kMotion = 0x01;
constexpr unsigned kOverCapacity = 0x02;
constexpr unsigned kUnderZero = 0x04;
constexpr unsigned kOutsideZeroCapture = 0x08;

Reading parse_status(unsigned status) {
    // Motion first: a moving load can pass over the limits for a moment, and is worth another try.
    if (status & kMotion) return Reading::failure(ScaleError::NotStable);
    if (status & kOverCapacity) return Reading::failure(ScaleError::Overload);
    if (status & kUnderZero) return Reading::failure(ScaleError::Underload);
    if (status & kOutsideZeroCapture) return Reading::failure(ScaleError::ZeroError);
    return Reading::failure(ScaleError::Malformed);
}

Reading parse_payload(std::string_view payload) {
    if (payload.size() == 2 && payload[0] == '?') return parse_status(static_cast<unsigned char>(payload[1]));
    // The frame has no unit of its own; some scales append one.
    std::size_t unit_start = payload.size();
    while (unit_start > 0 && std::isalpha(static_cast<unsigned char>(payload[unit_start - 1]))) --unit_start;
    const auto value = parse_decimal(payload.substr(0, unit_start));
    if (!value) return Reading::failure(ScaleError::Malformed);
    const auto unit = payload.substr(unit_start);
    const auto kilograms = unit.empty() ? value : to_kilograms(*value, unit);
    if (!kilograms) return Reading::failure(ScaleError::UnknownUnit);
    return Reading::weight(*kilograms, true);
}

class Toledo8217 final : public Protocol {
public:
    std::string request() const override { return "W"; }

    std::vector<Reading> feed(std::string_view bytes) override {
        std::vector<Reading> out;
        for (char raw : bytes) {
            // On a line set for eight bits the parity bit arrives as the top bit.
            const char c = static_cast<char>(raw & 0x7F);
            if (in_frame_ && payload_ == "?") {
                // The status byte is taken as it is: its bits may spell any character, even CR.
                payload_ += c;
            } else if (c == kStx) {
                in_frame_ = true;
                payload_.clear();
            } else if (!in_frame_) {
                // Noise between frames.
            } else if (c == kCr) {
                out.push_back(parse_payload(payload_));
                in_frame_ = false;
            } else if (payload_.size() == kMaxPayload) {
                out.push_back(Reading::failure(ScaleError::FrameTooLong));
                in_frame_ = false;
            } else {
                payload_ += c;
            }
        }
        return out;
    }

    void reset() override {
        payload_.clear();
        in_frame_ = false;
    }

private:
    std::string payload_;
    bool in_frame_ = false;
};

}  // namespace

std::unique_ptr<Protocol> make_toledo_8217() { return std::make_unique<Toledo8217>(); }

}  // namespace tarnvik::scale::detail
