#include "remote/remote_carrier.h"

#include "base/helpers_dates.h"
#include "base/debug.h"
#include "base/json_writer.h"
#include "analysis/analysis_modes.h"
#include "base/preferences.h"
#include "base/user_text.h"
#include "carrierview/carrier_view_settings_widget.h"
#include "carrierview/cv_generator.h"
#include "carrierview/cv_tools.h"
#include "carrierview/dialog_carrier_view_generation.h"
#include "overview/analysis_interface.h"
#include "player/channel_settings.h"
#include "player/player_controller.h"
#include "remote/remote_png.h"
#include "window/ostrelaWindow.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace remote_carrier {

namespace {

namespace cvs = carrier_view_settings_widget;
using std::chrono::microseconds;

const std::string NO_VIEW = "no such carrier view";
const std::string TOO_LARGE = "the carrier view is too large for a tablet";
const std::string NO_ANALYSIS = "no analysis";
const std::string NO_FILES = "The recording files of this analysis are not available.";

using remote_parts::arg;

std::optional<long long> integer(const Json& value)
{
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
        return static_cast<long long>(value.get<std::uint64_t>());
    return std::nullopt;
}

// A finite number of a stored entry, else none.
std::optional<double> stored_number(const Json& entry, const char* key)
{
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_number())
        return std::nullopt;
    const double value = it->get<double>();
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// Numbers in texts: 1440, 1440.5, 0.05.
std::string short_number(double value)
{
    if (std::nearbyint(value) == value && std::fabs(value) < 1e15)
        return fmt::format("{}", static_cast<long long>(value));
    return json_writer::format_real(value);
}

std::string number_list(const Json& values)
{
    std::string text = "[";
    for (const Json& v : values)
        text += (text.size() > 1 ? ", " : "") + short_number(v.get<double>());
    return text + "]";
}

template <class Names>
std::string quoted_list(const Names& names)
{
    std::string text = "[";
    for (const auto& name : names)
        text += (text.size() > 1 ? ", '" : "'") + std::string(name) + "'";
    return text + "]";
}

std::string sha1_hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr))
        throw std::runtime_error("SHA-1 failed");
    std::string hex;
    for (unsigned int i = 0; i < size; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

DateTime day_of(DateTime date) { return std::chrono::floor<std::chrono::days>(date); }

// The date with its clock time replaced by hour:minute, its seconds kept.
DateTime at_clock(DateTime date, int hour, int minute)
{
    const auto within_minute = date - std::chrono::floor<std::chrono::minutes>(date);
    return day_of(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) + within_minute;
}

// Dates the job may be given: milliseconds within ±10^15 (about 30 000 years).
constexpr double MAX_TIME_MS = 1e15;

} // namespace

long long _epoch_ms(DateTime date)
{
    const long long us = date.time_since_epoch().count();
    long long q = us / 1000;
    long long r = us % 1000;
    if (r < 0) {
        r += 1000;
        --q;
    }
    if (r > 500 || (r == 500 && (q % 2 != 0)))
        ++q;
    return q;
}

std::string _hhmm(DateTime date)
{
    const auto in_day = std::chrono::floor<std::chrono::minutes>(date - day_of(date)).count();
    return fmt::format("{:02d}:{:02d}", in_day / 60, in_day % 60);
}

// ---- the model

std::string CarrierViewModel::make_id(const CarrierViewModel& model)
{
    std::uint64_t sum = 0;
    if (model.pixels)
        sum = std::accumulate(model.pixels->begin(), model.pixels->end(), std::uint64_t(0));
    const Json text = Json::array({model.analysis_name, model.key, model.channel, model.enable_snr, model.lines,
                                   model.width, 3, sum});
    return sha1_hex(text.dump()).substr(0, 12);
}

