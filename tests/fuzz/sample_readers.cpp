// The sample readers past the header: the synchronous and the read-ahead
// reader of every kind (the generic one over the native library, Linrad's
// packed 18-bit data, the RXW block table), the plan-driven reader and the
// reader set over its windows, in every channel mode. The input is a
// recording as for recording_header (first line the file name, the rest the
// file); its last 16 bytes also pick where the reads go and how long they
// are. A campaign builds the native library instrumented too.
#include "fuzz_support.h"

#include "recordings/planned_reader.h"
#include "recordings/sdr_data_file.h"
#include "recordings/sdr_wav_header.h"

#include <algorithm>
#include <complex>
#include <cstring>
#include <vector>

namespace {

using sdr_data_file::Samples;
using sdr_data_file::Window;

constexpr std::int64_t kMaxReadFrames = 1 << 16;

// Reads at the start and at the last frame, then up to four anywhere up to
// two frames past the end, of up to kMaxReadFrames frames.
std::vector<Window> reads_of(std::string_view input, std::int64_t frames)
{
    std::vector<Window> reads = {{0, std::min<std::int64_t>(frames, 256)}, {std::max<std::int64_t>(frames - 1, 0), 1}};
    const std::string_view tail = input.substr(input.size() - std::min<std::size_t>(input.size(), 16));
    for (std::size_t i = 0; i + 4 <= tail.size(); i += 4) {
        std::uint32_t v = 0;
        std::memcpy(&v, tail.data() + i, 4);
        const auto places = static_cast<std::uint64_t>(frames) + 2;
        reads.push_back({static_cast<std::int64_t>(v % places),
                         static_cast<std::int64_t>((v * 2654435761U >> 8) % kMaxReadFrames)});
    }
    return reads;
}

// Every value of a read is looked at, so a short buffer is a finding.
float touch(const Samples& s)
{
    float sum = 0;
    for (const float v : s.values())
        sum += v;
    return sum;
}

std::vector<std::string_view> modes_of(int num_iq_channels)
{
    if (num_iq_channels == 2)
        return {"a", "b", "ab"};
    return {"a"};
}

// Channel arrays a read of `frames` frames in `mode` is split into.
struct Arrays {
    Arrays(std::string_view mode, std::int64_t frames)
        : a(static_cast<std::size_t>(frames)), b(mode == "ab" ? static_cast<std::size_t>(frames) : 0)
    {
        spans.emplace_back(a);
        if (mode == "ab")
            spans.emplace_back(b);
    }
    std::vector<std::complex<float>> a, b;
    std::vector<std::span<std::complex<float>>> spans;
};

volatile float sink;

template <class Step>
void refused_or_done(Step step)
{
    try {
        step();
    } catch (const std::exception&) {
        // refusing a read is an answer; only crashes, hangs and undefined behaviour are findings
    }
}

void read_with(sdr_data_file::SampleReader& reader, const std::vector<Window>& reads, int num_iq_channels)
{
    for (const auto mode : modes_of(num_iq_channels))
        for (const auto& r : reads) {
            refused_or_done([&] {
                reader.seek(r.frame_pos);
                sink = touch(reader.read(r.frame_count, mode));
            });
            refused_or_done([&] {
                reader.seek(r.frame_pos);
                Arrays out(mode, r.frame_count);
                reader.read_into(r.frame_count, out.spans, mode);
                sink = out.a.empty() ? 0.0f : out.a.back().real();
            });
        }
    reader.close();
}

void read_windows(sdr_data_file::WindowReader& reader, const std::vector<Window>& windows, int num_iq_channels)
{
    for (const auto mode : modes_of(num_iq_channels))
        for (std::size_t i = 0; i < windows.size(); ++i) {
            refused_or_done([&] { sink = touch(reader.read(i, mode)); });
            refused_or_done([&] {
                Arrays out(mode, windows[i].frame_count);
                reader.read_into(i, out.spans, mode);
            });
        }
    reader.close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::text(data, size);
    const auto file = fuzz::named_file(input, fuzz::scratch() / "recordings");
    if (!file)
        return 0;
    const std::filesystem::path& path = *file;
    const bool length_from_size = !input.empty() && (input.back() & 1) != 0;
    const json_value::Json settings = {{"filenametime_mode", "UTC"},
                                             {"ignore_wav_header_recording_length", length_from_size}};

    std::optional<sdr_wav_header::SdrWavHeader> header;
    try {
        header.emplace(path, settings);
    } catch (const std::exception&) {
        std::filesystem::remove(path);
        return 0;
    }
    if (header->format && header->frames) {
        const std::string& format = *header->format;
        const std::vector<Window> reads = reads_of(input, *header->frames);
        const int channels = header->num_iq_channels;
        refused_or_done([&] { read_with(*sdr_data_file::get_data_file(path, format, settings), reads, channels); });
        refused_or_done([&] {
            read_with(*sdr_data_file::get_data_file(path, format, settings, 4096, true, 3, 1 << 20), reads, channels);
        });
        // the plan's windows are checked when the reader opens: only those inside the file
        std::vector<Window> windows;
        for (const auto& r : reads)
            if (r.frame_pos + r.frame_count <= *header->frames)
                windows.push_back(r);
        refused_or_done([&] {
            if (auto planned = sdr_data_file::get_planned_data_file(path, format, settings, windows, 4, true))
                read_windows(*planned, windows, channels);
        });
        refused_or_done([&] {
            planned_reader::PlannedReaderSet set(format, settings, {{path.string(), windows}}, 4, 2, 1 << 20, true);
            for (std::size_t i = 0; i < windows.size(); ++i)
                refused_or_done([&] { sink = touch(set.read(path.string(), i, channels == 2 ? "ab" : "a")); });
            set.close();
        });
    }
    std::filesystem::remove(path);
    return 0;
}
