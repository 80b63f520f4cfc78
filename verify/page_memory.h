#pragma once

#include "verify/http_handler.h"
#include "verify/record_lookup.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarnvik::verify {

// The tags of the record pages lately answered from the database, by address, so that
// a request for a page the client holds is answered 304 without asking again. Shared
// by the record page and the Digital Link, which answer the same pages.
class PageMemory {
public:
    // 0: nothing is remembered.
    explicit PageMemory(std::chrono::seconds keep_for);

    bool enabled() const { return keep_for_.count() != 0; }
    void remember(const std::string& address, std::string etag);
    // The tag of the page at `address` when `if_none_match` names it and it is still
    // remembered.
    std::optional<std::string> confirmed(const std::string& address, std::string_view if_none_match);

private:
    struct Remembered {
        std::string etag;
        std::chrono::steady_clock::time_point until;
    };
    const std::chrono::seconds keep_for_;
    std::mutex mutex_;
    std::unordered_map<std::string, Remembered> remembered_;
};

// A 304 for the page at `address` when the request's If-None-Match names the tag
// remembered there.
std::optional<HttpResponse> answer_from_memory(PageMemory& memory, const std::string& address,
                                               const HttpRequest& request);

// A record's page as the handlers send it: the page (200) and the withdrawn page (410)
// may be kept by a cache, and their tag is remembered.
HttpResponse record_page_response(PageAnswer page, PageMemory& memory, const std::string& address);

}  // namespace tarnvik::verify
