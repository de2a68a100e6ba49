#include "overview/analysis_interface.h"

#include "analysis/analysis_modes.h"
#include "base/constants.h"
#include "base/helpers.h"
#include "overview/image_maker.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace analysis_interface {

using constants::ContextAction;

// --- base ------------------------------------------------------------------

InterfaceBase::InterfaceBase(const DataContainer& dc) : data_container(dc) {}

void InterfaceBase::additional_config(const std::vector<std::any>&) {}

std::string InterfaceBase::get_broadcast_band() const
{
    if (!data_container.sampling_rate_hz || !data_container.center_frequency_hz)
        return "";
    return helpers::detect_broadcast_band(data_container.get_frequency_khz_min(),
                                          data_container.get_frequency_khz_max());
}

info_data::ViewSettings& InterfaceBase::view()
{
    if (!_view) {
        if (!analysis)
            throw std::logic_error("an interface without an analysis has no view settings");
        _view = std::make_shared<info_data::ViewSettings>(info_data::ViewSettings::of(*analysis));
    }
    return *_view;
}

info_data::Contrast InterfaceBase::get_contrast() { return view().contrast(); }
info_data::Contrast InterfaceBase::get_contrast_import_default() { return view().default_contrast(); }
void InterfaceBase::set_contrast(double db_min, double db_hil, double db_max)
{
    view().set_contrast(db_min, db_hil, db_max);
}

std::optional<double> InterfaceBase::find_bookmark(const std::vector<double>& bookmarks, double frequency_khz,
                                                   double /*zoom_factor_x*/) const
{
    if (std::find(bookmarks.begin(), bookmarks.end(), frequency_khz) != bookmarks.end())
        return frequency_khz;
    return std::nullopt;
}

std::unique_ptr<tiled_image::TiledImage> InterfaceBase::get_scale_top_bottom(const std::string& location, int height,
                                                                            double zoom_factor_x,
                                                                            const nlohmann::ordered_json& markers,
                                                                            std::optional<Span>)
{
    return std::unique_ptr<tiled_image::TiledImage>(
        tiled_image::picture_to_widget(scale_image_top_bottom(location, height, zoom_factor_x, markers)));
}

std::unique_ptr<tiled_image::TiledImage> InterfaceBase::get_scale_left_right(const std::string& location, int width,
                                                                            int zoom_factor_y,
                                                                            const TimeMarks& time_marks,
                                                                            const DisplayTime& to_display_time,
                                                                            std::optional<Span>)
{
    return std::unique_ptr<tiled_image::TiledImage>(tiled_image::picture_to_widget(
        scale_image_left_right(location, width, zoom_factor_y, time_marks, to_display_time)));
}

// --- channel grid ----------------------------------------------------------

AnalysisInterface10kLowRes::AnalysisInterface10kLowRes(const DataContainer& dc) : InterfaceBase(dc)
{
    slot_step_khz = 10;
    analysis = &dc.analysis_10k;
    make_date_list();
}

std::vector<std::string_view> AnalysisInterface10kLowRes::context_actions() const
{
    return {ContextAction::CARRIER_VIEW, ContextAction::MARK_TIME, ContextAction::TOGGLE_BOOKMARK,
            ContextAction::SHOW_HIDE, ContextAction::ADD_NOTE};
}

void AnalysisInterface10kLowRes::make_date_list()
{
    date_list.clear();
    const int n = constants::image_gap_height * highest_zoom_factor;
    for (const auto& row : *analysis->data) {
        if (row.new_block && !date_list.empty()) {
            const double step = std::chrono::duration<double>(row.date - date_list.back()).count() / (n + 1);
            for (int k = 0; k < n; ++k)
                date_list.push_back(image_maker::add_seconds(date_list.back(), step));
        }
        date_list.push_back(row.date);
    }
}

