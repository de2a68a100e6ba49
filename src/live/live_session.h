// The analysis side of one running live session, driven by its owner's poll
// on the GUI thread: sets the live analysis up once the first file is
// readable, advances it, publishes new rows as the analysis document at most
// once per write interval (a clock measurement, a removed file or a
// republish request at the next poll) and hands each publication back as a
// new container; one status line; the steps of moving the session's files.
//
// Elapsed times are monotonic seconds from the clock given at construction.
#pragma once

#include "analysis/data_container.h"
#include "live/live_analysis.h"
#include "live/live_orl.h"
#include "recordings/recording_files.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace live_session {

using Record = json_value::Json;
using data_container::DataContainer;

inline constexpr double ORL_WRITE_INTERVAL_S = 15.0;
inline constexpr double PREPARE_TIMEOUT_S = 30.0;
inline constexpr std::size_t MIN_BLOCKS_FOR_CONTAINER = 1;
inline constexpr double MONITOR_POLL_BUDGET_S = 0.05;

// Monotonic seconds.
using MonotonicClock = std::function<double()>;
double steady_seconds();

class LiveSession {
public:
    // `recording_paths`: the session's files so far (the first one may not exist yet).
    LiveSession(std::vector<std::string> recording_paths, std::string analysis_type, Record advanced_settings = nullptr,
                std::string qth_name = "", std::string qth_locator = "",
                std::optional<Record> calibration = std::nullopt, Record analysis_options = nullptr,
                double write_interval_s = ORL_WRITE_INTERVAL_S, bool monitored = false,
                MonotonicClock clock = steady_seconds);
    ~LiveSession();
    LiveSession(const LiveSession&) = delete;
    LiveSession& operator=(const LiveSession&) = delete;

    void add_recording_file(const std::string& path);
    // A new container when this call published one.
    std::shared_ptr<DataContainer> poll();
    // Writes and reads back what the analysis holds now, due or not.
    std::shared_ptr<DataContainer> publish_now();
    // The session's files as far as written; none before the set-up.
    std::optional<recording_files::RecordingFiles> recording() const;
    void flush();
    void close();
    void republish() { _republish = true; }
    std::string status_text();

    // Moving the files (the recording switch's steps, in this order).
    void prepare_relocation();
    void relocate_files(const std::vector<std::pair<std::string, std::string>>& moved);
    // Ends the relocation and moves the document after the recording; its new path.
    std::optional<std::string> relocate_analysis();

    std::vector<std::string> recording_paths;
    std::string recording_path;
    std::string analysis_type;
    Record advanced_settings;
    std::string qth_name;
    std::string qth_locator;
    std::optional<Record> calibration;
    Record analysis_options;
    double write_interval_s;
    bool monitored;

    std::unique_ptr<live_analysis::LiveAnalysis> analysis;
    std::unique_ptr<live_orl::LiveOrl> publisher;
    std::shared_ptr<DataContainer> data_container;
    std::optional<std::string> error;
    bool calibration_updated = false;
    bool data_removed = false;

private:
    bool _prepare();

    MonotonicClock clock_;
    bool _prepared = false;
    double _started_at;
    std::optional<double> _last_write;  // none before the first publication
    bool _republish = false;
};

}  // namespace live_session
