#pragma once

#include "verify/http_handler.h"
#include "verify/page_memory.h"

#include <memory>
#include <optional>
#include <string_view>

namespace tarnvik::verify {

// The GS1 Digital Link address a GS1 label carries, "/01/<gtin>/10/<batch>/21/<serial>"
// with any query string: the page of the record of that serial, when the address's GTIN
// and batch are the record's, else the not-found page.
class DigitalLinkHandler : public Handler {
public:
    explicit DigitalLinkHandler(std::shared_ptr<PageMemory> memory);

    bool serves(std::string_view path) const override;
    std::optional<HttpResponse> answer_at_once(const HttpRequest& request) override;
    HttpResponse answer(const HttpRequest& request, db::Connection& connection) override;

private:
    const std::shared_ptr<PageMemory> memory_;
};

}  // namespace tarnvik::verify
