/*
 * Checks the three optional product entries typed for a batch and turns them into the values the
 * batch table stores. check_batch_product trims each text and stops at the first refusal, checking
 * the GTIN, then the tare, then the shelf life. product_parameters lays the result out as three
 * bound parameters, with nulls for the ones left blank.
 */
#include "admin/registers/batch_product.h"

#include "admin/lang_data.h"
#include "common/gs1.h"

#include <QRegularExpression>

namespace tarnvik::admin {

namespace {

// DECIMAL(9,3): six whole digits at most.
const QRegularExpression TARE_FORM(QStringLiteral(R"(^([0-9]{1,6})(?:[.,]([0-9]{1,3}))?$)"));
// Nine digits at most, so toLongLong cannot overflow; signs, blanks inside and decimals fail the
// match.
const QRegularExpression WHOLE_NUMBER(QStringLiteral(R"(^[0-9]{1,9}$)"));
constexpr long long LONGEST_SHELF_LIFE = 3650;

}  // namespace

BatchProductCheck check_batch_product(const std::string& language, const std::string& number,
                                      const std::string& gtin, const std::string& tare,
                                      const std::string& shelf_life) {
    BatchProductCheck check;
    BatchProduct& product = check.product;
    const QString gtin_text = QString::fromStdString(gtin).trimmed();
    const QString tare_text = QString::fromStdString(tare).trimmed();
    const QString shelf_text = QString::fromStdString(shelf_life).trimmed();
    // given later chooses the longer insert with product columns. Because the texts are trimmed
    // first, blanks alone do not count.
    product.given = !gtin_text.isEmpty() || !tare_text.isEmpty() || !shelf_text.isEmpty();

    if (!gtin_text.isEmpty()) {
        const gs1::GtinCheck checked = gs1::check_gtin(gtin_text.toStdString());
        switch (checked.problem) {
        case gs1::GtinProblem::None:
            product.gtin14 = checked.gtin14;
            break;
        case gs1::GtinProblem::WrongCheckDigit:
            check.refusal = lang_text(language, "gtin_wrong_check_digit").arg(gtin_text);
            return check;
        case gs1::GtinProblem::NotAGtin:
            check.refusal = lang_text(language, "gtin_not_a_gtin").arg(gtin_text);
            return check;
        }
        // The number goes into the label's barcode and address as AI (10).
        if (!gs1::is_ai82_text(number)) {
            check.refusal = lang_text(language, "batch_number_not_gs1").arg(QLatin1String(gs1::AI82_CHARACTERS_TEXT));
            return check;
        }
    }

    if (!tare_text.isEmpty()) {
        const auto match = TARE_FORM.match(tare_text);
        if (!match.hasMatch()) {
            check.refusal = lang_text(language, "tare_invalid");
            return check;
        }
        // Example: " 12,5" trims to "12,5", captures "12" and "5", and is stored as "12.5"; "7"
        // stays "7". Leading zeros are kept as typed.
        product.tare = match.captured(1).toStdString();
        if (match.hasCaptured(2)) product.tare += "." + match.captured(2).toStdString();
    }

    if (!shelf_text.isEmpty()) {
        // A text that is not a whole number becomes 0, so it gets the same refusal as a value out
        // of range: "0" and "3651" are refused, "30" is kept.
        const long long days = WHOLE_NUMBER.match(shelf_text).hasMatch() ? shelf_text.toLongLong() : 0;
        if (days < 1 || days > LONGEST_SHELF_LIFE) {
            check.refusal = lang_text(language, "shelf_life_invalid");
            return check;
        }
        product.shelf_life_days = days;
    }
    return check;
}

std::vector<db::Param> product_parameters(const BatchProduct& product) {
    // Every slot starts as null. The tare is always set, so a product with nothing typed still
    // binds "0".
    std::vector<db::Param> values(3, db::Null{});
    if (product.gtin14) values[0] = *product.gtin14;
    values[1] = product.tare;
    if (product.shelf_life_days) values[2] = *product.shelf_life_days;
    return values;
}

}  // namespace tarnvik::admin
