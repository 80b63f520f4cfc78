#pragma once

#include "verify/http_handler.h"
#include "verify/page_memory.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnvik::verify {

// "/request/<token>", the address a label's QR code carries: the record's page, the
// withdrawn page or the not-found page. The token is one path segment, percent-decoded.
class RecordPageHandler : public Handler {
public:
    explicit RecordPageHandler(std::shared_ptr<PageMemory> memory);

    // The token of a record page's path; nothing for any other path.
    static std::optional<std::string> token_of(std::string_view path);

    bool serves(std::string_view path) const override;
    std::optional<HttpResponse> answer_at_once(const HttpRequest& request) override;
    HttpResponse answer(const HttpRequest& request, db::Connection& connection) override;

private:
    const std::shared_ptr<PageMemory> memory_;
};

}  // namespace tarnvik::verify
