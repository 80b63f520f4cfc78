// Serves the verification service on 127.0.0.1:<port> until SIGINT or SIGTERM.
#include "admin/verify/verification_service.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

int main(int argc, char** argv) {
    const int port = argc > 1 ? std::atoi(argv[1]) : tarnvik::verify::DEFAULT_PORT;
    // Every thread inherits the blocked signals; only sigwait below takes them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    tarnvik::verify::VerificationService service(port);
    try {
        service.open();
    } catch (const tarnvik::verify::ListenError& error) {
        std::cerr << "cannot serve: " << error.what() << '\n';
        return 1;
    }
    std::thread serving([&] { service.serve(); });
    std::cout << "serving " << service.address() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    service.stop();
    serving.join();
    return 0;
}
