/*
 * Checks a load run after the fact by setting three records side by side: what the stations'
 * journals say each Send did, the rows the run left in requests and weighing_details, and the
 * label images in each station's folder. read_journal turns one station's tab-separated journal
 * into entries. reconcile loads the run's rows by operator prefix, checks each scale row's gross
 * less tare against its net, takes the last journal word for each token, and sorts tokens into
 * lost, doubled, mismatched and unreported, excusing those cut short by a killed station. It then
 * matches label files to rows by token prefix, reads their QR codes with zbarimg, compares the
 * facts, writes the report to out and returns the counts.
 */
#include "scripts/bench/stations/reconcile.h"

#include "common/db/connection.h"
#include "station/weighing.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <thread>
#include <unordered_map>

namespace fs = std::filesystem;
using namespace tarnvik;

namespace {

// Splits on every tab and keeps empty fields: two tabs in a row give an empty field between them,
// and an empty line gives one empty field.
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

// Reads the command's whole standard output through popen; pclose runs when the pointer goes, and
// a pipe that cannot be opened gives empty text.
std::string run_command(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return {};
    std::string text;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) text.append(buffer, got);
    return text;
}

// What follows `after` in `text` from `from` on, up to `until`; npos past the end.
std::string between(const std::string& text, std::size_t& from, const std::string& after, const std::string& until) {
    // Given the text "<a>x</a>y", after "<a>" and until "</a>", it gives "x" and moves from to the
    // "y". Callers loop until from becomes npos, which also happens when an opening has no
    // closing.
    const auto begin = text.find(after, from);
    if (begin == std::string::npos) {
        from = std::string::npos;
        return {};
    }
    const auto end = text.find(until, begin + after.size());
    if (end == std::string::npos) {
        from = std::string::npos;
        return {};
    }
    from = end + until.size();
    return text.substr(begin + after.size(), end - begin - after.size());
}

// The QR codes of every file, read back with zbarimg: many files per process (its start and
// image loading dominate), two processes at once.
std::map<std::string, std::vector<std::string>> read_qr_codes(const std::vector<fs::path>& files) {
    // Files go in groups of 200 per command, so 450 files make three commands, the last with 50.
    constexpr std::size_t kPerProcess = 200;
    std::vector<std::string> outputs((files.size() + kPerProcess - 1) / kPerProcess);
    // Both threads take the next group from this counter, and each writes only its own slot of
    // outputs, so no lock is needed.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t chunk; (chunk = next++) < outputs.size();) {
            // zbarimg: XML output, quiet, every symbology off and only QR codes on.
            std::string command = "zbarimg --xml -q -Sdisable -Sqrcode.enable";
            for (std::size_t i = chunk * kPerProcess; i < files.size() && i < (chunk + 1) * kPerProcess; ++i)
                command += " '" + files[i].string() + "'";
            outputs[chunk] = run_command(command + " 2>/dev/null");
        }
    };
    // This thread works too, so two commands run at once.
    std::thread other(work);
    work();
    other.join();
    std::map<std::string, std::vector<std::string>> codes;
    // Every file gets an entry, even one where nothing was read, so the caller's lookup finds an
    // empty list rather than none.
    for (const fs::path& file : files) codes[file.string()];
    for (const std::string& xml : outputs) {
        for (std::size_t at = 0; at != std::string::npos;) {
            const auto source_at = xml.find("<source href='", at);
            if (source_at == std::string::npos) break;
            std::size_t cursor = source_at;
            // The href is the key, so it must match the path string as passed on the command line.
            const std::string file = between(xml, cursor, "<source href='", "'");
            if (cursor == std::string::npos) break;
            const auto source_end = xml.find("</source>", cursor);
            const std::string symbols = xml.substr(cursor, source_end == std::string::npos ? std::string::npos : source_end - cursor);
            auto& texts = codes[file];
            for (std::size_t in = 0; in != std::string::npos;) {
                // Each CDATA block inside the source is one code read from that image; a file with
                // two QR codes gets two texts.
                const std::string data = between(symbols, in, "<data><![CDATA[", "]]></data>");
                if (in != std::string::npos) texts.push_back(data);
            }
            at = source_end;
        }
    }
    return codes;
}