Json CarrierViewModel::state() const
{
    Json channel_list = Json::array();
    for (const auto& c : channels)
        channel_list.push_back(c);
    return Json{{"id", id},
                {"key", key},
                {"khz", khz},
                {"width", width},
                {"lines", lines},
                {"resolution_hz", resolution_hz},
                {"bandwidth_hz", bandwidth_hz},
                {"resolution_seconds", resolution_seconds},
                {"channel", channel},
                {"channels", std::move(channel_list)},
                {"xray", !enable_snr},
                {"xray_available", xray_available},
                {"tile", {{"lines", TILE_LINES}, {"width", TILE_WIDTH}}}};
}

std::optional<CarrierViewModel::Tile> CarrierViewModel::render_tile(long long row, long long col) const
{
    // indices against the tile counts before any multiplication
    if (row < 0 || col < 0 || static_cast<unsigned long long>(row) >= (lines + TILE_LINES - 1) / TILE_LINES ||
        static_cast<unsigned long long>(col) >= (width + TILE_WIDTH - 1) / TILE_WIDTH)
        return std::nullopt;
    const std::size_t y0 = static_cast<std::size_t>(row) * TILE_LINES;
    const std::size_t x0 = static_cast<std::size_t>(col) * TILE_WIDTH;
    const std::size_t w = std::min(TILE_WIDTH, width - x0);
    const std::size_t h = std::min(TILE_LINES, lines - y0);
    const std::size_t stride = width * 3;
    Tile tile;
    tile.png = remote_png::encode({pixels->data() + y0 * stride + x0 * 3, w, h, stride, 3});
    tile.meta = Json{{"id", id}, {"zoom", FULL_LEVEL}, {"kind", "wide"}, {"row", row}, {"col", col},
                     {"x", x0},  {"y", y0},           {"width", w},      {"height", h}};
    return tile;
}

Json CarrierViewModel::time_axis() const
{
    Json runs = Json::array();
    long long first = 0;
    long long step = 0;
    long long count = 0;
    long long start = 0;
    const auto close_run = [&] {
        if (count > 0)
            runs.push_back(Json::array({start, first, step, count}));
    };
    const std::size_t n = std::min(lines, dates.size());
    for (std::size_t line = 0; line < n; ++line) {
        const long long t = _epoch_ms(dates[line]);
        if (count == 1) {
            step = t - first;
            count = 2;
        } else if (count > 1 && t == first + step * count) {
            ++count;
        } else {
            close_run();
            start = static_cast<long long>(line);
            first = t;
            step = 0;
            count = 1;
        }
    }
    close_run();
    Json left = nullptr;
    if (to_display_time) {
        left = Json::array();
        std::optional<long long> last;
        for (std::size_t line = 0; line < n; ++line) {
            const long long offset = (*to_display_time)(dates[line]).utc_offset.count();
            if (last != offset) {
                left.push_back(Json::array({_epoch_ms(dates[line]), offset}));
                last = offset;
            }
        }
    }
    return Json{{"lines", lines}, {"from_line", 0}, {"runs", std::move(runs)}, {"left_offsets", std::move(left)}};
}

// ---- the open models

void Models::add(ModelPtr model)
{
    const std::lock_guard guard(lock_);
    std::erase_if(models_, [&](const ModelPtr& m) { return m->id == model->id; });
    models_.push_back(std::move(model));
    const auto bytes = [&] {
        std::size_t total = 0;
        for (const auto& m : models_)
            total += m->bytes();
        return total;
    };
    while (models_.size() > MAX_MODELS || (models_.size() > 1 && bytes() > MAX_MODEL_BYTES))
        models_.erase(models_.begin());
}

ModelPtr Models::find(const std::string& id) const
{
    const std::lock_guard guard(lock_);
    for (const auto& m : models_)
        if (m->id == id)
            return m;
    return nullptr;
}

std::vector<std::string> Models::ids() const
{
    const std::lock_guard guard(lock_);
    std::vector<std::string> out;
    for (const auto& m : models_)
        out.push_back(m->id);
    return out;
}

// ---- the abort question

GenerationAbort::GenerationAbort(ostrelaWindow::OstrelaWindow& window_, const Json& args, std::string action_)
    : window(window_), action(std::move(action_)), running(window_.carrier_view_generation_running()),
      answer(running ? arg(args, "abort_generation") : Json(nullptr)),
      asking(running && !args.contains("abort_generation"))
{
}

