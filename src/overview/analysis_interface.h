// What a picture of the overview means: one interface object per overview
// mode, made by the factory from the mode table's class names. It maps
// picture positions to frequencies and dates and back, steps through
// channels, keeps contrast and hidden channels (the view settings), finds
// bookmarks, names the context actions and draws the four scales. GUI thread;
// the scale drawings may also run on the Web Interface's tile thread.
#pragma once

#include "analysis/data_container.h"
#include "analysis/info_data.h"
#include "overview/mkimage_scales_channel_raster.h"
#include "overview/mkimage_scales_time_analysis.h"
#include "overview/tiled_image.h"
#include "spectrum/spectrum_geometry.h"

#include "base/json_value.h"

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace analysis_interface {

using DateTime = data_container::DateTime;
using data_container::DataContainer;
using mkimage_scales_channel_raster::Raster;
using mkimage_scales_time_analysis::DisplayTime;
using mkimage_scales_time_analysis::TimeMarks;

// What view settings start from: the analysis's contrast and hidden channels.
struct ViewDefaults {
    info_data::Contrast contrast;
    std::vector<double> hidden_channels_khz;
};

// A picture span along one axis, in picture pixels; only windowed scales use it.
struct Span {
    double start = 0;
    double end = 0;
};

class InterfaceBase {
public:
    explicit InterfaceBase(const DataContainer& data_container);
    virtual ~InterfaceBase() = default;
    InterfaceBase(const InterfaceBase&) = delete;
    InterfaceBase& operator=(const InterfaceBase&) = delete;

    virtual std::string class_name() const { return "_InterfaceBase"; }
    virtual bool channel_raster() const { return false; }
    virtual bool per_channel_settings() const { return true; }
    virtual std::vector<std::string_view> context_actions() const { return {}; }
    virtual bool exports() const { return true; }
    virtual bool windowed_scales() const { return false; }
    virtual bool free_tuning() const { return false; }
    virtual bool neighbour_channels() const { return true; }

    // The factory's extra arguments; the base ignores them.
    virtual void additional_config(const std::vector<std::any>& extra);
    // "MW", "SW", "FM", "OIRT", "NOAA" or "" for the recorded band.
    std::string get_broadcast_band() const;
    // The view settings given by the factory, else made once over the defaults.
    info_data::ViewSettings& view();
    // What view settings of this interface start from: `analysis`'s by default.
    virtual ViewDefaults own_view_defaults() const;
    info_data::Contrast get_contrast();
    info_data::Contrast get_contrast_import_default();
    void set_contrast(double db_min, double db_hil, double db_max);
    // The clicked frequency when it is a bookmark, else none.
    virtual std::optional<double> find_bookmark(const std::vector<double>& bookmarks, double frequency_khz,
                                                double zoom_factor_x) const;

    // Scales as widgets at their own size.
    virtual std::unique_ptr<tiled_image::TiledImage> get_scale_top_bottom(const std::string& location, int height,
                                                                          double zoom_factor_x,
                                                                          const json_value::Json& markers,
                                                                          std::optional<Span> span = std::nullopt);
    virtual std::unique_ptr<tiled_image::TiledImage> get_scale_left_right(const std::string& location, int width,
                                                                          double zoom_factor_y,
                                                                          const TimeMarks& time_marks,
                                                                          const DisplayTime& to_display_time = {},
                                                                          std::optional<Span> span = std::nullopt);
    // The scale pictures; views without whole scales (the Spectrum view) have none.
    virtual QImage scale_image_top_bottom(const std::string& location, int height, double zoom_factor_x,
                                          const json_value::Json& markers) const;
    virtual QImage scale_image_left_right(const std::string& location, int width, double zoom_factor_y,
                                          const TimeMarks& time_marks, const DisplayTime& to_display_time = {}) const;

    // The protocol every picture user relies on. The base answers as a view
    // without channels, rows or coordinates does: none, false, or the
    // argument itself.
    virtual std::optional<double> get_frequency_khz(double image_pos_x, double zoom_factor_x) const;
    virtual std::optional<double> get_image_pos_x(double frequency_khz, double zoom_factor_x) const;
    virtual std::optional<double> get_image_pos_y(DateTime date, double zoom_factor_y) const;
    virtual std::optional<DateTime> get_date(double image_pos_y, double zoom_factor_y) const;
    virtual long long get_num_lines(double zoom_factor_y) const;
    virtual const data_container::AnalysisData* get_dataset_bydate(DateTime date) const;
    virtual std::optional<std::size_t> get_slot_index(double frequency_khz) const;
    virtual std::optional<double> get_next_frequency(std::optional<double> current_khz, bool up = true) const;
    virtual double get_minimum_slot_khz() const;
    virtual double get_maximum_slot_khz() const;
    virtual bool is_hidden_slot(double frequency_khz);
    virtual void set_slot_state(double frequency_khz);
    // dB; -999 outside the grid or the recording; none for a channel not held.
    virtual std::optional<double> get_snr_for_date(double frequency_khz, DateTime date,
                                                   std::string_view iq_channel_selection = "a") const;
    virtual double get_carrier_view_snr(double frequency_khz, DateTime date, std::string_view iq_channel_selection,
                                        double row_snr_db) const;

    const DataContainer& data_container;
    double slot_step_khz = 1;
    int highest_zoom_factor = 1;
    const data_container::AnalysisInfo10K* analysis = nullptr;
    std::shared_ptr<info_data::ViewSettings> _view;
};

// A channel grid: channels across (7 pixels each at x zoom 1), rows down.
class AnalysisInterface10kLowRes : public InterfaceBase {
public:
    explicit AnalysisInterface10kLowRes(const DataContainer& data_container);
    std::string class_name() const override { return "_AnalysisInterface10kLowRes"; }
    bool channel_raster() const override { return true; }
    std::vector<std::string_view> context_actions() const override;
    virtual Raster scale_module() const { return Raster::f10k; }

    // With a span: the part of the whole scale over it, with the whole
    // scale's overhang past the picture's right edge when the span reaches it.
    std::unique_ptr<tiled_image::TiledImage> get_scale_top_bottom(const std::string& location, int height,
                                                                  double zoom_factor_x,
                                                                  const json_value::Json& markers,
                                                                  std::optional<Span> span = std::nullopt) override;

    // The date of every picture line at highest_zoom_factor, gap lines included.
    void make_date_list();
    std::vector<DateTime> date_list;

    std::optional<double> get_next_frequency(std::optional<double> current_khz, bool up = true) const override;
    double get_minimum_slot_khz() const override;
    double get_maximum_slot_khz() const override;
    std::optional<std::size_t> get_slot_index(double frequency_khz) const override;
    bool is_hidden_slot(double frequency_khz) override;
    void set_slot_state(double frequency_khz) override;
    // "" or "_b" where the analysis holds the channel asked for, else none.
    std::optional<std::string> _stored_suffix(std::string_view iq_channel_selection) const;
    std::optional<double> get_snr_for_date(double frequency_khz, DateTime date,
                                           std::string_view iq_channel_selection = "a") const override;
    double get_carrier_view_snr(double frequency_khz, DateTime date, std::string_view iq_channel_selection,
                                double row_snr_db) const override;

    std::optional<double> get_frequency_khz(double image_pos_x, double zoom_factor_x) const override;
    std::optional<double> get_image_pos_x(double frequency_khz, double zoom_factor_x) const override;
    std::optional<std::size_t> get_dataset_index(DateTime date, bool screen) const;
    // The last date list entry not after the date, clamped to the list.
    std::size_t get_dataset_index_screen(DateTime date) const;

    QImage scale_image_top_bottom(const std::string& location, int height, double zoom_factor_x,
                                  const json_value::Json& markers) const override;
};

// The grids as the renderer draws them: zoom 8 one line a row.
class AnalysisInterface10kHighRes : public AnalysisInterface10kLowRes {
public:
    explicit AnalysisInterface10kHighRes(const DataContainer& data_container);
    std::string class_name() const override { return "_AnalysisInterface10kHighRes"; }
    // A grid can be far wider than a strip drawn whole can be.
    bool windowed_scales() const override { return true; }

    // Whole picture lines.
    std::optional<double> get_image_pos_y(DateTime date, double zoom_factor_y) const override;
    std::optional<DateTime> get_date(double image_pos_y, double zoom_factor_y) const override;
    const data_container::AnalysisData* get_dataset_bydate(DateTime date) const override;
    DateTime get_date_by_dataset_index(std::size_t index) const;
    long long get_num_lines(double zoom_factor_y) const override;
    QImage scale_image_left_right(const std::string& location, int width, double zoom_factor_y,
                                  const TimeMarks& time_marks, const DisplayTime& to_display_time = {}) const override;
    // With a span: the rows of the whole scale over it, with the labels'
    // overhang below the picture when the span reaches its bottom.
    std::unique_ptr<tiled_image::TiledImage> get_scale_left_right(const std::string& location, int width,
                                                                  double zoom_factor_y, const TimeMarks& time_marks,
                                                                  const DisplayTime& to_display_time = {},
                                                                  std::optional<Span> span = std::nullopt) override;

protected:
    // Points the interface at another grid of the container and redoes the dates.
    void show_grid(const data_container::AnalysisInfo10K& grid, double step_khz);

private:
    // The date of every line of the time scale at the zoom.
    std::vector<DateTime> scale_lines(double zoom_y) const;
};

class AnalysisInterface9kHighRes : public AnalysisInterface10kHighRes {
public:
    explicit AnalysisInterface9kHighRes(const DataContainer& data_container);
    std::string class_name() const override { return "_AnalysisInterface9kHighRes"; }
    Raster scale_module() const override { return Raster::f9k; }
};

class AnalysisInterface5kHighRes : public AnalysisInterface10kHighRes {
public:
    explicit AnalysisInterface5kHighRes(const DataContainer& data_container);
    std::string class_name() const override { return "_AnalysisInterface5kHighRes"; }
    Raster scale_module() const override { return Raster::f5k; }
};

class AnalysisInterface1kHighRes : public AnalysisInterface10kHighRes {
public:
    explicit AnalysisInterface1kHighRes(const DataContainer& data_container);
    std::string class_name() const override { return "_AnalysisInterface1kHighRes"; }
    Raster scale_module() const override { return Raster::f1k; }
};

class AnalysisInterfaceFMHighRes : public AnalysisInterface10kHighRes {
public:
    explicit AnalysisInterfaceFMHighRes(const DataContainer& data_container);
    std::string class_name() const override { return "_AnalysisInterfaceFMHighRes"; }
    Raster scale_module() const override { return Raster::ffm; }
};

class AnalysisInterface10kCarrierCount : public AnalysisInterface10kHighRes {
public:
    explicit AnalysisInterface10kCarrierCount(const DataContainer& data_container);
    std::string class_name() const override { return "_AnalysisInterface10kCarrierCount"; }
};

class AnalysisInterface9kCarrierCount : public AnalysisInterface9kHighRes {
public:
    explicit AnalysisInterface9kCarrierCount(const DataContainer& data_container);
    std::string class_name() const override { return "_AnalysisInterface9kCarrierCount"; }
};

// The stored entry of one carrier view (the companion file's).
struct CarrierViewEntry {
    std::vector<DateTime> date_list;  // row dates, ascending, each the middle of its window
    double resolution_seconds = 0;    // row step
    double resolution_hz = 0;         // column width
    double bandwidth_hz = 0;          // the view's width
    double norm_frequency_khz = 0;    // the channel, the middle of the view
};

// A carrier view over the overview: its own rows and offset scales; no channels.
class CarrierViewInterface : public InterfaceBase {
public:
    static constexpr double base_zoom = 1;  // frequency zoom of x zoom factor 1

    using InterfaceBase::InterfaceBase;
    std::string class_name() const override { return "_CarrierViewInterface"; }
    std::vector<std::string_view> context_actions() const override;
    // The first extra argument: std::shared_ptr<const CarrierViewEntry>, kept
    // as it is. An entry without a positive row step or column width is
    // refused (std::invalid_argument).
    void additional_config(const std::vector<std::any>& extra) override;
    std::shared_ptr<const CarrierViewEntry> channel_image_parameters;

    // The row whose window holds the moment, or none.
    std::optional<std::size_t> get_dataset_index(DateTime date) const;
    std::optional<double> get_frequency_khz(double image_pos_x, double zoom_factor_x) const override;
    std::optional<double> get_image_pos_y(DateTime date, double zoom_factor_y) const override;
    std::optional<DateTime> get_date(double image_pos_y, double zoom_factor_y) const override;
    long long get_num_lines(double zoom_factor_y) const override;
    // Over the MW 10 kHz grid; the window asks its grid interface instead.
    std::optional<std::size_t> get_slot_index(double frequency_khz) const override;
    const data_container::AnalysisData* get_dataset_bydate(DateTime date) const override;
    QImage scale_image_top_bottom(const std::string& location, int height, double zoom_factor_x,
                                  const json_value::Json& markers) const override;
    QImage scale_image_left_right(const std::string& location, int width, double zoom_factor_y,
                                  const TimeMarks& time_marks, const DisplayTime& to_display_time = {}) const override;
};

// A new carrier view interface; extra[0] is its entry.
std::unique_ptr<CarrierViewInterface> create_interface_carrier_view(const DataContainer& data_container,
                                                                   const std::vector<std::any>& extra);

// The Spectrum view: coordinates through the view's Geometry, no channels,
// click tuning to the nearest step, scales drawn for a window of the view.
class SpectrumInterface : public InterfaceBase {
public:
    static constexpr info_data::Contrast CONTRAST_DEFAULT{3, 15, 30};
    static constexpr int BOOKMARK_REACH_PIXELS = 3;

    using InterfaceBase::InterfaceBase;
    std::string class_name() const override { return "_SpectrumInterface"; }
    bool per_channel_settings() const override { return false; }
    std::vector<std::string_view> context_actions() const override;
    bool exports() const override { return false; }
    bool windowed_scales() const override { return true; }
    bool free_tuning() const override { return true; }
    bool neighbour_channels() const override { return false; }
    ViewDefaults own_view_defaults() const override;
    static ViewDefaults view_defaults(const DataContainer&, const std::string&);

    // The first extra argument, std::shared_ptr<const spectrum_geometry::Geometry>, or none.
    void additional_config(const std::vector<std::any>& extra) override;
    std::shared_ptr<const spectrum_geometry::Geometry> geometry;

    // kHz of a frequency rounded to the Hz.
    static double _khz(double frequency_hz);
    // Widget pixels per density-independent pixel.
    static double px_per_dp();
    double tuning_step_hz(double zoom_factor_x) const;

    std::optional<double> get_frequency_khz(double image_pos_x, double zoom_factor_x) const override;
    std::optional<double> get_image_pos_x(double frequency_khz, double zoom_factor_x) const override;
    std::optional<DateTime> get_date(double image_pos_y, double zoom_factor_y) const override;
    std::optional<double> get_image_pos_y(DateTime date, double zoom_factor_y) const override;
    long long get_num_lines(double zoom_factor_y) const override;
    double get_minimum_slot_khz() const override;
    double get_maximum_slot_khz() const override;
    // The nearest bookmark within three pixels and half a tuning step.
    std::optional<double> find_bookmark(const std::vector<double>& bookmarks, double frequency_khz,
                                        double zoom_factor_x) const override;
    // Drawn for `span` only, which must be given.
    std::unique_ptr<tiled_image::TiledImage> get_scale_top_bottom(const std::string& location, int height,
                                                                  double zoom_factor_x,
                                                                  const json_value::Json& markers,
                                                                  std::optional<Span> span = std::nullopt) override;
    std::unique_ptr<tiled_image::TiledImage> get_scale_left_right(const std::string& location, int width,
                                                                  double zoom_factor_y, const TimeMarks& time_marks,
                                                                  const DisplayTime& to_display_time = {},
                                                                  std::optional<Span> span = std::nullopt) override;

private:
    const spectrum_geometry::Geometry& need_geometry() const;
};

// What can be asked of a mode's interface class without an instance.
struct InterfaceClass {
    std::string name;
    std::optional<Raster> scale_module;  // the grid classes' frequency scale
    std::unique_ptr<InterfaceBase> (*make)(const DataContainer&);
    ViewDefaults (*view_defaults)(const DataContainer&, const std::string& analysis_name);
};

// The class of a mode of the mode table, or none.
const InterfaceClass* interface_class(std::string_view analysis_name);
// The view defaults of a mode the mode table knows (std::invalid_argument otherwise).
ViewDefaults view_defaults(const std::string& analysis_name, const DataContainer& data_container);
// A new interface of the mode, or none for a name the table does not know.
std::unique_ptr<InterfaceBase> create_interface(const std::string& analysis_name, const DataContainer& data_container,
                                                const std::vector<std::any>& extra = {},
                                                std::shared_ptr<info_data::ViewSettings> view = nullptr);

} // namespace analysis_interface
