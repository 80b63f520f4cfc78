#pragma once

#include "common/db/connection.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace tarnvik::admin {

// What the batch register's add dialog typed for the product behind a batch, checked
// and in the form the batch table stores: the GTIN as 14 digits, the tare as a decimal
// text with a point, the shelf life in days. A site that types nothing keeps today's
// batches: no GTIN, no tare, no shelf life.
struct BatchProduct {
    std::optional<std::string> gtin14;
    std::string tare = "0";
    std::optional<long long> shelf_life_days;
    bool given = false;  // something was typed in one of the three entries
};

struct BatchProductCheck {
    BatchProduct product;
    std::optional<QString> refusal;  // the box text, in the language asked for
};

// `number` is the batch number as typed: with a GTIN it must be 1 to 20 characters of
// GS1's set for AI (10). The three texts may carry blanks around them.
BatchProductCheck check_batch_product(const std::string& language, const std::string& number,
                                      const std::string& gtin, const std::string& tare,
                                      const std::string& shelf_life);

// The bound values of GTIN, TARE and SHELF_LIFE_DAYS, in that order.
std::vector<db::Param> product_parameters(const BatchProduct& product);

}  // namespace tarnvik::admin
