// The IF data path between the input and the processing stage: one block
// written into the shared ring and copied out widened, against a plain copy of
// the same bytes as the lower bound.
#include "radio/radio_shm.h"

#include <benchmark/benchmark.h>

#include <complex>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kBlock = 36000;  // the longest block a slot takes

void BM_RingWriteReadCopy(benchmark::State& state)
{
    auto ring = radio_shm::SharedRing::create(radio_shm::IF_RING_SLOTS, radio_shm::IF_RING_MAX_SAMPLES,
                                              radio_shm::DType::complex64);
    std::vector<std::complex<float>> block(kBlock, {0.5f, -0.5f});
    for (auto _ : state) {
        const auto [slot, length] = *ring.write(block);
        auto copy = ring.read_copy<std::complex<double>>(slot, length);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlock * sizeof(std::complex<float>)));
    ring.close();
    ring.unlink();
}
BENCHMARK(BM_RingWriteReadCopy);

void BM_PlainCopyLowerBound(benchmark::State& state)
{
    std::vector<std::complex<float>> a(kBlock, {0.5f, -0.5f}), b(kBlock);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), kBlock * sizeof(std::complex<float>));
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlock * sizeof(std::complex<float>)));
}
BENCHMARK(BM_PlainCopyLowerBound);

}  // namespace
