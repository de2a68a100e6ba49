/*
 * Builds and recognises the keys a live view is stored under, words its messages to the user, and
 * moves a finished view from its live key to one derived from its own contents.
 */
#include "carrierview/cv_live.h"

#include <fmt/format.h>

namespace cv_live {

std::string live_datakey(const Json& frequency_khz, const Json& parameters, DateTime time_begin)
{
    return cv_tools::datakey_of(frequency_khz, parameters, {time_begin, std::string(LIVE_END)});
}

bool is_live_datakey(std::string_view datakey)
{
    return datakey.ends_with(std::string("_") + LIVE_END);
}

std::string behind_text(const Json& frequency_khz, double behind_s)
{
    // Part minutes are dropped: 3599 s gives 59 min, 3600 s gives 1 h 0 min.
    const auto minutes = static_cast<long long>(std::floor(behind_s / 60));
    const std::string span =
        minutes >= 60 ? fmt::format("{} h {} min", minutes / 60, minutes % 60) : fmt::format("{} min", minutes);
    return fmt::format("Live carrier view {} kHz: {} behind", cv_tools::number_text(frequency_khz), span);
}

std::string error_text(const Json& frequency_khz, const std::string& reason)
{
    return fmt::format("The live carrier view of {} kHz has stopped: {}\nWhat it generated is kept.",
                       cv_tools::number_text(frequency_khz), reason);
}

std::optional<std::string> refile(Json& storage, const std::string& live_key)
{
    const auto it = storage.find(live_key);
    if (it == storage.end())
        return std::nullopt;
    // Moved out first, as erasing ends the iterator; an entry without rows is then simply dropped.
    Json entry = std::move(*it);
    storage.erase(live_key);
    const auto dates = entry.find("date_list");
    if (dates == entry.end() || !dates->is_array() || dates->empty())
        return std::nullopt;
    std::string new_key = cv_tools::get_datakey_from_storage(entry);
    // An entry already under that key wins: the live one is dropped, yet the key is still
    // answered.
    if (!storage.contains(new_key))
        storage[new_key] = std::move(entry);
    return new_key;
}

}  // namespace cv_live
