#include "player/player_controller.h"

#include "base/helpers.h"
#include "base/json_writer.h"
#include "base/osapi_directories.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace player_controller {

std::string player_parameters_key(double frequency_khz) { return fmt::format("{:.1f}", frequency_khz); }

std::shared_ptr<PlayerParameters::Entry> PlayerParameters::entry(double frequency_khz)
{
    const std::string key = player_parameters_key(frequency_khz);
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
    if (found != entries_.end())
        return found->second;
    return entries_.emplace_back(key, std::make_shared<Entry>(Entry::object())).second;
}

PlayerParameters PlayerParameters::from_json(const nlohmann::ordered_json& document)
{
    if (!document.is_object())
        throw std::invalid_argument("player parameters are not a JSON object");
    PlayerParameters result;
    for (auto it = document.begin(); it != document.end(); ++it) {
        if (!it.value().is_object())
            throw std::invalid_argument(fmt::format("player parameters of \"{}\" are not a JSON object", it.key()));
        result.entries_.emplace_back(it.key(), std::make_shared<Entry>(it.value()));
    }
    return result;
}

nlohmann::ordered_json PlayerParameters::to_json() const
{
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (const auto& [key, entry] : entries_)
        document[key] = *entry;
    return document;
}

LoadedPlayerParameters load_player_parameters()
{
    const auto path = osapi_directories::get_player_parameters_path();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return {};
    try {
        return {PlayerParameters::from_json(json_writer::load_file(path)), std::nullopt};
    } catch (const std::system_error&) {
    } catch (const json_writer::JsonParseError&) {
    } catch (const std::invalid_argument&) {
    }
    const auto aside = helpers::corrupted_file_name(path);
    std::filesystem::rename(path, aside, ec);
    if (ec)
        throw std::system_error(ec, fmt::format("cannot move the damaged file {} aside", path.string()));
    return {PlayerParameters{}, aside};
}

void save_player_parameters(const PlayerParameters& player_parameters)
{
    json_writer::write_file_atomic(osapi_directories::get_player_parameters_path(),
                                   json_writer::dumps(player_parameters.to_json()));
}

} // namespace player_controller
