/*
 * Turns scale results into text. english_text gives the English sentence for each ScaleError,
 * inserting the port name or the detail text where the message needs them. format_kilograms
 * renders a weight for the weight entry, rounded to three decimals with trailing zeros and any
 * dangling point removed.
 */
#include "station/scale/reading.h"

#include <cstdio>

namespace tarnvik::scale {

std::string english_text(ScaleError error, std::string_view port, std::string_view detail) {
    // Copied to std::string so the messages can be built with operator+.
    const std::string p(port);
    const std::string d(detail);
    switch (error) {
        case ScaleError::NotStable: return "The weight is not stable.";
        case ScaleError::NoAnswer: return "The scale did not answer on " + p + ".";
        case ScaleError::CannotOpen: return "The scale port " + p + " could not be opened: " + d + ".";
        case ScaleError::Disconnected: return "The scale on " + p + " was disconnected during the reading.";
        case ScaleError::UnknownProtocol: return "The scale protocol \"" + d + "\" is not known.";
        case ScaleError::Busy: return "The scale is busy. Try again.";
        case ScaleError::Overload: return "The scale is overloaded.";
        case ScaleError::Underload: return "The weight is below zero.";
        case ScaleError::ZeroError: return "The scale is not zeroed.";
        case ScaleError::TareError: return "The scale reported a tare error.";
        case ScaleError::SyntaxError: return "The scale reported a command error.";
        case ScaleError::LogicError: return "The scale cannot carry out the command now.";
        case ScaleError::TransmissionError: return "The scale reported a transmission error.";
        case ScaleError::BadChecksum: return "The scale's answer failed its checksum.";
        case ScaleError::FrameTooLong: return "The scale's answer was too long.";
        case ScaleError::UnknownUnit: return "The scale weighs in a unit other than kg, g or lb.";
        case ScaleError::Malformed: return "The scale's answer could not be read.";
    }
    // Reached only for a value outside the listed enumerators, such as an integer cast to
    // ScaleError; it gives the same text as Malformed.
    return "The scale's answer could not be read.";
}

std::string format_kilograms(double kilograms) {
    char text[64];
    // %.3f rounds to three decimals: 1.25 prints "1.250", 0.0004 prints "0.000".
    std::snprintf(text, sizeof text, "%.3f", kilograms);
    std::string s(text);
    const auto point = s.find('.');
    // Trailing zeros are cut only after a decimal point, since zeros before it are significant
    // ("100" must stay).
    if (point != std::string::npos) {
        // "1.250" becomes "1.25", and "2.000" becomes "2." before the next line drops the point.
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
    }
    // A weight that rounds to nothing would otherwise show as "-0".
    if (s == "-0") s = "0";
    return s;
}

}  // namespace tarnvik::scale
