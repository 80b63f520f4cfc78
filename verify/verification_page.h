#pragma once

#include "common/db/connection.h"

#include <string>
#include <string_view>

namespace tarnvik::verify {

// The one page the service sends. The card's contents go where "{card}" stands:
// the six fields of a record (found form), the not-found notice, or the notice
// of a withdrawn weighing.
extern const std::string_view HTML_TEMPLATE;

// &, <, >, ' and " as character references; everything else unchanged.
std::string html_escape(std::string_view text);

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
