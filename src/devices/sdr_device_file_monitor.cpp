#include "devices/sdr_device_file_monitor.h"

#include "base/import_constants.h"
#include "recordings/sdr_wav_header.h"

#include <fmt/format.h>

#include <optional>
#include <system_error>

namespace sdr_device_file_monitor {

namespace fs = std::filesystem;
using namespace sdr_device_module;
using IM = import_constants::ImportMethod;

namespace {

struct Band {
    const char* key;
    double low_mhz, high_mhz;
};
// Where each analysis measures; the analysis fits a recording that covers part of it.
const Band BANDS[] = {{IM::CARRIER_10K, 0.46, 1.7664}, {IM::CARRIER_MW, 0.46, 1.7664}, {IM::CARRIER_9K, 0.46, 1.7664},
                      {IM::CARRIER_5K, 5.5, 6.5},      {IM::CARRIER_FM, 76.0, 108.0},  {IM::CARRIER_FM50, 76.0, 108.0},
                      {IM::CARRIER_OIRT, 65.5, 74.5},  {IM::CARRIER_NOAA, 162.3, 162.6}};

struct Recording {
    fs::path path;
    std::int64_t rate_hz;
    std::int64_t center_hz;
    int channels;
};

std::optional<Recording> read_recording(const fs::path& path)
{
    try {
        const sdr_wav_header::SdrWavHeader h(path);
        if (!h.format || !h.sampling_rate_hz || !h.center_frequency_hz || *h.sampling_rate_hz <= 0)
            return std::nullopt;
        return Recording{path, *h.sampling_rate_hz, *h.center_frequency_hz, h.num_iq_channels};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string configured_path(const Settings& settings) { return strip(text(entry(settings, "monitor_path"))); }

Recording newest(const Settings& settings)
{
    const std::string configured = configured_path(settings);
    if (configured.empty())
        throw ValueError("No recording or folder to monitor is set.");
    std::error_code ec;
    const fs::path path(configured);
    if (fs::is_regular_file(path, ec)) {
        if (auto r = read_recording(path))
            return *r;
        throw ValueError(configured + " is not a recording Ostrela can read.");
    }
    if (!fs::is_directory(path, ec))
        throw ValueError("There is no file or folder " + configured + ".");
    std::optional<Recording> best;
    fs::file_time_type best_time{};
    for (const auto& e : fs::directory_iterator(path, ec)) {
        if (!e.is_regular_file(ec))
            continue;
        const auto t = e.last_write_time(ec);
        if (best && t <= best_time)
            continue;
        if (auto r = read_recording(e.path())) {
            best = r;
            best_time = t;
        }
    }
    if (!best)
        throw ValueError("There is no recording in the folder " + configured + ".");
    return *best;
}

class FileMonitor final : public DeviceModule {
public:
    FileMonitor()
    {
        KEY = "FILE_MONITOR";
        DISPLAY_NAME = "File Monitor";
        SOURCE_PATH_SETTING = "monitor_path";
        SOURCE_PATH_HINT = "A recording, or the folder a recording program writes to.";
        RECORDS = false;
        USES_SOAPYSDR = false;
        TUNED_BY_SOURCE = true;
        ANALYSIS_TYPES = {{IM::CARRIER_10K, "MW 10kHz"}, {IM::CARRIER_MW, "MW 9+10kHz"},
                          {IM::CARRIER_9K, "MW 9kHz Fast"}, {IM::CARRIER_5K, "SW 5kHz"},
                          {IM::CARRIER_FM, "FM 100kHz"}, {IM::CARRIER_FM50, "FM 50kHz"},
                          {IM::CARRIER_OIRT, "FM OIRT"}, {IM::CARRIER_NOAA, "NOAA"}};
        DEFAULTS = Settings{{"monitor_path", ""}, {"analysis_type", ANALYSIS_TYPES.front().key}};
    }

    std::optional<std::string> validate_settings(const Settings& settings) const override
    {
        Recording r;
        try {
            r = newest(settings);
        } catch (const ValueError& e) {
            return std::string(e.what());
        }
        const std::string analysis = text(entry(settings, "analysis_type"));
        if (analysis.empty())
            return std::string(NO_ANALYSIS_MESSAGE);
        const double low = (r.center_hz - r.rate_hz / 2.0) / 1e6;
        const double high = (r.center_hz + r.rate_hz / 2.0) / 1e6;
        for (const auto& b : BANDS)
            if (analysis == b.key && !(b.low_mhz <= high && low <= b.high_mhz)) {
                std::string title = analysis;
                for (const auto& o : ANALYSIS_TYPES)
                    if (o.key == analysis)
                        title = o.title;
                return "The analysis " + title + " does not fit the recording's band (" + general_format(low) +
                       " to " + general_format(high) + " MHz). Choose another one on the Frequency panel.";
            }
        return std::nullopt;
    }

    Settings get_player_settings(const Settings& settings) const override
    {
        const Recording r = newest(settings);
        Settings live = Settings::object();
        live["source"] = SOURCE_KEY;
        live["path"] = fs::path(configured_path(settings)).lexically_normal().string();
        live["channels"] = r.channels >= 2 ? Settings::array({0, 1}) : Settings::array({0});
        live["advanced_settings"] = import_constants::import_advanced_settings();
        return player_settings(r.rate_hz, r.center_hz, nullptr, analysis_or_first(settings, ANALYSIS_TYPES),
                               std::move(live));
    }

    SourceSummary source_summary(const Settings& settings) const override
    {
        try {
            const Recording r = newest(settings);
            return {{{"Recording", r.path.filename().string()},
                     {"Center Frequency", general_format(r.center_hz / 1e6) + " MHz"},
                     {"Bandwidth", general_format(r.rate_hz / 1e6) + " MHz"},
                     {"IQ Channels", std::to_string(r.channels)}},
                    std::nullopt};
        } catch (const ValueError& e) {
            return {{}, std::string(e.what())};
        }
    }
};

}  // namespace

const DeviceModule& module()
{
    static const FileMonitor m;
    return m;
}

fs::path resolve(const Settings& settings) { return newest(settings).path; }

}  // namespace sdr_device_file_monitor
