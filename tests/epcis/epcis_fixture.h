/*
 * Gives EPCIS tests a shared fixture: fixed constants for the public URL, the site GLN and the box
 * GTIN, plus static helpers. The helpers write rows straight into the request, details, pallet,
 * shipment and audit tables in the shape the station and administration program leave them. A test
 * builds a history by calling the helpers in the order things should have happened, because each
 * timestamp is passed in and pallet membership is read at each step. It then reads the history
 * back through get, which hands a request to the EPCIS answer function on db::mysqlcon() with
 * SITE. The database is created once per suite, and before each test it is reset and given the
 * schema.
 */
#pragma once

#include "common/db/connection.h"
#include "common/db/schema.h"
#include "common/epcis/answer.h"
#include "common/gs1.h"
#include "tests/support/test_database.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnvik::epcis::test {

inline const std::string PUBLIC_URL = "https://trace.example.com";
inline const std::string SITE_GLN = "9501101000001";
inline const std::string GTIN = "09501101530003";
// SITE pairs the public URL with the site GLN. Every answer is given it, and the tests expect the
// GLN back as readPoint and bizLocation.
inline const EpcisSite SITE{PUBLIC_URL, SITE_GLN};

// Every pallet SSCC in these tests uses extension digit 0 and prefix 7891234, so a test names a
// pallet by its serial reference alone.
inline std::string sscc(long long serial_reference) { return gs1::make_sscc(0, "7891234", serial_reference); }

// Records as the station and the administration program write them, on the test's own schema.
class EpcisTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { database = new tarnvik::test::TestDatabase; }
    static void TearDownTestSuite() {
        delete database;
        // Set back to null so the static pointer, shared by the derived suites, never points at a
        // deleted database between suites.
        database = nullptr;
    }
    void SetUp() override {
        database->reset();
        ASSERT_TRUE(db::ensure_schema(db::mysqlcon()).empty());
    }

    // A stored box; with a serial, a GS1 box of GTIN. Returns its requests id.
    static long long store_box(const std::string& token, const std::string& batch, const std::string& weight,
                               const db::Date& packed, const std::optional<std::string>& serial = std::nullopt,
                               db::Param best_before = db::Date{2027, 1, 1}) {
        // The new requests row's auto-increment id is the value returned.
        const long long id = static_cast<long long>(
            database
                ->execute("INSERT INTO requests (qr_token, Users, batch, weight, Amount, date) VALUES (?, 'op1', ?, ?, 1, ?)",
                          {token, batch, weight, packed})
                .insert_id);
        // Without a serial the box gets no GTIN, serial or best-before date: all three are NULL
        // and best_before is ignored, leaving a box with no GS1 key.
        database->execute(
            "INSERT INTO weighing_details (qr_token, tare, source, gtin, serial, best_before, product_name) "
            "VALUES (?, 0, 'typed', ?, ?, ?, 'Mel')",
            {token, serial ? db::Param(GTIN) : db::Null{}, serial ? db::Param(*serial) : db::Null{},
             serial ? best_before : db::Param(db::Null{})});
        return id;
    }

    // What the station's Delete leaves.
    static void withdraw(const std::string& token, const std::string& when) {
        // The record is read before the delete because the audit row copies its id, batch, weight,
        // Amount and date. rows.at(0) fails if the token is not stored.
        const auto record =
            database->execute("SELECT id, batch, weight, Amount, date FROM requests WHERE qr_token = ?", {token}).rows.at(0);
        database->execute("DELETE FROM requests WHERE qr_token = ?", {token});
        database->execute("INSERT INTO audit_log (time, program, actor, action, record_id, qr_token, Users, batch, weight, "
                          "Amount, date) VALUES (?, 'station', 'op1', 'delete', ?, ?, 'op1', ?, ?, ?, ?)",
                          {when, record["id"].integer(), token, record["batch"].text(), record["weight"].text(),
                           record["Amount"].integer(), record["date"].date()});
    }

    // An open pallet with the boxes; returns its id.
    static long long open_pallet(const std::vector<std::string>& tokens, const std::string& batch = "L1") {
        // Only batch and creator are given; state and SSCC are left to the table's defaults until
        // close_pallet writes them.
        const long long pallet = static_cast<long long>(
            database->execute("INSERT INTO pallets (batch, created_by) VALUES (?, 'office')", {batch}).insert_id);
        for (const auto& token : tokens)
            database->execute("INSERT INTO pallet_boxes (qr_token, pallet_id, added_by) VALUES (?, ?, 'office')",
                              {token, pallet});
        return pallet;
    }

    // What closing writes: the SSCC, the time and the close_pallet row of the audit trail.
    static void close_pallet(long long pallet, long long serial_reference, const std::string& when) {
        // The SSCC goes both onto the pallet and into the audit row's qr_token column, with the
        // pallet id as record_id.
        database->execute("UPDATE pallets SET state = 'closed', sscc = ?, closed_at = ?, closed_by = 'office' WHERE id = ?",
                          {sscc(serial_reference), when, pallet});
        database->execute("INSERT INTO audit_log (time, program, actor, action, record_id, qr_token) "
                          "VALUES (?, 'admin', 'office', 'close_pallet', ?, ?)",
                          {when, pallet, sscc(serial_reference)});
    }

    // What taking a box off a pallet writes.
    static void remove_box(const std::string& token, const std::string& when) {
        // The pallet id is read before the box row is deleted, since the audit row names the
        // pallet. The logged weight and Amount are fixed at 1.
        const long long pallet =
            database->execute("SELECT pallet_id FROM pallet_boxes WHERE qr_token = ?", {token}).rows.at(0)[0].integer();
        database->execute("DELETE FROM pallet_boxes WHERE qr_token = ?", {token});
        database->execute("INSERT INTO audit_log (time, program, actor, action, record_id, qr_token, weight, Amount) "
                          "VALUES (?, 'admin', 'office', 'remove_box', ?, ?, '1.000', 1)",
                          {when, pallet, token});
    }

    // A despatched shipment of the pallets; returns its id.
    static long long despatch(const std::vector<long long>& pallets, const db::Param& gln, const db::Param& order,
                              const std::string& when) {
        // The shipment is inserted already despatched: despatch_date is the day part of when and
        // despatched_at is the full time. gln and order are Params so a test can pass Null.
        const long long shipment = static_cast<long long>(
            database
                ->execute("INSERT INTO shipments (state, recipient_name, recipient_street, recipient_city, recipient_gln, "
                          "order_number, despatch_date, created_by, despatched_at, despatched_by) VALUES ('despatched', "
                          "'Mercado', 'Rua 1', 'Porto', ?, ?, DATE(?), 'office', ?, 'office')",
                          {gln, order, when, when})
                .insert_id);
        // Each listed pallet is marked despatched and linked to the new shipment. A pallet not
        // listed stays as it was.
        for (long long pallet : pallets)
            database->execute("UPDATE pallets SET state = 'despatched', shipment_id = ? WHERE id = ?", {shipment, pallet});
        return shipment;
    }

    // The request carries method, path, query, scope and the base URL that links are built from. A
    // nullopt scope is a request with no key, which the tests expect to be refused with 401,
    // except for OPTIONS and unsupported methods.
    static EpcisAnswer get(const std::string& path, const std::vector<QueryParameter>& query = {},
                           std::optional<Scope> scope = Scope::everything(), const std::string& method = "GET") {
        return answer({method, path, query, std::move(scope), PUBLIC_URL + "/epcis"}, db::mysqlcon(), SITE);
    }

    static inline tarnvik::test::TestDatabase* database = nullptr;
};

}  // namespace tarnvik::epcis::test
