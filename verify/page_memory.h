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

// How long after a page was read from the database a tag of it is confirmed without
// reading it again. A record's page changes when the record is withdrawn, at a station,
// which tells the service nothing: the memory may not outlive the page by more than this.
inline constexpr std::chrono::milliseconds CONFIRMED_FROM_MEMORY_FOR{1000};

// The tags of the record pages just read from the database, by address, so that a flood
// of requests for a page the clients hold is answered 304 without reading it each time.
// Shared by the record page and the Digital Link, which answer the same pages.
class PageMemory {
public:
    using Clock = std::chrono::steady_clock;

    // 0: caches keep nothing, and nothing is remembered.
    explicit PageMemory(std::chrono::seconds cache_for);

    bool enabled() const { return confirm_for_.count() != 0; }
    // The tag of the page at `address` as read from the database at `read_at` (taken
    // before the read began).
    void remember(const std::string& address, std::string etag, Clock::time_point read_at);
    // The tag of the page at `address` when `if_none_match` names it and the page was
    // read less than CONFIRMED_FROM_MEMORY_FOR ago (no longer than cache_seconds).
    std::optional<std::string> confirmed(const std::string& address, std::string_view if_none_match);

private:
    struct Remembered {
        std::string etag;
        Clock::time_point until;
    };
    const std::chrono::milliseconds confirm_for_;
    std::mutex mutex_;
    std::unordered_map<std::string, Remembered> remembered_;
};

// A 304 for the page at `address` when the request's If-None-Match names the tag
// remembered there.
std::optional<HttpResponse> answer_from_memory(PageMemory& memory, const std::string& address,
                                               const HttpRequest& request);

// A record's page as the handlers send it: the page (200) and the withdrawn page (410)
// may be kept by a cache, their tag is the hash of the page, and it is remembered.
HttpResponse record_page_response(PageAnswer page, PageMemory& memory, const std::string& address,
                                  PageMemory::Clock::time_point read_at);

}  // namespace tarnvik::verify
