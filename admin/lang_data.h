#pragma once

#include "common/ui/widgets.h"

#include <QString>

#include <string>

namespace tarnvik::admin {

// Language code → text key → text, for every window of the administration program.
extern const ui::LangTable LANG_DATA;

// The text of `key` in `language`.
QString lang_text(const std::string& language, const std::string& key);

}  // namespace tarnvik::admin