std::optional<double> AnalysisInterface10kLowRes::get_next_frequency(std::optional<double> current_khz, bool up) const
{
    if (!current_khz || !analysis->frequency_list_khz || analysis->frequency_list_khz->empty())
        return std::nullopt;
    const auto& list = *analysis->frequency_list_khz;
    const long long count = static_cast<long long>(list.size());
    long long index = up ? std::upper_bound(list.begin(), list.end(), *current_khz) - list.begin()
                         : (std::lower_bound(list.begin(), list.end(), *current_khz) - list.begin()) - 1;
    index = std::clamp(index, 0LL, count - 1);
    return list[static_cast<std::size_t>(index)];
}

double AnalysisInterface10kLowRes::get_minimum_slot_khz() const { return analysis->khz_first.value_or(0); }
double AnalysisInterface10kLowRes::get_maximum_slot_khz() const { return analysis->khz_last.value_or(0); }

std::optional<std::size_t> AnalysisInterface10kLowRes::get_slot_index(double frequency_khz) const
{
    if (!analysis->khz_first || !analysis->khz_last || frequency_khz < *analysis->khz_first ||
        frequency_khz > *analysis->khz_last)
        return std::nullopt;
    return static_cast<std::size_t>((frequency_khz - *analysis->khz_first) / slot_step_khz);
}

bool AnalysisInterface10kLowRes::is_hidden_slot(double frequency_khz) { return view().is_hidden(frequency_khz); }
void AnalysisInterface10kLowRes::set_slot_state(double frequency_khz) { view().toggle_hidden(frequency_khz); }

std::optional<std::string> AnalysisInterface10kLowRes::_stored_suffix(std::string_view iq_channel_selection) const
{
    const bool want_b = iq_channel_selection == "b";
    const std::string& analysed = data_container.iq_channel_selection;
    if (analysed.size() == 2)
        return std::string(want_b ? "_b" : "");
    if ((analysed == "b") == want_b)
        return std::string();
    return std::nullopt;
}

std::optional<double> AnalysisInterface10kLowRes::get_snr_for_date(double frequency_khz, DateTime date,
                                                                    std::string_view iq_channel_selection) const
{
    const auto suffix = _stored_suffix(iq_channel_selection);
    if (!suffix)
        return std::nullopt;
    const auto channel = get_slot_index(frequency_khz);
    if (!channel)
        return -999.0;
    const auto index = analysis->get_set_index_for_date(date);
    if (!index)
        return -999.0;
    const auto& rows = *analysis->data;
    const bool b = !suffix->empty();
    auto snr = [&](std::size_t i) -> double {
        const auto& row = rows[i];
        const auto& signal = b ? *row.signal_b : row.signal;
        const auto& noise = b ? *row.noise_b : row.noise;
        return static_cast<double>(signal.at(*channel)) - static_cast<double>(noise.at(*channel));
    };
    const std::size_t i = *index;
    if (i + 1 >= rows.size())
        return snr(i);
    const double span = std::chrono::duration<double>(rows[i + 1].date - rows[i].date).count();
    const double t = std::chrono::duration<double>(date - rows[i].date).count();
    if (span <= 0)
        return snr(i);
    return (snr(i) * (span - t) + snr(i + 1) * t) / span;
}

double AnalysisInterface10kLowRes::get_carrier_view_snr(double frequency_khz, DateTime date,
                                                       std::string_view iq_channel_selection, double row_snr_db) const
{
    return get_snr_for_date(frequency_khz, date, iq_channel_selection).value_or(row_snr_db);
}

std::optional<double> AnalysisInterface10kLowRes::get_frequency_khz(double image_pos_x, double zoom_factor_x) const
{
    const double channel = image_pos_x / zoom_factor_x / 7;
    if (channel < 0 || !analysis->khz_first)
        return std::nullopt;
    const auto whole = static_cast<long long>(channel);
    if (whole >= analysis->num_channels.value_or(0))
        return std::nullopt;
    return *analysis->khz_first + static_cast<double>(whole) * slot_step_khz;
}

std::optional<double> AnalysisInterface10kLowRes::get_image_pos_x(double frequency_khz, double zoom_factor_x) const
{
    const auto channel = get_slot_index(frequency_khz);
    if (!channel)
        return std::nullopt;
    return (static_cast<double>(*channel) * 7 + 3 + 0.5) * zoom_factor_x;
}

