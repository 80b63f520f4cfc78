#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnvik::scale {

// Every way a weighing can fail, whether the scale said so or the line did.
enum class ScaleError {
    NotStable,  // the load is moving; from the reader: still moving when the time ran out
    // Found by the reader.
    NoAnswer,         // nothing came back within the time
    CannotOpen,       // the port could not be opened; the system's reason goes with it
    Disconnected,     // the far end went away during the reading
    UnknownProtocol,  // the settings name no protocol this program speaks
    // Said by the scale.
    Busy,
    Overload,
    Underload,
    ZeroError,
    TareError,
    SyntaxError,
    LogicError,
    TransmissionError,
    // Found in the bytes.
    BadChecksum,
    FrameTooLong,
    UnknownUnit,
    Malformed,
};

// One answer of the scale: a weight (at rest or moving), or what it said instead.
struct Reading {
    double kilograms = 0;  // meaningful only without an error
    bool stable = false;
    std::optional<ScaleError> error;

    static Reading weight(double kilograms, bool stable) { return {kilograms, stable, std::nullopt}; }
    static Reading failure(ScaleError error) { return {0, false, error}; }

    bool is_stable_weight() const { return !error && stable; }
    bool operator==(const Reading&) const = default;
};

// The English sentence for `error`. `port` is the device name; `detail` is the system's reason for
// CannotOpen and the protocol's name for UnknownProtocol.
std::string english_text(ScaleError error, std::string_view port = {}, std::string_view detail = {});

// Kilograms as the weight entry shows them: at most three decimals, a decimal point, no trailing
// zeros ("1.25", "2", "0.005").
std::string format_kilograms(double kilograms);

}  // namespace tarnvik::scale
