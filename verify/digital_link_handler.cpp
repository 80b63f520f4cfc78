/*
 * Answers GS1 Digital Link paths from page memory when it can, else from the database, recording
 * what was read. Both entry points key the memory by the same address text built from the parsed
 * link, so a page that answer() records is the one answer_at_once() later finds.
 */
#include "verify/digital_link_handler.h"

#include "common/gs1.h"

namespace tarnvik::verify {

namespace {

// Nothing for a path not under "/01/"; the GS1 parser decides the rest.
std::optional<gs1::LinkPath> link_of(std::string_view path) {
    if (!path.starts_with("/01/")) return std::nullopt;
    return gs1::parse_digital_link_path(path);
}

std::string address_of(const gs1::LinkPath& link) {
    return "01/" + link.gtin14 + "/10/" + link.batch + "/21/" + link.serial;
}

}  // namespace

DigitalLinkHandler::DigitalLinkHandler(std::shared_ptr<PageMemory> memory) : memory_(std::move(memory)) {}

bool DigitalLinkHandler::serves(std::string_view path) const { return link_of(path).has_value(); }

std::optional<HttpResponse> DigitalLinkHandler::answer_at_once(const HttpRequest& request) {
    return answer_from_memory(*memory_, address_of(*link_of(request.path)), request);
}

HttpResponse DigitalLinkHandler::answer(const HttpRequest& request, db::Connection& connection) {
    const gs1::LinkPath link = *link_of(request.path);
    const auto read_at = PageMemory::Clock::now();
    return record_page_response(link_view(connection, link), *memory_, address_of(link), read_at);
}

}  // namespace tarnvik::verify
