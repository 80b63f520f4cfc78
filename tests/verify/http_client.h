#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnvik::test {

// An answer as it came over the wire. Header names are matched without regard to case.
struct HttpAnswer {
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the first header of that name; "" when there is none.
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
};

// One client connection over a plain socket: requests are sent exactly as given,
// with no encoding of the target.
class HttpConnection {
public:
    // Connects at once; connected() tells whether it worked.
    HttpConnection(const std::string& host, int port);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    bool connected() const { return socket_ >= 0; }
    bool send_text(const std::string& text);
    // Sends one request; "Connection: close" unless keep_alive.
    bool send(const std::string& method, const std::string& target, const std::string& body = {},
              const std::vector<std::pair<std::string, std::string>>& headers = {}, bool keep_alive = false);
    // Reads one answer (a HEAD answer has no body, a chunked one is put together);
    // nothing when the connection ends or stays silent for `timeout_seconds` first.
    std::optional<HttpAnswer> receive(bool head = false, int timeout_seconds = 30);
    // True when the server closed the connection (waits up to `timeout_seconds`).
    bool closed_by_server(int timeout_seconds = 30);

private:
    bool fill(int timeout_seconds);
    int socket_ = -1;
    std::string host_;
    std::string buffer_;
};

// One request on a connection of its own; nothing when no answer comes.
std::optional<HttpAnswer> http_request(const std::string& host, int port, const std::string& method,
                                       const std::string& target, const std::string& body = {},
                                       const std::vector<std::pair<std::string, std::string>>& headers = {});
inline std::optional<HttpAnswer> http_get(const std::string& host, int port, const std::string& target) {
    return http_request(host, port, "GET", target);
}

}  // namespace tarnvik::test
