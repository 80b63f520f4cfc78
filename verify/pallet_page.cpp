/*
 * Builds the HTML of the pallet page from PalletFacts. Each fact becomes a labelled field through
 * append_field, and empty texts and NULL dates are skipped. The box count and net weight include
 * only boxes that are not withdrawn, and every box, withdrawn or not, is listed as a link in its
 * stored order. render_page wraps the card under the page title.
 */
#include "verify/pallet_page.h"

#include "verify/verification_page.h"

#include <cstdio>

namespace tarnvik::verify {

namespace {

constexpr const char* TITLE = "Verificação de Palete";

void append_text_field(std::string& card, const char* label, const std::string& value) {
    if (!value.empty()) append_field(card, label, db::Value(value));
}

void append_date_field(std::string& card, const char* label, const db::Value& value) {
    if (!value.is_null()) append_field(card, label, db::Value(day_month_year(value)));
}

// "2024-03-10 08:30:00" as "10/03/2024 08:30"; anything else as stored.
std::string day_month_year_time(const db::Value& value) {
    // A value that is not text, NULL included, is shown through display().
    if (!value.is_text()) return value.display();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    // "2024-03-10 08:30:00" matches five fields and gives "10/03/2024 08:30", dropping the
    // seconds; "2024-03-10" matches only three and comes back unchanged.
    if (std::sscanf(value.text().c_str(), "%4d-%2d-%2d %2d:%2d", &year, &month, &day, &hour, &minute) != 5)
        return value.text();
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d", day, month, year, hour, minute);
    return text;
}

// The sum of the weights, or nothing when one of them is no number.
std::optional<double> net_kilograms(const std::vector<PalletBox>& boxes) {
    double sum = 0;
    for (const PalletBox& box : boxes) {
        // Withdrawn boxes are skipped, since their weight is empty. One weight that does not read
        // as a number voids the whole sum; two weights that read as 10.5 and 12 give 22.5.
        if (box.withdrawn) continue;
        const auto kilograms = kilograms_of(box.weight);
        if (!kilograms) return std::nullopt;
        sum += *kilograms;
    }
    return sum;
}

void append_box(std::string& card, const PalletBox& box) {
    card += "        <li><a href=\"" + html_escape(box.address) + "\">" + html_escape(box.name) + "</a>";
    if (box.withdrawn) {
        card += " <span class=\"missing\">retirada";
        if (!box.withdrawn_on.is_null()) card += " em " + html_escape(day_month_year(box.withdrawn_on));
        card += "</span>";
    } else if (const auto kilograms = kilograms_of(box.weight)) {
        card += " " + kilograms_text(*kilograms);
    } else {
        card += " " + html_escape(box.weight);
    }
    card += "</li>\n";
}

}  // namespace

std::string render_pallet_page(const PalletFacts& pallet) {
    std::string card;
    // This is a size guess of about 160 characters per box line, so that long pallets append
    // without repeated reallocation.
    card.reserve(1024 + 160 * pallet.boxes.size());
    append_text_field(card, "Empresa:", pallet.company);
    append_text_field(card, "SSCC:", pallet.sscc);
    append_text_field(card, "Produto:", pallet.product);
    append_text_field(card, "GTIN:", pallet.gtin);
    append_text_field(card, "Lote:", pallet.batch);
    long long count = 0;
    for (const PalletBox& box : pallet.boxes) count += box.withdrawn ? 0 : 1;
    append_field(card, "Caixas:", db::Value(count));
    const auto kilograms = net_kilograms(pallet.boxes);
    // When a weight is not a number, the field gets a NULL value instead of a partial sum.
    append_field(card, "Peso Líq.:", kilograms ? db::Value(kilograms_text(*kilograms)) : db::Value());
    append_date_field(card, "Consumir de preferência antes de:", pallet.best_before);
    append_field(card, "Fechada em:", db::Value(day_month_year_time(pallet.closed_at)));
    // The despatch date and destination appear only once the pallet has a shipment.
    if (pallet.shipment) {
        append_date_field(card, "Expedição:", pallet.shipment->despatch_date);
        append_text_field(card, "Destino:", pallet.shipment->recipient_city);
    }
    // A pallet with no boxes gets no empty list.
    if (!pallet.boxes.empty()) {
        card += "      <ul class=\"boxes\">\n";
        for (const PalletBox& box : pallet.boxes) append_box(card, box);
        card += "      </ul>\n";
    }
    return render_page(TITLE, card);
}

}  // namespace tarnvik::verify
