#pragma once

#include "common/db/connection.h"
#include "common/gs1.h"
#include "common/site_settings.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnvik::admin::shipping {

// Why an action on pallets or shipments changed nothing: a text key of the
// administration program and the values that fill its %1, %2.
struct Refusal {
    std::string key;
    std::vector<std::string> values;
    QString text(const std::string& language) const;
    bool operator==(const Refusal&) const = default;
};

// Thrown by the actions below; the database is as it was before the action.
class Refused : public std::exception {
public:
    explicit Refused(Refusal refusal) : refusal_(std::move(refusal)) {}
    const Refusal& refusal() const { return refusal_; }
    const char* what() const noexcept override { return refusal_.key.c_str(); }

private:
    Refusal refusal_;
};

enum class PalletState { open, closed, label_out_of_date, despatched };
std::string pallet_state_key(PalletState state);  // the text key naming it

struct PalletRow {
    long long id = 0;
    std::string sscc;  // empty while open
    std::string batch;
    long long boxes = 0;
    long long net_grams = 0;
    std::string closed_at;  // "YYYY-MM-DD HH:MM:SS"; empty while open
    std::optional<long long> shipment_id;
    PalletState state = PalletState::open;
};

struct BoxRow {
    std::string token;
    std::string batch;
    std::string net_kg;  // as the box's label carries it
    std::string packed;  // YYYY-MM-DD
};

// What a pallet's logistic label shows.
struct PalletLabelData {
    std::string company_name;
    std::string company_address;
    std::string sscc;
    std::string gtin;
    std::string product_name;
    int count = 0;
    long long net_grams = 0;
    std::string batch;
    std::optional<gs1::Day> best_before;  // when every box has the same
    std::string address;                  // <public_url>/00/<SSCC>
};

struct MadeLabel {
    std::filesystem::path path;
    bool text_only = false;  // some data did not fit in a barcode
};

// Writes the label into `folder` as pallet_<SSCC>.png; throws on failure.
using LabelMaker = std::function<MadeLabel(const PalletLabelData&, const std::filesystem::path& folder)>;

// What closing or reprinting needs besides the database.
struct PalletSite {
    Gs1Section gs1;
    std::string public_url;
    std::filesystem::path label_folder;  // <documents>/Tarnvik/pallets
    LabelMaker make_label;
};

// "pallet <SSCC>", or "open pallet <number>" while it is open, in `language`.
QString pallet_name(const std::string& language, long long id, const std::string& sscc);

// The box a scanner's text names: its token. Refuses a code that names no box, and a
// box whose record was deleted.
std::string box_token_of(db::Connection& connection, const std::string& typed);

// A new open pallet; its number.
long long new_pallet(db::Connection& connection, const std::string& actor);

// How many pallets that are not open a list shows: the newest.
inline constexpr long long LISTED_PALLETS = 500;

// Every open pallet, then the `newest` other pallets, each group the newest first. Boxes
// whose record was deleted leave the pallets that are not despatched first, and their
// closed pallets' labels are then out of date.
std::vector<PalletRow> list_pallets(db::Connection& connection, long long newest = LISTED_PALLETS);
long long count_pallets(db::Connection& connection);
// One pallet as the list shows it, without looking for deleted boxes first.
std::optional<PalletRow> pallet_by_id(db::Connection& connection, long long id);
std::vector<BoxRow> pallet_box_rows(db::Connection& connection, long long pallet_id);

// Puts the scanned box on the open pallet; returns its token.
std::string add_box(db::Connection& connection, long long pallet_id, const std::string& typed,
                    const std::string& actor);

struct ClosedPallet {
    std::string sscc;
    MadeLabel label;
};
// Gives the pallet its SSCC, records who closed it and writes its label.
ClosedPallet close_pallet(db::Connection& connection, long long pallet_id, const PalletSite& site,
                          const std::string& actor);
// Writes the label of a closed pallet again with its boxes as they are now.
MadeLabel reprint_label(db::Connection& connection, long long pallet_id, const PalletSite& site);

struct RemovedBox {
    std::string token;
    long long pallet_id = 0;
};
// Takes the scanned box off whatever pallet holds it.
RemovedBox remove_box(db::Connection& connection, const std::string& typed, const std::string& actor);

// What the pallet's label shows now.
PalletLabelData pallet_label_data(db::Connection& connection, long long pallet_id, const std::string& public_url);

// An audit_log row of the administration program ("close_pallet", "remove_box", "despatch").
struct ShippingAudit {
    std::string action;
    long long record_id = 0;  // the pallet's or the shipment's number
    std::string code;         // the SSCC or the box's token
    std::string batch;
    long long grams = 0;
    long long amount = 0;
    std::optional<db::Date> date;
};
void write_shipping_audit(db::Connection& connection, const std::string& actor, const ShippingAudit& audit);

// "12.345": grams as kilograms with three decimals.
std::string kilograms_text(long long grams);

}  // namespace tarnvik::admin::shipping
