#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tarnvik {

// The settings file in the working directory (or the user's settings folder, see
// common/paths.h); it holds the interface language only.
inline constexpr const char* CONFIG_FILE = "config.json";

// The settings object, or an empty object when the file is missing, unreadable,
// not valid UTF-8 (a byte-order mark included), not JSON, or not a JSON object.
nlohmann::json load_config();

// Replaces the file with the settings: two-space indent, non-ASCII written as
// itself, the platform's line ending, none after the closing brace. A failure is
// written as one line on standard output, and its reason ("[Errno 13] Permission
// denied: 'config.json'") is returned for the caller to show.
std::optional<std::string> save_config(const nlohmann::json& settings);

// The language a window takes: the "language" member when it is one of the
// program's codes, otherwise "pt".
std::string resolve_language(const nlohmann::json& settings);
std::string resolve_language();  // from load_config()

inline constexpr const char* DEFAULT_LANGUAGE = "pt";
bool is_language_code(const nlohmann::json& value);

}  // namespace tarnvik
