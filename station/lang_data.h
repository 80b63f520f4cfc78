#pragma once

#include "common/ui/widgets.h"

#include <QStringList>

#include <string>

namespace tarnvik::station {

// The station's texts: language code → text key → text.
extern const ui::LangTable LANG_DATA;

// The station's text of `key` in `language`.
QString tr_text(const std::string& language, const std::string& key);

// "<n> weighings waiting to be sent"
QString waiting_text(const std::string& language, int count);

// Headings of the record lists; the last one is English in every language.
QStringList record_headings(const std::string& language);

}  // namespace tarnvik::station
