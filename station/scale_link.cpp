/*
 * Turns the station's [scale] settings into the reader's line settings, and a failed reading into
 * text for the operator in the station's language.
 */
#include "station/scale_link.h"

#include "station/lang_data.h"

namespace tarnvik::station {

// Builds the line in two layers: the named protocol's defaults first, then each value the section
// sets itself. A section that gives only a port and protocol therefore gets the protocol's baud,
// bits and parity. An unknown protocol leaves the ScaleSettings defaults in place.
scale::ScaleSettings scale_line_settings(const ScaleSection& section) {
    scale::ScaleSettings line;
    line.port = QString::fromStdString(section.port);
    line.protocol = QString::fromStdString(section.protocol);
    if (const scale::ProtocolDefaults* defaults = scale::find_protocol(section.protocol)) {
        line.baud = defaults->baud;
        line.data_bits = defaults->data_bits;
        line.parity = defaults->parity;
        line.stop_bits = defaults->stop_bits;
    }
    if (section.baud) line.baud = *section.baud;
    if (section.data_bits) line.data_bits = *section.data_bits;
    if (section.stop_bits) line.stop_bits = *section.stop_bits;
    // Parity is matched exactly and case by case, so any other text, such as "Even", keeps the
    // protocol's parity.
    if (section.parity == "none") line.parity = scale::Parity::None;
    if (section.parity == "even") line.parity = scale::Parity::Even;
    if (section.parity == "odd") line.parity = scale::Parity::Odd;
    // The timeout comes from the section whatever the protocol is.
    line.timeout_ms = section.timeout_ms;
    return line;
}

QString scale_failure_text(const std::string& language, const scale::ScaleFailure& failure) {
    using scale::ScaleError;
    const auto text = [&language](const char* key) { return tr_text(language, key); };
    // Messages with placeholders get the port filled in with QString::arg; CannotOpen also gets
    // the detail.
    switch (failure.error) {
        case ScaleError::NotStable: return text("scale_not_stable");
        case ScaleError::NoAnswer: return text("scale_no_answer").arg(failure.port);
        case ScaleError::CannotOpen: return text("scale_cannot_open").arg(failure.port, failure.detail);
        case ScaleError::Disconnected: return text("scale_disconnected").arg(failure.port);
        case ScaleError::UnknownProtocol: return text("scale_unknown_protocol").arg(failure.detail);
        case ScaleError::Busy: return text("scale_busy");
        case ScaleError::Overload: return text("scale_overload");
        case ScaleError::Underload: return text("scale_underload");
        case ScaleError::ZeroError: return text("scale_zero_error");
        case ScaleError::TareError: return text("scale_tare_error");
        case ScaleError::SyntaxError: return text("scale_syntax_error");
        case ScaleError::LogicError: return text("scale_logic_error");
        case ScaleError::TransmissionError: return text("scale_transmission_error");
        case ScaleError::BadChecksum: return text("scale_bad_checksum");
        case ScaleError::FrameTooLong: return text("scale_frame_too_long");
        case ScaleError::UnknownUnit: return text("scale_unknown_unit");
        case ScaleError::Malformed: return text("scale_malformed");
    }
    // Reached only for a value outside the listed enumerators, which reads as malformed.
    return text("scale_malformed");
}

}  // namespace tarnvik::station
