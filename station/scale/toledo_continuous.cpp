// The scale sends on its own, frame after frame:
//   STX <status A> <status B> <status C> <weight, 6 digits> <tare, 6 digits> CR [checksum]
// Nothing in a frame says whether a checksum follows, so the byte after the first CR decides: the
// next frame's STX means none, anything else is the checksum. Status words always have bit 5 set
// and digits are digits, so an STX inside a frame can only be the start of a new one.

#include "station/scale/frame_parts.h"

namespace tarnvik::scale::detail {

namespace {

constexpr std::size_t kFrame = 17;  // STX, 3 status words, 12 digits, CR

// Status A
constexpr unsigned kDecimalMask = 0x07;
// Status B
constexpr unsigned kNegative = 0x02;
constexpr unsigned kOutOfRange = 0x04;
constexpr unsigned kMotion = 0x08;
constexpr unsigned kKilograms = 0x10;
constexpr unsigned kNotZeroed = 0x40;
// Status C
constexpr unsigned kUnitMask = 0x07;
constexpr unsigned kUnitFromStatusB = 0;
constexpr unsigned kUnitGrams = 1;

constexpr unsigned kAlwaysSet = 0x20;

bool digits_or_blanks(std::string_view s) {
    for (char c : s) {
        if (c != ' ' && (c < '0' || c > '9')) return false;
    }
    return true;
}

Reading decode(const std::string& f) {
    const unsigned a = static_cast<unsigned char>(f[1]);
    const unsigned b = static_cast<unsigned char>(f[2]);
    const unsigned c = static_cast<unsigned char>(f[3]);
    const std::string_view weight = std::string_view(f).substr(4, 6);
    const std::string_view tare = std::string_view(f).substr(10, 6);
    if (!(a & b & c & kAlwaysSet) || !digits_or_blanks(weight) || !digits_or_blanks(tare)) {
        return Reading::failure(ScaleError::Malformed);
    }
    if (b & kOutOfRange) return Reading::failure((b & kNegative) ? ScaleError::Underload : ScaleError::Overload);
    if (b & kNotZeroed) return Reading::failure(ScaleError::ZeroError);

    long counts = 0;
    bool any_digit = false;
    for (char d : weight) {
        if (d == ' ') continue;  // leading zeros may be sent blank
        counts = counts * 10 + (d - '0');
        any_digit = true;
    }
    if (!any_digit) return Reading::failure(ScaleError::Malformed);

    // Codes 0..7 put the point from two places right of the last digit to five places left of it.
    const int shift = static_cast<int>(a & kDecimalMask) - 2;
    double value = static_cast<double>(counts);
    for (int i = 0; i < shift; ++i) value /= 10;
    for (int i = 0; i > shift; --i) value *= 10;
    if (b & kNegative) value = -value;

    double kilograms = 0;
    switch (c & kUnitMask) {
        case kUnitFromStatusB: kilograms = (b & kKilograms) ? value : value * 0.45359237; break;
        case kUnitGrams: kilograms = value / 1000; break;
        default: return Reading::failure(ScaleError::UnknownUnit);
    }
    return Reading::weight(kilograms, !(b & kMotion));
}

bool checksum_matches(const std::string& frame, char checksum) {
    unsigned sum = static_cast<unsigned char>(checksum);
    for (char ch : frame) sum += static_cast<unsigned char>(ch);
    return (sum & 0x7F) == 0;
}

class ToledoContinuous final : public Protocol {
public:
    std::string request() const override { return {}; }

    std::vector<Reading> feed(std::string_view bytes) override {
        std::vector<Reading> out;
        for (char raw : bytes) {
            // On a line set for eight bits the parity bit arrives as the top bit.
            const char ch = static_cast<char>(raw & 0x7F);
            if (after_cr_) {
                after_cr_ = false;
                if (ch != kStx) {
                    if (checksums_ != Checksums::Absent) out.push_back(checked(ch));
                    checksums_ = Checksums::Present;
                    continue;
                }
                if (checksums_ == Checksums::Present) {
                    // A checksum that happens to equal STX, or a missing one.
                    out.push_back(checked(ch));
                    if (checksum_matches(frame_, ch)) continue;
                } else if (checksums_ == Checksums::Unknown) {
                    checksums_ = Checksums::Absent;
                    out.push_back(decode(frame_));
                }
            }

            if (ch == kStx) {
                frame_.assign(1, ch);
                in_frame_ = true;
            } else if (!in_frame_) {
                // Noise between frames.
            } else if (ch == kCr && frame_.size() == kFrame - 1) {
                frame_ += ch;
                in_frame_ = false;
                after_cr_ = true;
                if (checksums_ == Checksums::Absent) out.push_back(decode(frame_));
            } else if (ch == kCr) {
                out.push_back(Reading::failure(ScaleError::Malformed));
                in_frame_ = false;
            } else if (frame_.size() == kFrame - 1) {
                out.push_back(Reading::failure(ScaleError::FrameTooLong));
                in_frame_ = false;
            } else {
                frame_ += ch;
            }
        }
        return out;
    }

    void reset() override {
        frame_.clear();
        in_frame_ = false;
        after_cr_ = false;
    }

private:
    enum class Checksums { Unknown, Present, Absent };

    Reading checked(char checksum) const {
        return checksum_matches(frame_, checksum) ? decode(frame_) : Reading::failure(ScaleError::BadChecksum);
    }

    std::string frame_;
    bool in_frame_ = false;
    bool after_cr_ = false;  // the next byte may be the checksum of frame_
    Checksums checksums_ = Checksums::Unknown;
};

}  // namespace

std::unique_ptr<Protocol> make_toledo_continuous() { return std::make_unique<ToledoContinuous>(); }

}  // namespace tarnvik::scale::detail
