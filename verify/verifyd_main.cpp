// tarnvik_verifyd: the label verification service without a window.
//
//   tarnvik_verifyd [--listen HOST:PORT] [--config FILE]
//
// Database settings come from the environment, then database.conf. It and
// tarnvik.conf are read from the working folder when that holds one of the
// programs' settings files, else from the user's settings folder (common/paths.h). One access-log line per request goes to
// standard output; notices and failures go to standard error. SIGTERM or SIGINT
// ends it.
#include "verify/verification_service.h"
#include "common/site_settings.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr const char* PROGRAM = "tarnvik_verifyd";
constexpr const char* USAGE = "usage: tarnvik_verifyd [--listen HOST:PORT] [--config FILE]\n";

struct Arguments {
    std::optional<std::string> listen;
    std::optional<std::string> config;
    bool help = false;
};

// Fills `arguments`, or returns what is wrong with the command line.
std::optional<std::string> parse_arguments(int argc, char** argv, Arguments& arguments) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            arguments.help = true;
            continue;
        }
        std::optional<std::string>* target = nullptr;
        std::string_view name;
        for (auto [option, slot] : {std::pair{std::string_view("--listen"), &arguments.listen},
                                    std::pair{std::string_view("--config"), &arguments.config}}) {
            if (argument == option || (argument.starts_with(option) && argument.substr(option.size()).starts_with('='))) {
                target = slot;
                name = option;
            }
        }
        if (!target) return "unknown argument " + std::string(argument);
        if (argument.size() > name.size()) {
            *target = std::string(argument.substr(name.size() + 1));
        } else if (i + 1 < argc) {
            *target = std::string(argv[++i]);
        } else {
            return std::string(name) + " needs a value";
        }
    }
    return std::nullopt;
}

// Whole lines with one write each, so that lines never interleave or wait in a buffer.
void write_line(std::string line) {
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (const auto problem = parse_arguments(argc, argv, arguments)) {
        std::cerr << PROGRAM << ": " << *problem << '\n' << USAGE;
        return 2;
    }
    if (arguments.help) {
        std::cout << USAGE;
        return 0;
    }

    const std::filesystem::path config = arguments.config ? std::filesystem::path(*arguments.config)
                                                          : tarnvik::settings_file_to_read(tarnvik::SITE_SETTINGS_FILE);
    std::error_code missing;
    if (arguments.config && !std::filesystem::is_regular_file(config, missing)) {
        std::cerr << PROGRAM << ": cannot read the settings file " << config.string() << ": no such file\n";
        return 2;
    }
    tarnvik::SiteSettingsReport settings;
    try {
        settings = tarnvik::load_site_settings(config);
    } catch (const std::exception& error) {
        std::cerr << PROGRAM << ": " << error.what() << '\n';
        return 2;
    }
    // Under a service manager a default in place of a bad value would be a silently
    // wrong address, or a restart loop on a taken port: refuse to start instead.
    for (const std::string& problem : settings.problems) std::cerr << PROGRAM << ": " << problem << '\n';
    if (!settings.problems.empty()) return 2;

    const std::string listen = arguments.listen.value_or(settings.settings.verification.listen);
    // Port 0 asks the system for a free port; the address served is printed once listening.
    const auto where = tarnvik::parse_listen_address(listen, true);
    if (!where) {
        std::cerr << PROGRAM << ": the listening address must be " << tarnvik::listen_address_form() << ", not "
                  << listen << '\n';
        return 2;
    }

    // Blocked before any thread starts, so every thread inherits the mask and only
    // sigwait below takes these signals.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Read once at start, so that a link left unchecked (ssl_verify = no) is said at once.
    try {
        tarnvik::db::load_connection_settings(tarnvik::db::ConnectionRole::VerificationService);
    } catch (const std::exception& error) {
        std::cerr << PROGRAM << ": " << error.what() << '\n';
    }

    tarnvik::verify::VerificationService service({
        .host = where->host,
        .port = where->port,
        .cache_seconds = static_cast<unsigned>(settings.settings.verification.cache_seconds),
        .public_url = settings.settings.verification.public_url,
        .company_name = settings.settings.gs1.company_name,
        .site_gln = settings.settings.gs1.gln,
        .access_log = [](const tarnvik::verify::AccessRecord& record) {
            write_line(tarnvik::verify::access_log_line(record));
        },
    });
    try {
        service.open();
    } catch (const tarnvik::verify::ListenError& error) {
        std::cerr << PROGRAM << ": cannot serve: " << error.what() << '\n';
        return 1;
    }
    std::cerr << PROGRAM << ": serving " << service.address() << std::endl;

    int received = 0;
    while (sigwait(&stop_signals, &received) != 0) {
    }
    std::cerr << PROGRAM << ": " << (received == SIGTERM ? "SIGTERM" : "SIGINT") << ", stopping" << std::endl;
    service.stop();
    return 0;
}
