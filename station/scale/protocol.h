#pragma once

#include "station/scale/reading.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::scale {

enum class Parity { None, Even, Odd };

// A protocol's name and the line settings its scales come with.
struct ProtocolDefaults {
    std::string_view name;
    int baud;
    int data_bits;
    Parity parity;
    int stop_bits;
};

inline constexpr std::array<ProtocolDefaults, 4> kProtocols{{
    {"mt-sics", 9600, 8, Parity::None, 1},
    {"toledo-8217", 9600, 7, Parity::Even, 1},
    {"sma", 9600, 8, Parity::None, 1},
    {"toledo-continuous", 9600, 7, Parity::Even, 1},
}};

// The defaults of the protocol called `name`, or nullptr.
const ProtocolDefaults* find_protocol(std::string_view name);

// How one kind of scale talks. A parser keeps the bytes of an unfinished frame between calls, so
// replies may arrive in chunks of any size; bytes outside a frame are skipped.
class Protocol {
public:
    virtual ~Protocol() = default;

    // The bytes that ask for a weight; empty for a scale that sends on its own.
    virtual std::string request() const = 0;

    // Takes the next bytes from the line and returns the answers they complete, oldest first.
    virtual std::vector<Reading> feed(std::string_view bytes) = 0;

    // Forgets an unfinished frame, as when the port was closed in between. What the parser has
    // learned about the line stays.
    virtual void reset() = 0;
};

// A fresh parser for the protocol called `name` (one of kProtocols), or nullptr.
std::unique_ptr<Protocol> make_protocol(std::string_view name);

}  // namespace tarnvik::scale