std::optional<std::size_t> AnalysisInterface10kLowRes::get_dataset_index(DateTime date, bool screen) const
{
    if (screen)
        return get_dataset_index_screen(date);
    return analysis->get_set_index_for_date(date);
}

std::size_t AnalysisInterface10kLowRes::get_dataset_index_screen(DateTime date) const
{
    if (date_list.empty())
        return 0;
    const auto after = std::upper_bound(date_list.begin(), date_list.end(), date);
    return after == date_list.begin() ? 0 : static_cast<std::size_t>(after - date_list.begin()) - 1;
}

QImage AnalysisInterface10kLowRes::scale_image_top_bottom(const std::string& location, int height, double zoom_factor_x,
                                                          const nlohmann::ordered_json& markers) const
{
    return mkimage_scales_channel_raster::create_scale_tb(
        scale_module(), location, height, zoom_factor_x, analysis->num_channels.value_or(0),
        analysis->khz_first.value_or(0), analysis->khz_last.value_or(0), analysis->khz_per_channel.value_or(10),
        markers);
}

// --- zoomed grids ----------------------------------------------------------

AnalysisInterface10kHighRes::AnalysisInterface10kHighRes(const DataContainer& dc) : AnalysisInterface10kLowRes(dc)
{
    highest_zoom_factor = 8;
    make_date_list();
}

void AnalysisInterface10kHighRes::show_grid(const data_container::AnalysisInfo10K& grid, double step_khz)
{
    slot_step_khz = step_khz;
    analysis = &grid;
    make_date_list();
}

long long AnalysisInterface10kHighRes::get_image_pos_y(DateTime date, int zoom_factor_y) const
{
    const auto e = static_cast<double>(get_dataset_index_screen(date));
    return static_cast<long long>(e * zoom_factor_y / 8);
}

std::optional<DateTime> AnalysisInterface10kHighRes::get_date(double image_pos_y, int zoom_factor_y) const
{
    const double r = std::nearbyint(image_pos_y);
    const auto e = static_cast<long long>(r * 8 / zoom_factor_y);
    if (e < 0 || e >= static_cast<long long>(date_list.size()))
        return std::nullopt;
    return date_list[static_cast<std::size_t>(e)];
}

const data_container::AnalysisData* AnalysisInterface10kHighRes::get_dataset_bydate(DateTime date) const
{
    const auto index = analysis->get_set_index_for_date(date);
    return index ? &(*analysis->data)[*index] : nullptr;
}

DateTime AnalysisInterface10kHighRes::get_date_by_dataset_index(std::size_t index) const
{
    return analysis->data->at(index).date;
}

long long AnalysisInterface10kHighRes::get_num_lines(int zoom_factor_y) const
{
    return static_cast<long long>(static_cast<double>(analysis->data->size()) * zoom_factor_y / 8);
}

QImage AnalysisInterface10kHighRes::scale_image_left_right(const std::string& location, int width, int zoom_factor_y,
                                                           const TimeMarks& time_marks,
                                                           const DisplayTime& to_display_time) const
{
    const std::size_t step = zoom_factor_y <= 8 ? static_cast<std::size_t>(8 / zoom_factor_y) : 1;
    const std::size_t repeat = zoom_factor_y > 8 ? static_cast<std::size_t>(zoom_factor_y / 8) : 1;
    std::vector<DateTime> lines;
    for (std::size_t i = 0; i < date_list.size(); i += step)
        lines.insert(lines.end(), repeat, date_list[i]);
    return mkimage_scales_time_analysis::create_scale_lr(location, width, 1, lines, time_marks, to_display_time, true);
}

AnalysisInterface9kHighRes::AnalysisInterface9kHighRes(const DataContainer& dc) : AnalysisInterface10kHighRes(dc)
{
    show_grid(dc.analysis_9k, 9);
}

AnalysisInterface5kHighRes::AnalysisInterface5kHighRes(const DataContainer& dc) : AnalysisInterface10kHighRes(dc)
{
    show_grid(dc.analysis_5k, 5);
}

