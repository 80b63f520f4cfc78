#include "admin/verify/verification_service.h"

#include "admin/verify/verification_page.h"
#include "common/db/connection.h"

#include <httplib.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <list>
#include <thread>

namespace tarnvik::verify {

namespace {

constexpr const char* ROUTE = R"(/request/([^/]+))";
constexpr const char* HTML = "text/html; charset=utf-8";

// Every connection is answered on a thread of its own; the threads of closed
// connections are joined as new ones arrive, and the rest when serving ends.
class ThreadPerConnection final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> work) override {
        reap();
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            // The task is copied into the thread: if no thread can be had, it is still here.
            workers_.push_back({std::thread([work, done] {
                                    work();
                                    *done = true;
                                }),
                                done});
        } catch (const std::system_error&) {
            // No thread to be had: answer this connection here rather than drop it.
            work();
        }
    }

    ~ThreadPerConnection() override { shutdown(); }

    void shutdown() override {
        for (auto& worker : workers_) worker.thread.join();
        workers_.clear();
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void reap() {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (*it->done) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::list<Worker> workers_;
};

// Without SO_REUSEPORT, a second listener on the same port fails to bind instead
// of silently sharing the port.
void listener_socket_options(socket_t listening) {
    const int yes = 1;
    ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

const char* reason_phrase(int status) {
    switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    default: return "Error";
    }
}

const char* explanation(int status) {
    switch (status) {
    case 400: return "The server could not understand the request.";
    case 404: return "Nothing is found at this address.";
    case 405: return "This address does not accept that method.";
    case 500: return "The request could not be answered because of a failure on the server.";
    default: return "The request could not be answered.";
    }
}

std::string standard_error_page(int status) {
    const std::string heading = std::to_string(status) + " " + reason_phrase(status);
    return "<!doctype html>\n<html>\n<head><title>" + heading + "</title></head>\n<body>\n<h1>" +
           heading + "</h1>\n<p>" + explanation(status) + "</p>\n</body>\n</html>\n";
}

void answer_page(const httplib::Request& request, httplib::Response& response) {
    try {
        const PageAnswer answer = request_view(request.matches[1].str());
        response.status = answer.status;
        response.set_content(answer.body, HTML);
    } catch (const std::exception& error) {
        std::cerr << std::string("Verification page failed: ") + error.what() + "\n" << std::flush;
        response.status = 500;
    }
}

void refuse_method(const httplib::Request&, httplib::Response& response) {
    response.status = 405;
    response.set_header("Allow", "GET, HEAD");
}

}  // namespace

PageAnswer request_view(const std::string& token) {
    std::vector<db::Row> rows;
    {
        const auto connection = db::get_db();
        rows = connection->execute("SELECT * FROM requests WHERE qr_token = ?", {token}).rows;
    }
    if (rows.empty()) return {404, render_not_found_page()};
    return {200, render_found_page(rows.front())};
}

// One opening of the listener: cpp-httplib's server, which the service closes
// itself so that a stop that comes before serving starts is not lost.
class VerificationService::Listener final : public httplib::Server {
public:
    Listener() {
        new_task_queue = [] { return new ThreadPerConnection; };
        set_socket_options(listener_socket_options);
        // An idle browser connection must not hold a stop back for long.
        set_keep_alive_timeout(1);
        // A client that keeps its connection open need not reconnect every few requests.
        set_keep_alive_max_count(100);
        // Headers and body go out in separate writes; without this the body waits on
        // the client's delayed acknowledgement (some 40 ms a request).
        set_tcp_nodelay(true);
        Get(ROUTE, answer_page);
        Post(ROUTE, refuse_method);
        Put(ROUTE, refuse_method);
        Patch(ROUTE, refuse_method);
        Delete(ROUTE, refuse_method);
        set_error_handler(HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
            if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            response.set_content(standard_error_page(response.status), HTML);
            return httplib::Server::HandlerResponse::Handled;
        }));
    }

    ~Listener() override { close_listener(); }

    void close_listener() {
        const socket_t listening = svr_sock_.exchange(INVALID_SOCKET);
        if (listening != INVALID_SOCKET) {
            ::shutdown(listening, SHUT_RDWR);
            ::close(listening);
        }
    }

    bool closed = false;  // stop() came
    bool taken = false;   // a serve() call owns it
};

VerificationService::VerificationService(int port) : port_(port) {}

VerificationService::~VerificationService() {
    stop();
    // A serve() on another thread still reads this object until it returns.
    std::unique_lock lock(mutex_);
    serving_done_.wait(lock, [this] { return serving_ == 0; });
}

std::string VerificationService::address() const {
    return std::string("http://") + LISTEN_HOST + ":" + std::to_string(port_);
}

std::shared_ptr<VerificationService::Listener> VerificationService::open_locked() {
    if (listener_ && !listener_->closed) return listener_;
    auto listener = std::make_shared<Listener>();
    // A port-0 service keeps the port it was first given, so a restart answers at
    // the same address.
    int port = port_;
    errno = 0;
    const bool bound = port == 0 ? (port = listener->bind_to_any_port(LISTEN_HOST)) > 0
                                 : listener->bind_to_port(LISTEN_HOST, port);
    if (!bound) {
        const int error = errno;
        const std::string where = "port " + std::to_string(port_) + " on " + LISTEN_HOST;
        if (error == EADDRINUSE) throw ListenError(where + " is already in use");
        throw ListenError("cannot listen on " + where + ": " +
                          (error ? std::strerror(error) : "unknown failure"));
    }
    port_ = port;
    listener_ = listener;
    return listener;
}

void VerificationService::open() {
    std::lock_guard lock(mutex_);
    open_locked();
}

void VerificationService::serve() {
    std::shared_ptr<Listener> listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_ && !listener_->taken ? listener_ : open_locked();
        if (listener->taken) throw std::logic_error("the verification service is already serving");
        listener->taken = true;
        ++serving_;
    }
    const bool served = listener->listen_after_bind();
    std::lock_guard lock(mutex_);
    if (!served && !listener->closed)
        std::cerr << "The verification service stopped serving unexpectedly" << std::endl;
    if (listener_ == listener) listener_.reset();
    --serving_;
    serving_done_.notify_all();
}

void VerificationService::stop() {
    std::lock_guard lock(mutex_);
    if (!listener_) return;
    listener_->closed = true;
    listener_->close_listener();
}

}  // namespace tarnvik::verify
