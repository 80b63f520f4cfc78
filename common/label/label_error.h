#pragma once

#include <stdexcept>

namespace tarnvik::label {

// Why a label or a QR code could not be made; what() is meant for the operator's log.
class LabelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tarnvik::label
