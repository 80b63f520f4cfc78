#include "scripts/bench/stations/reconcile.h"

#include "common/db/connection.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <unordered_map>

namespace fs = std::filesystem;
using namespace tarnvik;

namespace {

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

std::string seconds_into_run(std::int64_t at, std::int64_t run_start) {
    std::ostringstream text;
    text << "+" << std::fixed << std::setprecision(1) << (at - run_start) / 1e9 << " s";
    return text.str();
}

// The token a label's QR code carries, read back from the image.
std::string decoded_token(const fs::path& file) {
    const std::string command = "zbarimg --raw -q '" + file.string() + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return {};
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe.get())) text += buffer;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const auto at = text.rfind("/request/");
    return at == std::string::npos ? std::string() : text.substr(at + 9);
}

constexpr std::size_t kNamedAtMost = 20;

}  // namespace

std::vector<JournalEntry> read_journal(const fs::path& file, int station) {
    std::vector<JournalEntry> entries;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const auto f = split_tabs(line);
        JournalEntry entry;
        entry.station = station;
        entry.kind = f[0];
        if (entry.kind == "try" && f.size() >= 3) {
            entry.token = f[1];
            entry.start = std::stoll(f[2]);
        } else if ((entry.kind == "ok" || entry.kind == "nolabel") && f.size() >= 7) {
            entry.token = f[1];
            entry.id = std::stoll(f[2]);
            entry.start = std::stoll(f[3]);
            entry.end = std::stoll(f[4]);
            entry.detail = f[5];
            entry.stored_at = std::stoll(f[6]);
        } else if (entry.kind == "wait" && f.size() >= 5) {
            entry.token = f[1];
            entry.start = std::stoll(f[2]);
            entry.end = std::stoll(f[3]);
            entry.detail = f[4];
        } else if (entry.kind == "node" && f.size() >= 3) {
            entry.detail = f[1];
            entry.start = entry.end = std::stoll(f[2]);
        } else if (entry.kind == "drained" && f.size() >= 2) {
            entry.start = entry.end = std::stoll(f[1]);
        } else if (entry.kind == "fail" && f.size() >= 6) {
            entry.token = f[1];
            entry.stage = f[2];
            entry.start = std::stoll(f[3]);
            entry.end = std::stoll(f[4]);
            entry.detail = f[5];
        } else {
            continue;  // a line cut short by a killed station
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

ReconcileOutcome reconcile(const ReconcileInput& input, std::ostream& out) {
    ReconcileOutcome outcome;
    db::Connection connection(input.settings);
    std::unordered_map<std::string, std::vector<long long>> rows;  // token -> ids
    long null_tokens = 0, row_count = 0;
    for (const db::Row& row : connection
                                  .execute("SELECT id, qr_token FROM requests WHERE Users LIKE ?",
                                           {input.operator_prefix + "%"})
                                  .rows) {
        ++row_count;
        if (row[1].is_null()) {
            ++null_tokens;
            continue;
        }
        rows[row[1].text()].push_back(row[0].integer());
    }

    // The last word each Send had on its token.
    std::unordered_map<std::string, const JournalEntry*> outcome_of;
    std::unordered_map<std::string, const JournalEntry*> tried;
    long failed = 0, failed_before_store = 0;
    for (const JournalEntry& entry : input.entries) {
        if (entry.kind == "drained" || entry.kind == "node") continue;
        if (entry.kind == "try") tried[entry.token] = &entry;
        else if (entry.kind == "fail") {
            ++failed;
            if (entry.token == "-") ++failed_before_store;
            else outcome_of[entry.token] = &entry;
        } else outcome_of[entry.token] = &entry;
    }

    std::vector<std::string> lost, doubled, unreported, mismatched;
    long failed_and_absent = 0;
    for (const auto& [token, entry] : outcome_of) {
        const auto found = rows.find(token);
        const bool present = found != rows.end();
        if (entry->kind == "ok" || entry->kind == "nolabel" || entry->kind == "wait") {
            ++outcome.reported_stored;
            if (entry->kind == "wait") ++outcome.completed_at_station;
            if (entry->kind == "nolabel" || (entry->kind == "wait" && entry->detail == "-")) ++outcome.label_refused;
            if (!present) {
                lost.push_back("token " + token + ", station " + std::to_string(entry->station) +
                               (entry->kind == "wait" ? std::string(": completed at the station")
                                                      : ": Send reported id " + std::to_string(entry->id)) +
                               " at " + seconds_into_run(entry->end, input.run_start) + ", no row holds it");
            } else if (entry->kind != "wait" && found->second.size() == 1 && found->second.front() != entry->id) {
                mismatched.push_back("token " + token + ": Send reported id " + std::to_string(entry->id) +
                                     ", the row is id " + std::to_string(found->second.front()));
            }
        } else if (present) {
            // The operator saw "DB Error" and sent the weighing again: it is stored twice.
            std::string retry = "no later Send";
            for (const JournalEntry& later : input.entries) {
                if (later.station == entry->station && later.start > entry->start &&
                    (later.kind == "ok" || later.kind == "nolabel")) {
                    retry = "the retry stored it again as id " + std::to_string(later.id) + " at " +
                            seconds_into_run(later.end, input.run_start);
                    break;
                }
            }
            doubled.push_back("token " + token + ", station " + std::to_string(entry->station) +
                              ": Send started " + seconds_into_run(entry->start, input.run_start) + " reported \"" +
                              entry->detail + "\" after " + std::to_string((entry->end - entry->start) / 1000000) +
                              " ms, yet row id " + std::to_string(found->second.front()) + " holds it; " + retry);
        } else {
            ++failed_and_absent;
        }
    }
    for (const auto& [token, ids] : rows) {
        if (ids.size() > 1) doubled.push_back("token " + token + " is stored " + std::to_string(ids.size()) + " times");
        if (outcome_of.count(token)) continue;
        const auto attempt = tried.find(token);
        if (attempt != tried.end() && attempt->second->station == input.killed_station &&
            attempt->second->start <= input.killed_at) {
            ++outcome.cut_short;
            continue;
        }
        unreported.push_back("token " + token + " (id " + std::to_string(ids.front()) + "): " +
                             (attempt == tried.end()
                                  ? std::string("no station ever tried it")
                                  : "station " + std::to_string(attempt->second->station) + " started its Send at " +
                                        seconds_into_run(attempt->second->start, input.run_start) +
                                        " and never finished it"));
    }
    outcome.lost = static_cast<long>(lost.size());
    outcome.doubled = static_cast<long>(doubled.size());
    outcome.unreported_rows = static_cast<long>(unreported.size()) + null_tokens;

    // Label files: the file name carries the token's first 20 characters, the QR code all of it.
    std::unordered_map<std::string, std::string> token_by_prefix;
    for (const auto& [token, ids] : rows) token_by_prefix[token.substr(0, 20)] = token;
    std::vector<fs::path> label_files;
    std::vector<std::string> orphans;
    std::vector<std::string> partial;
    std::map<std::string, bool> label_named;  // file names a Send reported
    for (const JournalEntry& entry : input.entries)
        if (entry.kind == "ok" || (entry.kind == "wait" && entry.detail != "-")) label_named[std::to_string(entry.station) + "/" + entry.detail] = false;
    for (std::size_t s = 0; s < input.label_folders.size(); ++s) {
        std::error_code error;
        for (const auto& item : fs::directory_iterator(input.label_folders[s], error)) {
            const std::string name = item.path().filename().string();
            if (name.ends_with(".part")) partial.push_back(item.path().string() + " is a label never renamed into place");
            if (!name.starts_with("etiqueta_") || !name.ends_with(".png")) continue;
            label_files.push_back(item.path());
            const auto named = label_named.find(std::to_string(s + 1) + "/" + name);
            if (named != label_named.end()) named->second = true;
            if (!token_by_prefix.count(name.substr(9, 20))) orphans.push_back(item.path().string());
        }
    }
    long missing_files = 0;
    for (const auto& [name, seen] : label_named) missing_files += seen ? 0 : 1;
    outcome.missing_labels = missing_files;
    outcome.labels = static_cast<long>(label_files.size());
    outcome.orphan_labels = static_cast<long>(orphans.size());

    std::sort(label_files.begin(), label_files.end());
    long decoded = 0, decoded_stored = 0;
    std::vector<std::string> decode_faults;
    const std::size_t sample = std::min<std::size_t>(static_cast<std::size_t>(input.decode_sample), label_files.size());
    for (std::size_t i = 0; i < sample; ++i) {
        const fs::path& file = label_files[i * label_files.size() / sample];
        const std::string token = decoded_token(file);
        if (token.empty()) {
            decode_faults.push_back(file.string() + ": no QR code read");
            continue;
        }
        ++decoded;
        if (rows.count(token) && token.substr(0, 20) == file.filename().string().substr(9, 20)) ++decoded_stored;
        else decode_faults.push_back(file.string() + ": QR token " + token + " is not the stored row it names");
    }
    outcome.orphan_labels += static_cast<long>(decode_faults.size());

    const auto named = [&](const std::vector<std::string>& items) {
        for (std::size_t i = 0; i < items.size() && i < kNamedAtMost; ++i) out << "      " << items[i] << "\n";
        if (items.size() > kNamedAtMost) out << "      ... and " << items.size() - kNamedAtMost << " more\n";
    };
    out << "reconciliation\n";
    out << "  Sends that reported a stored weighing " << std::setw(8) << outcome.reported_stored
        << "   (completed at the station and delivered later " << outcome.completed_at_station << ", label made " << outcome.reported_stored - outcome.label_refused << ", label refused "
        << outcome.label_refused << ")\n";
    out << "  Sends that reported a failure         " << std::setw(8) << failed << "   (before the insert "
        << failed_before_store << ", at the insert and not stored " << failed_and_absent << ")\n";
    out << "  rows of this run in requests          " << std::setw(8) << row_count << "\n";
    out << "  lost: reported stored, no row         " << std::setw(8) << outcome.lost << "\n";
    named(lost);
    out << "  doubled: one weighing stored twice    " << std::setw(8) << outcome.doubled << "\n";
    named(doubled);
    out << "  rows no Send reported                 " << std::setw(8) << outcome.unreported_rows << "\n";
    if (input.killed_station)
        out << "  rows of the Send cut short by the kill " << std::setw(7) << outcome.cut_short
            << "   (stored, their station killed before it could say so)\n";
    named(unreported);
    if (null_tokens) out << "      " << null_tokens << " rows without a token\n";
    if (!mismatched.empty()) {
        out << "  rows under another id than reported   " << std::setw(8) << mismatched.size() << "\n";
        named(mismatched);
    }
    out << "  label files                           " << std::setw(8) << outcome.labels << "   (orphan "
        << orphans.size() << ", reported but missing " << missing_files << ", partial files left " << partial.size()
        << ")\n";
    named(orphans);
    named(partial);
    out << "  labels decoded with zbarimg           " << std::setw(8) << decoded << "   of " << sample << " sampled, "
        << decoded_stored << " carry the stored token their file names\n";
    named(decode_faults);
    out << "  orphan labels                         " << std::setw(8) << outcome.orphan_labels << "\n";
    return outcome;
}
