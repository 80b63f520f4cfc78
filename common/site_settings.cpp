/*
 * Reads and writes the station's INI settings file while keeping its text as it was written.
 * IniDocument holds every line with its ending, kind and section. Lookups return the last entry of
 * a key. set edits a value in place, or adds it after its section's last entry. text() and save
 * reproduce every line that was not changed. read_site_settings passes each section through a
 * SectionReader, which checks each key, keeps the preset value when a value is bad, and collects
 * problems naming the file and line. The save functions load the current file, set the label and
 * scale keys, then write a temporary file and rename it over the target.
 */
#include "common/site_settings.h"

#include "common/gs1.h"
#include "common/host_port.h"
#include "common/utf8.h"
#include "common/ini_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace tarnvik {

namespace {

// parse strips this prefix and text() puts it back, so a file that starts with it keeps it after a
// save.
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
// The line feed is not among these; names and values holding a line break are refused by
// has_line_break instead.
constexpr std::string_view SPACE = " \t\r\f\v";

// An all-blank or empty text gives an empty view. Otherwise the result runs from the first
// non-blank to the last, so "  a b \t" gives "a b".
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(SPACE);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Used both when setting values and when checking printer settings, so that nothing is written
// which the INI reader would take as the start of a comment.
std::size_t comment_start(std::string_view text) { return ini_comment_start(text); }

// Printable text on one line of at most `limit` characters: it is drawn on a label.
bool is_label_text(std::string_view value, std::size_t limit) {
    // Invalid UTF-8 is refused before decoding. The limit counts decoded characters, not bytes, so
    // "Ödé" is 3 characters although it is 5 bytes.
    if (!is_valid_utf8(value)) return false;
    const std::u32string characters = decode_utf8(value);
    // Beyond the length, C0 controls, DEL and the C1 range 0x80 to 0x9F are refused, so a tab or
    // line break never reaches a label.
    if (characters.size() > limit) return false;
    for (char32_t c : characters)
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return false;
    return true;
}

bool is_watermark_setting(std::string_view value) { return is_label_text(value, WATERMARK_MAX_CHARACTERS); }

bool is_company_text_setting(std::string_view value) { return is_label_text(value, COMPANY_TEXT_MAX_CHARACTERS); }

// Turns an errno value into its message text through the generic category, for the read and write
// errors below.
std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Owns one descriptor and closes it when destroyed. A negative value, such as a failed open, is
// never closed. Copying is disabled so the descriptor is closed at most once.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor over so its close result can be checked, as save does; the destructor
    // then has nothing to close.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Loops because write may take fewer bytes than offered. EINTR is retried. Any other error returns
// false with errno still set, so the caller can report it.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

// A section header line takes its own name from read_ini_line. Every other line inherits the
// section passed in, which is how parse tracks the current section.
IniDocument::Line IniDocument::classify(std::string content, std::string ending, const std::string& section) {
    const IniLine read = read_ini_line(content);
    Line line{std::move(content), std::move(ending), read.kind, section, read.key,
              read.value_begin, read.value_end};
    if (line.kind == Kind::Section) line.section = read.section;
    return line;
}

// Splits at each line feed and records how the line ended ("\n", "\r\n", or empty for a last line
// without one), so text() gives back the same bytes. For example, "a=1\r\nb" gives two lines:
// "a=1" ending "\r\n" and "b" ending "". An empty text gives no lines.
IniDocument IniDocument::parse(std::string_view text) {
    IniDocument document;
    if (text.starts_with(BYTE_ORDER_MARK)) {
        document.byte_order_mark_ = true;
        text.remove_prefix(BYTE_ORDER_MARK.size());
    }
    std::string section;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view content = text.substr(0, newline);
        std::string ending;
        if (newline == std::string_view::npos) {
            text = {};
        } else {
            ending = "\n";
            if (content.ends_with('\r')) {
                content.remove_suffix(1);
                ending = "\r\n";
            }
            text.remove_prefix(newline + 1);
        }
        document.lines_.push_back(classify(std::string(content), std::move(ending), section));
        // After a header, this carries the header's name on to the lines that follow it.
        section = document.lines_.back().section;
    }
    return document;
}

