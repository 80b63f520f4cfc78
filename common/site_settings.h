#pragma once

#include "common/ini_line.h"
#include "common/paths.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik {

// The site's settings file in the working directory.
inline constexpr const char* SITE_SETTINGS_FILE = "tarnvik.conf";

// An INI text that keeps every line it was read from (comments, blank lines,
// unknown sections and keys, line endings, a byte-order mark), so that writing it
// back changes only the values that were set. A "#" or ";" at the start of a line
// or after a blank starts a comment, also after a value; one inside a value stays.
// Section and key names match exactly; a key given twice in a section takes its
// last value, and keys before the first [section] line belong to the section "".
class IniDocument {
public:
    struct Entry {
        std::string value;
        int line = 0;  // 1-based line number in the text
    };

    IniDocument() = default;
    static IniDocument parse(std::string_view text);
    // A missing file reads as an empty document; one that exists but cannot be
    // read throws std::runtime_error.
    static IniDocument load(const std::filesystem::path& file);

    std::optional<Entry> find(std::string_view section, std::string_view key) const;
    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    // Line numbers of the lines inside the section that are neither blank, a
    // comment nor "key = value".
    std::vector<int> malformed_lines(std::string_view section) const;

    // Replaces the value on the key's line, or adds the key at the end of its
    // section, or adds the section at the end. The value is trimmed; a section,
    // key or value that could not be read back as given throws
    // std::invalid_argument.
    void set(std::string_view section, std::string_view key, std::string_view value);

    std::string text() const;
    // Writes through a temporary file in the same folder and a rename, so the file
    // is either the old or the new one. Throws std::runtime_error on failure.
    void save(const std::filesystem::path& file) const;

private:
    using Kind = IniLine::Kind;
    struct Line {
        std::string content;  // without the line ending
        std::string ending;   // "\n", "\r\n" or "" for a last line without one
        Kind kind = Kind::Blank;
        std::string section;  // the section the line belongs to (a header: its own)
        std::string key;
        std::size_t value_begin = 0, value_end = 0;  // the value's span in content
    };

    static Line classify(std::string content, std::string ending, const std::string& section);
    const Line* find_line(std::string_view section, std::string_view key) const;
    std::string new_line_ending() const;

    bool byte_order_mark_ = false;
    std::vector<Line> lines_;
};

// What each print job holds: the label's PNG file, or a ZPL II label made from it.
enum class LabelFormat { png, zpl };

// Whether the label of a batch with a GTIN carries a barcode beside its QR code.
enum class LabelBarcode { none, gs1_128 };

// The pale word across every label.
inline constexpr const char* DEFAULT_WATERMARK = "EXEMPLO";
inline constexpr std::size_t WATERMARK_MAX_CHARACTERS = 40;

// The resolutions a label can be made at, in dots per inch.
inline constexpr int LABEL_RESOLUTIONS[] = {203, 300, 600};

// [label]: printing the label made at each Send.
struct LabelSettings {
    bool print = false;
    // A destination name, optionally with an instance ("Etiquetas/big"), an ipp:// /
    // ipps:// address, a socket://host[:port] label printer, or "": the default destination.
    std::string printer;
    int copies = 1;
    int dpi = 300;  // one of LABEL_RESOLUTIONS: the label file's and the printer's
    LabelFormat format = LabelFormat::png;
    // gs1-128: the label of a batch with a GTIN also carries a GS1-128 barcode.
    LabelBarcode barcode = LabelBarcode::none;
    std::string watermark = DEFAULT_WATERMARK;  // "": none
};

std::string_view label_format_name(LabelFormat format);  // "png", "zpl"
std::string_view label_barcode_name(LabelBarcode barcode);  // "none", "gs1-128"

// [scale]: the serial scale that fills the weight. Line settings left out take the
// protocol's own.
struct ScaleSection {
    std::string port;  // e.g. /dev/ttyUSB0; "": no scale, the weight is typed
    std::string protocol = "mt-sics";
    std::optional<int> baud;
    std::optional<int> data_bits;
    std::optional<std::string> parity;  // "none", "even" or "odd"
    std::optional<int> stop_bits;
    int timeout_ms = 2000;
    // With "no" the weight entry is read-only and every Send takes a fresh reading.
    bool typed_weight = true;
};

// [station]: how Sends behave while the database is away.
struct StationSection {
    // With "yes" a Send the server does not answer completes at the station and waits
    // in its journal until the connection returns.
    bool offline = false;
    // Offline, a Send the server has not confirmed within this time completes at the station.
    int answer_within_ms = 2000;
};

// Where the verification service listens, and so what the labels' QR codes carry,
// when tarnvik.conf says nothing: the administration computer itself.
inline constexpr const char* DEFAULT_LISTEN_HOST = "127.0.0.1";
inline constexpr int DEFAULT_LISTEN_PORT = 5000;
inline const std::string DEFAULT_LISTEN = DEFAULT_LISTEN_HOST + (":" + std::to_string(DEFAULT_LISTEN_PORT));
inline const std::string DEFAULT_PUBLIC_URL = "http://" + DEFAULT_LISTEN;

