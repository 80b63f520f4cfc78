/*
 * Answers "/request/<token>" paths. token_of accepts exactly one non-empty segment after the
 * prefix, percent-decodes it, and refuses it if decoding produced a slash. answer_at_once looks in
 * the shared PageMemory under "request/<token>". answer reads the record through request_view and
 * stores the page under that same key.
 */
#include "verify/record_page_handler.h"

namespace tarnvik::verify {

namespace {

constexpr std::string_view PREFIX = "/request/";

std::string address_of(const std::string& token) { return "request/" + token; }

}  // namespace

RecordPageHandler::RecordPageHandler(std::shared_ptr<PageMemory> memory) : memory_(std::move(memory)) {}

std::optional<std::string> RecordPageHandler::token_of(std::string_view path) {
    if (!path.starts_with(PREFIX)) return std::nullopt;
    const std::string_view segment = path.substr(PREFIX.size());
    if (segment.empty() || segment.find('/') != std::string_view::npos) return std::nullopt;
    std::string token = percent_decoded(segment);
    // An encoded "%2F" decodes to '/' and is refused, so every accepted token is a single segment.
    if (token.find('/') != std::string::npos) return std::nullopt;
    return token;
}

bool RecordPageHandler::serves(std::string_view path) const { return token_of(path).has_value(); }

std::optional<HttpResponse> RecordPageHandler::answer_at_once(const HttpRequest& request) {
    // token_of is dereferenced without a check, so both methods rely on serves having accepted the
    // path first.
    return answer_from_memory(*memory_, address_of(*token_of(request.path)), request);
}

HttpResponse RecordPageHandler::answer(const HttpRequest& request, db::Connection& connection) {
    const std::string token = *token_of(request.path);
    // The read time is taken before the query starts.
    const auto read_at = PageMemory::Clock::now();
    return record_page_response(request_view(connection, token), *memory_, address_of(token), read_at);
}

}  // namespace tarnvik::verify