// A missing file gives an empty document rather than an error, so a first save creates the file.
// Any other open or read failure throws runtime_error.
IniDocument IniDocument::load(const std::filesystem::path& file) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return {};
        throw std::runtime_error("Could not read " + file.string() + ": " + error_text(errno));
    }
    std::string bytes;
    char buffer[8192];
    // Reads in 8192-byte pieces until read returns 0 at end of file, retrying when a signal
    // interrupts it.
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("Could not read " + file.string() + ": " + error_text(errno));
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return parse(bytes);
}

// Searches from the end, so of a key written twice in a section the last one is read and changed.
// Section and key compare exactly, with case. Lines before any header have the empty section.
const IniDocument::Line* IniDocument::find_line(std::string_view section, std::string_view key) const {
    const auto found = std::find_if(lines_.rbegin(), lines_.rend(), [&](const Line& line) {
        return line.kind == Kind::Entry && line.section == section && line.key == key;
    });
    return found == lines_.rend() ? nullptr : &*found;
}

std::optional<IniDocument::Entry> IniDocument::find(std::string_view section, std::string_view key) const {
    const Line* line = find_line(section, key);
    if (!line) return std::nullopt;
    // The number is the 1-based index in lines_. The byte order mark is not a line, so this
    // matches the file's own line numbers.
    return Entry{line->content.substr(line->value_begin, line->value_end - line->value_begin),
                 static_cast<int>(line - lines_.data()) + 1};
}

std::optional<std::string> IniDocument::get(std::string_view section, std::string_view key) const {
    auto entry = find(section, key);
    if (!entry) return std::nullopt;
    return std::move(entry->value);
}

// Gives the 1-based numbers of the section's lines that read_ini_line could not read as a header,
// entry, comment or blank.
std::vector<int> IniDocument::malformed_lines(std::string_view section) const {
    std::vector<int> numbers;
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == Kind::Malformed && lines_[i].section == section) numbers.push_back(static_cast<int>(i) + 1);
    return numbers;
}

std::string IniDocument::new_line_ending() const {
    // New lines copy the first line's ending, so a file with "\r\n" endings keeps them. An empty
    // document, or one whose first line has no ending, gets "\n".
    return lines_.empty() || lines_.front().ending.empty() ? "\n" : lines_.front().ending;
}

// Names are checked so the written line reads back as the same section and key. A key starting
// with '#', ';' or '[', or holding '=', would read back differently. The value is stored trimmed.
void IniDocument::set(std::string_view section, std::string_view key, std::string_view value) {
    if (section.empty() || section != trimmed(section) || has_line_break(section) ||
        section.find(']') != std::string_view::npos)
        throw std::invalid_argument("not a settings section name: " + std::string(section));
    if (key.empty() || key != trimmed(key) || has_line_break(key) || key.find('=') != std::string_view::npos ||
        key.front() == '#' || key.front() == ';' || key.front() == '[')
        throw std::invalid_argument("not a settings key: " + std::string(key));
    if (has_line_break(value)) throw std::invalid_argument("a setting's value must be one line");
    value = trimmed(value);
    if (comment_start(value) != std::string_view::npos)
        throw std::invalid_argument("a setting's value cannot start with # or ; or hold one after a blank: " +
                                    std::string(value));

    // For an existing entry, only the value's span is replaced; the text before it and any text
    // after it stay. The line is then classified again so value_begin and value_end fit the new
    // content.
    if (const Line* found = find_line(section, key)) {
        Line& line = lines_[static_cast<std::size_t>(found - lines_.data())];
        std::string content = line.content.substr(0, line.value_begin);
        // Whatever follows the value, such as a comment, stays.
        if (line.value_begin == line.value_end && !value.empty()) content += " ";
        content += std::string(value) + line.content.substr(line.value_end);
        line = classify(std::move(content), std::move(line.ending), line.section);
        return;
    }

    const std::string ending = new_line_ending();
    // A last line without an ending gets one first; otherwise the new line would be joined onto
    // it.
    if (!lines_.empty() && lines_.back().ending.empty()) lines_.back().ending = ending;
    // The entry is written as "key = value", or as "key =" for an empty value.
    const std::string entry = std::string(key) + (value.empty() ? " =" : " = " + std::string(value));

    // If the section's header appears more than once, the new key goes under the last one.
    const auto header = std::find_if(lines_.rbegin(), lines_.rend(), [&](const Line& line) {
        return line.kind == Kind::Section && line.section == section;
    });
    if (header != lines_.rend()) {
        // base() of a reverse iterator points one past its element, so prev gives the header
        // itself. The loop then moves to the section's last entry, so the key lands before any
        // trailing blanks or comments and before the next header.
        auto position = std::prev(header.base());
        for (auto next = std::next(position); next != lines_.end() && next->kind != Kind::Section; ++next)
            if (next->kind == Kind::Entry) position = next;
        lines_.insert(std::next(position), classify(entry, ending, std::string(section)));
        return;
    }

    // A section not yet in the file is added at the end, after a blank line unless the file
    // already ends with one. The blank line keeps the previous line's section.
    if (!lines_.empty() && lines_.back().kind != Kind::Blank) lines_.push_back(classify("", ending, lines_.back().section));
    lines_.push_back(classify("[" + std::string(section) + "]", ending, {}));
    lines_.push_back(classify(entry, ending, std::string(section)));
}

