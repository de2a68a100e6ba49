/*
 * Translates between an overview picture and the measurements behind it: pixels to frequencies and
 * dates and back, signal-to-noise figures, scales, bookmarks and view settings. InterfaceBase
 * holds neutral answers and the settings; the channel grids work from an analysis in the data
 * container plus a list of dates matching the picture's rows, the carrier view from its entry, the
 * Spectrum view from a geometry. Those last two arrive through additional_config, which has to run
 * before positions are asked for. create_interface finds the maker for a mode in a table, then
 * hands over settings and extra data. The container must outlive the grid interfaces, which point
 * into it.
 */
#include "overview/analysis_interface.h"

#include "analysis/analysis_modes.h"
#include "base/constants.h"
#include "base/helpers_bands.h"
#include "base/preferences.h"
#include "overview/image_maker.h"
#include "overview/mkimage_scales_carrierview.h"
#include "overview/mkimage_scales_spectrum.h"
#include "overview/scale_drawing.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace analysis_interface {

using constants::ContextAction;

// --- base ------------------------------------------------------------------

InterfaceBase::InterfaceBase(const DataContainer& dc) : data_container(dc) {}

// Extra data is ignored unless a class takes it, as the carrier and Spectrum views do.
void InterfaceBase::additional_config(const std::vector<std::any>&) {}

// The band is looked up from the lowest and highest frequency, which need both the sampling rate
// and the centre frequency; with either unset the answer is an empty string.
std::string InterfaceBase::get_broadcast_band() const
{
    if (!data_container.sampling_rate_hz || !data_container.center_frequency_hz)
        return "";
    return helpers::detect_broadcast_band(data_container.get_frequency_khz_min(),
                                          data_container.get_frequency_khz_max());
}

// Usable once a derived constructor has set the analysis pointer. A class without an analysis has
// to supply its own version, as SpectrumInterface does.
ViewDefaults InterfaceBase::own_view_defaults() const
{
    if (!analysis)
        throw std::logic_error("an interface without an analysis has no view settings");
    const info_data::ViewSettings settings = info_data::ViewSettings::of(*analysis);
    return {settings.default_contrast(), analysis->hidden_channels_khz};
}

// Makes the settings on first use and not in the constructor, which runs before derived classes
// have set their analysis. If create_interface has put a shared object into _view, that one is
// used and no defaults are asked for, so a change made through it is seen by its other holders.
info_data::ViewSettings& InterfaceBase::view()
{
    if (!_view) {
        ViewDefaults defaults = own_view_defaults();
        _view = std::make_shared<info_data::ViewSettings>(defaults.contrast, std::move(defaults.hidden_channels_khz));
    }
    return *_view;
}

// Even a getter may create the settings through view(), which is why these methods are not const.
info_data::Contrast InterfaceBase::get_contrast() { return view().contrast(); }
info_data::Contrast InterfaceBase::get_contrast_import_default() { return view().default_contrast(); }
void InterfaceBase::set_contrast(double db_min, double db_hil, double db_max)
{
    view().set_contrast(db_min, db_hil, db_max);
}

// Matches by exact equality, so 540 finds a bookmark at 540 while 540.001 finds nothing.
// Frequencies passed in must therefore be the grid's own values.
std::optional<double> InterfaceBase::find_bookmark(const std::vector<double>& bookmarks, double frequency_khz,
                                                   double /*zoom_factor_x*/) const
{
    if (std::find(bookmarks.begin(), bookmarks.end(), frequency_khz) != bookmarks.end())
        return frequency_khz;
    return std::nullopt;
}

// Draws the whole scale through the scale_image_top_bottom hook, without regard to the span. The
// unique_ptr takes ownership of the raw pointer that picture_to_widget returns.
std::unique_ptr<tiled_image::TiledImage> InterfaceBase::get_scale_top_bottom(const std::string& location, int height,
                                                                            double zoom_factor_x,
                                                                            const json_value::Json& markers,
                                                                            std::optional<Span>)
{
    return std::unique_ptr<tiled_image::TiledImage>(
        tiled_image::picture_to_widget(scale_image_top_bottom(location, height, zoom_factor_x, markers)));
}

std::unique_ptr<tiled_image::TiledImage> InterfaceBase::get_scale_left_right(const std::string& location, int width,
                                                                            double zoom_y,
                                                                            const TimeMarks& time_marks,
                                                                            const DisplayTime& to_display_time,
                                                                            std::optional<Span>)
{
    // The zoom is cut to a whole number, so 2.9 draws as 2, in step with the row arithmetic of the
    // grid and carrier interfaces.
    const auto zoom_factor_y = static_cast<int>(zoom_y);
    return std::unique_ptr<tiled_image::TiledImage>(tiled_image::picture_to_widget(
        scale_image_left_right(location, width, zoom_factor_y, time_marks, to_display_time)));
}

