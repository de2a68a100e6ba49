// The File Monitor source: follows a recording that another program writes
// and hands out its growing end as whole, dated blocks, as a receiver would.
#pragma once

#include "devices/radio_live_source.h"

#include <filesystem>
#include <memory>

namespace sdr_data_file {
class SampleReader;
struct Samples;
}

namespace radio_file_source {

using radio_live_source::Settings;

class FileMonitorSource final : public radio_live_source::Source {
public:
    // Records the live settings (source, path, channels, advanced_settings);
    // touches no file.
    explicit FileMonitorSource(Settings settings);
    ~FileMonitorSource() override;

    // The recording's own rate. Throws LiveSourceError when nothing can be
    // followed at the path, or the recording is not of this band.
    std::int64_t open(double sample_rate_hz, double center_frequency_hz) override;
    void set_block_size(std::size_t block_frames) override;
    void start() override;
    // Throws LiveSourceEnded when the recording went away or moved band.
    std::optional<radio_live_source::Block> read_block(long timeout_us = 0) override;
    std::optional<radio_live_source::PartialBlock> take_partial() override { return std::nullopt; }
    double latency_seconds() const override;
    std::int64_t flush() override;
    Settings get_status() override;
    std::vector<std::string> adjust(const Settings& settings) override;
    void stop() override { running_ = false; }
    void close() override;

    const std::vector<std::size_t>& channels() const override { return channels_; }
    std::int64_t sample_rate_hz() const override { return sample_rate_hz_; }
    double center_frequency_hz() const override { return center_frequency_hz_; }
    const std::filesystem::path& file() const { return file_; }

private:
    struct Header;
    Header read_header(const std::filesystem::path& path) const;
    void open_reader(const std::filesystem::path& path, const std::string& format);
    void follow(const std::filesystem::path& path, const Header& header);
    std::int64_t frames_available() const;
    sdr_data_file::Samples read_grown(std::int64_t frames, const char* mode);

    Settings settings_;
    std::vector<std::size_t> channels_;
    std::int64_t sample_rate_hz_ = 0;
    double center_frequency_hz_ = 0;
    std::filesystem::path file_;
    std::unique_ptr<sdr_data_file::SampleReader> reader_;
    std::string format_;
    std::int64_t data_start_ = 0;
    double bytes_per_frame_ = 0;
    radio_live_source::DateTime start_date_{};
    std::int64_t position_ = 0;  // next frame of file_ to hand out
    std::size_t block_frames_ = 0;
    std::vector<std::vector<radio_live_source::Sample>> buffers_;
    bool running_ = false;
    bool opened_ = false;
};

}  // namespace radio_file_source