AnalysisInterface1kHighRes::AnalysisInterface1kHighRes(const DataContainer& dc) : AnalysisInterface10kHighRes(dc)
{
    show_grid(dc.analysis_1k, 1);
}

AnalysisInterfaceFMHighRes::AnalysisInterfaceFMHighRes(const DataContainer& dc) : AnalysisInterface10kHighRes(dc)
{
    show_grid(dc.analysis_fm, dc.analysis_fm.khz_per_channel.value_or(100));
}

AnalysisInterface10kCarrierCount::AnalysisInterface10kCarrierCount(const DataContainer& dc)
    : AnalysisInterface10kHighRes(dc)
{
    show_grid(dc.analysis_10k_cc, slot_step_khz);
}

AnalysisInterface9kCarrierCount::AnalysisInterface9kCarrierCount(const DataContainer& dc)
    : AnalysisInterface9kHighRes(dc)
{
    show_grid(dc.analysis_9k_cc, slot_step_khz);
}

// --- factory ---------------------------------------------------------------

namespace {

ViewDefaults grid_defaults(const DataContainer& dc, const std::string& analysis_name)
{
    const auto* grid = dc.grid(analysis_name);
    if (!grid)
        throw std::invalid_argument("no grid '" + analysis_name + "'");
    const info_data::ViewSettings settings = info_data::ViewSettings::of(*grid);
    return {settings.default_contrast(), grid->hidden_channels_khz};
}

template <class T>
std::unique_ptr<InterfaceBase> make(const DataContainer& dc)
{
    return std::make_unique<T>(dc);
}

const std::map<std::string, InterfaceClass, std::less<>>& classes()
{
    static const std::map<std::string, InterfaceClass, std::less<>> table = [] {
        std::map<std::string, InterfaceClass, std::less<>> m;
        auto add = [&](const char* name, Raster raster, std::unique_ptr<InterfaceBase> (*maker)(const DataContainer&)) {
            m.emplace(name, InterfaceClass{name, raster, maker, &grid_defaults});
        };
        add("_AnalysisInterface10kHighRes", Raster::f10k, &make<AnalysisInterface10kHighRes>);
        add("_AnalysisInterface9kHighRes", Raster::f9k, &make<AnalysisInterface9kHighRes>);
        add("_AnalysisInterface5kHighRes", Raster::f5k, &make<AnalysisInterface5kHighRes>);
        add("_AnalysisInterface1kHighRes", Raster::f1k, &make<AnalysisInterface1kHighRes>);
        add("_AnalysisInterfaceFMHighRes", Raster::ffm, &make<AnalysisInterfaceFMHighRes>);
        add("_AnalysisInterface10kCarrierCount", Raster::f10k, &make<AnalysisInterface10kCarrierCount>);
        add("_AnalysisInterface9kCarrierCount", Raster::f9k, &make<AnalysisInterface9kCarrierCount>);
        return m;
    }();
    return table;
}

} // namespace

const InterfaceClass* interface_class(std::string_view analysis_name)
{
    const analysis_modes::Mode* mode = analysis_modes::get(analysis_name);
    if (!mode)
        return nullptr;
    const auto it = classes().find(mode->interface);
    return it == classes().end() ? nullptr : &it->second;
}

ViewDefaults view_defaults(const std::string& analysis_name, const DataContainer& data_container)
{
    const InterfaceClass* c = interface_class(analysis_name);
    if (!c)
        throw std::invalid_argument("no interface for the overview mode '" + analysis_name + "'");
    return c->view_defaults(data_container, analysis_name);
}

std::unique_ptr<InterfaceBase> create_interface(const std::string& analysis_name, const DataContainer& data_container,
                                                const std::vector<std::any>& extra,
                                                std::shared_ptr<info_data::ViewSettings> view)
{
    const InterfaceClass* c = interface_class(analysis_name);
    if (!c)
        return nullptr;
    auto interface = c->make(data_container);
    interface->_view = std::move(view);
    interface->additional_config(extra);
    return interface;
}

} // namespace analysis_interface
