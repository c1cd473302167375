// The levels made in the pixel domain: a 16384 x 8192 picture's rows pushed in strips
// through every level down to one pixel, in portable code and with the widest vectors.
// The bytes counted are level 0's (3 a pixel), so the rate reads as the picture's
// bytes a second. The rows are a strip of noise pushed again and again: what is timed
// is the averaging and the rows' way through the levels, not making the picture.
#include "level_rows.h"
#include "noise_picture.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::uint32_t Width = 16384;
constexpr std::uint32_t Height = 8192;
constexpr std::uint32_t Strip = 64; // rows a push, as a reader's strip

// Takes each row's first byte, so that nothing made is left unused.
class TouchingSink : public pano::LevelRowSink {
public:
    void onRow(int, std::uint32_t, std::span<const std::uint8_t> pixels) override { m_sum += pixels[0]; }
    std::uint64_t sum() const { return m_sum; }

private:
    std::uint64_t m_sum = 0;
};

void levels(benchmark::State& state, pano::VectorPath vectors)
{
    if (vectors == pano::VectorPath::Widest && !pano::levelVectorsWiden()) {
        state.SkipWithError("no vectors wider than the portable code here");
        return;
    }
    const std::size_t pitch = 3 * std::size_t{Width};
    std::vector<std::uint8_t> strip(pitch * Strip);
    pano::tools::NoisePicture noise(Width, Strip, 11);
    for (std::uint32_t y = 0; y < Strip; ++y)
        noise.fillRow(y, {strip.data() + y * pitch, pitch});
    for (auto _ : state) {
        TouchingSink sink;
        pano::LevelRows rows(Width, Height, sink, 0, vectors);
        for (std::uint32_t y = 0; y < Height; y += Strip)
            rows.pushRows(strip.data(), pitch, Strip);
        benchmark::DoNotOptimize(sink.sum());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(pitch) * Height);
}

BENCHMARK_CAPTURE(levels, portable, pano::VectorPath::Portable)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(levels, widest, pano::VectorPath::Widest)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
