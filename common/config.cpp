#include "common/config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

namespace tarnvik {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(const std::string& bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (i + length > n) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
        }
        i += length;
    }
    return true;
}

#ifdef _WIN32
constexpr const char* LINE_ENDING = "\r\n";
#else
constexpr const char* LINE_ENDING = "\n";
#endif

}  // namespace

nlohmann::json load_config() {
    const auto empty = nlohmann::json::object();
    std::string bytes;
    try {
        std::ifstream file(CONFIG_FILE, std::ios::binary);
        if (!file) return empty;
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (file.bad()) return empty;
    } catch (const std::exception&) {
        return empty;  // e.g. a folder of that name
    }
    if (!is_valid_utf8(bytes)) return empty;
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return empty;  // a byte-order mark is not JSON
    auto settings = nlohmann::json::parse(bytes, nullptr, false);
    if (settings.is_discarded() || !settings.is_object()) return empty;
    return settings;
}

void save_config(const nlohmann::json& settings) {
    std::string text = settings.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    if (std::strcmp(LINE_ENDING, "\n") != 0) {
        std::string converted;
        for (char c : text) {
            if (c == '\n') converted += LINE_ENDING;
            else converted += c;
        }
        text = std::move(converted);
    }
    errno = 0;
    std::FILE* file = std::fopen(CONFIG_FILE, "wb");
    bool written = file != nullptr;
    if (written) written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file && std::fclose(file) != 0) written = false;
    if (!written) {
        const int error = errno;
        std::cout << "Erro salvando config: [Errno " << error << "] " << std::strerror(error) << ": '"
                  << CONFIG_FILE << "'" << std::endl;
    }
}

bool is_language_code(const nlohmann::json& value) {
    return value.is_string() &&
           (value == "pt" || value == "en" || value == "es");
}

std::string resolve_language(const nlohmann::json& settings) {
    if (!settings.is_object()) return DEFAULT_LANGUAGE;
    const auto member = settings.find("language");
    if (member == settings.end() || !is_language_code(*member)) return DEFAULT_LANGUAGE;
    return member->get<std::string>();
}

std::string resolve_language() { return resolve_language(load_config()); }

}  // namespace tarnvik