Json GenerationAbort::question() const
{
    return remote_protocol::make_question("abort_generation", "Abort carrier view generation?",
                                          window.carrier_view_abort_text(action),
                                          {{"Continue generation", std::nullopt}, {"Abort generation", Json(true)}});
}

std::optional<Json> GenerationAbort::refusal(const std::string& key) const
{
    if (asking) {
        Json out;
        out[key] = false;
        out["ask"] = question();
        return out;
    }
    if (running && !remote_protocol::truthy(answer)) {
        Json out;
        out[key] = false;
        return out;
    }
    return std::nullopt;
}

void GenerationAbort::then(std::function<void()> function) const
{
    if (running)
        window.carrier_view_generator_callback_cancel(true, std::move(function));
    else
        function();
}

// ---- the part

RemoteCarrier::RemoteCarrier(ostrelaWindow::OstrelaWindow& window_, remote_parts::TileWorker* tiles_)
    : window(window_), tiles(tiles_)
{
}

remote_parts::Table<remote_parts::Method> RemoteCarrier::commands()
{
    return {{"carrier_view.play_at", [this](const Json& args) { return play_at(args); }},
            {"carrier_view.options", [this](const Json& args) { return options(args); }},
            {"carrier_view.generate", [this](const Json& args) { return generate(args); }}};
}

remote_parts::Table<remote_parts::WorkerMethod> RemoteCarrier::worker_commands()
{
    return {{"carrier_view.open",
             [this](const ClientPtr& client, const Json& cmd_id, const Json& args) { open(client, cmd_id, args); }},
            {"carrier_view.get_tiles",
             [this](const ClientPtr& client, const Json& cmd_id, const Json& args) { get_tiles(client, cmd_id, args); }},
            {"carrier_view.get_time_axis", [this](const ClientPtr& client, const Json& cmd_id, const Json& args) {
                 get_time_axis(client, cmd_id, args);
             }}};
}

Json* RemoteCarrier::_storage()
{
    if (!window.info_data || !window.dc || !window.active_analysis_name || window.active_analysis_name->empty())
        return nullptr;
    return &window.info_data->get_carrierview_datastorage(*window.active_analysis_name);
}

const Json& RemoteCarrier::_view(Json* store, const Json& args)
{
    const Json key = arg(args, "key");
    if (!store || !key.is_string() || !store->contains(key.get<std::string>()))
        throw CarrierError("unavailable", NO_VIEW);
    const Json& entry = store->at(key.get<std::string>());
    const auto resolution = stored_number(entry, "resolution_hz");
    const auto bandwidth = stored_number(entry, "bandwidth_hz");
    if (!entry.is_object() || !resolution || !bandwidth || *resolution <= 0 || *bandwidth <= 0 ||
        !stored_number(entry, "norm_frequency_khz"))
        throw CarrierError("unavailable", NO_VIEW);
    return entry;
}

remote_parts::TileWorker& RemoteCarrier::_worker() const
{
    if (!tiles)
        throw CarrierError("unavailable", "the server is not running");
    return *tiles;
}

