#include "verify/page_memory.h"

namespace tarnvik::verify {

namespace {

// The most pages remembered; past that the memory starts again.
constexpr std::size_t REMEMBERED_LIMIT = 100000;

}  // namespace

PageMemory::PageMemory(std::chrono::seconds keep_for) : keep_for_(keep_for) {}

void PageMemory::remember(const std::string& address, std::string etag) {
    if (!enabled()) return;
    const auto until = std::chrono::steady_clock::now() + keep_for_;
    std::lock_guard lock(mutex_);
    if (remembered_.size() >= REMEMBERED_LIMIT) remembered_.clear();
    remembered_[address] = {std::move(etag), until};
}

std::optional<std::string> PageMemory::confirmed(const std::string& address, std::string_view if_none_match) {
    if (!enabled()) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto found = remembered_.find(address);
    if (found == remembered_.end()) return std::nullopt;
    if (found->second.until <= std::chrono::steady_clock::now()) {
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

HttpResponse record_page_response(PageAnswer page, PageMemory& memory, const std::string& address) {
    HttpResponse response;
    response.status = page.status;
    response.body = std::move(page.body);
    response.may_be_kept = page.status == 200 || page.status == 410;
    if (response.may_be_kept && memory.enabled()) {
        response.etag = etag_of(response.body);
        memory.remember(address, response.etag);
    }
    return response;
}

}  // namespace tarnvik::verify