std::string IniDocument::text() const {
    // Joins every line with its own ending, after the byte order mark if the file had one.
    std::string text = byte_order_mark_ ? std::string(BYTE_ORDER_MARK) : std::string();
    for (const Line& line : lines_) text += line.content + line.ending;
    return text;
}

// Writes a temporary file in the target's folder, then renames it over the target, so a reader
// sees either the whole old file or the whole new one. rename needs both names on one filesystem,
// which is why the same folder is used.
void IniDocument::save(const std::filesystem::path& file) const {
    const auto failure = [&](int error) {
        return std::runtime_error("Could not write " + file.string() + ": " + error_text(error));
    };
    std::error_code error;
    // Replacing a link would cut it; write where it points instead.
    std::filesystem::path target = file;
    // If the path is a symlink, the file it resolves to is replaced, and the link stays.
    if (std::filesystem::is_symlink(file, error)) {
        target = std::filesystem::canonical(file, error);
        if (error) throw failure(error.value());
    }
    // A bare file name has no parent path, so the temporary file goes in the current folder.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    // mkstemp replaces the six X characters in place, so it is given the string's writable buffer;
    // the leading dot hides the temporary name.
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();

    FileDescriptor fd(::mkstemp(temporary.data()));
    if (fd.get() < 0) throw failure(errno);
    struct stat existing {};
    // The new file takes the existing file's permission bits, or 0644 when there is no file yet.
    const mode_t mode = ::stat(target.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0644;
    // fsync runs before rename, so the contents are on disk before the name points to them. The
    // steps run in order and stop at the first failure.
    if (::fchmod(fd.get(), mode) != 0 || !write_all(fd.get(), text()) || ::fsync(fd.get()) != 0 ||
        ::close(fd.release()) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
        // errno is saved before unlink, which could change it, and the temporary file is removed
        // before throwing.
        const int saved = errno;
        ::unlink(temporary.c_str());
        throw failure(saved);
    }
}

bool is_printer_setting(std::string_view value) {
    // What would read back as a comment cannot be written into the file.
    if (comment_start(value) != std::string_view::npos) return false;
    const auto has_any = [&](std::string_view text, auto&& predicate) {
        return std::any_of(text.begin(), text.end(), [&](char c) { return predicate(static_cast<unsigned char>(c)); });
    };
    const auto lower = [](std::string_view text) {
        std::string result(text);
        std::transform(result.begin(), result.end(), result.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        return result;
    };
    for (std::string_view scheme : {"ipp://", "ipps://"}) {
        if (value.size() < scheme.size() || lower(value.substr(0, scheme.size())) != scheme) continue;
        const std::string_view rest = value.substr(scheme.size());
        return !rest.empty() && rest.front() != '/' &&
               !has_any(rest, [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
    }
    // The characters a print queue's or an instance's name may not hold.
    const auto is_name = [&](std::string_view name) {
        return !name.empty() && name.size() <= 127 && !has_any(name, [](unsigned char c) {
            return c <= 0x20 || c == 0x7F ||
                   std::string_view("/\\?'\"#").find(static_cast<char>(c)) != std::string_view::npos;
        });
    };
    // "queue" or "queue/instance", a set of options the user saved for a queue.
    const auto slash = value.find('/');
    if (slash == std::string_view::npos) return value.empty() || is_name(value);
    // Split at the first slash, so "Zebra/4x6" passes but "a/b/c" fails, because "b/c" holds a
    // slash.
    return is_name(value.substr(0, slash)) && is_name(value.substr(slash + 1));
}

namespace {

// Lowers ASCII letters only; every other byte, including UTF-8, is unchanged.
std::string lower_ascii(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return result;
}

constexpr std::string_view SOCKET_SCHEME = "socket://";

}  // namespace

std::string_view label_format_name(LabelFormat format) { return format == LabelFormat::zpl ? "zpl" : "png"; }

std::string_view pallet_label_size_name(PalletLabelSize size) { return size == PalletLabelSize::a5 ? "a5" : "a6"; }

std::string_view label_barcode_name(LabelBarcode barcode) {
    return barcode == LabelBarcode::gs1_128 ? "gs1-128" : "none";
}

std::string SocketPrinter::shown() const {
    // A host holding ':' is an IPv6 address and is put in brackets, so host "::1" with port 9100
    // shows as "[::1]:9100".
    const std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return shown_host + ":" + std::to_string(port);
}

bool is_socket_printer_setting(std::string_view value) {
    // Checks only the scheme, without case; parse_socket_printer checks the rest.
    return value.size() >= SOCKET_SCHEME.size() && lower_ascii(value.substr(0, SOCKET_SCHEME.size())) == SOCKET_SCHEME;
}

std::optional<SocketPrinter> parse_socket_printer(std::string_view value) {
    if (!is_socket_printer_setting(value)) return std::nullopt;
    std::string_view rest = value.substr(SOCKET_SCHEME.size());
    // Only one trailing slash is dropped.
    if (rest.ends_with('/')) rest.remove_suffix(1);
    SocketPrinter printer;
    std::string_view port;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        printer.host = std::string(rest.substr(1, close - 1));
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) return std::nullopt;
        if (!after.empty()) port = after.substr(1);
        // Brackets are accepted only around an address that holds a colon, and a colon after them
        // must be followed by a port.
        if (printer.host.find(':') == std::string::npos) return std::nullopt;
        if (after == ":") return std::nullopt;
    } else {
        // Without brackets the host ends at the first colon, so a host can never hold a colon
        // here.
        const auto colon = rest.find(':');
        printer.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) return std::nullopt;
        }
    }
    const auto host_character = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':';
    };
    if (printer.host.empty() || printer.host.size() > 253 ||
        !std::all_of(printer.host.begin(), printer.host.end(), host_character))
        return std::nullopt;
    if (!port.empty()) {
        // At most five digits keeps stoi far from overflow. The range check then refuses "0",
        // "00000" and "70000".
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        printer.port = std::stoi(std::string(port));
        if (printer.port < 1 || printer.port > 65535) return std::nullopt;
    }
    return printer;
}

