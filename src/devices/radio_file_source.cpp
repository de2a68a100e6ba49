#include "devices/radio_file_source.h"

#include "devices/sdr_device_file_monitor.h"
#include "devices/sdr_device_module.h"
#include "recordings/sdr_data_file.h"
#include "recordings/sdr_wav_header.h"

#include <cmath>
#include <system_error>

namespace radio_file_source {

namespace fs = std::filesystem;
using radio_live_source::LiveSourceEnded;
using radio_live_source::LiveSourceError;

struct FileMonitorSource::Header {
    std::string format;
    std::int64_t rate_hz = 0;
    std::int64_t center_hz = 0;
    int channels = 1;
    std::int64_t data_start = 0;
    double bytes_per_frame = 0;
    radio_live_source::DateTime start{};
};

FileMonitorSource::FileMonitorSource(Settings settings)
    : settings_(settings.is_object() ? std::move(settings) : Settings::object())
{
    const auto& channels = sdr_device_module::entry(settings_, "channels");
    if (channels.is_array())
        for (const auto& c : channels)
            channels_.push_back(c.get<std::size_t>());
    if (channels_.empty())
        channels_.push_back(0);
}

FileMonitorSource::~FileMonitorSource() { close(); }

FileMonitorSource::Header FileMonitorSource::read_header(const fs::path& path) const
{
    try {
        const sdr_wav_header::SdrWavHeader h(path, sdr_device_module::entry(settings_, "advanced_settings"));
        if (!h.format || !h.sampling_rate_hz || *h.sampling_rate_hz <= 0 || !h.center_frequency_hz ||
            !h.data_start_pos || !h.bytes_per_datavalue || !h.datetimeutc)
            throw LiveSourceError(path.string() + " is not a recording that can be followed.");
        const double values_per_frame = 2.0 * h.num_iq_channels;
        // packed 18-bit values come as 9 bytes per 4 values
        const double bytes_per_value =
            h.subtype == std::optional<std::string>("LINRAD_18") ? 9.0 / 4.0 : double(*h.bytes_per_datavalue);
        return {*h.format, *h.sampling_rate_hz, *h.center_frequency_hz, h.num_iq_channels, *h.data_start_pos,
                values_per_frame * bytes_per_value, *h.datetimeutc};
    } catch (const LiveSourceError&) {
        throw;
    } catch (const std::exception& e) {
        throw LiveSourceError(path.string() + ": " + e.what());
    }
}

void FileMonitorSource::open_reader(const fs::path& path, const std::string& format)
{
    // blocks are copied out at once, so the reader keeps one buffer
    reader_ = sdr_data_file::get_data_file(path, format, sdr_device_module::entry(settings_, "advanced_settings"),
                                           std::nullopt, /*reuse_buffer=*/true);
}

void FileMonitorSource::follow(const fs::path& path, const Header& header)
{
    if (reader_)
        reader_->close();
    open_reader(path, header.format);
    file_ = path;
    format_ = header.format;
    data_start_ = header.data_start;
    bytes_per_frame_ = header.bytes_per_frame;
    start_date_ = header.start;
    position_ = 0;
}

std::int64_t FileMonitorSource::open(double sample_rate_hz, double center_frequency_hz)
{
    fs::path path;
    try {
        path = sdr_device_file_monitor::resolve(Settings{{"monitor_path", sdr_device_module::entry(settings_, "path")}});
    } catch (const sdr_device_module::ValueError& e) {
        throw LiveSourceError(e.what());
    }
    const Header h = read_header(path);
    if ((sample_rate_hz > 0 && std::llround(sample_rate_hz) != h.rate_hz) ||
        (center_frequency_hz > 0 && std::llround(center_frequency_hz) != h.center_hz))
        throw LiveSourceError("The monitored recording " + path.filename().string() +
                              " is not the one the session was set up for: it has another band now.");
    try {
        follow(path, h);
    } catch (const std::exception& e) {
        throw LiveSourceError(path.string() + ": " + e.what());
    }
    sample_rate_hz_ = h.rate_hz;
    center_frequency_hz_ = static_cast<double>(h.center_hz);
    opened_ = true;
    return sample_rate_hz_;
}

void FileMonitorSource::set_block_size(std::size_t block_frames)
{
    if (block_frames == block_frames_)
        return;
    block_frames_ = block_frames;
    buffers_.assign(channels_.size(), std::vector<radio_live_source::Sample>(block_frames));
}

void FileMonitorSource::start()
{
    if (!opened_ || block_frames_ == 0)
        throw LiveSourceError("FileMonitorSource.start() before open()/set_block_size()");
    running_ = true;
}

std::int64_t FileMonitorSource::frames_available() const
{
    std::error_code ec;
    const auto size = fs::file_size(file_, ec);
    if (ec)
        return -1;
    const double bytes = static_cast<double>(size) - static_cast<double>(data_start_);
    return bytes <= 0 ? 0 : static_cast<std::int64_t>(std::floor(bytes / bytes_per_frame_));
}

std::optional<radio_live_source::Block> FileMonitorSource::read_block(long)
{
    if (!running_)
        return std::nullopt;
    const std::int64_t available = frames_available();
    const auto block = static_cast<std::int64_t>(block_frames_);
    if (available >= position_ + block) {
        const char* mode = channels_.size() > 1 ? "ab" : "a";
        sdr_data_file::Samples got;
        try {
            reader_->seek(position_);
            got = reader_->read(block, mode);
        } catch (const sdr_data_file::OSTRSeekBeyondFileEndException&) {
            got = read_grown(block, mode);
        } catch (const sdr_data_file::OSTRReadBeyondFileEndException&) {
            got = read_grown(block, mode);
        }
        for (std::size_t c = 0; c < buffers_.size(); ++c) {
            auto* out = buffers_[c].data();
            for (std::int64_t f = 0; f < got.rows; ++f)
                out[f] = {got.at(f, 2 * static_cast<int>(c)), got.at(f, 2 * static_cast<int>(c) + 1)};
        }
        const double us = std::nearbyint(static_cast<double>(position_) * 1e6 / static_cast<double>(sample_rate_hz_));
        const auto date = start_date_ + std::chrono::microseconds(static_cast<std::int64_t>(us));
        position_ += block;
        return radio_live_source::Block{&buffers_, date};
    }
    // the end of this file: has the writing program gone on to a newer one?
    fs::path newest;
    try {
        newest = sdr_device_file_monitor::resolve(Settings{{"monitor_path", sdr_device_module::entry(settings_, "path")}});
    } catch (const sdr_device_module::ValueError& e) {
        throw LiveSourceEnded(std::string("The monitored recording has ended: ") + e.what());
    }
    if (available < 0 && newest == file_)
        throw LiveSourceEnded("The monitored recording " + file_.filename().string() + " is gone.");
    if (newest != file_) {
        const Header h = read_header(newest);
        if (h.rate_hz != sample_rate_hz_ || h.center_hz != std::llround(center_frequency_hz_))
            throw LiveSourceEnded("The monitored program now records another band; the session ends.");
        follow(newest, h);
    }
    return std::nullopt;
}

sdr_data_file::Samples FileMonitorSource::read_grown(std::int64_t frames, const char* mode)
{
    // a reader knows the length the file had when it was opened
    const std::int64_t position = position_;
    reader_->close();
    open_reader(file_, format_);
    reader_->seek(position);
    return reader_->read(frames, mode);
}

double FileMonitorSource::latency_seconds() const
{
    if (!running_ || sample_rate_hz_ == 0)
        return 0.0;
    const std::int64_t available = frames_available();
    return available <= position_ ? 0.0 : static_cast<double>(available - position_) / sample_rate_hz_;
}

std::int64_t FileMonitorSource::flush()
{
    if (!running_ || block_frames_ == 0)
        return 0;
    const std::int64_t available = frames_available();
    const auto block = static_cast<std::int64_t>(block_frames_);
    // keep the last whole block: the next read hands out the newest samples
    const std::int64_t target = available - block;
    if (target <= position_)
        return 0;
    const std::int64_t skipped = target - position_;
    position_ = target;
    return skipped;
}

Settings FileMonitorSource::get_status()
{
    return Settings{{"overflows", 0}, {"lost_frames", 0}, {"sample_rate_hz", sample_rate_hz_}, {"file", file_.string()}};
}

std::vector<std::string> FileMonitorSource::adjust(const Settings&)
{
    throw LiveSourceError("These settings cannot be changed while a recording is being monitored.");
}

void FileMonitorSource::close()
{
    running_ = false;
    opened_ = false;
    if (reader_) {
        reader_->close();
        reader_.reset();
    }
}

}  // namespace radio_file_source