inline constexpr int DEFAULT_CACHE_SECONDS = 60;

// [verification]: where the labels' QR codes point and where the service listens.
struct VerificationSection {
    // An absolute http:// or https:// address without query or fragment, with no
    // trailing "/"; the QR code reads <public_url>/request/<token>.
    std::string public_url = DEFAULT_PUBLIC_URL;
    // host:port, IPv4 or [IPv6]; anything but a loopback address only when set here.
    std::string listen = DEFAULT_LISTEN;
    // How long a phone's browser or a cache in between may keep a record's page, in
    // seconds; 0: not at all.
    int cache_seconds = DEFAULT_CACHE_SECONDS;
};

// The most characters of the company's name and of its address, each one line of a pallet label.
inline constexpr std::size_t COMPANY_TEXT_MAX_CHARACTERS = 80;

// [gs1]: the site's GS1 keys, for the SSCCs of pallets and the company block of their labels.
struct Gs1Section {
    std::string company_prefix;  // 6 to 12 digits; "": none, and no pallet can be closed
    int sscc_extension = 0;      // the SSCC's extension digit, 0 to 9
    std::string company_name;
    std::string company_address;
    std::string gln;  // the site's GLN, 13 digits; "": none
};

// The sizes a pallet label is made in: A6 (105 x 148 mm) or A5 (148 x 210 mm).
enum class PalletLabelSize { a6, a5 };
std::string_view pallet_label_size_name(PalletLabelSize size);  // "a6", "a5"

// [pallet]: the pallet label.
struct PalletSection {
    PalletLabelSize label_size = PalletLabelSize::a6;
};

// The scale protocols the station speaks.
inline constexpr std::string_view SCALE_PROTOCOLS[] = {"mt-sics", "toledo-8217", "sma", "toledo-continuous"};

struct SiteSettings {
    LabelSettings label;
    ScaleSection scale;
    StationSection station;
    VerificationSection verification;
    Gs1Section gs1;
    PalletSection pallet;
};

// The settings with the defaults in place of bad values, and one text per bad
// value, e.g. "tarnvik.conf line 4: copies must be a whole number from 1 to 10".
struct SiteSettingsReport {
    SiteSettings settings;
    std::vector<std::string> problems;
};

SiteSettingsReport read_site_settings(const IniDocument& document,
                                      std::string_view file_name = SITE_SETTINGS_FILE);
// A missing file gives the defaults and no problem.
SiteSettingsReport load_site_settings(const std::filesystem::path& file = settings_file_to_read(SITE_SETTINGS_FILE));

// Sets the [label] keys in the document; save_label_settings does the same to the
// file, keeping everything else in it.
void write_label_settings(IniDocument& document, const LabelSettings& label);
void save_label_settings(const LabelSettings& label,
                         const std::filesystem::path& file = settings_file_to_write(SITE_SETTINGS_FILE));

// Sets the [scale] keys; a line setting left to the protocol is written empty.
void write_scale_settings(IniDocument& document, const ScaleSection& scale);
// Writes both sections the station's settings window edits, keeping everything else.
void save_station_settings(const LabelSettings& label, const ScaleSection& scale,
                           const std::filesystem::path& file = settings_file_to_write(SITE_SETTINGS_FILE));

// Neither holds a "#" or ";" at its start or after a blank, which would read back as a comment.
bool is_printer_setting(std::string_view value);

// A printer that takes jobs on a TCP port of its own: socket://<host>[:<port>], the
// host a name, an IPv4 address or a bracketed IPv6 address, the port 9100 unless given.
struct SocketPrinter {
    std::string host;  // without brackets
    int port = 9100;
    std::string shown() const;  // host:port, an IPv6 host in brackets
};
inline constexpr int DEFAULT_SOCKET_PORT = 9100;
// Nothing unless the text starts with socket:// (in any case) and is well formed.
std::optional<SocketPrinter> parse_socket_printer(std::string_view value);
bool is_socket_printer_setting(std::string_view value);  // starts with socket://, well formed or not
// What the printer key takes: is_printer_setting or a well-formed socket:// address.
bool is_label_printer_setting(std::string_view value);
// Whether a text can be the scale's port: a device name of at most 255 bytes.
bool is_port_setting(std::string_view value);

// A listening address split into its host (brackets of an IPv6 address removed)
// and port; nothing when the text is no host:port (common/host_port.h) with a port
// from 1 to 65535, or 0 (a free port) where that is allowed.
struct ListenAddress {
    std::string host;
    int port = 0;
};
std::optional<ListenAddress> parse_listen_address(std::string_view text, bool free_port_allowed = false);
// How a listening address is written, for messages: "host:port, such as ...".
std::string listen_address_form();

}  // namespace tarnvik