bool is_label_printer_setting(std::string_view value) {
    return is_socket_printer_setting(value) ? parse_socket_printer(value).has_value() : is_printer_setting(value);
}

bool is_port_setting(std::string_view value) {
    // Checks only the form: at most 255 bytes, no control below 0x20, and nothing that reads as a
    // comment. It does not check that the device exists.
    return value.size() <= 255 && comment_start(value) == std::string_view::npos &&
           std::none_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

namespace {

bool is_public_url(std::string_view value) {
    const auto scheme_end = value.find("://");
    if (scheme_end == std::string_view::npos) return false;
    const std::string_view scheme = value.substr(0, scheme_end);
    if (scheme != "http" && scheme != "https") return false;
    const std::string_view rest = value.substr(scheme_end + 3);
    const std::string_view host = rest.substr(0, rest.find('/'));
    if (host.empty() || host.find('@') != std::string_view::npos) return false;
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F || c == '?' || c == '#' || c == '"' || c == '<' || c == '>' ||
               c == '\\';
    });
}

// Accepts exactly what parse_listen_address accepts when called with its default for the free
// port.
bool is_listen_setting(std::string_view value) { return parse_listen_address(value).has_value(); }

// An empty value means none; anything else must pass the gs1 check.
bool is_company_prefix_setting(std::string_view value) { return value.empty() || gs1::is_company_prefix(value); }