// A class that serves whole scales has to override this hook; getting here is a programming error,
// reported with the class name.
QImage InterfaceBase::scale_image_top_bottom(const std::string&, int, double, const json_value::Json&) const
{
    throw std::logic_error(class_name() + " draws no whole frequency scale");
}

QImage InterfaceBase::scale_image_left_right(const std::string&, int, double, const TimeMarks&, const DisplayTime&) const
{
    throw std::logic_error(class_name() + " draws no whole time scale");
}

// Neutral answers for what a picture does not support. A derived class overrides the ones it can
// serve, so callers holding an InterfaceBase have to be ready for an empty optional, a null
// pointer or zero lines.
std::optional<double> InterfaceBase::get_frequency_khz(double, double) const { return std::nullopt; }
std::optional<double> InterfaceBase::get_image_pos_x(double, double) const { return std::nullopt; }
std::optional<double> InterfaceBase::get_image_pos_y(DateTime, double) const { return std::nullopt; }
std::optional<DateTime> InterfaceBase::get_date(double, double) const { return std::nullopt; }
long long InterfaceBase::get_num_lines(double) const { return 0; }
const data_container::AnalysisData* InterfaceBase::get_dataset_bydate(DateTime) const { return nullptr; }
std::optional<std::size_t> InterfaceBase::get_slot_index(double) const { return std::nullopt; }
// With no channel list to step through, the frequency stays where it is.
std::optional<double> InterfaceBase::get_next_frequency(std::optional<double> current_khz, bool) const
{
    return current_khz;
}
double InterfaceBase::get_minimum_slot_khz() const { return 0; }
double InterfaceBase::get_maximum_slot_khz() const { return 0; }
bool InterfaceBase::is_hidden_slot(double) { return false; }
void InterfaceBase::set_slot_state(double) {}
std::optional<double> InterfaceBase::get_snr_for_date(double, DateTime, std::string_view) const
{
    return std::nullopt;
}
// Without finer data to look up, the row's own figure is the answer.
double InterfaceBase::get_carrier_view_snr(double, DateTime, std::string_view, double row_snr_db) const
{
    return row_snr_db;
}

// --- channel grid ----------------------------------------------------------

AnalysisInterface10kLowRes::AnalysisInterface10kLowRes(const DataContainer& dc) : InterfaceBase(dc)
{
    slot_step_khz = 10;
    // make_date_list reads through this pointer, so it is set first. It points into the container
    // and is not a copy.
    analysis = &dc.analysis_10k;
    make_date_list();
}

std::vector<std::string_view> AnalysisInterface10kLowRes::context_actions() const
{
    return {ContextAction::CARRIER_VIEW, ContextAction::MARK_TIME, ContextAction::TOGGLE_BOOKMARK,
            ContextAction::SHOW_HIDE, ContextAction::ADD_NOTE};
}

// Lists the dates of the picture's rows: each stored row's date and, before a row that opens a new
// block, n filler dates for the gap. If n were 3 and the two rows 40 s apart, the step would be 40
// / 4 = 10 s, with fillers at 10, 20 and 30 s. Has to run again whenever analysis or
// highest_zoom_factor changes, or screen positions no longer match the dates.
void AnalysisInterface10kLowRes::make_date_list()
{
    date_list.clear();
    const int n = constants::image_gap_height * highest_zoom_factor;
    for (const auto& row : *analysis->data) {
        if (row.new_block && !date_list.empty()) {
            // Worked out once before the loop, because back() moves on with each filler added.
            const double step = std::chrono::duration<double>(row.date - date_list.back()).count() / (n + 1);
            for (int k = 0; k < n; ++k)
                date_list.push_back(image_maker::add_seconds(date_list.back(), step));
        }
        date_list.push_back(row.date);
    }
}

// Steps to the neighbouring channel and stops at the ends of the list. The current frequency need
// not be on the list, but the list must be in ascending order for the binary search.
std::optional<double> AnalysisInterface10kLowRes::get_next_frequency(std::optional<double> current_khz, bool up) const
{
    if (!current_khz || !analysis->frequency_list_khz || analysis->frequency_list_khz->empty())
        return std::nullopt;
    const auto& list = *analysis->frequency_list_khz;
    const long long count = static_cast<long long>(list.size());
    // With 530, 540 and 550 listed, 540 goes up to 550 and down to 530, and 545 goes up to 550 and
    // down to 540. From 550 upwards the index would be 3, which the clamp below turns back into 2.
    long long index = up ? std::upper_bound(list.begin(), list.end(), *current_khz) - list.begin()
                         : (std::lower_bound(list.begin(), list.end(), *current_khz) - list.begin()) - 1;
    index = std::clamp(index, 0LL, count - 1);
    return list[static_cast<std::size_t>(index)];
}

double AnalysisInterface10kLowRes::get_minimum_slot_khz() const { return analysis->khz_first.value_or(0); }
double AnalysisInterface10kLowRes::get_maximum_slot_khz() const { return analysis->khz_last.value_or(0); }

