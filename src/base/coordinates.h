// A frequency and a date, either of which may still be unset.
#pragma once

#include <chrono>
#include <optional>

namespace coordinates {

class Coordinates {
public:
    using Date = std::chrono::sys_time<std::chrono::microseconds>;  // UTC

    void reset()
    {
        frequency_khz_.reset();
        date_.reset();
    }
    // Stores each argument that is given; an absent one leaves its field alone.
    void set(std::optional<double> frequency_khz = std::nullopt, std::optional<Date> date = std::nullopt)
    {
        if (frequency_khz)
            frequency_khz_ = frequency_khz;
        if (date)
            date_ = date;
    }
    bool is_valid() const { return frequency_khz_.has_value() && date_.has_value(); }
    std::optional<double> frequency_khz() const { return frequency_khz_; }  // kHz
    std::optional<Date> date() const { return date_; }

private:
    std::optional<double> frequency_khz_;
    std::optional<Date> date_;
};

} // namespace coordinates