bool is_gln_setting(std::string_view value) { return value.empty() || gs1::gln_valid(value); }

bool is_scale_protocol(std::string_view value) {
    // The protocol must match an entry of SCALE_PROTOCOLS exactly, with case.
    return std::find(std::begin(SCALE_PROTOCOLS), std::end(SCALE_PROTOCOLS), value) != std::end(SCALE_PROTOCOLS);
}

// Reads one section's keys into a settings struct: a good value replaces the
// default, a bad one keeps it and adds a problem naming the line and the key.
class SectionReader {
public:
    // The section's unreadable lines are reported as soon as the reader is made, so they come
    // before its key problems in the report.
    SectionReader(const IniDocument& document, std::string_view section, std::string_view file_name,
                  std::vector<std::string>& problems)
        : document_(document), section_(section), file_name_(file_name), problems_(problems) {
        for (int line : document.malformed_lines(section))
            problems_.push_back(prefix(line) + "this line is not a key = value setting");
    }

    void yes_no(std::string_view key, bool& target) {
        read(key, "yes or no", [&](const std::string& value) {
            if (value != "yes" && value != "no") return false;
            target = value == "yes";
            return true;
        });
    }

    void whole_number(std::string_view key, int low, int high, int& target) {
        const std::string range = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
        read(key, range, [&](const std::string& value) {
            // Only digits are read, at most nine, so stoi cannot overflow an int. Signs and blanks
            // are refused, and "007" reads as 7.
            if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
                return false;
            const int number = std::stoi(value);
            if (number < low || number > high) return false;
            target = number;
            return true;
        });
    }

    // A whole number from a list, or an empty value for none.
    void optional_choice(std::string_view key, std::initializer_list<int> allowed, std::string_view what,
                         std::optional<int>& target) {
        read(key, what, [&](const std::string& value) {
            if (value.empty()) return true;
            for (int choice : allowed)
                if (value == std::to_string(choice)) {
                    target = choice;
                    return true;
                }
            return false;
        });
    }

    void optional_word(std::string_view key, std::initializer_list<std::string_view> allowed, std::string_view what,
                       std::optional<std::string>& target) {
        read(key, what, [&](const std::string& value) {
            if (value.empty()) return true;
            if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) return false;
            target = value;
            return true;
        });
    }

    // Unlike optional_choice, an empty value is refused here.
    void one_of(std::string_view key, std::initializer_list<int> allowed, std::string_view what, int& target) {
        read(key, what, [&](const std::string& value) {
            for (int choice : allowed)
                if (value == std::to_string(choice)) {
                    target = choice;
                    return true;
                }
            return false;
        });
    }

    void format(std::string_view key, LabelFormat& target) {
        read(key, "png or zpl", [&](const std::string& value) {
            for (LabelFormat format : {LabelFormat::png, LabelFormat::zpl})
                if (value == label_format_name(format)) {
                    target = format;
                    return true;
                }
            return false;
        });
    }

    // target gets the value exactly as stored, once valid accepts it.
    void text(std::string_view key, bool (*valid)(std::string_view), std::string_view what, std::string& target) {
        read(key, what, [&](const std::string& value) {
            if (!valid(value)) return false;
            target = value;
            return true;
        });
    }

private:
    std::string prefix(int line) const { return std::string(file_name_) + " line " + std::to_string(line) + ": "; }

    template <typename Accept>
    void read(std::string_view key, std::string_view what, Accept&& accept) {
        const auto entry = document_.find(section_, key);
        if (entry && !accept(entry->value))
            problems_.push_back(prefix(entry->line) + std::string(key) + " must be " + std::string(what));
    }

    const IniDocument& document_;
    std::string_view section_;
    std::string_view file_name_;
    std::vector<std::string>& problems_;
};

}  // namespace