std::optional<std::size_t> AnalysisInterface10kLowRes::get_slot_index(double frequency_khz) const
{
    // a frequency that is no number lies on no channel
    if (!analysis->khz_first || !analysis->khz_last ||
        !(frequency_khz >= *analysis->khz_first && frequency_khz <= *analysis->khz_last))
        return std::nullopt;
    // Cuts down to the channel at or below the frequency: with a first channel of 530 and a step
    // of 10, 545 gives 1.5 and so channel 1. The range check above keeps the quotient from going
    // negative.
    return static_cast<std::size_t>((frequency_khz - *analysis->khz_first) / slot_step_khz);
}

// Hidden channels are kept in the view settings while the analysis is only read, so a toggle
// reaches whoever shares the same settings.
bool AnalysisInterface10kLowRes::is_hidden_slot(double frequency_khz) { return view().is_hidden(frequency_khz); }
void AnalysisInterface10kLowRes::set_slot_state(double frequency_khz) { view().toggle_hidden(frequency_khz); }

// Tells which stored columns hold the wanted IQ channel. With two channels analysed, "b" is in the
// _b columns and any other selection in the plain ones. With one, its data is in the plain columns
// whichever channel it was: "b" analysed and "b" wanted gives an empty suffix, and a mismatch
// gives nullopt.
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

// Keeps two kinds of miss apart: nullopt means that the wanted IQ channel was not analysed, -999
// that the frequency or the date found no data.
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
    // When the b columns are chosen, the row must have signal_b and noise_b, as they are read
    // without a check. at() throws if a row holds fewer channels than the index asks for.
    auto snr = [&](std::size_t i) -> double {
        const auto& row = rows[i];
        const auto& signal = b ? *row.signal_b : row.signal;
        const auto& noise = b ? *row.noise_b : row.noise;
        return static_cast<double>(signal.at(*channel)) - static_cast<double>(noise.at(*channel));
    };
    const std::size_t i = *index;
    // The last row has no successor to blend with, so its value stands alone.
    if (i + 1 >= rows.size())
        return snr(i);
    const double span = std::chrono::duration<double>(rows[i + 1].date - rows[i].date).count();
    const double t = std::chrono::duration<double>(date - rows[i].date).count();
    // Two rows with the same date would otherwise lead to a division by zero.
    if (span <= 0)
        return snr(i);
    // Blends by time: with 10 dB at this row, 20 dB at the next one 10 s later and a date 4 s in,
    // the result is (10 * 6 + 20 * 4) / 10 = 14 dB.
    return (snr(i) * (span - t) + snr(i + 1) * t) / span;
}

double AnalysisInterface10kLowRes::get_carrier_view_snr(double frequency_khz, DateTime date,
                                                       std::string_view iq_channel_selection, double row_snr_db) const
{
    // -999 is a value and passes through; the row's figure stands in just for nullopt.
    return get_snr_for_date(frequency_khz, date, iq_channel_selection).value_or(row_snr_db);
}

// A channel is 7 pixels wide at zoom 1. On a grid starting at 530 with a step of 10, x = 60 at
// zoom 2 gives 60 / 2 / 7 = 4.29, so channel 4 and 570 kHz.
std::optional<double> AnalysisInterface10kLowRes::get_frequency_khz(double image_pos_x, double zoom_factor_x) const
{
    const double channel = image_pos_x / zoom_factor_x / 7;
    // Tested before the cut to a whole number, which would turn -0.5 into channel 0.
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
    // The middle of the channel, so that get_frequency_khz leads back to the same one: channel 4
    // at zoom 2 lies at (28 + 3.5) * 2 = 63, and 63 / 2 / 7 = 4.5 is channel 4 again.
    return (static_cast<double>(*channel) * 7 + 3 + 0.5) * zoom_factor_x;
}

// The flag chooses what is counted: with screen, the picture's rows including gap fillers,
// otherwise the stored analysis rows. The two part ways after the first gap, so an index of one
// kind must not be used for the other.
std::optional<std::size_t> AnalysisInterface10kLowRes::get_dataset_index(DateTime date, bool screen) const
{
    if (screen)
        return get_dataset_index_screen(date);
    return analysis->get_set_index_for_date(date);
}

// Finds the last entry that is not later than the date: with 10, 20 and 30 listed, 25 gives index
// 1. A date before the first entry and an empty list both give 0, so the result alone does not
// prove that a row exists.
std::size_t AnalysisInterface10kLowRes::get_dataset_index_screen(DateTime date) const
{
    if (date_list.empty())
        return 0;
    const auto after = std::upper_bound(date_list.begin(), date_list.end(), date);
    return after == date_list.begin() ? 0 : static_cast<std::size_t>(after - date_list.begin()) - 1;
}

