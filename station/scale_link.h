#pragma once

#include "common/site_settings.h"
#include "station/scale/scale_reader.h"

#include <QString>

#include <string>

namespace tarnvik::station {

// The reader's line settings from the [scale] section: what it leaves out, the
// protocol's own.
scale::ScaleSettings scale_line_settings(const ScaleSection& section);

// What the operator reads when a reading fails, in the station's language.
QString scale_failure_text(const std::string& language, const scale::ScaleFailure& failure);

}  // namespace tarnvik::station
