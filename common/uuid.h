#pragma once

#include <string>

namespace tarnvik {

// A random (version 4) UUID in its 36-character lower-case hyphenated form.
std::string make_uuid4();

}  // namespace tarnvik
