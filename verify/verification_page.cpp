/*
 * Builds every HTML page the service sends from one template. render_page puts the escaped title
 * at each {title} and the card HTML, as given, at {card}. The render_* functions build that card
 * from append_field lines. Weights and dates are reformatted for display: kilograms_of reads a
 * decimal comma or point, kilograms_text prints three decimals with a comma, and day_month_year
 * writes DD/MM/YYYY.
 */
#include "verify/verification_page.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace tarnvik::verify {

// {title} appears twice and {card} once. render_page fills each of them wherever it stands.
const std::string_view HTML_TEMPLATE = R"(<!doctype html>
<html>
  <head>
    <meta name="viewport" content="width=device-width,initial-scale=1">
    <title>{title}</title>
    <style>
      body{font-family: Arial, sans-serif; padding:20px; max-width:600px;margin:auto}
      .card{border-radius:8px;border:1px solid #ddd;padding:16px;box-shadow:0 2px 6px rgba(0,0,0,0.05)}
      h1{margin-top:0}
      .field{margin:8px 0}
      .missing{color:#a00}
    </style>
  </head>
  <body>
    <div class="card">
      <h1>{title}</h1>
{card}    </div>
  </body>
</html>
)";

namespace {

constexpr std::string_view CARD_SLOT = "{card}";
constexpr std::string_view TITLE_SLOT = "{title}";
constexpr std::string_view RECORD_TITLE = "Verificação de Pesagem";

struct Field {
    const char* label;
    const char* column;
};

// append_field inserts these labels unescaped, so they must stay plain text. The column names must
// match the names the look-up statements select.
constexpr std::array<Field, 6> FIELDS{{
    {"ID:", "id"},
    {"Usuário:", "Users"},
    {"Lote:", "batch"},
    {"Peso:", "weight"},
    {"Quantidade:", "Amount"},
    {"Data:", "date"},
}};

// Quotes are escaped too, so the text is also safe inside a quoted attribute value.
void append_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&#39;"; break;
        case '"': out += "&#34;"; break;
        default: out += c; break;
        }
    }
}

}  // namespace

std::string html_escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    append_escaped(escaped, text);
    return escaped;
}

std::string render_page(std::string_view title, std::string_view card) {
    std::string page;
    // The title is counted twice because the template holds {title} twice.
    page.reserve(HTML_TEMPLATE.size() + 2 * title.size() + card.size());
    std::string_view rest = HTML_TEMPLATE;
    // Each pass copies the template up to the nearer slot and fills it, until neither is found.
    // Only the template is searched, so a title or card containing "{card}" stays literal.
    for (;;) {
        const auto title_at = rest.find(TITLE_SLOT);
        const auto card_at = rest.find(CARD_SLOT);
        const auto at = std::min(title_at, card_at);
        if (at == std::string_view::npos) break;
        page.append(rest.substr(0, at));
        if (at == title_at) {
            append_escaped(page, title);
            rest.remove_prefix(at + TITLE_SLOT.size());
        } else {
            page.append(card);
            rest.remove_prefix(at + CARD_SLOT.size());
        }
    }
    page.append(rest);
    return page;
}

void append_field(std::string& card, std::string_view label, const db::Value& value) {
    card += R"(      <div class="field"><strong>)";
    card += label;
    card += "</strong> ";
    append_escaped(card, value.display());
    card += "</div>\n";
}

std::optional<double> kilograms_of(std::string_view weight) {
    std::string number(weight);
    // A decimal comma is read like a point: "12,5" becomes 12.5.
    std::replace(number.begin(), number.end(), ',', '.');
    double kilograms = 0;
    const auto [end, problem] = std::from_chars(number.data(), number.data() + number.size(), kilograms);
    // The whole text must be the number, so "12,5 kg" and an empty string give nothing. Infinity
    // and NaN are refused as well.
    if (problem != std::errc() || end != number.data() + number.size() || !std::isfinite(kilograms))
        return std::nullopt;
    return kilograms;
}

std::string kilograms_text(double kilograms) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f", kilograms);
    std::string shown = text;
    // 1.03 prints as "1.030" and shows as "1,030 kg".
    std::replace(shown.begin(), shown.end(), '.', ',');
    return shown + " kg";
}

std::string day_month_year(const db::Value& value) {
    if (!value.is_date()) return value.display();
    char text[16];
    // Day 7 of month 3 prints as "07/03/", followed by the year padded to four digits.
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", value.date().day, value.date().month, value.date().year);
    return text;
}

namespace {

// A column the row may not have (a row of requests alone has none of the GS1 ones).
const db::Value* column(const db::Row& row, std::string_view name) {
    try {
        // Looking up a name the row lacks throws std::out_of_range. That is turned into nullptr
        // here.
        return &row[name];
    } catch (const std::out_of_range&) {
        return nullptr;
    }
}

// A weight that is no number is shown as stored.
std::string net_weight(const db::Value& weight) {
    if (!weight.is_text()) return weight.display();
    const auto kilograms = kilograms_of(weight.text());
    return kilograms ? kilograms_text(*kilograms) : weight.text();
}

}  // namespace

std::string render_found_page(const db::Row& record) {
    std::string card;
    card.reserve(1024);
    for (const Field& field : FIELDS) append_field(card, field.label, record[field.column]);
    const db::Value* gtin = column(record, "gtin");
    // The GS1 lines appear only when the row has a non-NULL GTIN. Product and best-before are each
    // added only when present.
    if (gtin && !gtin->is_null()) {
        const db::Value* product = column(record, "product_name");
        const db::Value* best_before = column(record, "best_before");
        if (product && !product->is_null()) append_field(card, "Produto:", *product);
        append_field(card, "GTIN:", *gtin);
        // The reformatted texts are wrapped in db::Value so that append_field escapes them like
        // any stored value.
        append_field(card, "Peso Líq.:", db::Value(net_weight(record["weight"])));
        append_field(card, "Embalado em:", db::Value(day_month_year(record["date"])));
        if (best_before && !best_before->is_null())
            append_field(card, "Consumir de preferência antes de:", db::Value(day_month_year(*best_before)));
    }
    return render_page(RECORD_TITLE, card);
}

std::string render_not_found_page() {
    return render_page(RECORD_TITLE, "      <p class=\"missing\">Registro não encontrado ou QR inválido.</p>\n");
}

std::string render_withdrawn_page(const db::Value& batch, const db::Value& deleted_on) {
    // The batch and the deletion day go through display(), so a NULL shows as display() renders
    // it.
    std::string card = "      <p class=\"missing\">Esta pesagem foi retirada: o registro foi excluído.</p>\n";
    append_field(card, "Lote:", batch);
    append_field(card, "Retirada em:", deleted_on);
    return render_page(RECORD_TITLE, card);
}

}  // namespace tarnvik::verify