void RemoteCarrier::open(const ClientPtr& client, const Json& cmd_id, const Json& args)
{
    Json* store = _storage();
    const Json& entry = _view(store, args);
    const std::string key = arg(args, "key").get<std::string>();
    const std::string analysis_name = *window.active_analysis_name;
    cv_generator::Generator generator(*window.dc, *window.info_data,
                                      [](const std::string&, const cv_generator::Record&) { return Json(); });
    std::vector<std::string> offered = generator.get_available_iq_channel_selections(analysis_name, key);
    std::erase(offered, std::string(analysis_modes::COMBINED));
    const Json asked = arg(args, "channel");
    std::string channel = offered.front();
    if (remote_protocol::truthy(asked)) {
        if (!asked.is_string() || std::find(offered.begin(), offered.end(), asked.get<std::string>()) == offered.end())
            throw CarrierError("bad_args", "channel one of " + quoted_list(offered));
        channel = asked.get<std::string>();
    }
    const bool xray_available = generator.has_xray_support(analysis_name, key);
    const Json xray_arg = arg(args, "xray");
    const bool xray = xray_arg.is_null() ? !window._carrier_view_enable_snr : remote_protocol::truthy(xray_arg);
    const bool enable_snr = !(xray && xray_available);
    // refused before anything is composed: a picture per bin and line
    const std::size_t lines = entry.contains("date_list") && entry["date_list"].is_array() ? entry["date_list"].size() : 0;
    const double bins = std::ceil(*stored_number(entry, "bandwidth_hz") / *stored_number(entry, "resolution_hz"));
    if (static_cast<double>(lines) * bins * 3 > static_cast<double>(MAX_MODEL_BYTES))
        throw CarrierError("unavailable", TOO_LARGE);

    auto model = std::make_shared<CarrierViewModel>();
    model->analysis_name = analysis_name;
    model->key = key;
    model->khz = entry["norm_frequency_khz"];
    model->resolution_hz = entry["resolution_hz"];
    model->bandwidth_hz = entry["bandwidth_hz"];
    model->resolution_seconds = entry.value("resolution_seconds", Json(nullptr));
    model->channel = channel;
    model->channels = offered;
    model->enable_snr = enable_snr;
    model->xray_available = xray_available;
    model->to_display_time = time_display::left_scale_converter();
    auto compose = generator.full_size_composer(analysis_name, key, enable_snr, channel);
    Json date_list = entry.value("date_list", Json::array());
    _worker().submit(
        client, cmd_id, "carrier_view.open",
        [models = _models, model, compose = std::move(compose), date_list = std::move(date_list)](remote_parts::TileWorker&) {
            cv_compose::Image picture = compose();
            if (picture.channels != 3)
                throw std::runtime_error("the carrier view picture is not RGB");
            if (picture.width * picture.height * 3 > MAX_MODEL_BYTES)
                throw CarrierError("unavailable", TOO_LARGE);
            model->width = picture.width;
            model->lines = picture.height;
            for (const Json& d : date_list)
                model->dates.push_back(helpers::string_to_date(d.get_ref<const std::string&>()));
            if (model->dates.size() < model->lines)
                throw std::runtime_error("the carrier view has fewer dates than lines");
            model->dates.resize(model->lines);
            model->pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(picture.pixels));
            model->id = CarrierViewModel::make_id(*model);
            models->add(model);
            return model->state();
        });
}

ModelPtr RemoteCarrier::_model(const Json& args) const
{
    const Json id = arg(args, "id");
    ModelPtr model = id.is_string() ? _models->find(id.get<std::string>()) : nullptr;
    if (!model)
        throw CarrierError("unavailable", "the carrier view is no longer open; open it again");
    return model;
}

void RemoteCarrier::get_tiles(const ClientPtr& client, const Json& cmd_id, const Json& args)
{
    ModelPtr model = _model(args);
    const std::string bad = "tiles must be up to " + std::to_string(MAX_TILES_PER_REQUEST) + " [row, col] pairs";
    const Json asked = arg(args, "tiles");
    if (!asked.is_array() || asked.size() > MAX_TILES_PER_REQUEST)
        throw CarrierError("bad_args", bad);
    std::vector<std::pair<long long, long long>> pairs;
    for (const Json& pair : asked) {
        const auto row = pair.is_array() && pair.size() == 2 ? integer(pair[0]) : std::nullopt;
        const auto col = pair.is_array() && pair.size() == 2 ? integer(pair[1]) : std::nullopt;
        if (!row || !col)
            throw CarrierError("bad_args", bad);
        pairs.emplace_back(*row, *col);
    }
    _worker().submit(client, cmd_id, "carrier_view.get_tiles",
                     [model = std::move(model), client, pairs = std::move(pairs)](remote_parts::TileWorker&) {
                         long long sent = 0;
                         for (const auto& [row, col] : pairs) {
                             auto tile = model->render_tile(row, col);
                             if (!tile)
                                 continue;
                             client->send_binary(remote_protocol::encode_frame(FRAME_TILE, 0, sent, tile->meta, tile->png));
                             ++sent;
                         }
                         return Json{{"sent", sent}};
                     });
}