QImage AnalysisInterface10kLowRes::scale_image_top_bottom(const std::string& location, int height, double zoom_factor_x,
                                                          const json_value::Json& markers) const
{
    // Unset grid values fall back to 0 channels, 0 kHz at both ends and 10 kHz per channel.
    return mkimage_scales_channel_raster::create_scale_tb(
        scale_module(), location, height, zoom_factor_x, analysis->num_channels.value_or(0),
        analysis->khz_first.value_or(0), analysis->khz_last.value_or(0), analysis->khz_per_channel.value_or(10),
        markers);
}

std::unique_ptr<tiled_image::TiledImage> AnalysisInterface10kLowRes::get_scale_top_bottom(
    const std::string& location, int height, double zoom_factor_x, const json_value::Json& markers,
    std::optional<Span> span)
{
    if (!span)
        return InterfaceBase::get_scale_top_bottom(location, height, zoom_factor_x, markers);
    const mkimage_scales_channel_raster::Strip strip{location,
                                                     height,
                                                     zoom_factor_x,
                                                     analysis->num_channels.value_or(0),
                                                     analysis->khz_first.value_or(0),
                                                     analysis->khz_last.value_or(0),
                                                     analysis->khz_per_channel.value_or(10),
                                                     &markers};
    const int whole = mkimage_scales_channel_raster::strip_width(strip);
    // the picture ends within the last channel (its width is rounded apart)
    const int channel = whole / (strip.num_channels + 10);
    // Once the span's end comes within one channel of the last channel's end, the strip is drawn
    // to its full width. With 100 channels and a strip of 770 pixels, a channel is 770 / 110 = 7
    // pixels, so an end of 693 gives 770 while 692 stays 692.
    const int end = span->end + channel >= static_cast<double>(channel) * strip.num_channels
                        ? whole
                        : static_cast<int>(span->end);
    return std::unique_ptr<tiled_image::TiledImage>(tiled_image::picture_to_widget(
        mkimage_scales_channel_raster::draw_part(scale_module(), strip, static_cast<int>(span->start), end)));
}

// --- zoomed grids ----------------------------------------------------------

AnalysisInterface10kHighRes::AnalysisInterface10kHighRes(const DataContainer& dc) : AnalysisInterface10kLowRes(dc)
{
    // The base constructor has already built a date list, but the number of gap fillers depends on
    // this factor, so the list is built anew. The 8 matches the divisor in the row arithmetic of
    // this class; change them together.
    highest_zoom_factor = 8;
    make_date_list();
}

// Replaces the grid set up by a base constructor. The date list comes last because it reads the
// new analysis. The grid is kept by address and has to live as long as this object.
void AnalysisInterface10kHighRes::show_grid(const data_container::AnalysisInfo10K& grid, double step_khz)
{
    slot_step_khz = step_khz;
    analysis = &grid;
    make_date_list();
}

std::optional<double> AnalysisInterface10kHighRes::get_image_pos_y(DateTime date, double zoom_y) const
{
    const auto zoom_factor_y = static_cast<int>(zoom_y);
    const auto e = static_cast<double>(get_dataset_index_screen(date));
    return std::trunc(e * zoom_factor_y / 8);
}

std::optional<DateTime> AnalysisInterface10kHighRes::get_date(double image_pos_y, double zoom_y) const
{
    const auto zoom_factor_y = static_cast<int>(zoom_y);
    const double r = std::nearbyint(image_pos_y);
    const auto e = static_cast<long long>(r * 8 / zoom_factor_y);
    if (e < 0 || e >= static_cast<long long>(date_list.size()))
        return std::nullopt;
    return date_list[static_cast<std::size_t>(e)];
}

// The pointer leads into the analysis's own rows, so it must not be kept beyond a change to them.
const data_container::AnalysisData* AnalysisInterface10kHighRes::get_dataset_bydate(DateTime date) const
{
    const auto index = analysis->get_set_index_for_date(date);
    return index ? &(*analysis->data)[*index] : nullptr;
}

// Takes an index of stored rows, not one from get_dataset_index_screen; at() throws when it is
// past the end.
DateTime AnalysisInterface10kHighRes::get_date_by_dataset_index(std::size_t index) const
{
    return analysis->data->at(index).date;
}

long long AnalysisInterface10kHighRes::get_num_lines(double zoom_y) const
{
    const auto zoom_factor_y = static_cast<int>(zoom_y);
    return static_cast<long long>(static_cast<double>(analysis->data->size()) * zoom_factor_y / 8);
}

// Gives one date per picture line. Below zoom 8 several entries share a line and the first one
// stands for them; above it, an entry is repeated. Zoom 2 takes every 4th entry, zoom 16 puts each
// entry in twice. The zoom must be at least 1, because its whole part divides 8.
std::vector<DateTime> AnalysisInterface10kHighRes::scale_lines(double zoom_y) const
{
    const auto zoom_factor_y = static_cast<int>(zoom_y);
    const std::size_t step = zoom_factor_y <= 8 ? static_cast<std::size_t>(8 / zoom_factor_y) : 1;
    const std::size_t repeat = zoom_factor_y > 8 ? static_cast<std::size_t>(zoom_factor_y / 8) : 1;
    std::vector<DateTime> lines;
    for (std::size_t i = 0; i < date_list.size(); i += step)
        lines.insert(lines.end(), repeat, date_list[i]);
    return lines;
}

