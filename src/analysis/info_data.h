// The analysis companion file (.ori) beside an analysis document: what the
// user did with the analysis (selection, player position, bookmarks, view
// settings, notes per channel, diversity phasing and measurements, co-channel
// settings, stored carrier views), the paths of the companion file and of the
// carrier views' data folder (.cvd), and the view settings of one grid
// (contrast and hidden channels over the analysis's defaults).
#pragma once

#include "analysis/data_container.h"
#include "base/file_access.h"
#include "base/helpers_dates.h"

#include "base/json_value.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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

// Dates the rows of a stored carrier view by the middle of their windows
// (half of 1 / resolution_hz later), once: the entry is then marked
// "row_dates_centred". Throws std::invalid_argument for an entry of another
// shape (dates that are no date texts, a resolution out of range).
void centre_row_dates(json_value::Json& entry);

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

// One note of a channel: the moment of the recording it is about (UTC) and
// free text (possibly empty or of several lines).
struct Note {
    helpers::DateTime date;
    std::string text;
    bool operator==(const Note&) const = default;
};
using Notebook = std::vector<Note>;

// The rows of a growing carrier view held in memory, whose picture goes into
// the stored entry they were made over when the companion file is saved.
class HeldCarrierViewRows {
public:
    virtual ~HeldCarrierViewRows() = default;
    // Writes the picture into `entry` when rows were added since it last wrote.
    virtual void write_image(json_value::Json& entry) = 0;
};

// What is kept per analysis name.
struct AnalysisDependentData {
    using Record = json_value::Json;
    std::optional<double> player_frequency;  // kHz
    std::optional<std::string> demodulator;
    std::optional<helpers::DateTime> player_date;
    std::vector<double> bookmark_list;  // kHz, in the order they were set
    Record fsam_offset_list = Record::object();  // channel key -> Hz
    Record carrier_view_datastorage = Record::object();  // datakey -> entry
    // datakey -> rows and the mark of the entry they belong to; never written
    std::map<std::string, std::pair<std::shared_ptr<HeldCarrierViewRows>, std::int64_t>> carrier_view_rows;
    // channel key -> notes, in the order the channels got a list
    std::vector<std::pair<std::string, std::shared_ptr<Notebook>>> notebook;
    // contrast and hidden channels; none where the default holds
    std::shared_ptr<StoredView> view = std::make_shared<StoredView>();
};

// The companion data of one analysis document. Records per analysis come
// into being on first use and are never removed; per-channel maps hold for
// every analysis of the document. Nothing touches the file but load, save
// and relocate.
class InfoData {
public:
    using Record = json_value::Json;
    enum class LoadOutcome { loaded, missing, unreadable, corrupt };

    // Remembers the path (it stays whatever follows) and its folder, opened
    // once: saves write there, whatever the path leads to by then. Reads the
    // document in that folder.
    // `unreadable` (cannot be opened) and `corrupt` (no JSON, or values of
    // other shapes than a companion file holds) leave the data empty; the
    // caller tells the user and moves a corrupt file aside. Until the file
    // that could not be read is gone from the path, save writes nothing, and
    // the carrier views' data folder is never cleaned by this object.
    LoadOutcome load(const std::string& info_file_path);
    // Writes the whole document through a temporary file renamed over the
    // companion file, then removes the carrier views' data files no entry
    // names; none on success, else the message for the user (nothing
    // changed on disk). Nothing is written without a path.
    std::optional<std::string> save();
    const std::optional<std::string>& info_file_path() const { return info_file_path_; }

    // --- selection ---
    void set_active_analysis(const std::string& analysis, const std::string& iq_channel_selection);
    std::optional<std::string> get_active_analysis() const { return active_analysis_; }
    std::optional<std::string> get_active_iq_channel_selection() const { return iq_channel_selection_; }
    // Names with a record, in the order they got one.
    const std::vector<std::string>& analysis_list() const { return analysis_list_; }

