#pragma once

#include "common/db/connection.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarnvik::verify {

// The one page the service sends. The card's contents go where "{card}" stands:
// the six fields of a record (found form), the not-found notice, the notice of a
// withdrawn weighing, or a pallet; its heading where "{title}" stands.
extern const std::string_view HTML_TEMPLATE;

// &, <, >, ' and " as character references; everything else unchanged.
std::string html_escape(std::string_view text);

// HTML_TEMPLATE with the title escaped and the card as given.
std::string render_page(std::string_view title, std::string_view card);
// One line of a card: the label as given, the value escaped.
void append_field(std::string& card, std::string_view label, const db::Value& value);
// A stored weight ("12,5", "1.03") in kilograms; nothing when it is no number.
std::optional<double> kilograms_of(std::string_view weight);
// "1,030 kg", as the label prints it.
std::string kilograms_text(double kilograms);
// A date as DD/MM/YYYY; any other value as display() shows it.
std::string day_month_year(const db::Value& value);

// The page in its found form, filled by column name from one row of `requests`; a
// row that also holds a GTIN (`gtin`, `product_name`, `best_before` of the weighing's
// details) shows the product, its GTIN, the net weight with its unit ("1,030 kg") and
// the packing and best-before days as DD/MM/YYYY.
std::string render_found_page(const db::Row& record);
// The page in its not-found form.
std::string render_not_found_page();
// The page of a weighing that was stored and then deleted: a notice, the record's
// batch and the day of the deletion (NULL values read "None").
std::string render_withdrawn_page(const db::Value& batch, const db::Value& deleted_on);

}  // namespace tarnvik::verify
