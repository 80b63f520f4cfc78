/*
 * Formats doubles as the shortest round-trip decimal, in positional or exponent form, and rounds
 * sums to six decimals before they are shown. format_double takes the digits and the decimal
 * exponent from std::to_chars scientific output, then places the point itself. format_total chains
 * round_total and format_double and prints an absent or zero sum as "0".
 */
#include "common/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarnvik {

std::string format_double(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    // Shortest round-trip digits and their decimal exponent, from the scientific form.
    char buffer[64];
    // With no precision given, to_chars writes the shortest round-trip digits: 1234.5 becomes
    // "1.2345e+03".
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value,
                                       std::chars_format::scientific);
    const std::string scientific(buffer, written.ptr);
    const auto e_position = scientific.find('e');
    std::string mantissa = scientific.substr(0, e_position);
    // atoi reads the signed exponent after 'e': "+03" gives 3.
    const int exponent = std::atoi(scientific.c_str() + e_position + 1);

    std::string sign;
    if (!mantissa.empty() && mantissa.front() == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;

    // Zero stays positional: "0e+00" gives exponent 0 and "0.0".
    if (value != 0 && (exponent < -4 || exponent >= 16)) {
        std::string text = sign + digits.substr(0, 1);
        if (digits.size() > 1) text += "." + digits.substr(1);
        char exponent_text[16];
        // The exponent has at least two digits: 1.5e-5 becomes "1.5e-05".
        std::snprintf(exponent_text, sizeof exponent_text, "e%c%02d", exponent < 0 ? '-' : '+',
                      std::abs(exponent));
        return text + exponent_text;
    }
    std::string whole;
    std::string fraction;
    if (exponent < 0) {
        whole = "0";
        // 0.00015 arrives as digits "15" with exponent -4. Three zeros go before the digits,
        // giving "0.00015".
        fraction = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
        // 1e15 has digits "1" and exponent 15, so fifteen zeros are padded: "1000000000000000.0".
        whole = digits + std::string(exponent + 1 - digits.size(), '0');
    } else {
        // 1234.5 splits after exponent + 1 = 4 digits into "1234" and "5".
        whole = digits.substr(0, exponent + 1);
        fraction = digits.substr(exponent + 1);
    }
    if (fraction.empty()) fraction = "0";
    return sign + whole + "." + fraction;
}

double round_total(double sum) {
    if (!std::isfinite(sum)) return sum;
    // Printed to six decimals and read back, so the rounding is the decimal one.
    char text[400];
    // 0.1 + 0.2 = 0.30000000000000004 prints as "0.300000" and reads back as 0.3. The largest
    // finite double has 309 integer digits, so 400 bytes hold any finite sum.
    std::snprintf(text, sizeof text, "%.6f", sum);
    return std::strtod(text, nullptr);
}

std::string format_total(std::optional<double> sum) {
    const double total = sum ? round_total(*sum) : 0;
    // A sum that rounds to zero, such as 1e-9 or -0.0, prints "0" rather than "0.0" or "-0.0".
    if (total == 0) return "0";
    return format_double(total);
}

}  // namespace tarnvik
