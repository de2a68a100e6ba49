/*
 * Turns a monitored path into the checks, summary and player settings that a receiver module
 * gives. The path is resolved anew in each call, and the sampling rate, centre frequency and
 * channels come from the newest recording found there, not from stored settings. The module keeps
 * no result between calls, so a check and a later translation may see different recordings.
 */
#include "devices/sdr_device_file_monitor.h"

#include "base/import_constants.h"
#include "devices/file_monitor.h"

namespace sdr_device_file_monitor {

using namespace sdr_device_module;
using IM = import_constants::ImportMethod;

namespace {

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
        // Reads the first entry of ANALYSIS_TYPES, so that list has to be filled before the
        // defaults.
        DEFAULTS = Settings{{"monitor_path", ""}, {"analysis_type", ANALYSIS_TYPES.front().key}};
    }

    std::optional<std::string> validate_settings(const Settings& settings) const override
    {
        file_monitor::Monitored monitored;
        try {
            monitored = file_monitor::resolve(entry(settings, "monitor_path"), false);
        } catch (const file_monitor::MonitorError& e) {
            // An unusable path is an ordinary complaint here, so the exception ends as its message
            // text.
            return std::string(e.what());
        }
        const std::string analysis = text(entry(settings, "analysis_type"));
        if (analysis.empty())
            return std::string(NO_ANALYSIS_MESSAGE);
        // This check comes last because it needs both a selected analysis and the recording
        // resolved above.
        if (const auto reason = file_monitor::analysis_error(analysis, *monitored.newest()))
            return "The selected analysis does not fit the recording's band: " + *reason +
                   " Choose another one on the Frequency panel.";
        return std::nullopt;
    }

    Settings get_player_settings(const Settings& settings) const override
    {
        const std::string path = file_monitor::clean_path(entry(settings, "monitor_path"));
        const auto monitored = file_monitor::resolve(path, false);
        const file_monitor::FileInfo& info = *monitored.newest();
        Settings channels = Settings::array();
        for (const auto c : info.channels())
            channels.push_back(c);
        Settings live = Settings::object();
        live["source"] = file_monitor::SOURCE_KEY;
        live["path"] = file_monitor::normal_path(path);
        live["channels"] = std::move(channels);
        live["advanced_settings"] = file_monitor::advanced_settings();
        // A recording without a centre frequency is passed on as 0. The live_recording part is
        // null, in line with RECORDS being false.
        return player_settings(info.sampling_rate_hz, info.center_frequency_hz.value_or(0), nullptr,
                               analysis_or_first(settings, ANALYSIS_TYPES), std::move(live));
    }

    SourceSummary source_summary(const Settings& settings) const override
    {
        // The conditional yields a temporary copy in both cases, and binding it to the const
        // reference keeps it alive until the function returns.
        const Settings& path = settings.is_object() ? entry(settings, "monitor_path") : Settings();
        auto s = file_monitor::summary(path.is_null() ? Settings("") : path);
        return {std::move(s.rows), std::move(s.error)};
    }
};

}  // namespace

const DeviceModule& module()
{
    static const FileMonitor m;
    return m;
}

}  // namespace sdr_device_file_monitor
