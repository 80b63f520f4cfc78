#include "verify/health_handler.h"

namespace tarnvik::verify {

namespace {

HttpResponse text(int status, const char* body) {
    HttpResponse response;
    response.status = status;
    response.content_type = TEXT_CONTENT;
    response.body = body;
    return response;
}

}  // namespace

bool HealthHandler::serves(std::string_view path) const { return path == "/healthz"; }

HttpResponse HealthHandler::answer(const HttpRequest&, db::Connection& connection) {
    connection.execute("SELECT 1");
    return text(200, "ok");
}

// A balancer reads any failure the same way: take this service out.
HttpResponse HealthHandler::failure(int) const { return text(503, "unavailable"); }

}  // namespace tarnvik::verify
