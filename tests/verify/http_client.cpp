/*
 * A small blocking HTTP/1.1 client for tests. HttpConnection opens one TCP socket in its
 * constructor, and send writes a request head built exactly from the given method, target and
 * headers. receive parses one answer out of buffer_, which fill tops up from the socket under a
 * poll timeout. Bytes read past one answer stay in buffer_, so the next receive on a kept
 * connection starts from them. http_request wraps one connection, one send and one receive.
 */
#include "tests/verify/http_client.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace tarnvik::test {

namespace {

// Compares lengths first so std::equal never reads past b; chars go through unsigned char because
// tolower on a negative value is undefined.
bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips spaces and tabs at both ends, and all-blank text gives "": for " a b\t", first is 1 and
// last is 3, so substr(1, 3) gives "a b".
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// Scans headers in arrival order, so with repeated names the first one wins.
std::string HttpAnswer::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (same_name(key, name)) return value;
    return {};
}

bool HttpAnswer::has_header(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& entry) { return same_name(entry.first, name); });
}

// Only the first address getaddrinfo returns is tried; on any failure socket_ stays -1, so
// connected() is false and every send fails.
HttpConnection::HttpConnection(const std::string& host, int port) : host_(host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return;
    // Frees the address list on every return path after this point.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        ::close(fd);
        return;
    }
    socket_ = fd;
}

HttpConnection::~HttpConnection() {
    if (socket_ >= 0) ::close(socket_);
}

// Loops because send may write only part of the text; MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of SIGPIPE.
bool HttpConnection::send_text(const std::string& text) {
    std::size_t sent = 0;
    while (socket_ >= 0 && sent < text.size()) {
        const ssize_t n = ::send(socket_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return socket_ >= 0;
}

bool HttpConnection::send(const std::string& method, const std::string& target, const std::string& body,
                          const std::vector<std::pair<std::string, std::string>>& headers, bool keep_alive) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\n";
    if (!keep_alive) text += "Connection: close\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    // Content-Length is written only for a non-empty body, so an empty POST goes out without it.
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    return send_text(text);
}

// Waits up to the timeout for readable data, then appends one recv of at most 16384 bytes;
// timeout, poll error, peer close (recv 0) and recv error all give false, which callers treat as
// the end.
bool HttpConnection::fill(int timeout_seconds) {
    pollfd waiting{socket_, POLLIN, 0};
    if (::poll(&waiting, 1, timeout_seconds * 1000) <= 0) return false;
    char chunk[16384];
    const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::optional<HttpAnswer> HttpConnection::receive(bool head, int timeout_seconds) {
    if (socket_ < 0) return std::nullopt;
    std::size_t end;
    // Reads until the blank line that ends the head; bytes past it stay in buffer_ as the start of
    // the body.
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
        if (!fill(timeout_seconds)) return std::nullopt;
    const std::string head_text = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);

    HttpAnswer answer;
    std::size_t line_end = head_text.find("\r\n");
    const std::string status_line = head_text.substr(0, line_end);
    // "HTTP/1.1 200 OK"
    const auto first_space = status_line.find(' ');
    if (first_space == std::string::npos) return std::nullopt;
    // atoi stops at the next space, so "HTTP/1.1 404 Not Found" gives 404 and reason "Not Found".
    answer.status = std::atoi(status_line.c_str() + first_space + 1);
    const auto second_space = status_line.find(' ', first_space + 1);
    if (second_space != std::string::npos) answer.reason = status_line.substr(second_space + 1);
    // The head was cut before its blank line, so the last header has no CRLF and npos takes the
    // rest of it; lines without a colon are skipped.
    while (line_end != std::string::npos) {
        const std::size_t start = line_end + 2;
        line_end = head_text.find("\r\n", start);
        const std::string line = head_text.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const auto colon = line.find(':');
        if (colon != std::string::npos) answer.headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
    }

    // A HEAD answer keeps buffer_ untouched even when it states a Content-Length.
    if (head) return answer;
    if (answer.header("Transfer-Encoding") == "chunked") {
        // Each part: its size in hex, CRLF, the bytes, CRLF; a part of size 0 ends it.
        for (;;) {
            std::size_t size_end;
            while ((size_end = buffer_.find("\r\n")) == std::string::npos)
                if (!fill(timeout_seconds)) return std::nullopt;
            // Base 16 stops at the first non-hex character, so a size line "1a" gives 26; a line
            // with no hex digits throws.
            const std::size_t size = std::stoull(buffer_.substr(0, size_end), nullptr, 16);
            // Needs the size line, its CRLF, the data and the closing CRLF: for "1a" that is 2 + 2
            // + 26 + 2 = 32 bytes.
            while (buffer_.size() < size_end + 2 + size + 2)
                if (!fill(timeout_seconds)) return std::nullopt;
            answer.body += buffer_.substr(size_end + 2, size);
            buffer_.erase(0, size_end + 2 + size + 2);
            if (size == 0) return answer;
        }
    }
    if (answer.has_header("Content-Length")) {
        const auto length = static_cast<std::size_t>(std::stoull(answer.header("Content-Length")));
        while (buffer_.size() < length)
            if (!fill(timeout_seconds)) return std::nullopt;
        answer.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
    } else {
        // Without a length the body is everything read until the server closes or stays silent for
        // the timeout.
        while (fill(timeout_seconds)) {
        }
        answer.body = std::move(buffer_);
        // A moved-from string is only valid with unspecified contents, so it is cleared to be
        // empty.
        buffer_.clear();
    }
    return answer;
}

// Peeks one byte without consuming it: recv 0 (orderly close) or an error means closed, while a
// timeout or waiting data gives false.
bool HttpConnection::closed_by_server(int timeout_seconds) {
    if (socket_ < 0) return true;
    pollfd waiting{socket_, POLLIN, 0};
    if (::poll(&waiting, 1, timeout_seconds * 1000) <= 0) return false;
    char byte;
    return ::recv(socket_, &byte, 1, MSG_PEEK) <= 0;
}

// keep_alive is left false, so the request carries "Connection: close"; the socket closes when
// connection goes out of scope.
std::optional<HttpAnswer> http_request(const std::string& host, int port, const std::string& method,
                                       const std::string& target, const std::string& body,
                                       const std::vector<std::pair<std::string, std::string>>& headers) {
    HttpConnection connection(host, port);
    if (!connection.send(method, target, body, headers)) return std::nullopt;
    return connection.receive(method == "HEAD");
}

}  // namespace tarnvik::test
