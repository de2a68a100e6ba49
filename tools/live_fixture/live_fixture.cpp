/*
 * Writes a synthetic I/Q recording that grows on disk call by call. The constructor refuses what
 * cannot grow; append and open_first create files through open_file, which writes a header, and
 * append encodes samples behind it, rotating when a file is full. frames_ runs over the whole
 * recording and sets both the signal's position and each new file's start time, while
 * frames_in_file_ only decides when to rotate.
 */
#include "live_fixture.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>

namespace live_fixture {

namespace fs = std::filesystem;

namespace {

void append_bytes(const fs::path& path, const synth::Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushed before the test, so that an error in writing buffered bytes shows here and not
    // unnoticed when the stream closes.
    out.flush();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::string file_name(const std::string& prefix, synth::UtcTime start, std::size_t number, const std::string& suffix)
{
    // Rounded down to the whole second, so files less than a second apart can share the date text;
    // the number then keeps their names apart.
    const std::time_t t = std::chrono::floor<std::chrono::seconds>(start).time_since_epoch().count();
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &tm);
    char count[16];
    std::snprintf(count, sizeof count, "%03zu", number);
    return prefix + "_" + text + "_" + count + suffix;
}

GrowingRecording::GrowingRecording(Options options) : options_(std::move(options))
{
    if (options_.kind == synth::SampleKind::LINRAD_18)
        throw std::invalid_argument("packed 18-bit recordings do not grow frame by frame");
    using F = synth::Format;
    if (options_.format != F::Linrad && options_.format != F::Rcvr && options_.format != F::AuxiXml &&
        options_.format != F::Auxi164 && options_.format != F::Auxi72)
        throw std::invalid_argument("only Linrad and WAV recordings with band and start in their header can grow");
    // At least one frame, because 0 here means no rotation: a tiny length that rounds to 0 frames
    // would otherwise give one endless file.
    if (options_.file_seconds > 0)
        frames_per_file_ = std::max<std::int64_t>(
            1, std::llround(options_.file_seconds * static_cast<double>(options_.signal.sampling_rate_hz)));
    // checks the kind and the channels before any file exists
    synth::Recording probe;
    probe.format = options_.format;
    probe.kind = options_.kind;
    probe.signal = options_.signal;
    probe.signal.frames = 0;
    probe.center_frequency_hz = options_.center_frequency_hz;
    synth::recording_head(probe);
}

fs::path GrowingRecording::open_file()
{
    synth::Recording r;
    r.format = options_.format;
    r.kind = options_.kind;
    r.signal = options_.signal;
    r.signal.frames = 0;
    r.center_frequency_hz = options_.center_frequency_hz;
    // The start follows from the frames written, not from the clock: 3,000,000 frames at 2,000,000
    // Hz put the new file 1.5 s after the recording's start.
    const auto offset = std::chrono::microseconds(static_cast<std::int64_t>(
        std::llround(static_cast<double>(frames_) * 1e6 / static_cast<double>(options_.signal.sampling_rate_hz))));
    r.start = options_.start + offset;
    fs::create_directories(options_.folder);
    const fs::path path = options_.folder / file_name(options_.name_prefix, r.start, files_.size() + 1,
                                                      options_.format == synth::Format::Linrad ? ".raw" : ".wav");
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    append_bytes(path, synth::recording_head(r));
    files_.push_back(path);
    frames_in_file_ = 0;
    // files_ keeps the paths of deleted files, so deleted_ is both their count and the index of
    // the next to go: with keep_files 2, opening the third file removes files_[0]. A removal that
    // fails is ignored and not tried again.
    while (options_.keep_files > 0 && files_.size() - deleted_ > static_cast<std::size_t>(options_.keep_files)) {
        std::error_code ec;
        fs::remove(files_[deleted_++], ec);
    }
    return path;
}

fs::path GrowingRecording::open_first()
{
    if (files_.empty())
        open_file();
    return files_.front();
}

std::vector<fs::path> GrowingRecording::append(std::int64_t frames)
{
    std::vector<fs::path> opened;
    if (files_.empty())
        opened.push_back(open_file());
    // A full file is followed by a new one only when more frames are to come, so no empty file
    // trails the recording. With 100 frames per file, a first append(250) writes 100, 100 and 50;
    // append(50) then fills the third file and opens none.
    while (frames > 0) {
        if (frames_per_file_ > 0 && frames_in_file_ >= frames_per_file_)
            opened.push_back(open_file());
        std::int64_t take = frames;
        if (frames_per_file_ > 0)
            take = std::min(take, frames_per_file_ - frames_in_file_);
        append_bytes(files_.back(), synth::encode(options_.signal, options_.kind, frames_, take));
        frames_ += take;
        frames_in_file_ += take;
        frames -= take;
    }
    return opened;
}

}  // namespace live_fixture
