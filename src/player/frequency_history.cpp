/*
 * Keeps one list of frequencies with a cursor: set() cuts what follows the cursor and appends,
 * while previous() and next() only move it. The cursor is -1 exactly while the list is empty.
 */
#include "player/frequency_history.h"

namespace frequency_history {

void FrequencyHistory::set(double frequency_khz)
{
    if (_current() == frequency_khz)
        return;
    // After stepping back to index 1 of four entries, this keeps two before the new one goes in.
    _list.resize(static_cast<std::size_t>(_index + 1));
    _list.push_back(frequency_khz);
    // the limit is tested after appending, so 99 stay
    if (static_cast<int>(_list.size()) >= max_entries)
        _list.erase(_list.begin());
    _index = static_cast<int>(_list.size()) - 1;
}

std::optional<double> FrequencyHistory::previous()
{
    if (_index - 1 < 0)
        return std::nullopt;
    return _list[static_cast<std::size_t>(--_index)];
}

std::optional<double> FrequencyHistory::next()
{
    if (_index + 1 >= static_cast<int>(_list.size()))
        return std::nullopt;
    return _list[static_cast<std::size_t>(++_index)];
}

void FrequencyHistory::reset()
{
    _list.clear();
    _index = -1;
}

std::optional<double> FrequencyHistory::_current() const
{
    if (_index < 0)
        return std::nullopt;
    return _list[static_cast<std::size_t>(_index)];
}

} // namespace frequency_history
