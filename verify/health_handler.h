#pragma once

#include "verify/http_handler.h"

#include <string_view>

namespace tarnvik::verify {

// "/healthz", for a balancer in front: 200 "ok" while a database connection answers,
// else 503 "unavailable".
class HealthHandler : public Handler {
public:
    bool serves(std::string_view path) const override;
    HttpResponse answer(const HttpRequest& request, db::Connection& connection) override;
    HttpResponse failure(int status) const override;
};

}  // namespace tarnvik::verify
