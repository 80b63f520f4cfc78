/*
 * Speaks just enough of the MySQL wire protocol to let a client log in and then refuse its
 * statements. The constructor binds a listener on a loopback port the kernel picks and starts an
 * accept thread; each connection gets its own thread running serve, which sends the greeting,
 * accepts the login, counts the session, then answers each packet with an OK or the one configured
 * error. The destructor shuts sockets down to unblock those threads before joining them.
 */
#include "tests/support/refusing_node.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace tarnvik::test {

namespace {

// Retries short reads; false when the peer closes or recv fails before length bytes have arrived.
bool read_exactly(int socket, std::string& into, std::size_t length) {
    into.resize(length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::recv(socket, into.data() + done, length - done, 0);
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// One packet: its payload and its sequence number.
bool read_packet(int socket, std::string& payload, unsigned char& sequence) {
    std::string header;
    if (!read_exactly(socket, header, 4)) return false;
    const auto byte = [&](int i) { return static_cast<std::size_t>(static_cast<unsigned char>(header[i])); };
    sequence = static_cast<unsigned char>(header[3]);
    // The header is three little-endian length bytes, then the sequence number: bytes 05 01 00 07
    // give a 261-byte payload and sequence 7.
    return read_exactly(socket, payload, byte(0) | byte(1) << 8 | byte(2) << 16);
}

void write_packet(int socket, const std::string& payload, unsigned char sequence) {
    std::string packet;
    packet += static_cast<char>(payload.size() & 0xff);
    packet += static_cast<char>((payload.size() >> 8) & 0xff);
    packet += static_cast<char>((payload.size() >> 16) & 0xff);
    packet += static_cast<char>(sequence);
    packet += payload;
    ::send(socket, packet.data(), packet.size(), MSG_NOSIGNAL);
}

void put16(std::string& to, unsigned value) {
    to += static_cast<char>(value & 0xff);
    to += static_cast<char>((value >> 8) & 0xff);
}

constexpr unsigned AUTOCOMMIT = 0x0002;

std::string ok_packet() {
    std::string ok(3, '\0');  // header, no rows, no insert id
    put16(ok, AUTOCOMMIT);
    put16(ok, 0);
    return ok;
}

std::string greeting() {
    constexpr std::uint32_t capabilities = 0x1 | 0x4 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x20000 | 0x80000;
    std::string hello;
    hello += '\x0a';
    hello += std::string("8.0.0-refusing") + '\0';
    hello += std::string("\x01\x00\x00\x00", 4);  // session id
    hello += "abcdefgh";                            // first part of the scramble
    hello += '\0';
    put16(hello, capabilities & 0xffff);
    hello += '\x2d';  // utf8mb4_general_ci
    put16(hello, AUTOCOMMIT);
    put16(hello, capabilities >> 16);
    hello += '\x15';  // scramble length, 21
    hello += std::string(10, '\0');
    // The second part of the scramble, 12 characters and a NUL, which with the 8 above make the 21
    // announced.
    hello += std::string("ijklmnopqrst") + '\0';
    hello += std::string("mysql_native_password") + '\0';
    return hello;
}

}  // namespace

RefusingNode::RefusingNode(unsigned code, std::string sqlstate, std::string message)
    : code_(code), sqlstate_(std::move(sqlstate)), message_(std::move(message)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left at 0, so the kernel picks a free one, read back by getsockname below.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

RefusingNode::~RefusingNode() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    {
        std::lock_guard lock(mutex_);
        // Shutdown wakes each serve thread blocked in recv, so the joins below finish.
        for (const int client : clients_) ::shutdown(client, SHUT_RDWR);
    }
    for (std::thread& thread : threads_) thread.join();
    for (const int client : clients_) ::close(client);
}

void RefusingNode::accept_loop() {
    for (;;) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // Once stopping_ is set, a connection that still got through is closed unserved.
        if (client < 0 || stopping_) {
            if (client >= 0) ::close(client);
            return;
        }
        std::lock_guard lock(mutex_);
        clients_.push_back(client);
        threads_.emplace_back([this, client] { serve(client); });
    }
}

void RefusingNode::serve(int client) {
    write_packet(client, greeting(), 0);
    std::string payload;
    unsigned char sequence = 0;
    if (!read_packet(client, payload, sequence)) return;  // the client's login
    // Each reply carries the client's sequence number plus one; the login payload is never
    // examined, so any account and password succeed.
    write_packet(client, ok_packet(), static_cast<unsigned char>(sequence + 1));
    ++sessions_;
    std::string refusal = "\xff";
    put16(refusal, code_);
    // With the default code 1047, put16 writes 0x17 then 0x04, followed by '#', the five-character
    // SQL state and the message.
    refusal += '#' + sqlstate_ + message_;
    while (read_packet(client, payload, sequence) && !payload.empty()) {
        const unsigned char command = static_cast<unsigned char>(payload[0]);
        if (command == 0x01) return;       // quit
        if (command == 0x19) continue;     // a statement closed: no answer
        // A 0x03 command whose text starts with uppercase "SET ", or any 0x0e command, gets an OK;
        // every other command gets the refusal.
        const bool set = command == 0x03 && payload.compare(1, 4, "SET ") == 0;
        write_packet(client, set || command == 0x0e ? ok_packet() : refusal, static_cast<unsigned char>(sequence + 1));
    }
}

}  // namespace tarnvik::test
