// The RDS decoder on outside multiplex and bits. The first byte picks the
// form: odd, the rest is float32 multiplex (NaN and infinities included)
// fed in pieces whose lengths and restart flags the second byte picks; even,
// the rest is a stream of bits for block sync and group decoding. The loops
// stay within their limits and every report is well formed.
#include "fuzz_support.h"

#include "radio/rds.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

void check_report(const rds::Record& message)
{
    const auto& r = message.at(2);
    if (r.at("pi").get<std::string>().size() != 4)
        std::abort();
    const int error_rate = r.at("error_rate").get<int>();
    if (error_rate < 0 || error_rate > 100)
        std::abort();
    (void)r.at("program_service_name").get<std::string>();
    (void)r.at("radiotext").get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    rds::rds decoder;
    const rds::OutputQueue sink = [](const rds::Record& m) { check_report(m); };
    if (data[0] & 1) {
        std::vector<float> mpx((size - 2) / 4);
        if (!mpx.empty())
            std::memcpy(mpx.data(), data + 2, mpx.size() * 4);
        const std::size_t piece = 1 + std::size_t(data[1] >> 1) * 500;
        for (std::size_t at = 0, k = 0; at < mpx.size(); at += piece, ++k) {
            const std::size_t n = std::min(piece, mpx.size() - at);
            const bool restart = (data[1] & 1) && k % 3 == 2;
            decoder.process_data(1, std::span<const float>(mpx).subspan(at, n), 240000, restart, sink);
            if (!(std::abs(decoder.rds_timing_freq) <= 0.05) || !(std::abs(decoder.rds_freq) <= rds::_RDS_MAX_FREQ_DEV) ||
                !(std::abs(decoder.rds_phase) <= 3.1415926535897933))
                std::abort();
        }
        // with every value finite, a chunk of zeros still decodes
        decoder.process_data(1, std::vector<float>(12000, 0.0f), 240000, false, sink);
        return 0;
    }
    decoder.rds_reset(240000);
    std::vector<std::uint8_t> bits;
    for (std::size_t i = 1; i < size; ++i)
        for (int b = 7; b >= 0; --b)
            bits.push_back(std::uint8_t((data[i] >> b) & 1));
    const auto groups = decoder.rds_3(1, bits);
    for (const auto& g : groups)
        if (!(g.mask & rds::_BLOCK_B))
            std::abort();
    if (!groups.empty())
        decoder.rds_4(1, groups);
    if (decoder.rds_result_radiotext.size() != 65 || decoder.rds_result_programservicename.size() != 8)
        std::abort();
    return 0;
}
