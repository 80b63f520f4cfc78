// LF W CR asks for the weight. The answer is
//   LF <status> <range> <gross/net/tare> <motion> <reserved> <weight, 10> <unit, 3> CR
// and a command the scale does not know is answered LF '?' CR.

#include "station/scale/frame_parts.h"

namespace tarnvik::scale::detail {

namespace {

// Eighteen bytes between LF and CR: status, range, mode, motion and one reserved byte, then ten
// for the weight and three for the unit.
constexpr std::size_t kPayload = 18;

Reading parse_payload(std::string_view p) {
    // The one-byte '?' answer is checked before the length test, which would otherwise call it
    // malformed.
    if (p == "?") return Reading::failure(ScaleError::SyntaxError);
    if (p.size() != kPayload) return Reading::failure(ScaleError::Malformed);

    // Error statuses return at once, before the other fields are checked.
    switch (p[0]) {
        case ' ':
        case 'Z':  // at the centre of zero: a weight like any other
            break;
        case 'O': return Reading::failure(ScaleError::Overload);
        case 'U': return Reading::failure(ScaleError::Underload);
        case 'E':
        case 'I': return Reading::failure(ScaleError::ZeroError);
        case 'T': return Reading::failure(ScaleError::TareError);
        default: return Reading::failure(ScaleError::Malformed);
    }
    const bool range_ok = p[1] >= '0' && p[1] <= '9';
    const bool mode_ok = std::string_view("GNTgnt").find(p[2]) != std::string_view::npos;
    const bool motion_ok = p[3] == 'M' || p[3] == ' ';
    // The reserved byte at index 4 is not checked.
    if (!range_ok || !mode_ok || !motion_ok) return Reading::failure(ScaleError::Malformed);

    // parse_decimal trims the padding: "    12.340" with "kg " gives 12.34 kilograms.
    const auto value = parse_decimal(p.substr(5, 10));
    if (!value) return Reading::failure(ScaleError::Malformed);
    const auto kilograms = to_kilograms(*value, p.substr(15, 3));
    if (!kilograms) return Reading::failure(ScaleError::UnknownUnit);
    // Any motion byte other than 'M' (only a space can reach here) counts as at rest.
    return Reading::weight(*kilograms, p[3] != 'M');
}

class Sma final : public Protocol {
public:
    std::string request() const override { return "\nW\r"; }

    std::vector<Reading> feed(std::string_view bytes) override {
        std::vector<Reading> out;
        for (char c : bytes) {
            // An LF starts a new frame at any point and drops an unfinished one, so the parser
            // falls back into step after noise.
            if (c == kLf) {
                in_frame_ = true;
                payload_.clear();
            } else if (!in_frame_) {
                // Noise between frames.
            } else if (c == kCr) {
                // A payload shorter than 18 bytes reaches parse_payload and comes back Malformed
                // unless it is "?".
                out.push_back(parse_payload(payload_));
                in_frame_ = false;
            } else if (payload_.size() == kPayload) {
                // The nineteenth byte before the CR ends the frame; the bytes that follow are
                // skipped until the next LF.
                out.push_back(Reading::failure(ScaleError::FrameTooLong));
                in_frame_ = false;
            } else {
                payload_ += c;
            }
        }
        return out;
    }

    void reset() override {
        // Only the frame in progress is dropped; the parser keeps no other state.
        payload_.clear();
        in_frame_ = false;
    }

private:
    std::string payload_;
    bool in_frame_ = false;
};

}  // namespace

std::unique_ptr<Protocol> make_sma() { return std::make_unique<Sma>(); }

}  // namespace tarnvik::scale::detail
