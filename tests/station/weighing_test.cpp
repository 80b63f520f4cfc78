/*
 * Checks label_request, which turns a weighing record and a token into the texts a label is drawn
 * from, and the parsers stored_weight and stored_amount that accept typed text. A further test
 * feeds a request straight into label::render_label to show the two agree field by field.
 */
#include "common/label/label.h"
#include "station/weighing.h"
#include "tests/support/recorders.h"

#include <gtest/gtest.h>

namespace tarnvik::station {
namespace {

TEST(LabelRequest, CarriesTheUpperCaseBatchTheDayFirstDateAndTheAddress) {
    const std::string token = "0f8e2c1a-9b7d-4e3f-a2c1-5d6e7f8a9b0c";
    // The record's time is one second before midnight, and the packing date must still keep that
    // day.
    const auto request = label_request({"op1", "açúcar-lote", "12", "2,5 kg", {2026, 3, 5, 23, 59, 59}, {}}, token);
    EXPECT_EQ(request.product_name, "AÇÚCAR-LOTE");
    EXPECT_EQ(request.weight_text, "2,5 kg");
    EXPECT_EQ(request.packing_date, "05/03/2026");
    EXPECT_EQ(request.producer, "Kestrovan");
    EXPECT_EQ(request.token, token);
    EXPECT_EQ(request.address, "http://127.0.0.1:5000/request/" + token);
    // A 30-character prefix plus the 36-character token gives 66.
    EXPECT_EQ(request.address.size(), 66u);
}

TEST(LabelRequest, UpperCasesWithFullCaseMapping) {
    const std::pair<const char*, const char*> cases[] = {
        {"straße", "STRASSE"}, {"ﬁlé", "FILÉ"}, {"b-12 x", "B-12 X"}, {"  lote ", "  LOTE "}};
    for (const auto& [batch, upper] : cases) {
        SCOPED_TRACE(batch);
        EXPECT_EQ(label_request({"op", batch, "1", "1", {}, {}}, "t").product_name, upper);
    }
}

TEST(LabelRequest, TheRendererDrawsWhatTheRequestCarries) {
    const test::TemporaryWorkdir workdir;  // the label faces
    const auto request = label_request({"op1", "lote-a", "3", "7.5", {2026, 3, 5, 8, 0, 0}, {}},
                                       "0f8e2c1a-9b7d-4e3f-a2c1-5d6e7f8a9b0c");
    const auto label = label::render_label(request.product_name, request.weight_text, request.packing_date,
                                           request.producer, label::encode_qr(request.address), request.token,
                                           request.address);
    EXPECT_EQ(label.product.text, "LOTE-A");
    // The renderer puts its caption before the weight text as given; a point in the weight is not
    // turned into a comma.
    EXPECT_EQ(label.weight.text, "Peso Líq: 7.5");
    EXPECT_EQ(label.date.text, "Data de embalagem: 05/03/2026");
    ASSERT_EQ(label.producer_lines.size(), 1u);
    EXPECT_EQ(label.producer_lines[0].text, "Kestrovan");
    EXPECT_EQ(label.address.text, request.address);
}

TEST(TypedWeight, IsStoredAsAPositiveDecimalNumberWithAPoint) {
    // A comma becomes a point, spaces around the number or the separator are dropped, and leading
    // zeros are kept. Zero, signs, exponents, units, a missing digit on either side of the
    // separator, two separators, inner spaces and non-ASCII digits are refused.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"2,5", "2.5"},       {"2.5", "2.5"},     {"12", "12"},         {" 1,25 ", "1.25"}, {"2 , 5", "2.5"},
        {"0,5", "0.5"},       {"007.50", "007.50"}, {"\t3\t", "3"},
        {"abc", std::nullopt}, {"2.5kg", std::nullopt}, {"-1", std::nullopt}, {"0", std::nullopt},
        {"0,000", std::nullopt}, {"1,2,3", std::nullopt}, {"1.2.3", std::nullopt}, {"2.", std::nullopt},
        {",5", std::nullopt}, {"1e3", std::nullopt}, {"+2", std::nullopt},   {"2 5", std::nullopt},
        {" ", std::nullopt},  {"١٢", std::nullopt},
    };
    for (const auto& [typed, stored] : cases) EXPECT_EQ(stored_weight(typed), stored) << "[" << typed << "]";
}

TEST(TypedAmount, IsAWholeNumberFromOneUp) {
    // The upper bound is the largest 32-bit int, so one more is refused; leading zeros stay in the
    // stored text.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"1", "1"},          {" 12 ", "12"},        {"2147483647", "2147483647"}, {"0002", "0002"},
        {"0", std::nullopt}, {"abc", std::nullopt}, {"-3", std::nullopt},         {"1.5", std::nullopt},
        {"2,0", std::nullopt}, {"2147483648", std::nullopt}, {"99999999999", std::nullopt}, {"1 2", std::nullopt},
    };
    for (const auto& [typed, stored] : cases) EXPECT_EQ(stored_amount(typed), stored) << "[" << typed << "]";
}

}  // namespace
}  // namespace tarnvik::station
