#pragma once

#include "common/clock.h"

#include <filesystem>
#include <functional>
#include <string>

namespace tarnvik::admin {

// "YYYY-MM-DD_HH-MM-SS", the time part of the names of written files.
std::string file_time_stamp(const LocalDateTime& moment);

// Writes `bytes` under the first of name_of(0), name_of(1), ... that no file in
// `folder` has yet, never replacing a file, and returns the path written. A
// failure names `kind` ("PDF", "CSV") and the path.
std::filesystem::path save_new_file(const std::filesystem::path& folder,
                                    const std::function<std::string(int copy)>& name_of, const std::string& bytes,
                                    const std::string& kind);

}  // namespace tarnvik::admin
