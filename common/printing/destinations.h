#pragma once

#include <string>
#include <vector>

namespace tarnvik::printing {

// The names of the printers the scheduler offers, sorted; empty when it cannot be
// reached.
std::vector<std::string> destination_names();

}  // namespace tarnvik::printing
