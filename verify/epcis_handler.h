#pragma once

#include "common/db/partner_keys.h"
#include "common/epcis/answer.h"
#include "verify/http_handler.h"

#include <optional>
#include <string_view>

namespace tarnvik::verify {

// "/epcis/...": the EPCIS 2.0 query interface over the events derived from the records,
// for trading partners. Every request but OPTIONS presents a partner's key as
// `Authorization: Bearer <key>`; the key's partner decides which events it may see.
class EpcisHandler : public Handler {
public:
    explicit EpcisHandler(epcis::EpcisSite site);

    bool serves(std::string_view path) const override;
    std::string_view allowed_methods() const override { return "OPTIONS, GET, HEAD"; }
    HttpResponse answer(const HttpRequest& request, db::Connection& connection) override;
    // A problem details body, as every other refusal of this interface.
    HttpResponse failure(int status) const override;

private:
    const epcis::EpcisSite site_;
};

// Whose events a partner's key lets it see; nothing for a key limited to a GLN it lacks.
std::optional<epcis::Scope> scope_of_partner(const db::PartnerKey& partner);

}  // namespace tarnvik::verify