void RemoteCarrier::get_time_axis(const ClientPtr& client, const Json& cmd_id, const Json& args)
{
    ModelPtr model = _model(args);
    _worker().submit(client, cmd_id, "carrier_view.get_time_axis",
                     [model = std::move(model)](remote_parts::TileWorker&) { return model->time_axis(); });
}

Json RemoteCarrier::play_at(const Json& args)
{
    const Json& entry = _view(_storage(), args);
    const Json offset_arg = arg(args, "offset_hz");
    const Json time_arg = arg(args, "time");
    if (!offset_arg.is_number() || !time_arg.is_number() || std::fabs(time_arg.get<double>()) > MAX_TIME_MS ||
        !std::isfinite(offset_arg.get<double>()))
        throw CarrierError("bad_args", "offset_hz and time");
    const double r = *stored_number(entry, "resolution_hz");
    const double half = *stored_number(entry, "bandwidth_hz") / 2;
    const double offset = std::clamp(std::nearbyint(offset_arg.get<double>() / r) * r, -half, half);
    const double channel = *stored_number(entry, "norm_frequency_khz");
    const DateTime date{microseconds(std::llround(time_arg.get<double>() * 1000))};
    if (!window.player)
        throw CarrierError("unavailable", "there is no player");
    window.player->coordinates_player_frequency_offset_hz = offset;
    window.channel_settings()->set_fsam_offset_hz(channel, offset);
    window.player->restart_player(channel, date, true);
    return nullptr;
}

// ---- the list of views and generation requests

Json RemoteCarrier::state()
{
    Json* store = _storage();
    if (!store)
        return nullptr;
    struct View {
        double khz;
        std::string key;
        std::string desc;
    };
    std::vector<View> views;
    for (const auto& [key, entry] : store->items()) {
        const auto khz = stored_number(entry, "norm_frequency_khz");
        try {
            if (!khz)
                throw std::invalid_argument("no frequency");
            views.push_back({*khz, key, cv_tools::get_friendly_description(entry)});
        } catch (const std::exception& e) {
            debug::debug_print("remote carrier views: " + key + " left out: " + e.what());
        }
    }
    std::sort(views.begin(), views.end(),
              [](const View& a, const View& b) { return std::tie(a.khz, a.key) < std::tie(b.khz, b.key); });
    Json listed = Json::array();
    for (auto& v : views) {
        const Json& khz = store->at(v.key)["norm_frequency_khz"];
        listed.push_back({{"key", v.key}, {"khz", khz}, {"desc", std::move(v.desc)}});
    }
    Json pending = Json::array();
    for (const auto& text : window._carrier_view_queue.pending_descriptions())
        pending.push_back(text);
    return Json{{"analysis", *window.active_analysis_name}, {"views", std::move(listed)}, {"pending", std::move(pending)}};
}

bool RemoteCarrier::_frequency_editable() const
{
    return window.analysis_interface_regular && window.analysis_interface_regular->free_tuning();
}

double RemoteCarrier::_frequency_khz(const Json& args)
{
    const Json khz = arg(args, "khz");
    if (!khz.is_number() || !std::isfinite(khz.get<double>()) || std::fabs(khz.get<double>()) > 1e9)
        throw CarrierError("bad_args", "khz");
    return khz.get<double>();
}

std::pair<int, int> RemoteCarrier::_parse_time(const Json& text, const std::string& name)
{
    const std::string written = remote_protocol::text_form(text);
    const auto refuse = [&] { return CarrierError("bad_args", "Illegal value " + user_text::quoted(written) + " in " +
        name + "."); };
    std::string_view s = written;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    const auto colon = s.find(':');
    if (colon == std::string_view::npos || s.find(':', colon + 1) != std::string_view::npos)
        throw refuse();
    const auto hour = cvs::whole_number(s.substr(0, colon));
    const auto minute = cvs::whole_number(s.substr(colon + 1));
    if (!hour || !minute || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59)
        throw refuse();
    return {static_cast<int>(*hour), static_cast<int>(*minute)};
}

