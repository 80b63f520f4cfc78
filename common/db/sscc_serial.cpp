/*
 * Takes each new serial as the insert id of an empty sscc_serials row.
 */
#include "common/db/sscc_serial.h"

namespace tarnvik::db {

long long next_sscc_serial(Connection& connection) {
    return static_cast<long long>(connection.execute("INSERT INTO sscc_serials () VALUES ()").insert_id);
}

}  // namespace tarnvik::db
