// The bandpass spectrum of one block as it rides in the block's AudioBlock,
// the schedule that holds spectra until their audio is heard, and the
// average the bandpass display smooths them with.
#pragma once

#include "base/json_value.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace spectrum_display {

struct BlockSpectrum {
    int zoom = 1;               // display zoom it was computed at (1, 2 or 4)
    std::vector<float> values;  // dB, centred on 0 Hz, lowest frequency first
};

// The display zooms a spectrum is computed at: 1, 2 or 4.
bool is_zoom(int zoom);
// The zoom a record's value gives; throws record_reader::WrongShape for
// another value.
int zoom_from(const json_value::Json& v);

// [zoom, values] with the values as a record_codec array.
json_value::Json to_record(const BlockSpectrum& s);
// Throws record_reader::WrongShape for another shape or another zoom.
BlockSpectrum from_record(const json_value::Json& r);

// Longest hold after arrival, seconds, and most spectra held at once.
inline constexpr double MAX_HOLD_SECONDS = 1.5;
inline constexpr std::size_t MAX_PENDING = 64;

// Spectra waiting for their audio to become audible, oldest first. Times are
// monotonic seconds of the clock the output stage stamps audible moments in.
class SpectrumSchedule {
public:
    explicit SpectrumSchedule(double max_hold_seconds = MAX_HOLD_SECONDS, std::size_t max_pending = MAX_PENDING)
        : max_hold_seconds_(max_hold_seconds), max_pending_(max_pending)
    {
    }

    // Holds the spectrum until audible_at, at most until now + the hold limit;
    // a full schedule drops its oldest spectrum.
    void push(std::int64_t request_id, BlockSpectrum spectrum, double audible_at, double now);
    // Takes every spectrum due by now off the head, in order, and returns
    // those of request_id; the others are discarded. Stops at the first one
    // still ahead.
    std::vector<BlockSpectrum> pop_due(double now, std::int64_t request_id);
    // When the head is due: the next pop_due that can release anything.
    std::optional<double> next_release_at() const
    {
        return pending_.empty() ? std::nullopt : std::optional(pending_.front().release_at);
    }
    std::size_t size() const { return pending_.size(); }

private:
    struct Pending {
        double release_at;
        std::int64_t request_id;
        BlockSpectrum spectrum;
    };
    double max_hold_seconds_;
    std::size_t max_pending_;
    std::deque<Pending> pending_;
};

// The display's smoothing: a bin follows a rise at once and decays by 1/rate
// of the gap per spectrum; the floor follows the minimum of the average with
// the same weight both ways. A spectrum of another length or zoom starts
// afresh. Values that are not finite are skipped: such a bin keeps its
// average (none yet after a restart, shown as not finite until a finite value
// comes), and the floor is taken over the finite bins only, so it never
// becomes NaN.
class SpectrumAverage {
public:
    static constexpr int RATE = 14;  // blocks

    explicit SpectrumAverage(int rate = RATE) : rate(rate) {}

    void add(std::span<const float> spectrum, int zoom = 1);

    const int rate;
    std::optional<std::vector<double>> average;  // dB, none before the first spectrum
    std::optional<double> floor;                 // dB, none until a finite value came
    std::optional<int> zoom;
};

}  // namespace spectrum_display