QImage AnalysisInterface10kHighRes::scale_image_left_right(const std::string& location, int width, double zoom_y,
                                                           const TimeMarks& time_marks,
                                                           const DisplayTime& to_display_time) const
{
    // The zoom is already worked into the lines, hence the factor of 1.
    return mkimage_scales_time_analysis::create_scale_lr(location, width, 1, scale_lines(zoom_y), time_marks,
                                                         to_display_time, true);
}

std::unique_ptr<tiled_image::TiledImage> AnalysisInterface10kHighRes::get_scale_left_right(
    const std::string& location, int width, double zoom_factor_y, const TimeMarks& time_marks,
    const DisplayTime& to_display_time, std::optional<Span> span)
{
    if (!span)
        return InterfaceBase::get_scale_left_right(location, width, zoom_factor_y, time_marks, to_display_time);
    // A strip has a line per picture line, so drawing it whole costs what the
    // picture did; the rows over the span are cut from it.
    const std::vector<DateTime> lines = scale_lines(zoom_factor_y);
    const QImage whole = mkimage_scales_time_analysis::create_scale_lr(location, width, 1, lines, time_marks,
                                                                       to_display_time, true);
    const int rows = scale_drawing::height(whole);
    // Clamping first to the picture and end to at least first keeps the cut from running
    // backwards. A span that reaches the last line takes the picture to its full height.
    const int first = std::clamp(static_cast<int>(span->start), 0, rows);
    const int end = span->end >= static_cast<double>(lines.size()) ? rows
                                                                   : std::clamp(static_cast<int>(span->end), first, rows);
    return std::unique_ptr<tiled_image::TiledImage>(
        tiled_image::picture_to_widget(scale_drawing::rows(whole, first, end)));
}

AnalysisInterface9kHighRes::AnalysisInterface9kHighRes(const DataContainer& dc) : AnalysisInterface10kHighRes(dc)
{
    // By now the base constructors have set up the 10 kHz grid; this call replaces the analysis,
    // the step and the date list.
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
    // The step comes from the analysis itself, or is 100 kHz when that is unset.
    show_grid(dc.analysis_fm, dc.analysis_fm.khz_per_channel.value_or(100));
}

AnalysisInterface10kCarrierCount::AnalysisInterface10kCarrierCount(const DataContainer& dc)
    : AnalysisInterface10kHighRes(dc)
{
    // Changes the analysis but keeps the step of 10 set by the base constructor.
    show_grid(dc.analysis_10k_cc, slot_step_khz);
}

AnalysisInterface9kCarrierCount::AnalysisInterface9kCarrierCount(const DataContainer& dc)
    : AnalysisInterface9kHighRes(dc)
{
    // Here the step kept is the 9 that the 9 kHz base class has set.
    show_grid(dc.analysis_9k_cc, slot_step_khz);
}

// --- carrier view ----------------------------------------------------------

std::vector<std::string_view> CarrierViewInterface::context_actions() const
{
    return {ContextAction::ELIMINATE_COCHANNEL, ContextAction::CHANGE_TIME_RANGE, ContextAction::DELETE_CARRIER_VIEW,
            ContextAction::ADD_NOTE};
}

// Has to succeed before the position and scale methods are used, as they read
// channel_image_parameters without a check. The entry must be held as exactly a shared_ptr to
// const; any_cast throws std::bad_any_cast for another type, even a shared_ptr to non-const.
void CarrierViewInterface::additional_config(const std::vector<std::any>& extra)
{
    if (extra.empty())
        throw std::invalid_argument("a carrier view interface needs the view's entry");
    auto entry = std::any_cast<std::shared_ptr<const CarrierViewEntry>>(extra.front());
    // The tests are negated so that NaN is refused as well. Both values serve as divisors further
    // down.
    if (!entry || !(entry->resolution_seconds > 0) || !(entry->resolution_hz > 0))
        throw std::invalid_argument("the carrier view has no positive row step and column width; it cannot be shown");
    channel_image_parameters = std::move(entry);
}

namespace {

// Rounds to whole microseconds, so that the offset can be added to a date: 1.4 microseconds
// becomes 1.
std::chrono::microseconds span_of(double seconds)
{
    return std::chrono::microseconds(static_cast<long long>(std::nearbyint(seconds * 1e6)));
}

} // namespace

