/*
 * Tests the page renderers and the HTML escaper directly, with no server and no database. Escaping
 * touches only the five markup characters. The not-found page is compared byte for byte as a fixed
 * document. The found page takes its six fields from a db::Row by column name, whatever the
 * columns' order and case. The withdrawn page shows the batch and the day of deletion, both
 * escaped, and shows None when the day is absent.
 */
#include "verify/verification_page.h"

#include <gtest/gtest.h>

#include <memory>

namespace tarnvik::verify {
namespace {

// Each markup character becomes its entity, and an entity already written gets its ampersand
// escaped again. Text beyond ASCII passes through unchanged, and an empty string stays empty.
TEST(VerificationPage, EscapesTheFiveMarkupCharactersOnly) {
    const struct {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"plain 12,5 kg", "plain 12,5 kg"},
        {"<", "&lt;"},
        {">", "&gt;"},
        {"&", "&amp;"},
        {"'", "&#39;"},
        {"\"", "&#34;"},
        {"&lt;", "&amp;lt;"},
        {"<a href='x' title=\"y\">&</a>", "&lt;a href=&#39;x&#39; title=&#34;y&#34;&gt;&amp;&lt;/a&gt;"},
        {"Usuário ção", "Usuário ção"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(html_escape(c.text), c.escaped) << c.text;
}

TEST(VerificationPage, NotFoundFormIsTheFixedDocument) {
    EXPECT_EQ(render_not_found_page(), R"(<!doctype html>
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
      <p class="missing">Registro não encontrado ou QR inválido.</p>
    </div>
  </body>
</html>
)");
}

TEST(VerificationPage, FoundFormReadsTheColumnsByNameWhateverTheirOrder) {
    // The columns come in an order and letter case unlike the table's, and qr_token is an extra
    // column. The page must still show ID, user, batch, weight, amount and date in that order.
    auto columns = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"qr_token", "DATE", "amount", "WEIGHT", "Batch", "users", "ID"});
    // The null Value under users is shown as None, and the ampersand in the batch comes out as
    // &amp;.
    const db::Row row({db::Value(std::string("t")), db::Value(db::Date{2026, 1, 2}), db::Value(7LL),
                       db::Value(std::string("0.5")), db::Value(std::string("B & C")), db::Value(),
                       db::Value(41LL)},
                      columns);
    const std::string page = render_found_page(row);
    EXPECT_NE(page.find(R"(      <h1>Verificação de Pesagem</h1>
      <div class="field"><strong>ID:</strong> 41</div>
      <div class="field"><strong>Usuário:</strong> None</div>
      <div class="field"><strong>Lote:</strong> B &amp; C</div>
      <div class="field"><strong>Peso:</strong> 0.5</div>
      <div class="field"><strong>Quantidade:</strong> 7</div>
      <div class="field"><strong>Data:</strong> 2026-01-02</div>
    </div>)"),
              std::string::npos)
        << page;
    // A found page carries no missing-record notice.
    EXPECT_EQ(page.find("missing\">"), std::string::npos);
}

TEST(VerificationPage, WithdrawnFormShowsTheBatchAndTheDayOfDeletionEscaped) {
    const struct {
        db::Value batch;
        db::Value deleted_on;
        std::string card;
    } cases[] = {
        {db::Value(std::string("L-2024-031")), db::Value(db::Date{2024, 3, 10}),
         R"(      <p class="missing">Esta pesagem foi retirada: o registro foi excluído.</p>
      <div class="field"><strong>Lote:</strong> L-2024-031</div>
      <div class="field"><strong>Retirada em:</strong> 2024-03-10</div>
    </div>)"},
        {db::Value(std::string("<i>A&B</i>")), db::Value(), R"(      <div class="field"><strong>Lote:</strong> &lt;i&gt;A&amp;B&lt;/i&gt;</div>
      <div class="field"><strong>Retirada em:</strong> None</div>)"},
    };
    // The second case has markup in its batch and a null deletion day. The markup must be escaped,
    // so no raw <i> remains, and the day reads None.
    for (const auto& c : cases) {
        const std::string page = render_withdrawn_page(c.batch, c.deleted_on);
        EXPECT_NE(page.find(c.card), std::string::npos) << page;
        EXPECT_NE(page.find("<title>Verificação de Pesagem</title>"), std::string::npos);
        EXPECT_EQ(page.find("<i>"), std::string::npos);
    }
}

}  // namespace
}  // namespace tarnvik::verify
