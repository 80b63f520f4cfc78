#pragma once

#include "common/db/connection.h"
#include "common/gs1.h"

#include <string>

namespace tarnvik::verify {

struct PageAnswer {
    int status = 200;
    std::string body;
};

// Looks the token up, exactly as written (no other letter case, accent or trailing
// blank matches), in `requests`: 200 with the record's page; else 410 with the
// withdrawn page when `audit_log` holds a deletion of that token; else 404 with the
// not-found page. One statement asks for the record, what the weighing kept beside it
// and its deletion. Database failures are thrown as db::DbError.
PageAnswer request_view(db::Connection& connection, const std::string& token);

// The same for a GS1 Digital Link address, found by its serial: 404 also when the
// address's GTIN or batch is not the record's.
PageAnswer link_view(db::Connection& connection, const gs1::LinkPath& link);

}  // namespace tarnvik::verify