// Reads the sections in a fixed order: label, scale, station, verification, gs1, pallet. Bad
// values never throw; they become problems while the settings keep their preset values.
SiteSettingsReport read_site_settings(const IniDocument& document, std::string_view file_name) {
    SiteSettingsReport report;
    SectionReader label(document, "label", file_name, report.problems);
    label.yes_no("print", report.settings.label.print);
    const auto printer = document.get("label", "printer");
    if (printer && is_socket_printer_setting(*printer))
        label.text("printer", is_label_printer_setting, "socket://host or socket://host:port, the port from 1 to 65535",
                   report.settings.label.printer);
    else
        label.text("printer", is_printer_setting, "a printer name or an ipp:// or ipps:// address",
                   report.settings.label.printer);
    label.whole_number("copies", 1, 10, report.settings.label.copies);
    label.one_of("dpi", {203, 300, 600}, "203, 300 or 600", report.settings.label.dpi);
    label.format("format", report.settings.label.format);
    // The barcode is read through a string that starts as the preset value's name, so an absent or
    // bad key maps back to the same value.
    std::string barcode(label_barcode_name(report.settings.label.barcode));
    label.text("barcode", [](std::string_view value) { return value == "none" || value == "gs1-128"; },
               "none or gs1-128", barcode);
    report.settings.label.barcode = barcode == "gs1-128" ? LabelBarcode::gs1_128 : LabelBarcode::none;
    label.text("watermark", is_watermark_setting,
               "a text of at most " + std::to_string(WATERMARK_MAX_CHARACTERS) + " characters, or empty for none",
               report.settings.label.watermark);

    ScaleSection& scale = report.settings.scale;
    SectionReader scale_keys(document, "scale", file_name, report.problems);
    scale_keys.text("port", is_port_setting, "a serial port's device name, such as /dev/ttyUSB0", scale.port);
    scale_keys.text("protocol", is_scale_protocol, "mt-sics, toledo-8217, sma or toledo-continuous", scale.protocol);
    scale_keys.optional_choice("baud", {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200},
                               "one of 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200", scale.baud);
    scale_keys.optional_choice("data_bits", {5, 6, 7, 8}, "5, 6, 7 or 8", scale.data_bits);
    scale_keys.optional_word("parity", {"none", "even", "odd"}, "none, even or odd", scale.parity);
    scale_keys.optional_choice("stop_bits", {1, 2}, "1 or 2", scale.stop_bits);
    scale_keys.whole_number("timeout_ms", 100, 60000, scale.timeout_ms);
    scale_keys.yes_no("typed_weight", scale.typed_weight);

    SectionReader station_keys(document, "station", file_name, report.problems);
    station_keys.yes_no("offline", report.settings.station.offline);
    station_keys.whole_number("answer_within_ms", 100, 60000, report.settings.station.answer_within_ms);

    VerificationSection& verification = report.settings.verification;
    SectionReader verification_keys(document, "verification", file_name, report.problems);
    verification_keys.text("public_url", is_public_url,
                           "an http:// or https:// address without a query or fragment", verification.public_url);
    while (verification.public_url.size() > 1 && verification.public_url.back() == '/' &&
           verification.public_url.find("://") + 3 < verification.public_url.size() - 1)
        verification.public_url.pop_back();
    verification_keys.text("listen", is_listen_setting, listen_address_form(), verification.listen);
    verification_keys.whole_number("cache_seconds", 0, 86400, verification.cache_seconds);

    Gs1Section& gs1 = report.settings.gs1;
    SectionReader gs1_keys(document, "gs1", file_name, report.problems);
    gs1_keys.text("company_prefix", is_company_prefix_setting, "6 to 12 digits, or empty for none", gs1.company_prefix);
    gs1_keys.one_of("sscc_extension", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "a digit from 0 to 9", gs1.sscc_extension);
    const std::string company_text =
        "a text of at most " + std::to_string(COMPANY_TEXT_MAX_CHARACTERS) + " characters on one line";
    gs1_keys.text("company_name", is_company_text_setting, company_text, gs1.company_name);
    gs1_keys.text("company_address", is_company_text_setting, company_text, gs1.company_address);
    gs1_keys.text("gln", is_gln_setting, "13 digits with a correct check digit, or empty for none", gs1.gln);

    SectionReader pallet_keys(document, "pallet", file_name, report.problems);
    // Same pattern as barcode: the string starts as the preset size's name, and anything but "a5"
    // maps back to a6.
    std::string label_size(pallet_label_size_name(report.settings.pallet.label_size));
    pallet_keys.text("label_size", [](std::string_view value) { return value == "a6" || value == "a5"; }, "a6 or a5",
                     label_size);
    report.settings.pallet.label_size = label_size == "a5" ? PalletLabelSize::a5 : PalletLabelSize::a6;
    return report;
}

