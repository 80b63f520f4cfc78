// One label end to end (QR code, drawing, PNG file) against its floor: zlib alone compressing
// the same pixels at the level the PNG writer uses; the retail label of a batch with a GTIN
// beside it, and the ZPL job each makes at 203, 300 and 600 dpi.
#include "common/clock.h"
#include "common/desktop.h"
#include "scripts/bench/label/quiet_seams.h"
#include "scripts/bench/label/scratch_site.h"
#include "common/label/label.h"
#include "common/label/png_writer.h"
#include "common/printing/zpl.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tarnvik::label;

namespace {

const std::string kToken = "3f2b8c1e-7a4d-4e9b-b6c2-91d0e5a7f348";
const std::string kAddress = "http://127.0.0.1:5000/request/" + kToken;

std::string make_label() {
    return generate_label_png("AÇÚCAR MASCAVO", "12.5", "05/03/2026", "Kestrovan", encode_qr(kAddress), kToken,
                              kAddress);
}

void BM_Label(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(make_label());
    }
}
BENCHMARK(BM_Label)->Unit(benchmark::kMillisecond)->UseRealTime();

Gs1LabelContent gs1_content() {
    Gs1LabelContent c;
    c.product_name = "Açúcar mascavo orgânico";
    c.net_kilograms = "1.03";
    c.batch = "L2603-A";
    c.packing_date = "05/03/2026";
    c.best_before = "01/09/2026";
    c.producer = "Kestrovan";
    c.address = "http://127.0.0.1:5000/01/09501101530003/10/L2603-A/21/7KQ2M9XW4HB8TC3R?3103=001030&13=260305&15=260901";
    c.barcode_data = "(01)09501101530003(3103)001030(15)260901(10)L2603-A";
    c.token = kToken;
    return c;
}

// The retail label with its GS1-128 barcode, end to end as BM_Label.
void BM_Gs1Label(benchmark::State& state) {
    const Gs1LabelContent content = gs1_content();
    for (auto _ : state) {
        benchmark::DoNotOptimize(generate_gs1_label_png(content));
    }
}
BENCHMARK(BM_Gs1Label)->Unit(benchmark::kMillisecond)->UseRealTime();

// A label file to a ZPL job (read, threshold, Z64 bands); the job's size as a counter.
// Argument 0: today's label, 1: the retail label; then the resolution.
void BM_ZplJob(benchmark::State& state) {
    const int dpi = static_cast<int>(state.range(1));
    const std::string file = state.range(0) == 0
                                 ? generate_label_png("AÇÚCAR MASCAVO", "12.5", "05/03/2026", "Kestrovan",
                                                      encode_qr(kAddress), kToken, kAddress, {}, dpi)
                                 : generate_gs1_label_png(gs1_content(), {}, dpi).path;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string job =
            tarnvik::printing::zpl_label(tarnvik::printing::black_and_white(tarnvik::printing::read_label_png(file)), 1);
        bytes = job.size();
        benchmark::DoNotOptimize(job);
    }
    state.counters["zpl_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ZplJob)->ArgsProduct({{0, 1}, {203, 300, 600}})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZlibFloor(benchmark::State& state) {
    const RenderedLabel label =
        render_label("AÇÚCAR MASCAVO", "12.5", "05/03/2026", "Kestrovan", encode_qr(kAddress), kToken, kAddress);
    const std::vector<std::uint8_t>& pixels = label.image.rgb;
    std::vector<Bytef> out(compressBound(pixels.size()));
    for (auto _ : state) {
        uLongf size = out.size();
        if (compress2(out.data(), &size, pixels.data(), pixels.size(), kPngCompressionLevel) != Z_OK) {
            state.SkipWithError("zlib failed");
            break;
        }
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(BM_ZlibFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts, to see where the time goes.
void BM_RenderOnly(benchmark::State& state) {
    const RgbImage qr = encode_qr(kAddress);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            render_label("AÇÚCAR MASCAVO", "12.5", "05/03/2026", "Kestrovan", qr, kToken, kAddress));
    }
}
BENCHMARK(BM_RenderOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngOnly(benchmark::State& state) {
    const RenderedLabel label =
        render_label("AÇÚCAR MASCAVO", "12.5", "05/03/2026", "Kestrovan", encode_qr(kAddress), kToken, kAddress);
    for (auto _ : state) {
        write_png("bench-only.png", label.image, 300);
    }
}
BENCHMARK(BM_PngOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QrOnly(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(encode_qr(kAddress));
    }
}
BENCHMARK(BM_QrOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Runs in a scratch folder laid out like the station's runtime folder.
int main(int argc, char** argv) {
    enter_scratch_site("tarnvik-label-bench");
    set_font_folders({});
    tarnvik::set_clock(std::make_shared<FixedClock>());
    tarnvik::set_desktop(std::make_shared<NoDesktop>());

    benchmark::AddCustomContext("png_compression_level", std::to_string(kPngCompressionLevel));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
