// Paths of the files that lie beside an analysis document: its companion
// file (.ori) and the carrier views' data folder (.cvd); and the view
// settings of one grid (contrast and hidden channels over the analysis's
// defaults).
#pragma once

#include "analysis/data_container.h"
#include "base/helpers.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace info_data {

inline constexpr const char* INFO_SUFFIX = ".ori";
inline constexpr const char* CARRIER_VIEW_DATA_SUFFIX = ".cvd";

// The analysis path with its last extension (if any) replaced by ".ori".
std::string info_path_for(const std::string& analysis_path);
// The companion file path with its last extension (if any) replaced by ".cvd".
std::string carrier_view_data_dir_for(const std::string& info_file_path);
// A folder name ending in ".cvd" in any letter case (file browsers leave
// such folders out).
bool is_carrier_view_data_dir(const std::string& name);

// Minimum, highlight threshold and maximum of a picture, dB.
struct Contrast {
    double db_min = 0;
    double db_hil = 0;
    double db_max = 0;
    bool operator==(const Contrast&) const = default;
};

// What the user changed of a grid's view; none where the default holds.
struct StoredView {
    std::optional<Contrast> contrast;
    std::optional<std::vector<double>> hidden_channels_khz;
};

// Contrast and hidden channels of one grid: the user's values over the
// analysis's defaults.
class ViewSettings {
public:
    // `stored` none: a holder of its own that lives as long as this object.
    ViewSettings(Contrast default_contrast, std::vector<double> default_hidden_channels_khz,
                 std::shared_ptr<StoredView> stored = nullptr);
    // Defaults from a grid record; std::invalid_argument when its contrast is incomplete.
    static ViewSettings of(const data_container::AnalysisInfo10K& analysis, std::shared_ptr<StoredView> stored = nullptr);

    Contrast contrast() const;
    const Contrast& default_contrast() const { return default_contrast_; }
    std::vector<double> hidden_channels_khz() const;
    void set_contrast(double db_min, double db_hil, double db_max);
    bool is_hidden(double frequency_khz) const;
    void toggle_hidden(double frequency_khz);

private:
    Contrast default_contrast_;
    std::vector<double> default_hidden_;
    std::shared_ptr<StoredView> stored_;
};

// The key of a channel in the per-channel maps: whole kHz without a point
// (594), any other value in its shortest round-trip form (1000.5).
std::string channel_key(double frequency_khz);

// The companion data of one analysis document: the analysis and IQ channel
// selection shown last, each analysis's view settings, and what the player
// keeps per analysis (position, demodulator, FSAM offsets) and per channel
// (phasing, diversity measurements, co-channel settings). Everything else the
// file holds is kept as read and written back unchanged.
class InfoData {
public:
    enum class LoadOutcome { loaded, missing, unreadable, corrupt };

    // Remembers the path (it stays whatever follows) and takes the file's
    // document when it is a JSON object; otherwise the data stays empty.
    LoadOutcome load(const std::string& info_file_path);
    // Writes the document through a temporary file renamed over the companion
    // file; none on success, else the message for the user. Nothing is
    // written without a path.
    std::optional<std::string> save() const;

    void set_active_analysis(const std::string& analysis, const std::string& iq_channel_selection);
    std::optional<std::string> get_active_analysis() const;
    std::optional<std::string> get_active_iq_channel_selection() const;
    const std::optional<std::string>& info_file_path() const { return info_file_path_; }
    // The view settings of `analysis` over these defaults, kept in the
    // analysis's record (made on first use) and written with the next save.
    // A stored value of the wrong shape counts as none.
    std::shared_ptr<ViewSettings> view_settings(const std::string& analysis, const Contrast& default_contrast,
                                                std::vector<double> default_hidden_channels_khz);

    using Record = nlohmann::ordered_json;
    // Per analysis; the analysis's record is made on first use.
    std::pair<std::optional<double>, std::optional<helpers::DateTime>> get_player_data(const std::string& analysis);
    void set_player_data(double frequency_khz, helpers::DateTime date, const std::string& analysis);
    std::optional<std::string> get_demodulator(const std::string& analysis);
    void set_demodulator(const std::string& demodulator, const std::string& analysis);
    // The stored map itself: channel key to offset in Hz.
    Record& get_fsam_offset_list(const std::string& analysis);

    // Per channel, for the whole document.
    // (phase, balance), or none.
    std::optional<std::pair<double, Record>> get_phasing_data(double frequency_khz) const;
    void set_phasing_data(double frequency_khz, double phase, const Record& balance);
    // The record's values without its date, and the date; none without one.
    std::optional<std::pair<Record, helpers::DateTime>> get_diversity_measurement(double frequency_khz,
                                                                                  const std::string& kind) const;
    void set_diversity_measurement(double frequency_khz, const std::string& kind, helpers::DateTime date,
                                   const Record& values);
    // The stored object, or null.
    Record get_cochannel_settings(double frequency_khz) const;
    // Null removes the channel's entry.
    void set_cochannel_settings(double frequency_khz, const Record& settings);

    // --- carrier views ---
    // The analysis's stored carrier views, datakey to entry: the map itself,
    // so what a run stores there is what the next save writes.
    Record& get_carrierview_datastorage(const std::string& analysis);

private:
    std::optional<std::string> text_field(const char* key) const;
    Record& analysis_record(const std::string& analysis);
    // The member of the document under `key`, made an empty object when it is none.
    Record& object_member(const char* key);
    const Record* channel_entry(const char* map, double frequency_khz) const;

    std::optional<std::string> info_file_path_;
    nlohmann::ordered_json document_ = nlohmann::ordered_json::object();
    // what view_settings handed out, by analysis
    std::map<std::string, std::shared_ptr<StoredView>> stored_views_;
};

} // namespace info_data