std::unique_ptr<cvs::CarrierViewSettings> RemoteCarrier::_settings()
{
    cvs::TimeRangeRecord range = window._carrier_view_queue.last_time_range();
    const Json& marks = window._time_marks;
    const auto mark = [&](const char* name) -> std::optional<DateTime> {
        if (!marks.is_object() || !marks.contains(name) || !marks[name].is_string())
            return std::nullopt;
        try {
            return helpers::string_to_date(marks[name].get_ref<const std::string&>());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    if (mark("start") && mark("end")) {
        range.begin = mark("start");
        range.end = mark("end");
    } else if (!range.begin) {
        range.begin = window.dc->date_begin;
        range.end = window.dc->date_end;
    }
    return std::make_unique<cvs::CarrierViewSettings>(*window.dc, preferences::get_pref("gui", "carrier_view_parameters"),
                                                      range);
}

cvs::TimeRangeRecord RemoteCarrier::_time_range(const cvs::CarrierViewSettings& settings, const Json& begin,
                                                const Json& end)
{
    const auto& starts = settings.time_list(cvs::CarrierViewSettings::TimeRow::START);
    const auto& ends = settings.time_list(cvs::CarrierViewSettings::TimeRow::END);
    if (starts.empty() || ends.empty())
        throw CarrierError("unavailable", NO_FILES);
    const DateTime first = starts.front();
    const DateTime last = ends.back();
    const auto [begin_hour, begin_minute] = _parse_time(begin, "Start Time");
    DateTime start = at_clock(first, begin_hour, begin_minute);
    if (start < first)
        start += std::chrono::days(1);
    if (!(first <= start && start < last))
        throw CarrierError("bad_args", "Start time out of range.");
    const auto [end_hour, end_minute] = _parse_time(end, "End Time");
    DateTime to = at_clock(last, end_hour, end_minute);
    if (to > last)
        to -= std::chrono::days(1);
    if (!(first < to && to <= last))
        throw CarrierError("bad_args", "End time out of range.");
    if (!(to > start))
        throw CarrierError("bad_args", "End time must be later than start time.");
    cvs::TimeRangeRecord range = settings.time_range();
    range.begin = start;
    range.end = to;
    return range;
}

Json RemoteCarrier::options(const Json& args)
{
    Json* store = _storage();
    if (!store)
        throw CarrierError("unavailable", NO_ANALYSIS);
    Json khz = cv_tools::round_frequency_khz(_frequency_khz(args));
    const bool editable = _frequency_editable();
    Json band = nullptr;
    if (editable) {
        const auto [lowest, highest] = cv_tools::frequency_band_khz(*window.dc);
        band = Json::array({lowest, highest});
        khz = cv_tools::preset_frequency_khz(arg(args, "khz"), {lowest, highest});
    }
    const auto settings = _settings();
    if (!settings->span())
        throw CarrierError("unavailable", NO_FILES);
    const auto times = [&](cvs::CarrierViewSettings::TimeRow row) {
        Json out = Json::array();
        for (const DateTime d : settings->time_list(row))
            out.push_back(_hhmm(d));
        return out;
    };
    const cvs::TimeRangeRecord& range = settings->time_range();
    const Json& p = settings->parameters();
    const double width = editable ? p.at("bandwidth_hz").get<double>() : 0;
    Json existing = Json::array();
    for (const auto& key : cv_tools::views_near(*store, khz.get<double>(), width))
        existing.push_back({{"key", key}, {"desc", cv_tools::get_friendly_description(store->at(key), editable)}});
    return Json{
        {"title", editable ? std::string("Carrier view configuration")
                           : "Carrier view configuration for " + short_number(khz.get<double>()) + " kHz"},
        {"khz", khz},
        {"frequency_editable", editable},
        {"khz_range", band},
        {"start_times", times(cvs::CarrierViewSettings::TimeRow::START)},
        {"end_times", times(cvs::CarrierViewSettings::TimeRow::END)},
        {"begin", range.begin ? Json(_hhmm(*range.begin)) : Json(nullptr)},
        {"end", range.end ? Json(_hhmm(*range.end)) : Json(nullptr)},
        {"dual_channel", window.dc->num_iq_channels == 2},
        {"iq_channel_selection", p.at("iq_channel_selection")},
        {"resolutions_hz", cvs::CarrierViewSettings::FREQUENCY_RESOLUTIONS_HZ},
        {"resolution_hz", p.at("resolution_hz")},
        {"resolutions_seconds", cvs::CarrierViewSettings::TIME_RESOLUTIONS_S},
        {"resolution_seconds", p.at("resolution_seconds")},
        {"bandwidths_hz", cvs::CarrierViewSettings::SPECTRUM_BANDWIDTHS_HZ},
        {"bandwidth_hz", p.at("bandwidth_hz")},
        {"existing", std::move(existing)},
        {"background_only", window._carrier_view_queue.is_active()}};
}

Json RemoteCarrier::generate(const Json& args)
{
    Json* store = _storage();
    if (!store)
        throw CarrierError("unavailable", NO_ANALYSIS);
    const Json khz = cv_tools::round_frequency_khz(_frequency_khz(args));
    // every frequency, also a channel's: the band is what the recording holds
    {
        const auto [lowest, highest] = cv_tools::frequency_band_khz(*window.dc);
        if (!(lowest.get<double>() <= khz.get<double>() && khz.get<double>() <= highest.get<double>()))
            throw CarrierError("bad_args", "Frequency out of range (" + short_number(lowest.get<double>()) + " - " +
                                               short_number(highest.get<double>()) + " kHz).");
    }
    const auto settings = _settings();
    if (!settings->span())
        throw CarrierError("unavailable", NO_FILES);
    const std::pair<const char*, const Json*> offered[] = {
        {"resolution_hz", &cvs::CarrierViewSettings::FREQUENCY_RESOLUTIONS_HZ},
        {"resolution_seconds", &cvs::CarrierViewSettings::TIME_RESOLUTIONS_S},
        {"bandwidth_hz", &cvs::CarrierViewSettings::SPECTRUM_BANDWIDTHS_HZ}};
    for (const auto& [name, values] : offered) {
        const Json given = arg(args, name);
        const auto match = std::find_if(values->begin(), values->end(), [&](const Json& v) {
            return given.is_number() && given.get<double>() == v.get<double>();
        });
        if (match == values->end())
            throw CarrierError("bad_args", std::string(name) + " one of " + number_list(*values));
        settings->parameters()[name] = *match;
    }
    if (window.dc->num_iq_channels == 2) {
        const Json given = arg(args, "iq_channel_selection");
        const auto& modes = cvs::CarrierViewSettings::DUAL_CHANNEL_MODES;
        if (!given.is_string() || std::find(modes.begin(), modes.end(), given.get<std::string>()) == modes.end())
            throw CarrierError("bad_args", "iq_channel_selection one of " + quoted_list(modes));
        settings->parameters()["iq_channel_selection"] = given;
    }
    const Json parameters = settings->get_parameters();

    const cvs::TimeRangeRecord range = _time_range(*settings, arg(args, "begin"), arg(args, "end"));

    const bool background = !args.contains("background") || remote_protocol::truthy(args["background"]);
    if (!background && window._carrier_view_queue.is_active())
        throw CarrierError("unavailable", "A generation is under way: only one in the background can follow.");
    const std::string key = cv_tools::datakey_of(khz, parameters, cv_tools::TimeRange{*range.begin, *range.end});
    if (store->contains(key))
        return Json{{"key", key}, {"existing", true}};
    preferences::set_pref("gui", "carrier_view_parameters", parameters);
    window.carrier_view_dialog_callback("GENERATE", *window.active_analysis_name, std::nullopt,
                                        dialog_carrier_view_generation::Request{khz, parameters, range, background});
    return Json{{"key", key}, {"existing", false}};
}

} // namespace remote_carrier
