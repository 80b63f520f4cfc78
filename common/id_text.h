#pragma once

#include <QString>

#include <stdexcept>

namespace tarnvik {

// A typed id or register number that does not read as a whole number.
class BadId : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Reads an id or register number as the user typed it: white space at both ends is
// ignored and one leading sign is allowed; every other character, the last one
// included, must be a decimal digit. A number beyond the range of ids reads as the
// nearest end of that range, which no row has. Throws BadId.
long long parse_id(const QString& text);

}  // namespace tarnvik
