/*
 * Tests reading and writing the site settings file, tarnvik.conf. IniDocument parses text into
 * sections and key lines without losing a byte. read_site_settings turns a document into
 * SiteSettings plus a list of problems, and load_site_settings does both for the file in the
 * working folder. Each bad value keeps its default and adds one problem naming the file and line;
 * problems come in the order the reader checks keys, not in file order. On the write side,
 * IniDocument::set edits or adds one line, and the save functions write label and scale settings
 * back while keeping the rest of the file.
 */
#include "common/site_settings.h"
#include "tests/support/recorders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace tarnvik {
namespace {

namespace fs = std::filesystem;

// Binary mode, so line endings and a byte-order mark reach the file exactly as given.
void write_file(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

std::string read_file(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Covers only print, printer and copies; dpi, format, barcode and watermark are checked in their
// own tests.
std::string describe(const LabelSettings& label) {
    return std::string("print=") + (label.print ? "yes" : "no") + " printer=" + label.printer +
           " copies=" + std::to_string(label.copies);
}

TEST(LoadSiteSettings, FileContentToLabelSettings) {
    const struct {
        const char* name;
        std::optional<std::string> bytes;  // nullopt: no file
        // The defaults, as the cases show, are print no, an empty printer and one copy.
        LabelSettings label;
        std::vector<std::string> problems;
    } cases[] = {
        {"missing file", std::nullopt, {}, {}},
        {"empty file", "", {}, {}},
        {"every key", "[label]\nprint = yes\nprinter = Etiquetas_1\ncopies = 3\n", {true, "Etiquetas_1", 3}, {}},
        {"comments with # and ;",
         "# print = yes\n; copies = 4\n[label]\n  # printer = Other\n\t; copies = 9\nprint = yes\n",
         {true, "", 1},
         {}},
        {"unknown section and key",
         "[scale]\nprint = yes\ncopies = 7\n[label]\ncolour = red\ncopies = 2\n[extra]\nx\n",
         {false, "", 2},
         {}},
        {"keys before any section are not label keys", "print = yes\n[label]\n", {}, {}},
        {"bad values keep the defaults, with their lines",
         "# site\n[label]\nprint = maybe\nprinter = two words\ncopies = 11\n",
         {},
         {"tarnvik.conf line 3: print must be yes or no",
          "tarnvik.conf line 4: printer must be a printer name or an ipp:// or ipps:// address",
          "tarnvik.conf line 5: copies must be a whole number from 1 to 10"}},
        {"a bad value does not spoil the good ones",
         "[label]\nprint = yes\n\ncopies = 0\n",
         {true, "", 1},
         {"tarnvik.conf line 4: copies must be a whole number from 1 to 10"}},
        {"a line that is not key = value",
         "[label]\nprint yes\ncopies = 2\n",
         {false, "", 2},
         {"tarnvik.conf line 2: this line is not a key = value setting"}},
        {"a broken line in an unknown section is ignored", "[extra]\nport\n", {}, {}},
        {"value holding =", "[label]\nprinter = ipp://10.0.0.5/ipp/print?queue=a=b\n",
         {false, "ipp://10.0.0.5/ipp/print?queue=a=b", 1}, {}},
        {"CRLF lines", "[label]\r\nprint = yes\r\nprinter = Etiquetas\r\ncopies = 2\r\n", {true, "Etiquetas", 2}, {}},
        {"CRLF line numbers", "[label]\r\n\r\ncopies = x\r\n", {},
         {"tarnvik.conf line 3: copies must be a whole number from 1 to 10"}},
        {"byte-order mark", "\xEF\xBB\xBF[label]\nprint = yes\n", {true, "", 1}, {}},
        {"byte-order mark does not shift line numbers", "\xEF\xBB\xBF[label]\nprint = 1\n", {},
         {"tarnvik.conf line 2: print must be yes or no"}},
        {"surrounding spaces and tabs", "  [ label ]  \n\tprint\t=\tyes  \n copies=4", {true, "", 4}, {}},
        {"duplicate key: the last one wins", "[label]\ncopies = 2\ncopies = 5\n", {false, "", 5}, {}},
        {"duplicate key: a bad last one gives the default", "[label]\ncopies = 2\ncopies = 50\n", {},
         {"tarnvik.conf line 3: copies must be a whole number from 1 to 10"}},
        {"section given twice", "[label]\nprint = yes\n[scale]\nport = x\n[label]\ncopies = 4\n", {true, "", 4}, {}},
        {"names match exactly", "[Label]\nprint = yes\n[label]\nCopies = 4\n", {}, {}},
        {"empty printer is the default destination", "[label]\nprinter =\n", {}, {}},
    };
    // Each case gets its own workdir, so no file carries over between cases; when bytes is nullopt
    // no file is written at all.
    for (const auto& c : cases) {
        test::TemporaryWorkdir workdir(false);
        if (c.bytes) write_file(SITE_SETTINGS_FILE, *c.bytes);
        const auto report = load_site_settings();
        EXPECT_EQ(describe(report.settings.label), describe(c.label)) << c.name;
        EXPECT_EQ(report.problems, c.problems) << c.name;
    }
}

// Unset optionals show as "-", so an empty optional and a set one read apart.
std::string describe(const ScaleSection& scale) {
    const auto number = [](const std::optional<int>& value) { return value ? std::to_string(*value) : "-"; };
    return scale.port + "|" + scale.protocol + "|" + number(scale.baud) + "|" + number(scale.data_bits) + "|" +
           scale.parity.value_or("-") + "|" + number(scale.stop_bits) + "|" + std::to_string(scale.timeout_ms);
}

TEST(LoadSiteSettings, ScaleSection) {
    const struct {
        const char* name;
        const char* bytes;
        const char* scale;  // as described above
        std::vector<std::string> problems;
    } cases[] = {
        {"nothing set: no scale", "", "|mt-sics|-|-|-|-|2000", {}},
        {"every key",
         "[scale]\nport = /dev/ttyUSB0\nprotocol = toledo-8217\nbaud = 4800\ndata_bits = 7\nparity = even\n"
         "stop_bits = 2\ntimeout_ms = 500\n",
         "/dev/ttyUSB0|toledo-8217|4800|7|even|2|500", {}},
        {"empty line settings are the protocol's", "[scale]\nport = /dev/ttyS0\nbaud =\nparity =\n",
         "/dev/ttyS0|mt-sics|-|-|-|-|2000", {}},
        {"bad values keep the defaults, with their lines",
         "[scale]\nprotocol = acme\nbaud = 9601\ndata_bits = 9\nparity = mark\nstop_bits = 3\ntimeout_ms = 50\n",
         "|mt-sics|-|-|-|-|2000",
         {"tarnvik.conf line 2: protocol must be mt-sics, toledo-8217, sma or toledo-continuous",
          "tarnvik.conf line 3: baud must be one of 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200",
          "tarnvik.conf line 4: data_bits must be 5, 6, 7 or 8",
          "tarnvik.conf line 5: parity must be none, even or odd",
          "tarnvik.conf line 6: stop_bits must be 1 or 2",
          "tarnvik.conf line 7: timeout_ms must be a whole number from 100 to 60000"}},
    };
    // With nothing set there is no port, the protocol is mt-sics, and the timeout is 2000 ms. An
    // empty baud or parity leaves that optional unset, with no problem. Each out-of-set value
    // gives exactly one problem on its own line.
    for (const auto& c : cases) {
        test::TemporaryWorkdir workdir(false);
        write_file(SITE_SETTINGS_FILE, c.bytes);
        const auto report = load_site_settings();
        EXPECT_EQ(describe(report.settings.scale), c.scale) << c.name;
        EXPECT_EQ(report.problems, c.problems) << c.name;
    }
}

TEST(LoadSiteSettings, VerificationSection) {
    const struct {
        const char* bytes;
        const char* public_url;
        const char* listen;
        std::vector<std::string> problems;
    } cases[] = {
        {"", "http://127.0.0.1:5000", "127.0.0.1:5000", {}},
        {"[verification]\npublic_url = https://verify.example.com/scan\nlisten = 0.0.0.0:8080\n",
         "https://verify.example.com/scan", "0.0.0.0:8080", {}},
        {"[verification]\npublic_url = https://verify.example.com/\n", "https://verify.example.com", "127.0.0.1:5000", {}},
        {"[verification]\npublic_url = http://v.example//\nlisten = [::1]:5000\n", "http://v.example", "[::1]:5000", {}},
        {"[verification]\npublic_url = ftp://v.example\n", "http://127.0.0.1:5000", "127.0.0.1:5000",
         {"tarnvik.conf line 2: public_url must be an http:// or https:// address without a query or fragment"}},
        {"[verification]\npublic_url = https://v.example/?a=1\n", "http://127.0.0.1:5000", "127.0.0.1:5000",
         {"tarnvik.conf line 2: public_url must be an http:// or https:// address without a query or fragment"}},
        {"[verification]\npublic_url = https://v.example/#top\n", "http://127.0.0.1:5000", "127.0.0.1:5000",
         {"tarnvik.conf line 2: public_url must be an http:// or https:// address without a query or fragment"}},
        {"[verification]\npublic_url = verify.example.com\n", "http://127.0.0.1:5000", "127.0.0.1:5000",
         {"tarnvik.conf line 2: public_url must be an http:// or https:// address without a query or fragment"}},
        {"[verification]\npublic_url = https://\n", "http://127.0.0.1:5000", "127.0.0.1:5000",
         {"tarnvik.conf line 2: public_url must be an http:// or https:// address without a query or fragment"}},
        {"[verification]\n\nlisten = 127.0.0.1\n", "http://127.0.0.1:5000", "127.0.0.1:5000",
         {"tarnvik.conf line 3: listen must be host:port, such as 127.0.0.1:5000 or [::1]:5000"}},
        {"[verification]\nlisten = 127.0.0.1:70000\n", "http://127.0.0.1:5000", "127.0.0.1:5000",
         {"tarnvik.conf line 2: listen must be host:port, such as 127.0.0.1:5000 or [::1]:5000"}},
        {"[verification]\nlisten = ::1:5000\n", "http://127.0.0.1:5000", "127.0.0.1:5000",
         {"tarnvik.conf line 2: listen must be host:port, such as 127.0.0.1:5000 or [::1]:5000"}},
        {"[verification]\nlisten = 127.0.0.1:0\n", "http://127.0.0.1:5000", "127.0.0.1:5000",
         {"tarnvik.conf line 2: listen must be host:port, such as 127.0.0.1:5000 or [::1]:5000"}},
        {"[verification]\nlisten = verify-host.lan:8080\n", "http://127.0.0.1:5000", "verify-host.lan:8080", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        test::TemporaryWorkdir workdir(false);
        write_file(SITE_SETTINGS_FILE, c.bytes);
        const auto report = load_site_settings();
        // Trailing slashes on public_url are dropped, even two of them. Other schemes, a query, a
        // fragment, no scheme or no host are refused. listen needs host:port with a port from 1 to
        // 65535, an IPv6 host in brackets; host names are allowed.
        EXPECT_EQ(report.settings.verification.public_url, c.public_url);
        EXPECT_EQ(report.settings.verification.listen, c.listen);
        EXPECT_EQ(report.problems, c.problems);
    }
    // parse_listen_address strips the brackets from an IPv6 host and returns the port as a number.
    const auto v6 = parse_listen_address("[::1]:5000");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->port, 5000);
}

// The pallet label size is shown by its name, such as a6.
std::string describe(const Gs1Section& gs1, const PalletSection& pallet) {
    return gs1.company_prefix + "|" + std::to_string(gs1.sscc_extension) + "|" + gs1.company_name + "|" +
           gs1.company_address + "|" + gs1.gln + "|" + std::string(pallet_label_size_name(pallet.label_size));
}

TEST(LoadSiteSettings, Gs1AndPalletSections) {
    // Exactly the longest name allowed; the bad-values case adds one more character, which must be
    // refused.
    const std::string long_name(COMPANY_TEXT_MAX_CHARACTERS, 'n');
    const struct {
        const char* name;
        std::string bytes;
        std::string read;  // as described above
        std::vector<std::string> problems;
    } cases[] = {
        {"nothing set: no prefix, so no pallet can be closed", "", "|0||||a6", {}},
        {"every key",
         "[gs1]\ncompany_prefix = 7891234   # for SSCCs\nsscc_extension = 3\ncompany_name = Kestrovan Alimentos\n"
         "company_address = Rua das Flores 10, 1000-001 Lisboa\ngln = 5601234000009\n[pallet]\nlabel_size = a5\n",
         "7891234|3|Kestrovan Alimentos|Rua das Flores 10, 1000-001 Lisboa|5601234000009|a5", {}},
        {"the shortest and longest prefixes, a zero first",
         "[gs1]\ncompany_prefix = 061414\n", "061414|0||||a6", {}},
        {"twelve digits", "[gs1]\ncompany_prefix = 123456789012\n", "123456789012|0||||a6", {}},
        {"empty values are the defaults", "[gs1]\ncompany_prefix =\ngln =\ncompany_name =\n", "|0||||a6", {}},
        {"accents and the longest name", "[gs1]\ncompany_name = " + long_name + "\ncompany_address = Praça da Sé 1\n",
         "|0|" + long_name + "|Praça da Sé 1||a6", {}},
        {"bad values keep the defaults, with their lines",
         "[gs1]\ncompany_prefix = 12345\nsscc_extension = 10\ngln = 5601234000008\ncompany_name = " + long_name +
             "n\ncompany_address = Rua \xFF 1\n[pallet]\nlabel_size = A6\n",
         "|0||||a6",
         {"tarnvik.conf line 2: company_prefix must be 6 to 12 digits, or empty for none",
          "tarnvik.conf line 3: sscc_extension must be a digit from 0 to 9",
          "tarnvik.conf line 5: company_name must be a text of at most 80 characters on one line",
          "tarnvik.conf line 6: company_address must be a text of at most 80 characters on one line",
          "tarnvik.conf line 4: gln must be 13 digits with a correct check digit, or empty for none",
          "tarnvik.conf line 8: label_size must be a6 or a5"}},
        {"more bad values",
         "[gs1]\ncompany_prefix = 1234567890123\nsscc_extension = 03\ngln = 560123400000\n[pallet]\nlabel_size = a4\n",
         "|0||||a6",
         {"tarnvik.conf line 2: company_prefix must be 6 to 12 digits, or empty for none",
          "tarnvik.conf line 3: sscc_extension must be a digit from 0 to 9",
          "tarnvik.conf line 4: gln must be 13 digits with a correct check digit, or empty for none",
          "tarnvik.conf line 6: label_size must be a6 or a5"}},
        {"letters, blanks and empty", "[gs1]\ncompany_prefix = 789 1234\nsscc_extension =\n[pallet]\nlabel_size =\n",
         "|0||||a6",
         {"tarnvik.conf line 2: company_prefix must be 6 to 12 digits, or empty for none",
          "tarnvik.conf line 3: sscc_extension must be a digit from 0 to 9",
          "tarnvik.conf line 5: label_size must be a6 or a5"}},
        {"a control character in a name", "[gs1]\ncompany_name = A\x7F" "B\n", "|0||||a6",
         {"tarnvik.conf line 2: company_name must be a text of at most 80 characters on one line"}},
        {"a good value beside a bad one stays", "[gs1]\ncompany_prefix = 7891234\nsscc_extension = x\n",
         "7891234|0||||a6", {"tarnvik.conf line 3: sscc_extension must be a digit from 0 to 9"}},
        {"a broken line in the section", "[pallet]\nlabel_size\n", "|0||||a6",
         {"tarnvik.conf line 2: this line is not a key = value setting"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reads parsed text directly, with no file involved.
        const auto report = read_site_settings(IniDocument::parse(c.bytes));
        EXPECT_EQ(describe(report.settings.gs1, report.settings.pallet), c.read);
        EXPECT_EQ(report.problems, c.problems);
    }
}

TEST(LoadSiteSettings, CommentsAfterValuesAndInsideThem) {
    const struct {
        const char* bytes;
        const char* read;  // print|printer|copies|public_url
        std::vector<std::string> problems;
    } cases[] = {
        {"[label]\nprint = yes   # yes | no\ncopies = 2 ; two\n", "yes|default|2|http://127.0.0.1:5000", {}},
        {"[label]\nprint = yes\t# tab before\r\ncopies = 3\t;\r\n", "yes|default|3|http://127.0.0.1:5000", {}},
        {"[label]\nprinter = Etiquetas    # a CUPS printer name;\n                       # or empty\n",
         "no|Etiquetas|1|http://127.0.0.1:5000", {}},
        {"[label] # printing\n; print = yes\n  # copies = 3\nprinter = Etiquetas/big ; an instance\n",
         "no|Etiquetas/big|1|http://127.0.0.1:5000", {}},
        {"[label]\nprinter = a;b\n", "no|a;b|1|http://127.0.0.1:5000", {}},
        {"[verification]\npublic_url = https://v.example/scan # what the codes carry\n",
         "no|default|1|https://v.example/scan", {}},
        // Without a blank before it, the # belongs to the value.
        {"[verification]\npublic_url = https://v.example/#top\n", "no|default|1|http://127.0.0.1:5000",
         {"tarnvik.conf line 2: public_url must be an http:// or https:// address without a query or fragment"}},
        {"[label]\nprint = yes#no\ncopies = 2;3\n", "no|default|1|http://127.0.0.1:5000",
         {"tarnvik.conf line 2: print must be yes or no",
          "tarnvik.conf line 3: copies must be a whole number from 1 to 10"}},
        {"[label]\ncopies = # none\n", "no|default|1|http://127.0.0.1:5000",
         {"tarnvik.conf line 2: copies must be a whole number from 1 to 10"}},
        {"[label]\nprint # = yes\n", "no|default|1|http://127.0.0.1:5000",
         {"tarnvik.conf line 2: this line is not a key = value setting"}},
    };
    // # or ; starts a comment only after a space or tab; with no blank before it the sign belongs
    // to the value. A header may carry a comment too. A value that is only a comment leaves an
    // empty value. A comment before the = leaves a line with no =.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto report = read_site_settings(IniDocument::parse(c.bytes));
        const LabelSettings& label = report.settings.label;
        // An empty printer is shown as "default" so that the field stays visible in the
        // expectation.
        EXPECT_EQ(std::string(label.print ? "yes" : "no") + "|" + (label.printer.empty() ? "default" : label.printer) +
                      "|" + std::to_string(label.copies) + "|" + report.settings.verification.public_url,
                  c.read);
        EXPECT_EQ(report.problems, c.problems);
    }
}

TEST(LoadSiteSettings, APrinterOrPortThatWouldReadBackAsACommentIsRefused) {
    // A printer starting with ; would read back as a comment, so it is refused; a ; inside with no
    // blank before it is kept.
    EXPECT_FALSE(is_printer_setting(";first"));
    EXPECT_TRUE(is_printer_setting("first;second"));
    // A port may hold # or a blank inside, but not a comment sign after a blank or at its start.
    EXPECT_TRUE(is_port_setting("/dev/serial/by-id/usb-Scale_#1-if00"));
    EXPECT_TRUE(is_port_setting("/dev/my scale"));
    EXPECT_FALSE(is_port_setting("/dev/ttyUSB0 # by the door"));
    EXPECT_FALSE(is_port_setting("/dev/ttyUSB0\t;x"));
    EXPECT_FALSE(is_port_setting("#1"));
}

// The README's tarnvik.conf examples, each ```ini block that holds a [section].
std::vector<std::string> readme_settings_examples() {
    const std::string readme = read_file(fs::path(TARNVIK_SOURCE_DIR) / "README.md");
    std::vector<std::string> blocks;
    // find returns npos when no fence is left, ending the loop.
    for (auto start = readme.find("```ini\n"); start != std::string::npos; start = readme.find("```ini\n", start)) {
        // Skips the seven characters of the opening fence; a fence found at offset 100 gives a
        // block starting at 107 and ending before the next ```. Without a closing fence, end is
        // npos, the block runs to the end of the text, and start becomes npos, so the loop stops.
        start += 7;
        const auto end = readme.find("```", start);
        const std::string block = readme.substr(start, end - start);
        // A server's own settings ([mysqld]) are shown too; they are not tarnvik.conf's.
        const bool sections = block.starts_with('[') || block.find("\n[") != std::string::npos;
        if (sections && block.find("[mysqld]") == std::string::npos) blocks.push_back(block);
        start = end;
    }
    return blocks;
}

TEST(LoadSiteSettings, TheReadmesExamplesReadAsPrinted) {
    const char* expected[] = {
        "print=yes printer=Etiquetas copies=1 dpi=300 format=png barcode=none watermark=EXEMPLO",
        "print=yes printer=socket://10.0.0.20:9100 copies=1 dpi=203 format=zpl barcode=none watermark=EXEMPLO",
        "print=no printer= copies=1 dpi=300 format=png barcode=gs1-128 watermark=EXEMPLO",
        "7891234|0|Kestrovan Alimentos|Rua das Flores 10, 1000-001 Lisboa||a6",
        "/dev/ttyUSB0|mt-sics|-|-|-|-|2000",
        "/dev/ttyS0|toledo-8217|-|-|-|-|2000",
        "/dev/ttyUSB1|sma|19200|-|-|-|2000",
        "/dev/ttyUSB0|toledo-continuous|-|-|-|-|3000",
        "offline=yes answer_within_ms=2000",
        "https://verify.example.com 127.0.0.1:5000",
    };
    const auto blocks = readme_settings_examples();
    // The counts must match first, so a new README example needs its row in expected before the
    // rows line up.
    ASSERT_EQ(blocks.size(), std::size(expected)) << "each example of the README has its row here";
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(blocks[i]);
        const auto report = read_site_settings(IniDocument::parse(blocks[i]));
        // Every example must read with no problems at all.
        EXPECT_EQ(report.problems, std::vector<std::string>{});
        const SiteSettings& read = report.settings;
        // The first [...] in the block picks the describe below; any section not listed is shown
        // as verification.
        const std::string section = blocks[i].substr(blocks[i].find('['), blocks[i].find(']') - blocks[i].find('[') + 1);
        const std::string shown =
            section == "[label]"     ? describe(read.label) + " dpi=" + std::to_string(read.label.dpi) +
                                       " format=" + std::string(label_format_name(read.label.format)) +
                                       " barcode=" + std::string(label_barcode_name(read.label.barcode)) +
                                       " watermark=" + read.label.watermark
            : section == "[scale]"   ? describe(read.scale)
            : section == "[station]" ? std::string("offline=") + (read.station.offline ? "yes" : "no") +
                                           " answer_within_ms=" + std::to_string(read.station.answer_within_ms)
            : section == "[gs1]"     ? describe(read.gs1, read.pallet)
                                     : read.verification.public_url + " " + read.verification.listen;
        EXPECT_EQ(shown, expected[i]);
    }
}

TEST(SaveSiteSettings, TheStationsTwoSectionsGoBackKeepingTheRest) {
    test::TemporaryWorkdir workdir(false);
    write_file(SITE_SETTINGS_FILE, "# site\n[verification]\npublic_url = https://v.example\n[scale]\nport = /dev/ttyS1\n");
    ScaleSection scale;
    scale.port = "/dev/ttyUSB0";
    scale.protocol = "sma";
    scale.parity = "odd";
    save_station_settings({true, "Etiquetas", 2}, scale);
    // save_station_settings replaces the existing port and writes every scale key after it,
    // writing unset optionals as "key =". It adds [label] at the end after a blank line; the
    // comment and [verification] stay as they were.
    EXPECT_EQ(read_file(SITE_SETTINGS_FILE),
              "# site\n[verification]\npublic_url = https://v.example\n[scale]\nport = /dev/ttyUSB0\nprotocol = sma\n"
              "baud =\ndata_bits =\nparity = odd\nstop_bits =\ntimeout_ms = 2000\n\n[label]\nprint = yes\n"
              "printer = Etiquetas\ncopies = 2\n");
    const auto report = load_site_settings();
    EXPECT_TRUE(report.problems.empty());
    // Keys written empty read back as unset optionals, so they raise no problem.
    EXPECT_EQ(describe(report.settings.scale), "/dev/ttyUSB0|sma|-|-|odd|-|2000");
}

TEST(LoadSiteSettings, OneValuePerKey) {
    // 127 characters is the longest printer name accepted; 128 is refused.
    const std::string long_name(127, 'p');
    const struct {
        const char* key;
        std::string value;
        std::optional<std::string> read_as;  // nullopt: a problem
    } cases[] = {
        {"print", "yes", "yes"},
        {"print", "no", "no"},
        {"print", "Yes", std::nullopt},
        {"print", "true", std::nullopt},
        {"print", "", std::nullopt},
        {"copies", "1", "1"},
        {"copies", "10", "10"},
        {"copies", "03", "3"},
        {"copies", "0", std::nullopt},
        {"copies", "11", std::nullopt},
        {"copies", "-1", std::nullopt},
        {"copies", "+2", std::nullopt},
        {"copies", "2.0", std::nullopt},
        {"copies", "2 copies", std::nullopt},
        {"copies", "99999999999999999999", std::nullopt},
        {"copies", "", std::nullopt},
        {"printer", "Etiquetas-1", "Etiquetas-1"},
        {"printer", "Impressora_Expedi\xC3\xA7\xC3\xA3o", "Impressora_Expedi\xC3\xA7\xC3\xA3o"},
        {"printer", long_name, long_name},
        {"printer", long_name + "p", std::nullopt},
        {"printer", "ipp://192.168.1.20/ipp/print", "ipp://192.168.1.20/ipp/print"},
        {"printer", "IPPS://printer.lan:631/ipp/print", "IPPS://printer.lan:631/ipp/print"},
        {"printer", "ipp://", std::nullopt},
        {"printer", "ipp:///ipp/print", std::nullopt},
        {"printer", "ipp://host/a b", std::nullopt},
        {"printer", "http://printer.lan/ipp/print", std::nullopt},
        {"printer", "socket://printer.lan", "socket://printer.lan"},
        {"printer", "lpd://printer.lan", std::nullopt},
        {"printer", "queue/instance", "queue/instance"},
        {"printer", "Etiquetas/grande_2", "Etiquetas/grande_2"},
        {"printer", "queue/", std::nullopt},
        {"printer", "/instance", std::nullopt},
        {"printer", "queue/in/stance", std::nullopt},
        {"printer", "queue/" + long_name + "p", std::nullopt},
        {"printer", "back\\slash", std::nullopt},
        {"printer", "hash#tag", std::nullopt},
        {"printer", "tab\there", std::nullopt},
        {"printer", "ipp://host/print?a;b", "ipp://host/print?a;b"},
    };
    // print is yes or no in lowercase. copies is 1 to 10 in plain digits; a leading zero is
    // allowed, but signs, decimals, words and 20 digits are refused. printer is one of three
    // forms: a name with at most one slash between non-empty parts, an ipp or ipps address with a
    // host (scheme in any case), or a socket address. http, lpd, a backslash, # and a tab are
    // refused.
    for (const auto& c : cases) {
        const auto report = read_site_settings(IniDocument::parse("[label]\n" + std::string(c.key) + " = " + c.value));
        const auto& label = report.settings.label;
        const std::string read = c.key == std::string("print")  ? (label.print ? "yes" : "no")
                                 : c.key == std::string("copies") ? std::to_string(label.copies)
                                                                 : label.printer;
        const std::string shown = std::string(c.key) + " = " + c.value;
        if (c.read_as) {
            EXPECT_TRUE(report.problems.empty()) << shown;
            EXPECT_EQ(read, *c.read_as) << shown;
        } else {
            ASSERT_EQ(report.problems.size(), 1u) << shown;
            EXPECT_TRUE(report.problems[0].starts_with("tarnvik.conf line 2: " + std::string(c.key) + " must be "))
                << report.problems[0];
            // With only one key given, a refusal leaves the whole label at its defaults.
            EXPECT_EQ(describe(label), describe(LabelSettings{})) << shown;
        }
    }
}

TEST(LoadSiteSettings, UnreadableFileIsAProblemAndGivesDefaults) {
    test::TemporaryWorkdir workdir(false);
    // A folder with the file's name cannot be read as a file.
    fs::create_directory(SITE_SETTINGS_FILE);
    const auto report = load_site_settings();
    EXPECT_EQ(describe(report.settings.label), describe(LabelSettings{}));
    // The problem carries the system's error text, and every setting keeps its default.
    EXPECT_EQ(report.problems, std::vector<std::string>{"Could not read tarnvik.conf: Is a directory"});
}

TEST(IniDocument, GetFindsTheTrimmedValueAfterTheFirstEquals) {
    // The text holds a key before any header, a value containing =, an empty value, and a key with
    // blanks around it.
    const auto document = IniDocument::parse("top = 1\n[a]\nk = b = c\nempty =\n  spaced  =  x y  \n");
    const struct {
        const char* section;
        const char* key;
        std::optional<std::string> value;
        int line;
    } cases[] = {
        {"", "top", "1", 1},    {"a", "k", "b = c", 3}, {"a", "empty", "", 4},
        {"a", "spaced", "x y", 5}, {"a", "top", std::nullopt, 0}, {"b", "k", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        // find gives the entry with its 1-based line, and get gives only the trimmed value. A key
        // looked up in the wrong section is not found.
        const auto entry = document.find(c.section, c.key);
        EXPECT_EQ(document.get(c.section, c.key), c.value) << c.section << "." << c.key;
        EXPECT_EQ(entry ? entry->line : 0, c.line) << c.section << "." << c.key;
    }
}

TEST(IniDocument, TextIsKeptByteForByte) {
    const std::string texts[] = {
        "",
        "\n\n",
        "# only a comment",
        "[label]\nprint = yes",
        "\xEF\xBB\xBF[label]\r\nprint = yes\r\n",
        "[a]\r\nmixed = 1\nendings = 2\r\n",
        " ; odd   spacing \n[ x ]\n\tk\t=\tv\t\n= no key\n[broken\n",
    };
    // Parsing and then calling text() must return the input unchanged, even lines that are not
    // settings, a header missing its ], and mixed line endings.
    for (const auto& text : texts) EXPECT_EQ(IniDocument::parse(text).text(), text) << text;
}

TEST(IniDocument, SetChangesOnlyWhatItSets) {
    // The original holds a comment after a value, a key with no spaces, an unknown key, blank
    // lines, and a comment before the next header.
    const std::string original =
        "# Tarnvik site settings\n"
        "[scale]\n"
        "port = /dev/ttyUSB0 ; the scale by the door\n"
        "\n"
        "[label]\n"
        "; printing\n"
        "print = no   \n"
        "copies=2\n"
        "unknown = kept\n"
        "\n"
        "# the page\n"
        "[verification]\n"
        "public_url = https://etiquetas.example.lan\n";
    const struct {
        const char* name;
        const char* section;
        const char* key;
        const char* value;
        std::string expected;
    } cases[] = {
        {"in place, keeping the spacing", "label", "print", "yes",
         "# Tarnvik site settings\n[scale]\nport = /dev/ttyUSB0 ; the scale by the door\n\n[label]\n; printing\n"
         "print = yes   \ncopies=2\nunknown = kept\n\n# the page\n[verification]\n"
         "public_url = https://etiquetas.example.lan\n"},
        {"in place, no spaces", "label", "copies", "10",
         "# Tarnvik site settings\n[scale]\nport = /dev/ttyUSB0 ; the scale by the door\n\n[label]\n; printing\n"
         "print = no   \ncopies=10\nunknown = kept\n\n# the page\n[verification]\n"
         "public_url = https://etiquetas.example.lan\n"},
        {"a new key after the section's last key", "label", "printer", "ipp://10.0.0.5/ipp/print?a=b",
         "# Tarnvik site settings\n[scale]\nport = /dev/ttyUSB0 ; the scale by the door\n\n[label]\n; printing\n"
         "print = no   \ncopies=2\nunknown = kept\nprinter = ipp://10.0.0.5/ipp/print?a=b\n\n# the page\n"
         "[verification]\npublic_url = https://etiquetas.example.lan\n"},
        {"a new key in the last section", "verification", "listen", "0.0.0.0:5000",
         original + "listen = 0.0.0.0:5000\n"},
        {"a missing section is added at the end", "extra", "k", "v", original + "\n[extra]\nk = v\n"},
        {"an empty value", "label", "printer", "",
         "# Tarnvik site settings\n[scale]\nport = /dev/ttyUSB0 ; the scale by the door\n\n[label]\n; printing\n"
         "print = no   \ncopies=2\nunknown = kept\nprinter =\n\n# the page\n[verification]\n"
         "public_url = https://etiquetas.example.lan\n"},
    };
    // Each case parses the original afresh, so the sets do not add up. Setting a present key
    // changes only its value, keeping the blanks around and after it. A new key goes straight
    // after the section's last key line, before the blank line and comment that lead to the next
    // section. In the last section a new key goes at the end. A missing section is added after a
    // blank line.
    for (const auto& c : cases) {
        auto document = IniDocument::parse(original);
        document.set(c.section, c.key, c.value);
        EXPECT_EQ(document.text(), c.expected) << c.name;
        // get must return the value just set, even an empty one.
        EXPECT_EQ(document.get(c.section, c.key), c.value) << c.name;
    }
}

TEST(IniDocument, SetKeepsTheCommentAfterAValue) {
    const struct {
        const char* key;
        const char* line;
        const char* value;
        const char* expected;
    } cases[] = {
        {"print", "print = no   # yes | no", "yes", "print = yes   # yes | no"},
        {"print", "print = no\t; yes | no", "yes", "print = yes\t; yes | no"},
        {"printer", "printer =    # empty: the default printer", "Etiquetas",
         "printer = Etiquetas    # empty: the default printer"},
        {"printer", "printer = Etiquetas # the one by the door", "", "printer =  # the one by the door"},
        {"printer", "printer = a#b", "c", "printer = c"},
    };
    // set replaces only the value, keeping the blanks and comment after it. An empty value over
    // Etiquetas leaves two blanks: the one after = and the one before #. Where # follows with no
    // blank, it was part of the value and is replaced with it.
    for (const auto& c : cases) {
        auto document = IniDocument::parse("[label]\n" + std::string(c.line) + "\n");
        document.set("label", c.key, c.value);
        EXPECT_EQ(document.text(), "[label]\n" + std::string(c.expected) + "\n") << c.line;
        EXPECT_EQ(document.get("label", c.key), c.value) << c.line;
    }
}

TEST(IniDocument, SetInDocumentsWithoutTheSection) {
    const struct {
        const char* name;
        std::string original;
        std::string expected;
    } cases[] = {
        {"empty", "", "[label]\nprint = yes\n"},
        {"no final line ending", "[scale]\nport = x", "[scale]\nport = x\n\n[label]\nprint = yes\n"},
        {"ends with a blank line", "[scale]\nport = x\n\n", "[scale]\nport = x\n\n[label]\nprint = yes\n"},
        {"CRLF file gets CRLF lines", "[scale]\r\nport = x\r\n", "[scale]\r\nport = x\r\n\r\n[label]\r\nprint = yes\r\n"},
        {"byte-order mark stays first", "\xEF\xBB\xBF# x\n", "\xEF\xBB\xBF# x\n\n[label]\nprint = yes\n"},
        {"empty section header", "[label]\n", "[label]\nprint = yes\n"},
        {"last key of the twice-given section", "[label]\ncopies = 1\n[scale]\n[label]\nprinter = p\n",
         "[label]\ncopies = 1\n[scale]\n[label]\nprinter = p\nprint = yes\n"},
        {"the effective duplicate is replaced", "[label]\nprint = no\nprint = no\n", "[label]\nprint = no\nprint = yes\n"},
    };
    // An empty document gets no leading blank line. A missing final line ending is added first. An
    // existing blank line is not doubled. A CRLF file gets CRLF lines, and a byte-order mark stays
    // first. With a section given twice the key goes into the last one, and with a repeated key
    // the last, effective, line is replaced.
    for (const auto& c : cases) {
        auto document = IniDocument::parse(c.original);
        document.set("label", "print", "yes");
        EXPECT_EQ(document.text(), c.expected) << c.name;
    }
}

TEST(IniDocument, SetRefusesWhatCouldNotBeReadBack) {
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"label", "printer", "x\nprint = yes"}, {"label", "printer", "x\rprint = yes"},
        {"label", "a=b", "v"},                  {"label", "# k", "v"},
        {"label", "", "v"},                     {"label", " k", "v"},
        {"lab]el", "k", "v"},                   {"", "k", "v"},
        {"la\nbel", "k", "v"},
        {"label", "printer", "# first"},        {"label", "printer", "; first"},
        {"label", "printer", "a #b"},           {"label", "printer", "a\t;b"},
    };
    // set refuses what could not be parsed back as written: line breaks in a value, =, a comment
    // sign or a leading blank in a key, an empty key or section, ] or a line break in a section,
    // and a value that starts with a comment sign or holds one after a blank. The document is left
    // exactly as it was.
    for (const auto& c : cases) {
        auto document = IniDocument::parse("[label]\nprint = no\n");
        EXPECT_THROW(document.set(c.section, c.key, c.value), std::invalid_argument) << c.section << "." << c.key;
        EXPECT_EQ(document.text(), "[label]\nprint = no\n");
    }
}

TEST(SaveSiteSettings, WritesBackKeepingTheRestOfTheFile) {
    test::TemporaryWorkdir workdir(false);
    // The original has a byte-order mark, CRLF line endings, a scale key and an unknown label key,
    // all of which must survive.
    const std::string original =
        "\xEF\xBB\xBF; written by hand\r\n[scale]\r\nprotocol = toledo\r\n[label]\r\nprint = no\r\nfuture = 1\r\n";
    write_file(SITE_SETTINGS_FILE, original);
    ::chmod(SITE_SETTINGS_FILE, 0640);

    // The mode set just above is unusual, so the check after saving can tell kept permissions from
    // fresh ones. print is set in place, and the missing printer and copies go after the last key
    // of [label], with CRLF.
    save_label_settings({true, "ipps://printer.lan/ipp/print", 4});

    EXPECT_EQ(read_file(SITE_SETTINGS_FILE),
              "\xEF\xBB\xBF; written by hand\r\n[scale]\r\nprotocol = toledo\r\n[label]\r\nprint = yes\r\nfuture = 1\r\n"
              "printer = ipps://printer.lan/ipp/print\r\ncopies = 4\r\n");
    struct stat status {};
    ASSERT_EQ(::stat(SITE_SETTINGS_FILE, &status), 0);
    // 07777 keeps the permission bits and drops the file-type bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u) << "the file keeps its permissions";
    // No entry in the folder may start with .tarnvik.conf once the save is done.
    for (const auto& entry : fs::directory_iterator("."))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tarnvik.conf")) << "no temporary file is left";
}

TEST(SaveSiteSettings, WhatIsSavedIsReadBack) {
    const LabelSettings cases[] = {
        {}, {true, "Etiquetas", 10}, {false, "ipp://10.0.0.5:631/printers/x", 2}, {true, "", 1},
    };
    for (const auto& label : cases) {
        test::TemporaryWorkdir workdir(false);
        // Saving into an empty workdir creates the file.
        save_label_settings(label);
        const auto report = load_site_settings();
        EXPECT_EQ(describe(report.settings.label), describe(label));
        EXPECT_TRUE(report.problems.empty()) << describe(label);
        save_label_settings(label);
        const std::string saved = read_file(SITE_SETTINGS_FILE);
        // Four line endings, one for the header and one for each of the three keys; a second save
        // must replace them, not append.
        EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 4) << "saving twice adds nothing";
    }
}

TEST(LoadSiteSettings, LabelResolutionFormatAndSocketPrinters) {
    const struct {
        const char* name;
        const char* bytes;
        int dpi;
        LabelFormat format;
        const char* printer;
        std::vector<std::string> problems;
    } cases[] = {
        {"nothing set: today's label", "[label]\nprint = yes\n", 300, LabelFormat::png, "", {}},
        {"a ZPL printer on the network",
         "[label]\nprinter = socket://10.0.0.20:9100\nformat = zpl\ndpi = 203\n", 203, LabelFormat::zpl,
         "socket://10.0.0.20:9100", {}},
        {"the port left out", "[label]\nprinter = socket://zebra.lan\n", 300, LabelFormat::png, "socket://zebra.lan", {}},
        {"600 dpi through CUPS", "[label]\nprinter = Etiquetas\ndpi = 600\n", 600, LabelFormat::png, "Etiquetas", {}},
        {"bad values keep the defaults",
         "[label]\ndpi = 204\nformat = ZPL\nprinter = socket://10.0.0.20:70000\n", 300, LabelFormat::png, "",
         {"tarnvik.conf line 4: printer must be socket://host or socket://host:port, the port from 1 to 65535",
          "tarnvik.conf line 2: dpi must be 203, 300 or 600", "tarnvik.conf line 3: format must be png or zpl"}},
        {"empty values are bad too", "[label]\ndpi =\nformat =\n", 300, LabelFormat::png, "",
         {"tarnvik.conf line 2: dpi must be 203, 300 or 600", "tarnvik.conf line 3: format must be png or zpl"}},
        {"a socket address with a path", "[label]\nprinter = socket://10.0.0.20/raw\n", 300, LabelFormat::png, "",
         {"tarnvik.conf line 2: printer must be socket://host or socket://host:port, the port from 1 to 65535"}},
    };
    // The defaults are 300 dpi and png. A socket port is optional but must be 1 to 65535, and no
    // path is allowed. dpi and format must be in their sets and lowercase; empty is refused. The
    // printer is reported before dpi and format, again in the reader's order.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report = read_site_settings(IniDocument::parse(c.bytes));
        EXPECT_EQ(report.settings.label.dpi, c.dpi);
        EXPECT_EQ(report.settings.label.format, c.format);
        EXPECT_EQ(report.settings.label.printer, c.printer);
        EXPECT_EQ(report.problems, c.problems);
    }
}

