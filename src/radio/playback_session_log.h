// Log of the playback so far, for the playback diagnosis: every interruption
// of the sound output with the output stage's verdict, every late block of
// the input stage, every sample loss of the receiver and every restart of
// playback, on one timeline; its summary and its report.
//
// One store per process, used on the GUI thread only. The stages' records
// keep their field names; the log adds `kind`, `duration_ms`,
// `closed_at_restart` and `at_restart`. Intervals (a silence's length, the
// window after a restart) come from the monotonic clock; the wall clock is
// only shown.
#pragma once

#include "base/helpers_dates.h"

#include "base/json_value.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace playback_session_log {

using Record = json_value::Json;
using Date = helpers::DateTime;
using LocalDateTime = helpers::LocalDateTime;
using Monotonic = std::chrono::steady_clock::time_point;

inline constexpr std::size_t MAX_EVENTS = 200;
// An event at most this long after a restart marker belongs to that restart.
inline constexpr std::chrono::milliseconds RESTART_WINDOW{2000};

struct SessionEvent {
    // `kind` ("interrupted", "stall", "overflow", "marker") and the stage's
    // fields, then the log's own
    Record fields;
    LocalDateTime at{};       // wall clock when the log took it
    Monotonic monotonic{};    // the same moment on the monotonic clock
    std::optional<Date> playback_date;

    std::string kind() const { return fields.value("kind", std::string()); }
};

// Replaces the clocks (empty: the system's); for tests.
void set_clocks(std::function<LocalDateTime()> wall, std::function<Monotonic()> monotonic);

// A new session: the timeline and the dropped count emptied, `context` kept.
void begin(const Record& context = Record::object());
// Replaces the context; starts a session with it when there is none.
void set_context(const Record& context);
// Stamps the session's end time.
void end();
// An output-stage blackout record: "interrupted" is stored, "resumed"
// completes the newest interruption while it is open. These three throw
// record_reader::WrongShape for a record that is no map, storing nothing.
void record(const Record& entry, std::optional<Date> playback_date = std::nullopt);
void record_stall(const Record& entry, std::optional<Date> playback_date = std::nullopt);
void record_overflow(const Record& entry, std::optional<Date> playback_date = std::nullopt);
// A restart of playback: an open blackout is closed at this moment.
void mark(const std::string& text, std::optional<Date> playback_date = std::nullopt);

// True while nothing is stored and nothing was dropped since `begin`.
bool is_empty();
// Copies of the stored events, oldest first.
std::vector<SessionEvent> interruptions();
std::vector<SessionEvent> markers();
std::vector<SessionEvent> stalls();
std::vector<SessionEvent> overflows();
std::vector<SessionEvent> events();

struct SpentTotals {
    double read = 0.0, dsp = 0.0, other = 0.0;
    bool operator==(const SpentTotals&) const = default;
};

struct SessionSummary {
    std::int64_t steady = 0;
    std::int64_t dropped = 0;
    std::int64_t stalls = 0;
    std::int64_t stalls_at_restart = 0;
    std::optional<double> stall_worst_ms;
    std::optional<double> stall_restart_worst_ms;
    SpentTotals stall_totals_ms;
    SpentTotals stall_restart_totals_ms;
    std::int64_t stall_reopened = 0;
    std::int64_t overflow_reports = 0;
    std::int64_t overflows = 0;
    std::int64_t overflow_lost_frames = 0;
    std::vector<std::pair<std::string, std::int64_t>> verdicts;  // largest count first
    std::optional<double> longest_ms;
    double total_silence_ms = 0;
    std::optional<double> blocks_between;
    std::optional<std::int64_t> blocks_between_min;
    std::optional<std::int64_t> blocks_between_max;
    std::int64_t restarts = 0;
    std::int64_t after_restart = 0;
    std::optional<LocalDateTime> session_start;
    std::optional<LocalDateTime> session_end;
    Record context = Record::object();
    bool operator==(const SessionSummary&) const = default;
};

// Classifies every stored event (its `at_restart`) against every restart of
// the session, also those no longer kept, and sums the timeline up.
SessionSummary summary();

// What a report is made of, taken on the GUI thread.
struct Snapshot {
    SessionSummary stats;
    std::vector<SessionEvent> events;
};
Snapshot snapshot();

// The session report of a snapshot; `system` is the description of the
// machine and of the drive of the context's file. Runs on any thread.
std::string format_report(const Snapshot& snapshot, const Record& system);
// The same for the log now, the system described here (0.3 s).
std::string format_report();

}  // namespace playback_session_log