// "%2F" becomes "/". A '%' with fewer than two characters after it is kept as it is.
std::string percent_decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// One stored row and what it keeps beside it, as the label should show it.
struct RowFacts {
    // The requests id of the token's first row.
    long long id = 0;
    std::string batch;
    std::string weight;
    std::string date;  // YYMMDD
    // False when the LEFT JOIN found no weighing_details row.
    bool has_details = false;
    std::string gtin;
    std::string serial;
    std::string best_before;  // YYMMDD, or empty
    // Gross and tare as stored; they are compared in grams only for scale rows.
    std::string gross;
    std::string tare;
    // Where the weighing came from; only "scale" rows are checked for gross less tare.
    std::string source;
};

// NULL becomes empty text, which differences reports as none stored.
std::string text_or_empty(const db::Value& value) { return value.is_null() ? std::string() : value.display(); }

// How the facts a label's QR code carries differ from its row's; empty when they agree.
std::string differences(const std::string& code, const std::string& token, const RowFacts& row) {
    // Each difference is appended as "<what> <label value> on the label, <stored> stored", and the
    // differences are joined with commas.
    std::string said;
    const auto compare = [&](const char* what, const std::string& label, const std::string& stored) {
        if (label != stored) said += std::string(said.empty() ? "" : ", ") + what + " " + label + " on the label, " +
                                     (stored.empty() ? std::string("none") : stored) + " stored";
    };
    // The short form carries only the token after /request/. Such a label must have no GTIN stored
    // with it, which is compared as "none".
    if (const auto request = code.rfind("/request/"); request != std::string::npos) {
        compare("token", code.substr(request + 9), token);
        compare("GTIN", "none", row.gtin.empty() ? "none" : row.gtin);
        return said;
    }
    const auto path_at = code.find("/01/");
    // A code in neither form is reported as it reads.
    if (path_at == std::string::npos) return "the QR code carries no record's address: " + code;
    const auto query_at = code.find('?', path_at);
    const std::string path = code.substr(path_at, query_at == std::string::npos ? std::string::npos : query_at - path_at);
    std::map<std::string, std::string> segments;
    // Walks the key and value pairs of the path: "/01/G/10/B/21/S" gives G under 01, B under 10
    // and S under 21, each value percent-decoded.
    for (std::size_t at = 1; at < path.size();) {
        const auto slash = path.find('/', at);
        if (slash == std::string::npos) break;
        const auto next = path.find('/', slash + 1);
        segments[path.substr(at, slash - at)] =
            percent_decoded(path.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1));
        at = next == std::string::npos ? path.size() : next + 1;
    }
    std::map<std::string, std::string> query;
    // Query pairs after '?' are kept as read, without percent-decoding.
    if (query_at != std::string::npos) {
        std::stringstream pairs(code.substr(query_at + 1));
        for (std::string pair; std::getline(pairs, pair, '&');) {
            const auto equals = pair.find('=');
            if (equals != std::string::npos) query[pair.substr(0, equals)] = pair.substr(equals + 1);
        }
    }
    char grams[16] = "?";
    // When kilograms_in_grams gives a value, the net is compared as six zero-padded digits, so
    // 12450 grams becomes 012450; otherwise "?" is compared.
    if (const auto net = station::kilograms_in_grams(row.weight)) std::snprintf(grams, sizeof grams, "%06lld", *net);
    compare("GTIN", segments["01"], row.gtin);
    compare("batch", segments["10"], row.batch);
    compare("serial", segments["21"], row.serial);
    // GS1 3103 is the net weight in kilograms to three decimals, that is in grams; 13 and 15 are
    // the packing and best-before dates, both YYMMDD as the query formats them.
    compare("net grams", query["3103"], grams);
    compare("packing date", query["13"], row.date);
    compare("best-before", query["15"], row.best_before);
    return said;
}

// The most items listed under each heading of the report.
constexpr std::size_t kNamedAtMost = 20;

}  // namespace