TEST(SaveSiteSettings, ResolutionAndFormatAreWrittenWhenSetOrAlreadyThere) {
    LabelSettings zpl{true, "socket://10.0.0.20", 2};
    zpl.dpi = 203;
    zpl.format = LabelFormat::zpl;
    const struct {
        const char* name;
        const char* before;
        LabelSettings label;
        const char* after;
    } cases[] = {
        {"defaults add nothing", "[label]\nprint = no\n", {true, "", 1}, "[label]\nprint = yes\nprinter =\ncopies = 1\n"},
        {"set: added", "[label]\nprint = no\n", zpl,
         "[label]\nprint = yes\nprinter = socket://10.0.0.20\ncopies = 2\ndpi = 203\nformat = zpl\n"},
        {"back to the defaults: the keys that are there stay, with the default",
         "[label]\ndpi = 203 \nformat = zpl\n", {false, "", 1},
         "[label]\ndpi = 300 \nformat = png\nprint = no\nprinter =\ncopies = 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IniDocument document = IniDocument::parse(c.before);
        // print, printer and copies are always written. dpi and format are written only when they
        // differ from the default or are already in the document, and then in place, keeping the
        // trailing blank.
        write_label_settings(document, c.label);
        EXPECT_EQ(document.text(), c.after);
        // Reading the written text back shows it parses with no problems and gives what was set.
        const auto read = read_site_settings(IniDocument::parse(document.text()));
        EXPECT_TRUE(read.problems.empty());
        EXPECT_EQ(read.settings.label.dpi, c.label.dpi);
        EXPECT_EQ(read.settings.label.format, c.label.format);
        EXPECT_EQ(read.settings.label.printer, c.label.printer);
    }
}

TEST(LoadSiteSettings, LabelBarcodeAndWatermark) {
    const struct {
        const char* name;
        const char* bytes;
        LabelBarcode barcode;
        const char* watermark;
        std::vector<std::string> problems;
    } cases[] = {
        {"nothing set: no barcode, today's watermark", "[label]\nprint = yes\n", LabelBarcode::none, "EXEMPLO", {}},
        {"a barcode and another word", "[label]\nbarcode = gs1-128\nwatermark = AMOSTRA\n", LabelBarcode::gs1_128,
         "AMOSTRA", {}},
        {"none said aloud", "[label]\nbarcode = none\n", LabelBarcode::none, "EXEMPLO", {}},
        {"empty watermark: none", "[label]\nwatermark =\n", LabelBarcode::none, "", {}},
        {"a watermark of several words and accents", "[label]\nwatermark = Não é para venda\n", LabelBarcode::none,
         "Não é para venda", {}},
        {"a comment after the watermark", "[label]\nwatermark = TESTE  # for the trial week\n", LabelBarcode::none,
         "TESTE", {}},
        {"forty characters", "[label]\nwatermark = 0123456789012345678901234567890123456789\n", LabelBarcode::none,
         "0123456789012345678901234567890123456789", {}},
        {"bad values keep the defaults",
         "[label]\nbarcode = GS1-128\nwatermark = 01234567890123456789012345678901234567890\n", LabelBarcode::none,
         "EXEMPLO",
         {"tarnvik.conf line 2: barcode must be none or gs1-128",
          "tarnvik.conf line 3: watermark must be a text of at most 40 characters, or empty for none"}},
        {"an empty barcode and a broken byte", "[label]\nbarcode =\nwatermark = EX\xFFMPLO\n", LabelBarcode::none,
         "EXEMPLO",
         {"tarnvik.conf line 2: barcode must be none or gs1-128",
          "tarnvik.conf line 3: watermark must be a text of at most 40 characters, or empty for none"}},
        {"other words for the barcode", "[label]\nbarcode = code128\n", LabelBarcode::none, "EXEMPLO",
         {"tarnvik.conf line 2: barcode must be none or gs1-128"}},
    };
    // The defaults are no barcode and the watermark EXEMPLO. An empty watermark is valid and means
    // none. At most 40 characters are allowed (41 is refused). A comment after the value is
    // dropped. The barcode name is lowercase only.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report = read_site_settings(IniDocument::parse(c.bytes));
        EXPECT_EQ(report.settings.label.barcode, c.barcode);
        EXPECT_EQ(report.settings.label.watermark, c.watermark);
        EXPECT_EQ(report.problems, c.problems);
    }
}