std::optional<std::size_t> CarrierViewInterface::get_dataset_index(DateTime date) const
{
    const auto& dates = channel_image_parameters->date_list;
    if (dates.empty())
        return std::nullopt;
    // Half the time that one column width stands for, as 1 / Hz is seconds. A resolution of 0.1 Hz
    // means 10 s, so dates up to 5 s before the first row still count.
    const auto half = span_of(1 / channel_image_parameters->resolution_hz / 2);
    if (date < dates.front() - half)
        return std::nullopt;
    const auto step = span_of(channel_image_parameters->resolution_seconds);
    // The last row extends for that half or for one row step, whichever is longer. With 5 s and a
    // step of 2 s, a date 4.9 s after it is still found, one 5 s after it is not.
    if (date >= dates.back() + std::max(half, step))
        return std::nullopt;
    const auto after = std::upper_bound(dates.begin(), dates.end(), date) - dates.begin();
    // For a date shortly before the first row, after is 0, and max turns the -1 into row 0.
    return static_cast<std::size_t>(std::max<long long>(after - 1, 0));
}

// The view shows a single channel, so the position has no influence.
std::optional<double> CarrierViewInterface::get_frequency_khz(double, double) const
{
    return channel_image_parameters->norm_frequency_khz;
}

std::optional<double> CarrierViewInterface::get_image_pos_y(DateTime date, double zoom_y) const
{
    const auto zoom_factor_y = static_cast<int>(zoom_y);
    const auto i = get_dataset_index(date);
    if (!i)
        return std::nullopt;
    const auto& dates = channel_image_parameters->date_list;
    // The last row has no next date to measure to, so the nominal row step is used.
    const double span = *i + 1 == dates.size()
                            ? channel_image_parameters->resolution_seconds
                            : std::chrono::duration<double>(dates[*i + 1] - dates[*i]).count();
    const double into = std::trunc(std::chrono::duration<double>(date - dates[*i]).count() * zoom_factor_y / span);
    // The clamp keeps the line inside its row: get_dataset_index also accepts dates a little
    // before the first row or well after the last one, which would land on lines outside the
    // picture.
    return static_cast<double>(*i) * zoom_factor_y + std::clamp(into, 0.0, zoom_factor_y - 1.0);
}

// Reverses get_image_pos_y by interpolating between rows: at zoom 4, y = 14 gives 3.5, so row 3
// plus half the time to row 4. In the last row, where there is nothing to interpolate to, the
// row's own date is returned.
std::optional<DateTime> CarrierViewInterface::get_date(double image_pos_y, double zoom_y) const
{
    const auto zoom_factor_y = static_cast<int>(zoom_y);
    const auto& dates = channel_image_parameters->date_list;
    const double f = image_pos_y / zoom_factor_y;
    const double i = std::trunc(f);
    if (i < 0 || i >= static_cast<double>(dates.size()))
        return std::nullopt;
    const auto row = static_cast<std::size_t>(i);
    const double rest = f - i;
    if (rest == 0 || row + 1 == dates.size())
        return dates[row];
    return dates[row] + span_of(rest * std::chrono::duration<double>(dates[row + 1] - dates[row]).count());
}

long long CarrierViewInterface::get_num_lines(double zoom_y) const
{
    const auto zoom_factor_y = static_cast<int>(zoom_y);
    return static_cast<long long>(channel_image_parameters->date_list.size()) * zoom_factor_y;
}

// Answers on the container's 10 kHz grid and not in columns of this view, hence the fixed 10. The
// negated range test turns NaN away too.
std::optional<std::size_t> CarrierViewInterface::get_slot_index(double frequency_khz) const
{
    const auto& grid = data_container.analysis_10k;
    if (!grid.khz_first || !grid.khz_last || !(frequency_khz >= *grid.khz_first && frequency_khz <= *grid.khz_last))
        return std::nullopt;
    return static_cast<std::size_t>((frequency_khz - *grid.khz_first) / 10);
}

// Looks in the 10 kHz analysis as well, so the row found is not indexed like this view's
// date_list.
const data_container::AnalysisData* CarrierViewInterface::get_dataset_bydate(DateTime date) const
{
    const auto index = data_container.analysis_10k.get_set_index_for_date(date);
    return index ? &(*data_container.analysis_10k.data)[*index] : nullptr;
}

QImage CarrierViewInterface::scale_image_top_bottom(const std::string& location, int height, double zoom_factor_x,
                                                    const json_value::Json&) const
{
    const CarrierViewEntry& e = *channel_image_parameters;
    // The scale needs the full enlargement, so the caller's zoom is multiplied by base_zoom. The
    // bandwidth is cut to whole Hz.
    return mkimage_scales_carrierview::create_scale_tb(location, height, zoom_factor_x * base_zoom,
                                                       static_cast<long long>(e.bandwidth_hz), e.resolution_hz,
                                                       e.norm_frequency_khz);
}

QImage CarrierViewInterface::scale_image_left_right(const std::string& location, int width, double zoom_y,
                                                    const TimeMarks&, const DisplayTime& to_display_time) const
{
    const auto zoom_factor_y = static_cast<int>(zoom_y);
    const CarrierViewEntry& e = *channel_image_parameters;
    return mkimage_scales_carrierview::create_scale_lr(location, width, zoom_factor_y, e.resolution_seconds,
                                                       e.date_list, to_display_time, true);
}

