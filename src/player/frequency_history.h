// The back and forward list of the frequencies the player was sent to: B
// steps back through it, N forward.
#pragma once

#include <optional>
#include <vector>

namespace frequency_history {

class FrequencyHistory {
public:
    // Enters a channel (kHz) as the newest entry and makes it current; the
    // current one again changes nothing. Entries after a stepped-back
    // position are dropped; the list keeps at most 99.
    void set(double frequency_khz);
    // One entry back / forward and its frequency; none, not moving, at either end.
    std::optional<double> previous();
    std::optional<double> next();
    void reset();

    const std::vector<double>& entries() const { return _list; }
    int index() const { return _index; }

    static constexpr int max_entries = 100;

private:
    std::optional<double> _current() const;

    std::vector<double> _list;
    int _index = -1;
};

} // namespace frequency_history
