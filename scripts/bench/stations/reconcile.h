#pragma once

#include "common/db/settings.h"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

struct JournalEntry {
    int station = 0;
    std::string kind;  // try | ok | nolabel | wait | fail | drained | node
    std::string token;
    std::string stage;  // fail only
    long long id = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t stored_at = 0;  // ok and nolabel: when the insert answered
    std::string detail;  // the label file, the reason, or the node's port
};

std::vector<JournalEntry> read_journal(const std::filesystem::path& file, int station);

struct ReconcileInput {
    tarnvik::db::ConnectionSettings settings;
    std::string operator_prefix;  // every row of this run has a Users value starting with it
    std::vector<JournalEntry> entries;
    std::vector<std::filesystem::path> label_folders;  // index: station number - 1
    std::int64_t run_start = 0;
    int killed_station = 0;       // a station killed in the run (0: none)
    std::int64_t killed_at = 0;
};

struct ReconcileOutcome {
    long reported_stored = 0;
    long completed_at_station = 0;  // of those, the Sends that waited in the station's journal
    long lost = 0;
    long doubled = 0;
    long unreported_rows = 0;
    long cut_short = 0;  // rows of the Send the killed station was in; it never saw their end
    long orphan_labels = 0;
    long labels = 0;
    long label_refused = 0;
    long missing_labels = 0;  // a Send named a label file that is not there
    // Labels whose QR code's facts (token, or GTIN, batch, serial, net weight, dates) are not
    // their row's.
    long differing = 0;
    long inconsistent_rows = 0;  // the row's net weight is not its gross less its tare
    bool clean() const {
        return lost == 0 && doubled == 0 && unreported_rows == 0 && orphan_labels == 0 && missing_labels == 0 &&
               differing == 0 && inconsistent_rows == 0;
    }
};

// Checks the journals against the requests table and the label files, naming each
// weighing that is missing, doubled or unaccounted for, and each label whose QR code does not
// carry its row's facts.
ReconcileOutcome reconcile(const ReconcileInput& input, std::ostream& out);