// Carrier views bypass the table behind create_interface. A missing or unusable entry makes
// additional_config throw, so an interface that is returned is ready for use.
std::unique_ptr<CarrierViewInterface> create_interface_carrier_view(const DataContainer& data_container,
                                                                   const std::vector<std::any>& extra)
{
    auto interface = std::make_unique<CarrierViewInterface>(data_container);
    interface->additional_config(extra);
    return interface;
}

// --- Spectrum view ---------------------------------------------------------

std::vector<std::string_view> SpectrumInterface::context_actions() const
{
    return {ContextAction::CARRIER_VIEW, ContextAction::TOGGLE_BOOKMARK};
}

// Needs neither the container nor the name. Being static, it can stand in the class table next to
// grid_defaults and be called without an interface.
ViewDefaults SpectrumInterface::view_defaults(const DataContainer&, const std::string&)
{
    return {CONTRAST_DEFAULT, {}};
}

// Replaces the base version, which would throw for want of an analysis.
ViewDefaults SpectrumInterface::own_view_defaults() const { return view_defaults(data_container, ""); }

// With no extra data the geometry stays unset, which shows up at the first call that goes through
// need_geometry.
void SpectrumInterface::additional_config(const std::vector<std::any>& extra)
{
    if (!extra.empty())
        geometry = std::any_cast<std::shared_ptr<const spectrum_geometry::Geometry>>(extra.front());
}

// Some methods use geometry directly after a call that has passed through here; keep that order
// when changing them.
const spectrum_geometry::Geometry& SpectrumInterface::need_geometry() const
{
    if (!geometry)
        throw std::logic_error("the Spectrum view interface was made without the view's geometry");
    return *geometry;
}

// Rounding to whole Hz first removes small remainders of the calculation: 1000000.3 Hz becomes
// 1000 kHz and 1000500 Hz becomes 1000.5.
double SpectrumInterface::_khz(double frequency_hz)
{
    const double hz = std::nearbyint(frequency_hz);
    return std::fmod(hz, 1000) == 0 ? std::nearbyint(hz / 1000) : hz / 1000;
}

// Widget pixels are Qt's logical pixels, which already are dp.
double SpectrumInterface::px_per_dp() { return 1.0; }

// The preferences are read at each call, so a changed setting takes effect with the next one. The
// spacing is converted from dp to pixels for the geometry.
double SpectrumInterface::tuning_step_hz(double zoom_factor_x) const
{
    const double finest = preferences::get_pref("player", "finest_tuning_step_hz").get<double>();
    const double spacing_dp = preferences::get_pref("player", "tuning_step_spacing_dp").get<double>();
    return need_geometry().tuning_step_hz(zoom_factor_x, finest, spacing_dp * px_per_dp());
}

std::optional<double> SpectrumInterface::get_frequency_khz(double image_pos_x, double zoom_factor_x) const
{
    const auto hz = need_geometry().x_to_tuned_hz(image_pos_x, zoom_factor_x, tuning_step_hz(zoom_factor_x));
    if (!hz)
        return std::nullopt;
    return _khz(*hz);
}

std::optional<double> SpectrumInterface::get_image_pos_x(double frequency_khz, double zoom_factor_x) const
{
    // The geometry counts in Hz, hence the factor of 1000 here and below.
    if (!need_geometry().in_band(frequency_khz * 1000))
        return std::nullopt;
    return geometry->hz_to_x(frequency_khz * 1000, zoom_factor_x);
}

std::optional<DateTime> SpectrumInterface::get_date(double image_pos_y, double zoom_factor_y) const
{
    // get_num_lines goes through need_geometry, so geometry is known to be set once this test is
    // passed.
    if (image_pos_y < 0 || image_pos_y >= static_cast<double>(get_num_lines(zoom_factor_y)))
        return std::nullopt;
    return geometry->y_to_date(image_pos_y, zoom_factor_y);
}

std::optional<double> SpectrumInterface::get_image_pos_y(DateTime date, double zoom_factor_y) const
{
    const double y = need_geometry().date_to_y(date, zoom_factor_y);
    // A date outside the picture gives nullopt. The end is exclusive: with 500 lines, 499.9 is
    // accepted and 500 is not.
    if (y < 0 || y >= static_cast<double>(get_num_lines(zoom_factor_y)))
        return std::nullopt;
    return y;
}

long long SpectrumInterface::get_num_lines(double zoom_factor_y) const
{
    return static_cast<long long>(need_geometry().height(zoom_factor_y));
}

double SpectrumInterface::get_minimum_slot_khz() const { return data_container.get_frequency_khz_min(); }
double SpectrumInterface::get_maximum_slot_khz() const { return data_container.get_frequency_khz_max(); }

