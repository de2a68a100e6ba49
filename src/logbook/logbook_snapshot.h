// One state of the logbook in memory, never changed once made: the logs as
// immutable records shared by pointer, in ascending channel, with the
// indexes the queries use (channel, frequency, date, id, recording name,
// QTH names). The store's writer makes a new one for every change; a reader
// takes one and works on it on any thread.
#pragma once

#include "base/keyed_hash.h"
#include "logbook/log_entry.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace logbook_snapshot {

using log_entry::DateTime;
using log_entry::LogEntry;
using EntryPtr = std::shared_ptr<const LogEntry>;

// The frequency of a log: the exact one where it was noted (a number a
// channel can be), its channel's otherwise.
double entry_khz(const LogEntry& log_entry);

class Snapshot {
public:
    // channel -> [first, end) in entries()
    using Index = std::map<double, std::pair<std::size_t, std::size_t>>;

    // The empty logbook.
    Snapshot();
    // The logs sorted by channel (stable) and indexed.
    explicit Snapshot(std::vector<EntryPtr> entries);
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    // Ascending channel; a channel's logs in the order they were given.
    const std::vector<EntryPtr>& entries() const { return entries_; }
    const Index& frequency_index() const { return frequency_index_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // A number no other snapshot of this run has.
    std::uint64_t revision() const { return revision_; }

    // The logs of one channel (1500 and 1500.0 alike), newest first, equal
    // dates in entries() order.
    std::vector<EntryPtr> for_frequency(double frequency_khz) const;
    // The logs whose entry_khz lies in [lowest_khz, highest_khz], newest first.
    std::vector<EntryPtr> between(double lowest_khz, double highest_khz) const;
    // The logs filed under the channel or whose entry_khz lies in
    // [lowest_khz, highest_khz], newest first.
    std::vector<EntryPtr> on_channel_or_between(double frequency_khz, double lowest_khz, double highest_khz) const;
    // The logs dated in [first, last], oldest first (the file's order).
    std::vector<EntryPtr> dated_between(DateTime first, DateTime last) const;
    // Positions in entries() oldest first: a stable sort by date, the order
    // the file is written in.
    const std::vector<std::uint32_t>& by_date() const { return by_date_; }
    // The log with the id; null when none has it.
    EntryPtr by_id(long long id) const;
    // How many logs name the recording (exactly, case and all).
    int recording_in_usage_count(const std::string& recording) const;
    // The QTH names the logs use, each once, in order of first use.
    const std::vector<std::string>& qths() const { return qths_; }

private:
    // Newest first, equal dates in entries() order, of the positions given.
    std::vector<EntryPtr> newest_first(std::vector<std::uint32_t> positions) const;
    // The channel's logs (none without one) and those of the range, newest first.
    std::vector<EntryPtr> gathered(std::optional<double> channel, double lowest_khz, double highest_khz) const;

    std::vector<EntryPtr> entries_;
    Index frequency_index_;
    std::vector<std::pair<double, std::uint32_t>> by_khz_;  // (entry_khz, position), ascending
    std::vector<std::uint32_t> by_date_;
    keyed_hash::map<long long, std::uint32_t> by_id_;
    keyed_hash::map<std::string, int> recordings_;
    std::vector<std::string> qths_;
    std::uint64_t revision_;
};

using SnapshotPtr = std::shared_ptr<const Snapshot>;

} // namespace logbook_snapshot