TEST(SaveSiteSettings, BarcodeAndWatermarkAreWrittenWhenSetOrAlreadyThere) {
    // Both fields differ from the defaults, so both keys must be written.
    LabelSettings retail{true, "", 1};
    retail.barcode = LabelBarcode::gs1_128;
    retail.watermark = "";
    const struct {
        const char* name;
        const char* before;
        LabelSettings label;
        const char* after;
    } cases[] = {
        {"defaults add nothing", "[label]\n", {true, "", 1}, "[label]\nprint = yes\nprinter =\ncopies = 1\n"},
        {"set: added", "[label]\n", retail,
         "[label]\nprint = yes\nprinter =\ncopies = 1\nbarcode = gs1-128\nwatermark =\n"},
        {"back to the defaults: the keys that are there stay", "[label]\nbarcode = gs1-128\nwatermark =\n",
         {false, "", 1}, "[label]\nbarcode = none\nwatermark = EXEMPLO\nprint = no\nprinter =\ncopies = 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IniDocument document = IniDocument::parse(c.before);
        // The same rule as for dpi and format: barcode and watermark are written when set or
        // already present.
        write_label_settings(document, c.label);
        EXPECT_EQ(document.text(), c.after);
        const auto read = read_site_settings(IniDocument::parse(document.text()));
        EXPECT_TRUE(read.problems.empty());
        EXPECT_EQ(read.settings.label.barcode, c.label.barcode);
        EXPECT_EQ(read.settings.label.watermark, c.label.watermark);
    }
}

TEST(SaveSiteSettings, ThroughALinkWritesTheLinkedFile) {
    test::TemporaryWorkdir workdir(false);
    fs::create_directory("shared");
    write_file("shared/tarnvik.conf", "[label]\nprint = no\n");
    // The site file is a relative symbolic link to a file in another folder.
    fs::create_symlink("shared/tarnvik.conf", SITE_SETTINGS_FILE);
    save_label_settings({true, "", 1});
    // After saving, the link is still a link, and the edit lands in the file it points to.
    EXPECT_TRUE(fs::is_symlink(SITE_SETTINGS_FILE));
    EXPECT_EQ(read_file("shared/tarnvik.conf"), "[label]\nprint = yes\nprinter =\ncopies = 1\n");
}

TEST(SaveSiteSettings, FailureToWriteIsAnExceptionAndLeavesTheFile) {
    test::TemporaryWorkdir workdir(false);
    // A regular file where the target's folder should be makes the write fail.
    write_file("not-a-folder", "x");
    auto document = IniDocument::parse("[label]\nprint = yes\n");
    try {
        document.save("not-a-folder/tarnvik.conf");
        FAIL() << "saved into a file";
    } catch (const std::runtime_error& error) {
        // The message names the path and gives the system's reason.
        EXPECT_STREQ(error.what(), "Could not write not-a-folder/tarnvik.conf: Not a directory");
    }
    // The file that stood in the way is unchanged.
    EXPECT_EQ(read_file("not-a-folder"), "x");
}

}  // namespace
}  // namespace tarnvik