// Looks for the nearest bookmark within a reach that is fixed in pixels, so it covers more kHz the
// further the view is zoomed out. Half a tuning step is added: if the pixels come to 800 Hz and
// the step is 100 Hz, the reach is 850 / 1000 = 0.85 kHz.
std::optional<double> SpectrumInterface::find_bookmark(const std::vector<double>& bookmarks, double frequency_khz,
                                                       double zoom_factor_x) const
{
    const double reach_khz = (BOOKMARK_REACH_PIXELS * need_geometry().hz_per_pixel_at(zoom_factor_x) +
                              tuning_step_hz(zoom_factor_x) / 2) / 1000;
    std::optional<double> best;
    double best_distance = 0;
    for (const double b : bookmarks) {
        const double distance = std::abs(b - frequency_khz);
        // The strict comparison means that of two equally near bookmarks the one earlier in the
        // list is kept.
        if (distance <= reach_khz && (!best || distance < best_distance)) {
            best = b;
            best_distance = distance;
        }
    }
    return best;
}

std::unique_ptr<tiled_image::TiledImage> SpectrumInterface::get_scale_top_bottom(const std::string& location,
                                                                                int height, double zoom_factor_x,
                                                                                const json_value::Json& markers,
                                                                                std::optional<Span> span)
{
    // This view has no whole scale to fall back on, so a missing span is the caller's error.
    if (!span)
        throw std::logic_error("the Spectrum view's scales are drawn for a span");
    const auto& g = need_geometry();
    // The drawing gets the span's width, the frequency at its left edge and the Hz per pixel, so
    // it needs to know nothing of the picture outside the span.
    return std::unique_ptr<tiled_image::TiledImage>(tiled_image::picture_to_widget(mkimage_scales_spectrum::create_scale_tb(
        location, height, span->end - span->start, g.x_to_continuous_hz(span->start, zoom_factor_x),
        g.hz_per_pixel_at(zoom_factor_x) / g.scaling(), markers)));
}

std::unique_ptr<tiled_image::TiledImage> SpectrumInterface::get_scale_left_right(const std::string& location, int width,
                                                                                double zoom_factor_y,
                                                                                const TimeMarks& time_marks,
                                                                                const DisplayTime& to_display_time,
                                                                                std::optional<Span> span)
{
    if (!span)
        throw std::logic_error("the Spectrum view's scales are drawn for a span");
    const auto& g = need_geometry();
    // Works like the frequency scale, with the date at the span's top edge and the seconds per
    // line.
    return std::unique_ptr<tiled_image::TiledImage>(tiled_image::picture_to_widget(mkimage_scales_spectrum::create_scale_lr(
        location, width, span->end - span->start, g.y_to_date(span->start, zoom_factor_y),
        g.seconds_per_line_at(zoom_factor_y) / g.scaling(), time_marks, to_display_time)));
}

// --- factory ---------------------------------------------------------------

namespace {

// Takes the same steps as own_view_defaults of a grid interface, but straight from the container,
// so that no interface has to be built. A name without a grid throws.
ViewDefaults grid_defaults(const DataContainer& dc, const std::string& analysis_name)
{
    const auto* grid = dc.grid(analysis_name);
    if (!grid)
        throw std::invalid_argument("no grid '" + analysis_name + "'");
    const info_data::ViewSettings settings = info_data::ViewSettings::of(*grid);
    return {settings.default_contrast(), grid->hidden_channels_khz};
}

// Gives the table one function pointer type whatever class is made.
template <class T>
std::unique_ptr<InterfaceBase> make(const DataContainer& dc)
{
    return std::make_unique<T>(dc);
}

// Filled once at first use, which C++ guards against several threads. The keys must equal the
// interface names in analysis_modes, because interface_class matches them by text. std::less<>
// permits lookups with other string types without building a std::string.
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
        // Has no raster, and brings its own defaults function because grid_defaults needs a grid.
        m.emplace("_SpectrumInterface", InterfaceClass{"_SpectrumInterface", std::nullopt, &make<SpectrumInterface>,
                                                       &SpectrumInterface::view_defaults});
        return m;
    }();
    return table;
}

} // namespace

// Goes from the mode's name to the mode, then from its interface name to the table; a miss at
// either step gives nullptr. The entry belongs to the static table, so callers may keep the
// pointer but must not delete it.
const InterfaceClass* interface_class(std::string_view analysis_name)
{
    const analysis_modes::Mode* mode = analysis_modes::get(analysis_name);
    if (!mode)
        return nullptr;
    const auto it = classes().find(mode->interface);
    return it == classes().end() ? nullptr : &it->second;
}

// Throws for an unknown mode, whereas create_interface returns nullptr.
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
    // Set before anything can ask for the settings. If it is null, view() makes its own from the
    // defaults on first use.
    interface->_view = std::move(view);
    // May throw when the extra data has the wrong type; the unique_ptr then frees the new
    // interface.
    interface->additional_config(extra);
    return interface;
}

} // namespace analysis_interface
