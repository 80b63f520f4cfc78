#include "verify/verification_page.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace tarnvik::verify {

const std::string_view HTML_TEMPLATE = R"(<!doctype html>
<html>
  <head>
    <meta name="viewport" content="width=device-width,initial-scale=1">
    <title>Verificação de Pesagem</title>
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
      <h1>Verificação de Pesagem</h1>
{card}    </div>
  </body>
</html>
)";

namespace {

constexpr std::string_view CARD_SLOT = "{card}";

struct Field {
    const char* label;
    const char* column;
};

constexpr std::array<Field, 6> FIELDS{{
    {"ID:", "id"},
    {"Usuário:", "Users"},
    {"Lote:", "batch"},
    {"Peso:", "weight"},
    {"Quantidade:", "Amount"},
    {"Data:", "date"},
}};

std::string page_with_card(std::string_view card) {
    const auto slot = HTML_TEMPLATE.find(CARD_SLOT);
    std::string page;
    page.reserve(HTML_TEMPLATE.size() + card.size());
    page.append(HTML_TEMPLATE.substr(0, slot));
    page.append(card);
    page.append(HTML_TEMPLATE.substr(slot + CARD_SLOT.size()));
    return page;
}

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

namespace {

void append_field(std::string& card, const char* label, const db::Value& value) {
    card += R"(      <div class="field"><strong>)";
    card += label;
    card += "</strong> ";
    append_escaped(card, value.display());
    card += "</div>\n";
}

}  // namespace

namespace {

// A column the row may not have (a row of requests alone has none of the GS1 ones).
const db::Value* column(const db::Row& row, std::string_view name) {
    try {
        return &row[name];
    } catch (const std::out_of_range&) {
        return nullptr;
    }
}

std::string day_month_year(const db::Value& value) {
    if (!value.is_date()) return value.display();
    char text[16];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", value.date().day, value.date().month, value.date().year);
    return text;
}

// "1,030 kg", as the label prints it; a weight that is no number is shown as stored.
std::string net_weight(const db::Value& weight) {
    if (!weight.is_text()) return weight.display();
    std::string number = weight.text();
    std::replace(number.begin(), number.end(), ',', '.');
    double kilograms = 0;
    const auto [end, problem] = std::from_chars(number.data(), number.data() + number.size(), kilograms);
    if (problem != std::errc() || end != number.data() + number.size() || !std::isfinite(kilograms))
        return weight.text();
    char text[48];
    std::snprintf(text, sizeof text, "%.3f", kilograms);
    std::string shown = text;
    std::replace(shown.begin(), shown.end(), '.', ',');
    return shown + " kg";
}

}  // namespace

std::string render_found_page(const db::Row& record) {
    std::string card;
    card.reserve(1024);
    for (const Field& field : FIELDS) append_field(card, field.label, record[field.column]);
    const db::Value* gtin = column(record, "gtin");
    if (gtin && !gtin->is_null()) {
        const db::Value* product = column(record, "product_name");
        const db::Value* best_before = column(record, "best_before");
        if (product && !product->is_null()) append_field(card, "Produto:", *product);
        append_field(card, "GTIN:", *gtin);
        append_field(card, "Peso Líq.:", db::Value(net_weight(record["weight"])));
        append_field(card, "Embalado em:", db::Value(day_month_year(record["date"])));
        if (best_before && !best_before->is_null())
            append_field(card, "Consumir de preferência antes de:", db::Value(day_month_year(*best_before)));
    }
    return page_with_card(card);
}

std::string render_not_found_page() {
    return page_with_card("      <p class=\"missing\">Registro não encontrado ou QR inválido.</p>\n");
}

std::string render_withdrawn_page(const db::Value& batch, const db::Value& deleted_on) {
    std::string card = "      <p class=\"missing\">Esta pesagem foi retirada: o registro foi excluído.</p>\n";
    append_field(card, "Lote:", batch);
    append_field(card, "Retirada em:", deleted_on);
    return page_with_card(card);
}

}  // namespace tarnvik::verify
