// The time to make one label's ZPL job (read its PNG, black and white, ^GF field) and the
// job's size, beside the time to make the label's PNG (QR code, drawing, file) and its size,
// at each resolution, in one run.
#include "common/clock.h"
#include "common/desktop.h"
#include "scripts/bench/label/quiet_seams.h"
#include "scripts/bench/label/scratch_site.h"
#include "common/label/label.h"
#include "common/printing/label_printer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tarnvik;

namespace {

const std::string kToken = "3f2b8c1e-7a4d-4e9b-b6c2-91d0e5a7f348";
const std::string kAddress = "http://127.0.0.1:5000/request/" + kToken;

std::string make_png(int dpi) {
    return label::generate_label_png("AÇÚCAR MASCAVO", "12.5", "05/03/2026", "Kestrovan", label::encode_qr(kAddress),
                                     kToken, kAddress, {}, dpi);
}

void BM_Png(benchmark::State& state) {
    const int dpi = static_cast<int>(state.range(0));
    std::string name;
    for (auto _ : state) {
        name = make_png(dpi);
        benchmark::DoNotOptimize(name);
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(name));
}

void BM_Zpl(benchmark::State& state, printing::GraphicEncoding encoding) {
    printing::PrintSettings settings;
    settings.dpi = static_cast<int>(state.range(0));
    settings.format = LabelFormat::zpl;
    settings.encoding = encoding;
    const std::string file = make_png(settings.dpi);
    std::string job;
    for (auto _ : state) {
        job = printing::make_zpl_job(settings, file);
        benchmark::DoNotOptimize(job);
    }
    state.counters["bytes"] = static_cast<double>(job.size());
}

void BM_ZplZ64(benchmark::State& state) { BM_Zpl(state, printing::GraphicEncoding::z64); }
void BM_ZplAscii(benchmark::State& state) { BM_Zpl(state, printing::GraphicEncoding::ascii_rle); }

BENCHMARK(BM_Png)->Arg(203)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZplZ64)->Arg(203)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZplAscii)->Arg(203)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Runs in a scratch folder laid out like the station's runtime folder.
int main(int argc, char** argv) {
    enter_scratch_site("tarnvik-printing-bench");
    label::set_font_folders({});
    set_clock(std::make_shared<FixedClock>());
    set_desktop(std::make_shared<NoDesktop>());

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
