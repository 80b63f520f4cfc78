#pragma once

#include "common/site_settings.h"
#include "station/scale/scale_reader.h"
#include "station/weighing.h"

#include <optional>
#include <string>

namespace tarnvik::station::send {

// The form as the operator left it when pressing Send.
struct SendForm {
    std::string batch;
    std::string amount;
    std::string weight;
    // The scale put the weight into the entry and nobody has changed it since.
    bool weight_from_scale = false;
    bool operator==(const SendForm&) const = default;
};

enum class SendOutcome {
    Stored,           // stored in the database
    StoredAtStation,  // the server did not answer; the row waits at the station
    EmptyField,
    WeightInvalid,
    AmountInvalid,
    BatchNotFound,
    BatchNotKnownHere,   // the server did not answer, and the station's copy of the register lacks the batch
    WeightNotAboveTare,  // the scale's reading is not more than the batch's tare
    DatabaseError,       // the database failed or refused the row
    JournalError,        // the station's journal cannot be written; no label printed
    ScaleFailed,         // the reading the Send asked for failed
    Busy,                // a Send was already in progress; nothing was done
};

// What one Send came to; the window turns it into its boxes and lines.
struct SendReport {
    SendOutcome outcome = SendOutcome::Busy;
    std::string batch;  // as registered, once known
    std::string token;
    std::optional<long long> record_id;
    std::string database_error;  // DbError::what() for DatabaseError
    std::optional<std::string> missing_table;  // a table the database does not have
    std::string journal_error;                  // for JournalError
    // JournalError: the insert may have reached the server (it is looked up at the next chance);
    // false when certainly nothing was stored.
    bool may_have_stored = false;
    // A store that failed is written to standard error besides its box; a failed batch check only shown.
    bool store_failure = false;
    std::optional<scale::ScaleFailure> scale_failure;
    std::optional<std::string> label_path;   // the label made
    std::optional<std::string> label_error;  // why no label could be made
    bool barcode_left_out = false;           // the label was made without its GS1-128 barcode
    std::string address;                     // the verification address on the label
    // The weight came from the scale and is used up: the entry is emptied for the next pack.
    bool clear_weight = false;
};

// How the station sends, from tarnvik.conf and the settings window.
struct SendOptions {
    std::string user;  // the signed-in operator's token
    std::string public_url = DEFAULT_PUBLIC_URL;
    bool offline = false;       // [station] offline
    int answer_within_ms = 2000;  // [station] answer_within_ms: offline, a Send completes at the station after it
    bool typed_weight = true;   // [scale] typed_weight
    bool scale = false;         // a scale is configured
    std::string scale_port;      // kept with each record whose weight the scale gave
    std::string scale_protocol;
    LabelSettings label;        // printing
};

}  // namespace tarnvik::station::send
