/*
 * Adapts the server's requests to the EPCIS query code. answer() strips the "/epcis" prefix,
 * copies the query in order, turns the bearer key into a scope through the request's own database
 * connection, and copies the EPCIS answer back field by field. failure() gives a problem-details
 * body that carries the same version headers.
 */
#include "verify/epcis_handler.h"


#include <nlohmann/json.hpp>

namespace tarnvik::verify {

namespace {

constexpr std::string_view ROOT = "/epcis";

}  // namespace

EpcisHandler::EpcisHandler(epcis::EpcisSite site) : site_(std::move(site)) {}

bool EpcisHandler::serves(std::string_view path) const {
    // "/epcis" itself or anything under "/epcis/", but not "/epcisx". The index is in range
    // because a path that starts with the root and is not equal to it is longer than the root.
    return path == ROOT || (path.starts_with(ROOT) && path[ROOT.size()] == '/');
}

std::optional<epcis::Scope> scope_of_partner(const db::PartnerKey& partner) {
    // A key for all events sees everything, whatever its GLN; any other key needs a GLN, and one
    // without it gets no scope.
    if (partner.scope == db::PartnerScope::all_events) return epcis::Scope::everything();
    if (partner.gln.empty()) return std::nullopt;
    return epcis::Scope::partner(partner.gln);
}

HttpResponse EpcisHandler::answer(const HttpRequest& request, db::Connection& connection) {
    epcis::EpcisRequest asked;
    asked.method = request.method;
    // "/epcis/events" becomes "/events", and "/epcis" itself becomes "".
    asked.path = request.path.substr(ROOT.size());
    for (const auto& [name, value] : request.query) asked.query.push_back({name, value});
    // A request without Authorization is scoped from an empty key.
    asked.scope = epcis::scope_of(request.header("Authorization").value_or(""),
                                  [&](std::string_view key) -> std::optional<epcis::Scope> {
                                      const auto partner = db::find_partner_key(connection, key);
                                      return partner ? scope_of_partner(*partner) : std::nullopt;
                                  });
    asked.root_url = site_.public_url + std::string(ROOT);

    epcis::EpcisAnswer answered = epcis::answer(asked, connection, site_);
    HttpResponse response;
    response.status = answered.status;
    response.content_type = std::move(answered.content_type);
    response.headers = std::move(answered.headers);
    // A HEAD answer says what the GET would carry, its length too; the server sends no body.
    response.body = std::move(answered.body);
    return response;
}

HttpResponse EpcisHandler::failure(int status) const {
    nlohmann::ordered_json problem;
    problem["type"] = "epcisException:ImplementationException";
    // Only 503 is titled as unavailable; every other status is described as a server failure.
    problem["title"] = status == 503 ? "Service unavailable" : "Internal server error";
    problem["status"] = status;
    problem["detail"] = status == 503 ? "The records cannot be read now; try again shortly."
                                      : "The query could not be answered because of a failure on the server.";
    HttpResponse response;
    response.status = status;
    response.content_type = "application/problem+json";
    response.headers = {{"GS1-EPCIS-Version", epcis::EPCIS_VERSION}, {"GS1-CBV-Version", epcis::CBV_VERSION}};
    response.body = problem.dump();
    return response;
}

}  // namespace tarnvik::verify
