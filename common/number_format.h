#pragma once

#include <optional>
#include <string>

namespace tarnvik {

// The shortest decimal text that reads back as the same double: positional with at
// least one digit after the point from 1e-4 up to 1e16, exponent form outside it
// ("1e+16", "1.5e-05").
std::string format_double(double value);

// A sum of weights rounded to six decimals, so that the binary error of adding many
// decimal weights (10,000 × 14.94 = 149400.00000000052) does not show.
double round_total(double sum);

// A database sum as the totals show it, rounded to six decimals: "0" for a NULL or
// zero sum.
std::string format_total(std::optional<double> sum);

}  // namespace tarnvik
