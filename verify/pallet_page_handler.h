#pragma once

#include "verify/http_handler.h"
#include "verify/pallet_view.h"

#include <optional>
#include <string_view>

namespace tarnvik::verify {

// "/00/<SSCC>", the address a pallet label's QR code carries: the page of a closed or
// despatched pallet, else the not-found page. The page changes with its boxes and its
// shipment, so it is always read from the database: an If-None-Match gets 304 only
// when it names the page as it is now.
class PalletPageHandler : public Handler {
public:
    explicit PalletPageHandler(PalletSite site);

    bool serves(std::string_view path) const override;
    std::optional<HttpResponse> answer_at_once(const HttpRequest& request) override;
    HttpResponse answer(const HttpRequest& request, db::Connection& connection) override;

private:
    const PalletSite site_;
};

}  // namespace tarnvik::verify
