#include "base/progress_estimator.h"

#include "base/helpers_numbers.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

namespace progress_estimator {

double timer()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void ProgressEstimator::reset()
{
    time_start_.reset();
    estimate_time_s_.reset();
}

std::string ProgressEstimator::update(double fraction)
{
    const double percent = fraction * 100;
    std::string label;
    const bool running = time_start_.has_value();
    if (percent > 0) {
        label = fmt::format("{}%", static_cast<long long>(std::ceil(percent)));
        if (!time_start_)
            time_start_ = clock_();
    }
    if (running && percent >= _MINIMUM_PERCENT_FOR_ESTIMATE) {
        const double processing = clock_() - *time_start_;
        const double total = processing * (100 / percent);
        const double left = total - processing;
        const auto estimate = static_cast<long long>(helpers::round_half_even(left));
        if (!estimate_time_s_ || estimate < *estimate_time_s_)
            estimate_time_s_ = estimate;
        else
            estimate_time_s_ = (*estimate_time_s_ + estimate) / 2;  // C++ division truncates toward zero
        const std::string duration = format_duration(estimate_time_s_);
        if (!duration.empty())
            label += " (" + duration + ")";
    }
    return label;
}

std::string format_duration(std::optional<long long> seconds)
{
    if (!seconds || *seconds < 1)
        return {};
    if (*seconds < 60)
        return fmt::format("{}s", *seconds);
    return fmt::format("{}m", (*seconds + 59) / 60);
}

std::string format_remaining_time(std::optional<long long> seconds)
{
    const std::string duration = format_duration(seconds);
    return duration.empty() ? std::string() : " Remaining time: " + duration + ".";
}

} // namespace progress_estimator
