#pragma once

// Pieces the protocol parsers share; not part of the library's interface.

#include "station/scale/protocol.h"

#include <memory>
#include <optional>
#include <string_view>

namespace tarnvik::scale::detail {

inline constexpr char kStx = '\x02';
inline constexpr char kLf = '\n';
inline constexpr char kCr = '\r';

// A decimal number as scales print it: spaces around, an optional sign, digits with at most one
// point. Nothing else, so a misread frame is not taken for a weight.
std::optional<double> parse_decimal(std::string_view text);

// `value` in `unit` (kg, g or lb in any case, spaces around) as kilograms; nothing for another unit.
std::optional<double> to_kilograms(double value, std::string_view unit);

std::unique_ptr<Protocol> make_mt_sics();
std::unique_ptr<Protocol> make_toledo_8217();
std::unique_ptr<Protocol> make_sma();
std::unique_ptr<Protocol> make_toledo_continuous();

}  // namespace tarnvik::scale::detail