    // --- per analysis; each call makes the analysis's record first ---
    // A name that is one of the document's own keys ("phasing_data",
    // "analysis_list", ...) is refused with std::invalid_argument here and
    // in set_active_analysis: its record would take the key's place.
    std::pair<std::optional<double>, std::optional<helpers::DateTime>> get_player_data(const std::string& analysis);
    void set_player_data(double frequency_khz, helpers::DateTime date, const std::string& analysis);
    std::optional<std::string> get_demodulator(const std::string& analysis);
    void set_demodulator(const std::string& demodulator, const std::string& analysis);
    // The stored list itself (kHz).
    std::vector<double>& get_bookmark_list(const std::string& analysis);
    // Channel key to the colours the frequency scales mark it in: "red" for
    // a bookmark, then "dodgerblue" for a channel with notes. Made anew.
    std::vector<std::pair<std::string, std::vector<std::string>>> get_markers(const std::string& analysis);
    // The stored map itself: channel key to offset in Hz.
    Record& get_fsam_offset_list(const std::string& analysis);
    // The channel's stored list of notes; an empty one is stored first for a
    // channel without one.
    std::shared_ptr<Notebook> get_notebook(const std::string& analysis, double frequency_khz);
    // The view settings of `analysis` over these defaults, kept in the
    // analysis's record and written with the next save.
    std::shared_ptr<ViewSettings> view_settings(const std::string& analysis, const Contrast& default_contrast,
                                                std::vector<double> default_hidden_channels_khz);
    // Adopts the view settings `other` stored (a live session's companion data
    // without a file) for every analysis that stores none here.
    void take_view_settings(const InfoData& other);
    // The stored view of each analysis with a record, shared with this data
    // (what the image writers are given to draw the user's contrast).
    std::map<std::string, std::shared_ptr<StoredView>> stored_views() const;

    // --- per channel, for the whole document ---
    bool have_phasing_data(double frequency_khz) const;
    // (phase, balance), or none.
    std::optional<std::pair<double, Record>> get_phasing_data(double frequency_khz) const;
    void set_phasing_data(double frequency_khz, double phase, const Record& balance);
    // The record's values without its date, and the date; none without one.
    std::optional<std::pair<Record, helpers::DateTime>> get_diversity_measurement(double frequency_khz,
                                                                                  const std::string& kind) const;
    // Replaces the measurement of that kind; the date argument wins over a
    // value named "date".
    void set_diversity_measurement(double frequency_khz, const std::string& kind, helpers::DateTime date,
                                   const Record& values);
    // The stored object, or null.
    Record get_cochannel_settings(double frequency_khz) const;
    // Null removes the channel's entry; any other record is stored as a copy.
    void set_cochannel_settings(double frequency_khz, const Record& settings);

    // --- carrier views; an analysis's views are kept with its base grid ---
    // The stored views, datakey to entry: the map itself, so what a run
    // stores there is what the next save writes.
    Record& get_carrierview_datastorage(const std::string& analysis);
    // The data folder beside the companion file; none without a path.
    std::optional<std::string> carrier_view_data_dir() const;
    // Holds the rows of the entry stored under datakey now (replacing rows
    // held before, unwritten); a save drops them once that entry is deleted
    // or replaced.
    void keep_carrier_view_rows(const std::string& analysis, const std::string& datakey,
                                std::shared_ptr<HeldCarrierViewRows> rows);
    // Null when none are held.
    std::shared_ptr<HeldCarrierViewRows> carrier_view_rows(const std::string& analysis, const std::string& datakey);
    // Lets the rows go after they wrote their picture; nothing held: nothing.
    void release_carrier_view_rows(const std::string& analysis, const std::string& datakey);
    // Saves keep the diversity data file `name` while the answer lives: the
    // file of a view that is being stored and not filed yet.
    std::shared_ptr<const std::string> hold_carrier_view_data(const std::string& name);

    // Points the companion data at the document's new path (its folder
    // opened now, which saves then write in) and moves the
    // companion file and the data folder there (rename, or copy and delete
    // across drives). A failed move is only written to the debug output.
    void relocate(const std::string& analysis_path);

private:
    AnalysisDependentData& ensure_analysis_exists(const std::string& analysis);
    const Record* channel_entry(const Record& map, double frequency_khz) const;
    void write_carrier_view_rows();
    void remove_unused_carrier_view_data() const;
    Record document() const;

    std::optional<std::string> info_file_path_;
    file_access::Fd folder_;  // of info_file_path_, opened when it was given
    std::optional<std::string> active_analysis_;
    std::optional<std::string> iq_channel_selection_;
    std::vector<std::string> analysis_list_;
    std::map<std::string, AnalysisDependentData> analysis_dependent_data_;
    Record phasing_data_ = Record::object();
    Record diversity_measurements_ = Record::object();
    Record cochannel_settings_ = Record::object();
    std::int64_t rows_marks_ = 0;  // the last mark given to an entry with held rows
    std::vector<std::weak_ptr<const std::string>> held_data_files_;
    // load could not read the file at the path: it is never written over,
    // and data files its entries may name are kept
    bool unread_file_ = false;
};

} // namespace info_data
