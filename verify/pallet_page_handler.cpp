/*
 * Answers "/00/<SSCC>". answer_at_once returns 404 with the not-found page, before any database
 * work, when the SSCC fails the GS1 check. answer reads the pallet through pallet_view and passes
 * its status and body on.
 */
#include "verify/pallet_page_handler.h"

#include "common/gs1.h"
#include "verify/verification_page.h"

namespace tarnvik::verify {

namespace {

constexpr std::string_view PREFIX = "/00/";

// Meant only for paths that serves() accepted, so the prefix is there to cut.
std::string_view sscc_of(std::string_view path) { return path.substr(PREFIX.size()); }

}  // namespace

PalletPageHandler::PalletPageHandler(PalletSite site) : site_(std::move(site)) {}

bool PalletPageHandler::serves(std::string_view path) const { return path.starts_with(PREFIX); }

std::optional<HttpResponse> PalletPageHandler::answer_at_once(const HttpRequest& request) {
    if (gs1::sscc_valid(sscc_of(request.path))) return std::nullopt;
    HttpResponse response;
    response.status = 404;
    response.body = render_not_found_page();
    return response;
}

HttpResponse PalletPageHandler::answer(const HttpRequest& request, db::Connection& connection) {
    PageAnswer page = pallet_view(connection, sscc_of(request.path), site_);
    HttpResponse response;
    response.status = page.status;
    response.body = std::move(page.body);
    // Only 200 may be kept, and nothing is remembered, so every If-None-Match is checked against
    // the page as it reads now.
    response.may_be_kept = page.status == 200;
    return response;
}

}  // namespace tarnvik::verify