// Each kind needs at least its own count of tab-separated fields; a line of another kind, or with
// fewer fields, is skipped.
std::vector<JournalEntry> read_journal(const fs::path& file, int station) {
    std::vector<JournalEntry> entries;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const auto f = split_tabs(line);
        JournalEntry entry;
        entry.station = station;
        entry.kind = f[0];
        // try: the token and the start.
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
    // Its own connection, opened from the run's settings.
    db::Connection connection(input.settings);
    std::unordered_map<std::string, std::vector<long long>> rows;  // token -> ids
    std::unordered_map<std::string, RowFacts> facts;                // token -> its first row
    std::unordered_map<std::string, std::string> user_of;           // token -> the station's operator
    long null_tokens = 0, row_count = 0;
    // Only rows whose Users starts with the operator prefix belong to the run. The dates come back
    // as YYMMDD, the form the label's query carries.
    for (const db::Row& row :
         connection
             .execute("SELECT r.id, r.qr_token, r.batch, r.weight, DATE_FORMAT(r.date, '%y%m%d'), d.qr_token, d.gtin, "
                      "d.serial, DATE_FORMAT(d.best_before, '%y%m%d'), d.gross_weight, d.tare, d.source, r.Users "
                      "FROM requests r LEFT JOIN weighing_details d ON d.qr_token = r.qr_token WHERE r.Users LIKE ?",
                      {input.operator_prefix + "%"})
             .rows) {
        ++row_count;
        // A row without a token cannot be matched to any Send, so it is counted among the
        // unreported.
        if (row[1].is_null()) {
            ++null_tokens;
            continue;
        }
        const std::string token = row[1].text();
        // Every id of a token is kept, so a token stored twice shows up. The operator kept is the
        // last row's, the facts the first row's.
        rows[token].push_back(row[0].integer());
        user_of[token] = text_or_empty(row[12]);
        if (facts.count(token)) continue;
        facts[token] = RowFacts{row[0].integer(), text_or_empty(row[2]), text_or_empty(row[3]), text_or_empty(row[4]),
                                !row[5].is_null(), text_or_empty(row[6]), text_or_empty(row[7]),
                                text_or_empty(row[8]), text_or_empty(row[9]), text_or_empty(row[10]),
                                text_or_empty(row[11])};
    }
    // A row's own facts: a scale's reading less the tare is the net weight stored.
    std::vector<std::string> inconsistent;
    // A scale row must satisfy gross - tare = net in grams: 12.950 less 0.500 must be 12.450. A
    // value that does not parse also makes the row inconsistent, and rows from any other source
    // are skipped.
    for (const auto& [token, row] : facts) {
        if (!row.has_details) {
            inconsistent.push_back("token " + token + " (id " + std::to_string(row.id) + "): no weighing_details row");
            continue;
        }
        if (row.source != "scale") continue;
        const auto gross = station::kilograms_in_grams(row.gross);
        const auto tare = station::kilograms_in_grams(row.tare);
        const auto net = station::kilograms_in_grams(row.weight);
        if (!gross || !tare || !net || *gross - *tare != *net)
            inconsistent.push_back("token " + token + " (id " + std::to_string(row.id) + "): gross " + row.gross +
                                   " less tare " + row.tare + " is not the net " + row.weight);
    }
    outcome.inconsistent_rows = static_cast<long>(inconsistent.size());

    // The last word each Send had on its token.
    std::unordered_map<std::string, const JournalEntry*> outcome_of;
    // The last try for each token, used to say where an unreported row came from.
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
        // ok, nolabel and wait all report the weighing stored. wait means it completed at the
        // station, and wait with detail "-", like nolabel, means no label was made.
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
            // The retry is the first ok or nolabel on the same station that started later, in the
            // order of entries.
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
            // A failure with no row is the expected outcome of a failed Send.
            ++failed_and_absent;
        }
    }
    for (const auto& [token, ids] : rows) {
        // Any token with more than one row is also reported as doubled, whatever the journal says.
        if (ids.size() > 1) doubled.push_back("token " + token + " is stored " + std::to_string(ids.size()) + " times");
        if (outcome_of.count(token)) continue;
        const auto attempt = tried.find(token);
        // A row whose last try was on the killed station, no later than the kill, is excused as
        // cut short.
        if (attempt != tried.end() && attempt->second->station == input.killed_station &&
            attempt->second->start <= input.killed_at) {
            ++outcome.cut_short;
            continue;
        }
        // Killed after its engine journalled the Send and before the station wrote its line:
        // the station started again delivers it from its journal.
        char killed_operator[16];
        // With the killed station 3, the operator checked is the prefix followed by "03"; a row of
        // that operator with no try line at all is also excused.
        std::snprintf(killed_operator, sizeof killed_operator, "%02d", input.killed_station);
        if (attempt == tried.end() && input.killed_station &&
            user_of[token] == input.operator_prefix + killed_operator) {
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
    // Rows without a token count as unreported too.
    outcome.unreported_rows = static_cast<long>(unreported.size()) + null_tokens;

    // Label files: the file name carries the token's first 20 characters, the QR code all of it.
    std::unordered_map<std::string, std::string> token_by_prefix;
    // If two tokens share their first 20 characters, the last one seen wins.
    for (const auto& [token, ids] : rows) token_by_prefix[token.substr(0, 20)] = token;
    std::vector<fs::path> label_files;
    std::vector<std::string> orphans;
    std::vector<std::string> partial;
    std::map<std::string, bool> label_named;  // file names a Send reported
    for (const JournalEntry& entry : input.entries)
        if (entry.kind == "ok" || (entry.kind == "wait" && entry.detail != "-")) label_named[std::to_string(entry.station) + "/" + entry.detail] = false;
    // Folder s belongs to station s + 1.
    for (std::size_t s = 0; s < input.label_folders.size(); ++s) {
        std::error_code error;
        for (const auto& item : fs::directory_iterator(input.label_folders[s], error)) {
            const std::string name = item.path().filename().string();
            // A .part file is listed here and never counted as a label.
            if (name.ends_with(".part")) partial.push_back(item.path().string() + " is a label never renamed into place");
            if (!name.starts_with("etiqueta_") || !name.ends_with(".png")) continue;
            label_files.push_back(item.path());
            const auto named = label_named.find(std::to_string(s + 1) + "/" + name);
            if (named != label_named.end()) named->second = true;
            // The 20 characters after "etiqueta_" are the token's first 20; a label with no row of
            // that prefix is an orphan.
            if (!token_by_prefix.count(name.substr(9, 20))) orphans.push_back(item.path().string());
        }
    }
    long missing_files = 0;
    for (const auto& [name, seen] : label_named) missing_files += seen ? 0 : 1;
    outcome.missing_labels = missing_files;
    outcome.labels = static_cast<long>(label_files.size());
    outcome.orphan_labels = static_cast<long>(orphans.size());

    // Sorted so the report lists files in a stable order.
    std::sort(label_files.begin(), label_files.end());
    long decoded = 0, agreeing = 0;
    std::vector<std::string> decode_faults, differing;
    const auto codes = read_qr_codes(label_files);
    for (const fs::path& file : label_files) {
        const auto token = token_by_prefix.find(file.filename().string().substr(9, 20));
        if (token == token_by_prefix.end()) continue;  // an orphan: no row to compare with
        const auto& texts = codes.at(file.string());
        // Exactly one QR code is expected; none or several make a decode fault, which is added to
        // the orphan count.
        if (texts.size() != 1) {
            decode_faults.push_back(file.string() + ": " + std::to_string(texts.size()) + " QR codes read");
            continue;
        }
        ++decoded;
        // Every token in rows also has facts, so at() finds it.
        const std::string said = differences(texts.front(), token->second, facts.at(token->second));
        if (said.empty()) ++agreeing;
        else differing.push_back(file.string() + ": " + said + " (QR code " + texts.front() + ")");
    }
    outcome.differing = static_cast<long>(differing.size());
    outcome.orphan_labels += static_cast<long>(decode_faults.size());

    // Lists up to kNamedAtMost items, then says how many more there are.
    const auto named = [&](const std::vector<std::string>& items) {
        for (std::size_t i = 0; i < items.size() && i < kNamedAtMost; ++i) out << "      " << items[i] << "\n";
        if (items.size() > kNamedAtMost) out << "      ... and " << items.size() - kNamedAtMost << " more\n";
    };
    out << "reconciliation\n";
    // The labels made are those reported stored, less those whose label was refused.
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
    // Shown only when the run killed a station.
    if (input.killed_station)
        out << "  rows of the Send cut short by the kill " << std::setw(7) << outcome.cut_short
            << "   (stored, their station killed before it could say so, or even write its line)\n";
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
    out << "  rows whose net is not gross less tare " << std::setw(8) << outcome.inconsistent_rows << "\n";
    named(inconsistent);
    out << "  labels decoded with zbarimg           " << std::setw(8) << decoded << "   of " << label_files.size()
        << " label files, " << agreeing << " carry their row's facts\n";
    named(decode_faults);
    out << "  differing: a label's facts not its row's " << std::setw(4) << outcome.differing << "\n";
    named(differing);
    out << "  orphan labels                         " << std::setw(8) << outcome.orphan_labels << "\n";
    return outcome;
}
