// Time from asking the reader for a weight to the weight delivered in the asking thread, against a
// scripted scale on a pseudo-terminal that answers at once. A pseudo-terminal moves bytes without
// a baud rate, so beside each figure stands what the same bytes take on a real line at 9600 baud.
//
//   scale_bench [readings per protocol, default 200]

#include "station/scale/scale_reader.h"
#include "tests/support/pty_scale.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace tarnvik;
using Clock = std::chrono::steady_clock;

namespace {

struct Scale {
    const char* protocol;
    std::string answer;  // 1.25 kg at rest
};

const Scale kScales[] = {
    {"mt-sics", "S S      1.250 kg\r\n"},
    {"toledo-8217", "\x02" "01.250\r"},
    {"sma", "\n 1G       1.250kg \r"},
    {"toledo-continuous", "\x02%0 001250000000\r"},
};

int bits_per_character(const scale::ProtocolDefaults& d) {
    return 1 + d.data_bits + (d.parity == scale::Parity::None ? 0 : 1) + d.stop_bits;
}

double line_ms(std::size_t bytes, const scale::ProtocolDefaults& d) {
    return 1000.0 * static_cast<double>(bytes) * bits_per_character(d) / d.baud;
}

double percentile(std::vector<double> sorted, double p) {
    std::sort(sorted.begin(), sorted.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[at];
}

// One reading, asked for at a random moment as an operator would; the time it took in
// milliseconds, or a negative number when it failed.
double time_one_reading(scale::ScaleReader& reader, std::mt19937& random, int spread_ms) {
    QEventLoop pause;
    QTimer::singleShot(std::uniform_int_distribution<int>(0, spread_ms)(random), &pause, &QEventLoop::quit);
    pause.exec();

    QEventLoop loop;
    bool ok = false;
    QObject::connect(&reader, &scale::ScaleReader::weight_read, &loop, [&](double) {
        ok = true;
        loop.quit();
    });
    QObject::connect(&reader, &scale::ScaleReader::reading_failed, &loop, [&](const scale::ScaleFailure& f) {
        std::fprintf(stderr, "reading failed: %s\n", qPrintable(f.english_text()));
        loop.quit();
    });
    const auto start = Clock::now();
    reader.read_stable_weight();
    loop.exec();
    const std::chrono::duration<double, std::milli> took = Clock::now() - start;
    return ok ? took.count() : -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int readings = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    std::printf("read request to weight delivered; scripted scale on a pseudo-terminal, %d readings each\n",
                readings);
    std::printf("%-18s %7s %7s   %-30s %8s   %s\n", "protocol", "p50 ms", "p99 ms", "peer: same bytes at 9600 baud",
                "p50/peer", "p50 + peer");
    for (const Scale& s : kScales) {
        const scale::ProtocolDefaults& d = *scale::find_protocol(s.protocol);
        const std::string request = scale::make_protocol(s.protocol)->request();
        const double frame_ms = line_ms(s.answer.size(), d);
        // A scale that sends on its own does so back to back, one frame per frame time.
        const auto interval = std::chrono::microseconds(static_cast<long>(frame_ms * 1000));
        test::PtyScale pty(request, {test::ScaleTurn::answer(s.answer)}, interval);

        scale::ScaleReader reader;
        scale::ScaleSettings settings;
        settings.port = QString::fromStdString(pty.device());
        settings.protocol = QString::fromLatin1(s.protocol);
        settings.baud = d.baud;
        settings.data_bits = d.data_bits;
        settings.parity = d.parity;
        settings.stop_bits = d.stop_bits;
        reader.set_settings(settings);

        // Without a pause, each reading would start just after a frame of a scale that sends
        // on its own, and always wait one whole frame time for the next.
        std::mt19937 random(7);
        const int spread_ms = static_cast<int>(frame_ms) + 1;
        for (int i = 0; i < 5; ++i) time_one_reading(reader, random, spread_ms);
        std::vector<double> ms;
        for (int i = 0; i < readings; ++i) {
            const double t = time_one_reading(reader, random, spread_ms);
            if (t < 0) return 1;
            ms.push_back(t);
        }
        const std::size_t bytes = request.size() + s.answer.size();
        const double peer = line_ms(bytes, d);
        char peer_text[64];
        std::snprintf(peer_text, sizeof peer_text, "%6.2f ms (%zu bytes, %d bits)", peer, bytes,
                      bits_per_character(d));
        const double p50 = percentile(ms, 0.50);
        std::printf("%-18s %7.2f %7.2f   %-30s %7.2fx   %6.2f ms\n", s.protocol, p50, percentile(ms, 0.99),
                    peer_text, p50 / peer, p50 + peer);
    }
    std::printf("p50 + peer: what a reading takes on a real line. toledo-continuous sends no request; its\n"
                "figure includes the wait for the scale's next frame.\n");
    return 0;
}
