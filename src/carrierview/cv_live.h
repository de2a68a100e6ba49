// The carrier view a live session follows its recording with: one view at a
// time, generated only while it is on screen, on a generator of its own
// outside the generation queue; stored under a live key until the session
// ends and then under the key of the time range it covers. GUI thread only.
#pragma once

#include "analysis/data_container.h"
#include "analysis/info_data.h"
#include "carrierview/cv_tools.h"

#include "base/json_value.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace cv_live {

using Json = json_value::Json;
using DateTime = cv_tools::DateTime;

// The end of a live view's key.
inline constexpr const char* LIVE_END = "live";
// Lags up to this many seconds of recording are not reported.
inline constexpr double BEHIND_REPORTED_S = 60;
inline constexpr const char* ERROR_TITLE = "Live Carrier View";

std::string live_datakey(const Json& frequency_khz, const Json& parameters, DateTime time_begin);
bool is_live_datakey(std::string_view datakey);
// "Live carrier view 1440 kHz: 1 h 0 min behind"
std::string behind_text(const Json& frequency_khz, double behind_s);
// What the user is told when the view's run failed; the session goes on.
std::string error_text(const Json& frequency_khz, const std::string& reason);
// Takes the entry under `live_key` out of `storage` and files it under the
// key of the range its rows cover, unless that key is taken; answers the
// new key, none when there was no row to keep.
std::optional<std::string> refile(Json& storage, const std::string& live_key);

// `Generator` is the carrier view generator with its growing run:
// Generator(container, info_data, callback), start_growing, extend,
// set_data_container, poll_result, cancel, is_growing, rows_pending.
template <class Generator>
class LiveCarrierView {
public:
    template <class Callback>
    LiveCarrierView(const data_container::DataContainer& data_container, info_data::InfoData& info_data,
                    Callback callback_func)
        : _info_data(info_data), _generator(data_container, info_data, std::move(callback_func))
    {
    }

    bool is_running() const { return _generator.is_growing(); }
    bool is_stored() { return datakey && _storage().contains(*datakey); }
    bool is_view(const std::optional<std::string>& key) { return key && key == datakey && is_stored(); }
    bool is_another(const std::string& analysis, const std::string& key) const
    {
        return datakey && (key != *datakey || analysis != analysis_name);
    }

    std::string start(const std::string& analysis, const Json& frequency, const Json& parameters, DateTime time_begin)
    {
        const std::string key = live_datakey(frequency, parameters, time_begin);
        if (is_another(analysis, key))
            finalize();
        analysis_name = analysis;
        frequency_khz = frequency;
        datakey = key;
        _parameters = parameters;
        _time_begin = time_begin;
        resume();
        return key;
    }

    void resume()
    {
        if (is_running() || !datakey)
            return;
        _generator.start_growing(analysis_name, frequency_khz, _parameters, *_time_begin, *datakey);
    }

    void extend(const data_container::DataContainer& data_container)
    {
        if (!_generator.extend(data_container))
            _generator.set_data_container(data_container);
    }

    // The generator's poll result. A failed run is over and the view
    // stopped, its rows and key kept; the caller tells the user.
    Json poll()
    {
        Json result = _generator.poll_result();
        if (result.is_array() && !result.empty() && result[0] == "ERROR" && is_running())
            _generator.cancel();
        return result;
    }

    void stop()
    {
        if (is_running())
            _generator.cancel();
    }

    std::optional<double> behind_s() const
    {
        if (!is_running())
            return std::nullopt;
        const double behind =
            static_cast<double>(_generator.rows_pending()) * _parameters.at("resolution_seconds").template get<double>();
        return behind > BEHIND_REPORTED_S ? std::optional<double>(behind) : std::nullopt;
    }

    std::optional<std::string> behind_text() const
    {
        const auto behind = behind_s();
        return behind ? std::optional<std::string>(cv_live::behind_text(frequency_khz, *behind)) : std::nullopt;
    }

    // (live key, new key): the new key none when nothing was kept; both
    // none when the session had no view.
    std::pair<std::optional<std::string>, std::optional<std::string>> finalize()
    {
        stop();
        const std::optional<std::string> live_key = std::exchange(datakey, std::nullopt);
        if (!live_key)
            return {};
        return {live_key, refile(_storage(), *live_key)};
    }

    Generator& generator() { return _generator; }

    std::string analysis_name;
    Json frequency_khz;
    std::optional<std::string> datakey;

private:
    Json& _storage() { return _info_data.get_carrierview_datastorage(analysis_name); }

    info_data::InfoData& _info_data;
    Generator _generator;
    Json _parameters;
    std::optional<DateTime> _time_begin;
};

}  // namespace cv_live