std::string listen_address_form() {
    // Builds the message for a bad listen value from the default listen address and port.
    return "host:port, such as " + DEFAULT_LISTEN + " or [::1]:" + std::to_string(DEFAULT_LISTEN_PORT);
}

std::optional<ListenAddress> parse_listen_address(std::string_view text, bool free_port_allowed) {
    const auto parsed = parse_host_port(text);
    // A port is required. Port 0 is allowed only when free_port_allowed is set.
    if (!parsed || !parsed->port || (*parsed->port == 0 && !free_port_allowed)) return std::nullopt;
    return ListenAddress{parsed->host, *parsed->port};
}

// An unreadable file becomes a report with preset settings and one problem, so this never throws
// for read errors. A missing file gives an empty document and so preset settings with no problems.
SiteSettingsReport load_site_settings(const std::filesystem::path& file) {
    IniDocument document;
    try {
        document = IniDocument::load(file);
    } catch (const std::runtime_error& error) {
        return {{}, {error.what()}};
    }
    return read_site_settings(document, file.filename().string());
}

void write_label_settings(IniDocument& document, const LabelSettings& label) {
    // print, printer and copies are always written.
    document.set("label", "print", label.print ? "yes" : "no");
    document.set("label", "printer", label.printer);
    document.set("label", "copies", std::to_string(label.copies));
    // Keys left at their defaults are written only where the file already has them.
    const LabelSettings defaults;
    if (label.dpi != defaults.dpi || document.find("label", "dpi"))
        document.set("label", "dpi", std::to_string(label.dpi));
    if (label.format != defaults.format || document.find("label", "format"))
        document.set("label", "format", label_format_name(label.format));
    if (label.barcode != defaults.barcode || document.find("label", "barcode"))
        document.set("label", "barcode", label_barcode_name(label.barcode));
    if (label.watermark != defaults.watermark || document.find("label", "watermark"))
        document.set("label", "watermark", label.watermark);
}

void write_scale_settings(IniDocument& document, const ScaleSection& scale) {
    // Every scale key is written. An unset optional is written as an empty value, which the reader
    // accepts and leaves unset.
    const auto number = [](const std::optional<int>& value) { return value ? std::to_string(*value) : std::string(); };
    document.set("scale", "port", scale.port);
    document.set("scale", "protocol", scale.protocol);
    document.set("scale", "baud", number(scale.baud));
    document.set("scale", "data_bits", number(scale.data_bits));
    document.set("scale", "parity", scale.parity.value_or(""));
    document.set("scale", "stop_bits", number(scale.stop_bits));
    document.set("scale", "timeout_ms", std::to_string(scale.timeout_ms));
}

void save_station_settings(const LabelSettings& label, const ScaleSection& scale, const std::filesystem::path& file) {
    // Loading first keeps other sections, comments and the file's line endings. Read errors other
    // than a missing file throw, and set throws invalid_argument for a value it cannot write.
    IniDocument document = IniDocument::load(file);
    write_label_settings(document, label);
    write_scale_settings(document, scale);
    document.save(file);
}

void save_label_settings(const LabelSettings& label, const std::filesystem::path& file) {
    // Like save_station_settings, but only the label section is changed.
    IniDocument document = IniDocument::load(file);
    write_label_settings(document, label);
    document.save(file);
}

}  // namespace tarnvik
