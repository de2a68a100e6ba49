// The analysis's preparation from a recording's header facts: the import's
// scan of the recording, the FFT geometry and job templates of every import
// method for the facts found, and the live analysis's preparation (with and
// without a clock calibration) and the frame space it then keeps. The input
// is a recording as for recording_header (first line the file name, the rest
// the file).
#include "fuzz_support.h"

#include "analysis/import_generator.h"
#include "base/import_constants.h"
#include "live/live_analysis.h"

#include <string>
#include <vector>

namespace {

using Record = json_value::Json;
using import_constants::CalibrationMethod;

Record calibration(const char* method)
{
    return Record{{"method", method},         {"reference1_hz", 999000},  {"reference2_hz", 1440000},
                  {"sdr_clock_deviation", 1.0}, {"deviation_absolute", 1.5}, {"deviation_linear", -0.25},
                  {"interval_minutes", 5.0},  {"measurements_per_interval", 2}};
}

// The geometry and the templates every method makes of the facts.
void templates(const Record& entry, const Record& settings)
{
    const auto rate = entry.at("sampling_rate_hz").get<std::int64_t>();
    const auto centre = entry.at("center_frequency_hz").is_null() ? 0 : entry.at("center_frequency_hz").get<std::int64_t>();
    for (const auto& [method, defaults] : import_constants::DefaultParameters().items()) {
        Record p = defaults;
        p["advanced_settings"] = settings;
        p["off_channel_includes_khz"] = {999, 1440};
        const auto [ok, message] = import_generator::build_geometry(
            p, rate, centre, entry.at("num_iq_channels").get<int>(), entry.at("file_format").get<std::string>());
        if (!ok)
            continue;
        import_generator::build_job_template(p, rate, entry.at("scale_factor").get<double>());
        import_generator::build_calibration_template(p, centre, rate);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto file = fuzz::named_file(fuzz::text(data, size), fuzz::scratch() / "recordings");
    if (!file)
        return 0;
    const std::string path = file->string();
    static const Record settings = {{"filenametime_mode", "UTC"}, {"ignore_wav_header_recording_length", false}};

    try {
        std::vector<std::string> skipped;
        const auto [scanned, message] = import_generator::scan_recordings({path}, settings, &skipped);
        if (scanned)
            for (const auto& entry : *scanned)
                templates(entry, settings);
    } catch (const std::exception&) {
        // refusing a recording is an answer; only crashes, hangs and undefined behaviour are findings
    }

    for (const char* method : {"f10k", "f5k", "ffm"})
        for (const std::optional<Record>& clock :
             {std::optional<Record>(), std::optional<Record>(calibration(CalibrationMethod::KNOWN_2)),
              std::optional<Record>(calibration(CalibrationMethod::PASSIVE_10K))}) {
            try {
                live_analysis::LiveAnalysis analysis({path}, method, settings, std::nullopt, "", "", clock);
                if (analysis.prepare().first) {
                    analysis.available_frames();
                    analysis.file_list();
                }
                analysis.close();
            } catch (const std::exception&) {
                // as above
            }
        }
    std::filesystem::remove(path);
    return 0;
}
