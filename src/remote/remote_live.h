// A tablet's way into live listening without the mirrored Live dialog: the
// stored presets, recording modes and QTHs to choose from, the check and
// start of a choice as the dialog's start button does it, the halt, File
// Monitor's options (path, analysis, calibration) and the analysis options
// of every method, read and stored in the PC dialogs' words.
#pragma once

#include "remote/remote_parts.h"
#include "remote/remote_protocol.h"

#include <optional>
#include <string>
#include <utility>

namespace ostrelaWindow {
class OstrelaWindow;
}
namespace qth_container {
struct QthEntry;
}

namespace remote_live {

using Json = remote_protocol::Json;

class LiveError : public remote_protocol::CommandFailed {
public:
    using CommandFailed::CommandFailed;
};

// The preset name that stands for the current configuration.
inline constexpr const char* CURRENT = "";

inline constexpr const char* CALIBRATION_FIELDS[] = {
    "calibration_reference1_hz", "calibration_reference2_hz", "calibration_sdr_clock_deviation",
    "calibration_manual_deviation_absolute", "calibration_manual_deviation_linear"};
inline constexpr const char* CALIBRATION_KEYS[] = {
    "calibration_method", "calibration_reference1_hz", "calibration_reference2_hz",
    "calibration_sdr_clock_deviation", "calibration_manual_deviation_absolute",
    "calibration_manual_deviation_linear", "calibration_preset_name"};
inline constexpr const char* _PRESET_KEYS[] = {"calibration_method", "calibration_reference1_hz",
                                               "calibration_reference2_hz", "calibration_sdr_clock_deviation"};

// File Monitor's analyses that fit the band of the recording at path (its
// newest file), or none while there is no recording there.
std::optional<std::vector<std::string>> _fitting_analyses(const Json& path);
// The analysis to run for File Monitor settings.
std::string _fitting_analysis(const Json& settings);
// A value field as the calibration page stores it: a finite number, else
// the trimmed text ("" for null).
Json _entered(const Json& value);
// The tablet's calibration object laid over File Monitor settings.
void _apply_calibration(Json& settings, const Json& calibration);
// File Monitor on path with the tablet's analysis and calibration (null:
// as stored): (device key, settings).
std::pair<std::string, Json> _monitor_configuration(const Json& path, const Json& analysis = nullptr,
                                                    const Json& calibration = nullptr);
// File Monitor's summary rows of the path, then ["Analysis", title]; empty
// while there is nothing to monitor.
Json _monitor_summary(const Json& settings);

class RemoteLive : public remote_parts::RemoteLive {
public:
    explicit RemoteLive(ostrelaWindow::OstrelaWindow& window);

    remote_parts::Table<remote_parts::Method> commands() override;
    remote_parts::Table<remote_parts::ReplyingMethod> deferred_commands() override;
    Json state() override;
    void set_as_client(AsClient as_client) override { this->as_client = std::move(as_client); }

    // Answered once the presets file is read and every preset compared with
    // the current settings, off the window's thread.
    std::optional<Json> options(const Json& args, const remote_parts::Reply& reply);
    Json check(const Json& args);
    Json start(const Json& args);
    Json stop(const Json& args);
    Json monitor_options(const Json& args);
    Json analysis_options(const Json& args);
    Json save_analysis_options(const Json& args);

    static std::string _options_analysis(const Json& args);

    ostrelaWindow::OstrelaWindow& window;
    AsClient as_client;

private:
    struct Configuration {
        std::string key;
        Json settings;
        const qth_container::QthEntry* entry = nullptr;
    };
    Configuration _configuration(const Json& args);
    static std::optional<std::string> _error(const Configuration& configuration);
    void _deferred_start();
};

// Why a session may not be started or halted around the Live dialog now,
// or none while it is not open.
std::optional<std::string> _dialog_open();

} // namespace remote_live
