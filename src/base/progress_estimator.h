// Progress label of a long run: percentage and a damped remaining time,
// "42% (3m)". GUI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace progress_estimator {

// Below this percentage no remaining time is estimated.
inline constexpr int _MINIMUM_PERCENT_FOR_ESTIMATE = 3;

// Monotonic clock in seconds; only differences of its readings count.
double timer();

class ProgressEstimator {
public:
    // `clock` replaces timer() (tests).
    explicit ProgressEstimator(std::function<double()> clock = timer) : clock_(std::move(clock)) {}

    void reset();
    // Damped remaining time in whole seconds, or none yet.
    std::optional<long long> estimate_time_s() const { return estimate_time_s_; }
    // Takes the completion 0..1 and returns the label ("" while nothing progressed).
    std::string update(double fraction);

private:
    std::function<double()> clock_;
    std::optional<double> time_start_;
    std::optional<long long> estimate_time_s_;
};

// "45s", "3m", or "" for none and durations below 1 s.
std::string format_duration(std::optional<long long> seconds);
// " Remaining time: 45s." or "".
std::string format_remaining_time(std::optional<long long> seconds);

} // namespace progress_estimator
