#pragma once

#include "common/db/connection.h"

namespace tarnvik::db {

// A serial reference for a new SSCC, from sscc_serials: never one that was handed out
// before, by this or any other connection or cluster node. Values rise but may skip
// (a cluster steps by its size; a lost connection may take one unseen). Inside a
// transaction the value stays taken even when it is rolled back. Failures throw DbError.
long long next_sscc_serial(Connection& connection);

}  // namespace tarnvik::db
