/*
 * Keeps, per page address, the tag of a record page just read and the moment until which that tag
 * may confirm an If-None-Match without a database read. record_page_response stores the tag when
 * it builds a 200 or 410 page, and answer_from_memory later turns a matching If-None-Match into a
 * 304 from that entry. One mutex guards the map; an expired entry is dropped when it is looked up,
 * or swept when the map reaches its limit.
 */
#include "verify/page_memory.h"

#include <algorithm>

namespace tarnvik::verify {

namespace {

// The most pages remembered; past that the memory starts again.
constexpr std::size_t REMEMBERED_LIMIT = 100000;

}  // namespace

// confirm_for_ is the shorter of cache_for and one second: a cache_for of 0 gives 0, so enabled()
// is false, and 5 s gives 1000 ms.
PageMemory::PageMemory(std::chrono::seconds cache_for)
    : confirm_for_(std::min<std::chrono::milliseconds>(cache_for, CONFIRMED_FROM_MEMORY_FOR)) {}

void PageMemory::remember(const std::string& address, std::string etag, Clock::time_point read_at) {
    if (!enabled()) return;
    // The window counts from read_at, taken before the read, so a page that changed during a slow
    // read is not confirmed for longer than confirm_for_ after the read began.
    const auto until = read_at + confirm_for_;
    std::lock_guard lock(mutex_);
    // At the limit, expired entries are swept first; if every entry is still live, the whole map
    // is dropped, so it never grows past REMEMBERED_LIMIT.
    if (remembered_.size() >= REMEMBERED_LIMIT) {
        const auto now = Clock::now();
        std::erase_if(remembered_, [now](const auto& entry) { return entry.second.until <= now; });
        if (remembered_.size() >= REMEMBERED_LIMIT) remembered_.clear();
    }
    remembered_[address] = {std::move(etag), until};
}

std::optional<std::string> PageMemory::confirmed(const std::string& address, std::string_view if_none_match) {
    if (!enabled()) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto found = remembered_.find(address);
    if (found == remembered_.end()) return std::nullopt;
    // An expired entry is erased here, so the caller reads the page from the database again.
    if (found->second.until <= Clock::now()) {
        remembered_.erase(found);
        return std::nullopt;
    }
    if (!matches_if_none_match(if_none_match, found->second.etag)) return std::nullopt;
    return found->second.etag;
}

std::optional<HttpResponse> answer_from_memory(PageMemory& memory, const std::string& address,
                                               const HttpRequest& request) {
    const auto if_none_match = request.header("If-None-Match");
    if (!if_none_match) return std::nullopt;
    auto etag = memory.confirmed(address, *if_none_match);
    if (!etag) return std::nullopt;
    HttpResponse response;
    response.status = 304;
    response.may_be_kept = true;
    response.etag = std::move(*etag);
    return response;
}

HttpResponse record_page_response(PageAnswer page, PageMemory& memory, const std::string& address,
                                  PageMemory::Clock::time_point read_at) {
    HttpResponse response;
    response.status = page.status;
    response.body = std::move(page.body);
    // Only 200 and 410 may be kept. When the memory is disabled, no tag is computed here and
    // nothing is remembered.
    response.may_be_kept = page.status == 200 || page.status == 410;
    if (response.may_be_kept && memory.enabled()) {
        response.etag = etag_of(response.body);
        memory.remember(address, response.etag, read_at);
    }
    return response;
}

}  // namespace tarnvik::verify
