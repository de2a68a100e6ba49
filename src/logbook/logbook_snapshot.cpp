/*
 * Sorts a set of logs once and builds all the indexes from that order, so that the queries only
 * look up positions. The constructors do the whole work and the queries are const. The indexes
 * hold positions in entries_, not pointers, so they are right only while entries_ keeps the order
 * it had when they were built. Queries by frequency gather positions and leave the ordering to
 * newest_first; dated_between walks by_date_ and so gives the oldest first.
 */
#include "logbook/logbook_snapshot.h"

#include "base/helpers_numbers.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <stdexcept>

namespace logbook_snapshot {

namespace {

std::uint64_t next_revision()
{
    // Atomic, so that two threads making snapshots at once still get different numbers; the first
    // one handed out is 1.
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

} // namespace

// A log filed under 1500 with the exact text "1500.3" counts as 1500.3 here if is_channel accepts
// that, so by_khz_ can order logs differently from entries_.
double entry_khz(const LogEntry& log_entry)
{
    if (log_entry.frequency_khz_exact.empty())
        return log_entry.frequency_khz;
    // only a file written elsewhere holds an exact text that is no number
    const auto khz = helpers::to_real(log_entry.frequency_khz_exact);
    return khz && log_entry::is_channel(*khz) ? *khz : log_entry.frequency_khz;
}

Snapshot::Snapshot() : revision_(next_revision()) {}

Snapshot::Snapshot(std::vector<EntryPtr> entries) : entries_(std::move(entries)), revision_(next_revision())
{
    // Checked before anything is indexed, because positions are stored in 32 bits and a larger
    // count would be cut off by the cast below.
    if (entries_.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("a logbook holds at most 4294967295 logs");
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const EntryPtr& a, const EntryPtr& b) { return a->frequency_khz < b->frequency_khz; });
    const auto count = static_cast<std::uint32_t>(entries_.size());
    std::size_t first = 0;
    // Runs one step past the last log to close the final run; the size test comes first, so that
    // step reads no entry. Channels 1500, 1500, 1503 give 1500 -> [0, 2) and 1503 -> [2, 3).
    for (std::size_t i = 1; i <= entries_.size(); ++i)
        if (i == entries_.size() || entries_[i]->frequency_khz != entries_[first]->frequency_khz) {
            frequency_index_.emplace_hint(frequency_index_.end(), entries_[first]->frequency_khz,
                                          std::pair{first, i});
            first = i;
        }
    by_khz_.reserve(count);
    by_date_.reserve(count);
    by_id_.reserve(count);
    keyed_hash::set<std::string_view> qths_seen;
    for (std::uint32_t i = 0; i < count; ++i) {
        const LogEntry& log = *entries_[i];
        by_khz_.emplace_back(entry_khz(log), i);
        by_date_.push_back(i);
        // try_emplace keeps what is there, so of two logs with the same id the one earlier in
        // entries_ is found.
        if (log.id)
            by_id_.try_emplace(*log.id, i);
        if (!log.recording.empty())
            ++recordings_[log.recording];
        // The set holds views into the logs' own strings, which stay put because entries_ keeps
        // the logs alive. The insert tells whether the name is new.
        if (!log.qth.empty() && qths_seen.insert(log.qth).second)
            qths_.push_back(log.qth);
    }
    std::stable_sort(by_khz_.begin(), by_khz_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::stable_sort(by_date_.begin(), by_date_.end(),
                     [this](std::uint32_t a, std::uint32_t b) { return entries_[a]->date < entries_[b]->date; });
}

std::vector<EntryPtr> Snapshot::newest_first(std::vector<std::uint32_t> positions) const
{
    // Positions may come in by_khz_ order, and the stable sort by date keeps ties as it finds
    // them, so they are put in entries() order first. With 7 and 2 of equal date and 5 later, {7,
    // 2, 5} becomes {2, 5, 7}, then {5, 2, 7}.
    std::sort(positions.begin(), positions.end());
    std::stable_sort(positions.begin(), positions.end(),
                     [this](std::uint32_t a, std::uint32_t b) { return entries_[a]->date > entries_[b]->date; });
    std::vector<EntryPtr> found;
    found.reserve(positions.size());
    for (const std::uint32_t position : positions)
        found.push_back(entries_[position]);
    return found;
}

std::vector<EntryPtr> Snapshot::for_frequency(double frequency_khz) const
{
    const auto it = frequency_index_.find(frequency_khz);
    if (it == frequency_index_.end())
        return {};
    std::vector<std::uint32_t> positions;
    for (std::size_t i = it->second.first; i < it->second.second; ++i)
        positions.push_back(static_cast<std::uint32_t>(i));
    return newest_first(std::move(positions));
}

std::vector<EntryPtr> Snapshot::between(double lowest_khz, double highest_khz) const
{
    return gathered(std::nullopt, lowest_khz, highest_khz);
}

std::vector<EntryPtr> Snapshot::on_channel_or_between(double frequency_khz, double lowest_khz,
                                                      double highest_khz) const
{
    return gathered(frequency_khz, lowest_khz, highest_khz);
}

std::vector<EntryPtr> Snapshot::gathered(std::optional<double> channel, double lowest_khz, double highest_khz) const
{
    std::vector<std::uint32_t> positions;
    if (const auto run = channel ? frequency_index_.find(*channel) : frequency_index_.end();
        run != frequency_index_.end())
        for (std::size_t i = run->second.first; i < run->second.second; ++i)
            positions.push_back(static_cast<std::uint32_t>(i));
    // A range with its ends the wrong way round adds nothing, which leaves the channel's logs
    // alone.
    if (lowest_khz <= highest_khz) {
        const auto first = std::lower_bound(by_khz_.begin(), by_khz_.end(), lowest_khz,
                                            [](const auto& entry, double khz) { return entry.first < khz; });
        for (auto it = first; it != by_khz_.end() && it->first <= highest_khz; ++it)
            positions.push_back(it->second);
    }
    std::sort(positions.begin(), positions.end());
    // A log filed under the channel can also lie in the range and is then gathered twice; unique
    // drops only neighbours, hence the sort before it.
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return newest_first(std::move(positions));
}

std::vector<EntryPtr> Snapshot::dated_between(DateTime first, DateTime last) const
{
    const auto date_of = [this](std::uint32_t position) { return entries_[position]->date; };
    const auto begin = std::lower_bound(by_date_.begin(), by_date_.end(), first,
                                        [&](std::uint32_t p, DateTime date) { return date_of(p) < date; });
    std::vector<EntryPtr> found;
    for (auto it = begin; it != by_date_.end() && date_of(*it) <= last; ++it)
        found.push_back(entries_[*it]);
    return found;
}

EntryPtr Snapshot::by_id(long long id) const
{
    const auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : entries_[it->second];
}

int Snapshot::recording_in_usage_count(const std::string& recording) const
{
    const auto it = recordings_.find(recording);
    return it == recordings_.end() ? 0 : it->second;
}

} // namespace logbook_snapshot
