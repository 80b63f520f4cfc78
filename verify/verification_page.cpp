#include "verify/verification_page.h"

#include <array>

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

}  // namespace

std::string html_escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '\'': escaped += "&#39;"; break;
        case '"': escaped += "&#34;"; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

namespace {

void append_field(std::string& card, const char* label, const db::Value& value) {
    card += R"(      <div class="field"><strong>)";
    card += label;
    card += "</strong> ";
    card += html_escape(value.display());
    card += "</div>\n";
}

}  // namespace

std::string render_found_page(const db::Row& record) {
    std::string card;
    for (const Field& field : FIELDS) append_field(card, field.label, record[field.column]);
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
