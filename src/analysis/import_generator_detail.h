// Helpers the parts of the import engine share.
#pragma once

#include "analysis/import_generator.h"
#include "base/helpers_numbers.h"
#include "base/import_constants.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

namespace import_generator::detail {

using std::chrono::microseconds;
using import_constants::ImportMethod;

inline long long floor_div(long long a, long long b) { return helpers::floor_div(a, b); }

// Python int(): toward zero.
inline long long trunc_ll(double x) { return static_cast<long long>(std::trunc(x)); }

// build_job_template gives these four methods the 9k and the 10k parameters alike, even where a
// method fills just one of the two grids.
inline bool is_mw(const std::string& name)
{
    return name == ImportMethod::CARRIER_10K || name == ImportMethod::CARRIER_9K || name == ImportMethod::CARRIER_MW ||
           name == ImportMethod::CARRIER_MW_COUNT;
}

// Python's round(x, digits) (correct decimal rounding of the binary value).
inline double round_digits(double x, int digits)
{
    // NaN and the infinities come back as they are and skip the way through text.
    if (!std::isfinite(x))
        return x;
    // Formatting works on the exact binary value, where scaling by a power of ten could round
    // twice: 2.675 with 2 digits gives 2.67, as the stored double lies just below 2.675.
    return std::stod(fmt::format("{:.{}f}", x, digits));
}

// Goes to the nearest microsecond instead of cutting: 0.1234567 s gives 123457 µs.
inline microseconds seconds_to_us(double seconds) { return microseconds(std::llround(seconds * 1e6)); }

inline UtcTime entry_date(const Record& entry) { return from_record_date(entry.at("date")); }

inline UtcTime entry_end(const Record& entry)
{
    return entry_date(entry) + seconds_to_us(entry.at("duration_seconds").get<double>());
}

inline std::int64_t entry_frames(const Record& e) { return e.at("num_frames").get<std::int64_t>(); }

}  // namespace import_generator::detail
