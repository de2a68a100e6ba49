/*
 * Keeps the user data of an analysis in memory and carries it to and from a JSON companion file.
 * Loading checks the whole document in a separate object before taking it over; saving writes the
 * held carrier view rows into their entries, builds the document from the members and replaces the
 * file. Look-ups by analysis name create the record on first use, so even a getter can add an
 * analysis to the saved list. Per-channel data is keyed by the text of the frequency. Held rows
 * and their entry share a mark number, which tells whether the entry is still theirs.
 */
#include "analysis/info_data.h"

#include "base/helpers_dates.h"
#include "analysis/cv_diversity_store.h"
#include "base/file_access.h"
#include "base/atomic_file.h"
#include "base/constants.h"
#include "base/debug.h"
#include "base/json_writer.h"
#include "base/keyed_hash.h"
#include "base/user_text.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace info_data {

namespace {

using Record = json_value::Json;

// Python's os.path.splitext: the extension starts at the last dot of the
// last component, unless that component only begins with dots.
std::string replace_extension(const std::string& path, const char* suffix)
{
    const auto slash = path.find_last_of('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = path.find_last_of('.');
    // A dot in a folder name does not count: for "/data/run.1/rec" the last dot lies before
    // name_start, so the suffix is appended. "/data/run.1/a.b" becomes "/data/run.1/a" plus the
    // suffix.
    if (dot == std::string::npos || dot < name_start)
        return path + suffix;
    // For ".hidden" the first other character is at 1 and the last dot at 0, so the name has no
    // extension and is kept whole. ".a.b" has its last dot at 2, past the first other character,
    // and is cut to ".a".
    const auto first_non_dot = path.find_first_not_of('.', name_start);
    if (first_non_dot == std::string::npos || first_non_dot > dot)
        return path + suffix;
    return path.substr(0, dot) + suffix;
}

// A whole number as JSON's integer, so the file reads as it was written.
Record number(double value)
{
    // The limit lies below 2^53 (about 9.007e15), so the cast to an integer is exact. 531.0 is
    // written as 531 and 531.5 stays as it is. Infinity equals its own floor, but fails the limit
    // and is never cast.
    constexpr double whole_limit = 1e15;
    if (std::floor(value) == value && std::fabs(value) < whole_limit)
        return static_cast<std::int64_t>(value);
    return value;
}

Record numbers(const std::vector<double>& values)
{
    Record list = Record::array();
    for (double v : values)
        list.push_back(number(v));
    return list;
}

// --- shape checks of a document read from disk ---

[[noreturn]] void bad(const std::string& where, const char* what)
{
    // Inside load the exception ends as LoadOutcome::corrupt with the text in the debug output.
    // centre_row_dates can be called from outside as well, and there it reaches the caller.
    throw std::invalid_argument(where + ": " + what);
}

// Analysis records sit at the top level of the document beside these keys, under their own names.
// An analysis with one of these names would overwrite the key in document(), so load and
// ensure_analysis_exists both refuse it. A new top-level key must be added here too.
const char* const fixed_keys[] = {"selected_analysis", "selected_iq_channel_selection", "analysis_list",
                                  "phasing_data", "diversity_measurements", "cochannel_settings"};
// A document key of its own, which no analysis can be named.
bool is_fixed_key(std::string_view name)
{
    return std::find(std::begin(fixed_keys), std::end(fixed_keys), name) != std::end(fixed_keys);
}

// One kind outside this list makes check_measurements refuse the whole document, so a new kind has
// to be added here before set_diversity_measurement stores it.
const char* const measurement_kinds[] = {"AUTO", "NC", "MAP"};
// Stands in an entry's time_end in place of a date text; take_carrier_view_entry accepts it
// without parsing.
constexpr const char* LIVE_END = "live";
constexpr double MAX_HALF_WINDOW_US = 1e12;  // 11.6 days
// Member that binds an entry to the rows held for it; never written.
constexpr const char* ROWS_MARK = "held_rows_mark";
constexpr std::size_t DATE_TEXT_SIZE = 26;  // "2024-01-05 18:00:00.000000"

double finite(const Record& value, const std::string& where)
{
    // Text, booleans and null are refused along with infinity and NaN. Among other things this
    // keeps NaN out of the loaded hidden channels, which toggle_hidden sorts and compares.
    if (!value.is_number() || !std::isfinite(value.get<double>()))
        bad(where, "not a finite number");
    return value.get<double>();
}

std::vector<double> finite_list(const Record& value, const std::string& where)
{
    if (!value.is_array())
        bad(where, "not a list");
    std::vector<double> list;
    list.reserve(value.size());
    for (const auto& v : value)
        list.push_back(finite(v, where));
    return list;
}

helpers::DateTime date(const Record& value, const std::string& where)
{
    if (!value.is_string())
        bad(where, "not a date text");
    // The parser sees the text alone and cannot tell where in the document it stands, so its
    // exception is replaced by one that names the place.
    try {
        return helpers::string_to_date(value.get_ref<const std::string&>());
    } catch (const std::exception&) {
        bad(where, "not a date text");
    }
}

// Hands back the reference it was given, so a loop or a look-up can be written directly on the
// checked value. Nothing is copied, and the result lives as long as the argument.
const Record& object(const Record& value, const std::string& where)
{
    if (!value.is_object())
        bad(where, "not an object");
    return value;
}

// Absent, null and the value itself.
const Record* member(const Record& record, const char* key)
{
    const auto it = record.find(key);
    return it == record.end() || it->is_null() ? nullptr : &*it;
}

void check_phasing(const Record& phasing)
{
    for (const auto& [key, record] : object(phasing, "phasing_data").items()) {
        const std::string where = "phasing_data " + key;
        object(record, where);
        const auto phase = record.find("phase");
        const auto balance = record.find("balance");
        if (phase == record.end() || balance == record.end())
            bad(where, "no phase or balance");
        finite(*phase, where);
        // The balance is "A", "B" or a finite number. Another text fails the first test and goes
        // to finite, which refuses it for not being a number.
        if (!(balance->is_string() && (*balance == "A" || *balance == "B")))
            finite(*balance, where);
    }
}

void check_measurements(const Record& measurements)
{
    for (const auto& [key, kinds] : object(measurements, "diversity_measurements").items()) {
        const std::string where = "diversity_measurements " + key;
        for (const auto& [kind, record] : object(kinds, where).items()) {
            if (std::find(std::begin(measurement_kinds), std::end(measurement_kinds), kind) ==
                std::end(measurement_kinds))
                bad(where, "unknown measurement kind");
            const auto d = object(record, where).find("date");
            if (d == record.end())
                bad(where, "no date");
            // get_diversity_measurement parses this date again without a handler of its own, so a
            // text that cannot be read has to be caught here, while the document can still be
            // refused.
            date(*d, where);
        }
    }
}

// Checks the entry and dates its rows by their middles where it is old.
void take_carrier_view_entry(Record& entry, const std::string& where)
{
    object(entry, where);
    const auto list = entry.find("date_list");
    const auto begin = entry.find("time_begin");
    const auto end = entry.find("time_end");
    if (list == entry.end() || begin == entry.end() || end == entry.end() || !list->is_array())
        bad(where, "no date_list, time_begin or time_end");
    for (const auto& d : *list)
        date(d, where);
    date(*begin, where);
    if (*end != LIVE_END)
        date(*end, where);
    if (const Record* diversity = member(entry, "diversity")) {
        if (!object(*diversity, where).contains("file") || !(*diversity)["file"].is_string())
            bad(where, "diversity without a file name");
        // a name that leads out of the data folder: the view has no diversity data
        if (!cv_diversity_store::is_file_name((*diversity)["file"].get_ref<const std::string&>()))
            entry.erase("diversity");
    }
    // Comes after the checks above, and changes the entry in place. The entry is marked as it is
    // shifted, so after a save the next load does not shift it a second time.
    centre_row_dates(entry);
}

Record notebook_record(const Notebook& notes)
{
    Record list = Record::array();
    for (const Note& note : notes)
        list.push_back({{"date", helpers::date_to_string(note.date)}, {"text", note.text}});
    return list;
}

AnalysisDependentData analysis_record(Record& record, const std::string& name)
{
    // The record is not const because its carrier views and offsets are moved out instead of
    // copied, which leaves it gutted. load therefore must not pass the same record twice, and it
    // skips repeated names.
    AnalysisDependentData data;
    object(record, name);
    if (const Record* v = member(record, "bookmark_list"))
        data.bookmark_list = finite_list(*v, name + " bookmark_list");
    if (const Record* v = member(record, "player_frequency"))
        data.player_frequency = finite(*v, name + " player_frequency");
    if (const Record* v = member(record, "player_date"))
        data.player_date = date(*v, name + " player_date");
    // Looked up with find and not with member, so a null here is refused as not being an object.
    // For bookmark_list or player_date a null counts as absent.
    if (auto it = record.find("carrierview_datastorage"); it != record.end()) {
        object(*it, name + " carrierview_datastorage");
        for (auto& [key, entry] : it->items())
            take_carrier_view_entry(entry, name + " carrier view " + key);
        data.carrier_view_datastorage = std::move(*it);
    }
    if (auto it = record.find("fsam_offset_list"); it != record.end()) {
        for (const auto& [key, offset] : object(*it, name + " fsam_offset_list").items())
            finite(offset, name + " fsam_offset_list " + key);
        data.fsam_offset_list = std::move(*it);
    }
    if (const Record* v = member(record, "demodulator")) {
        if (!v->is_string())
            bad(name, "demodulator not a text");
        data.demodulator = v->get<std::string>();
    }
    if (const Record* v = member(record, "contrast")) {
        const auto c = finite_list(*v, name + " contrast");
        if (c.size() != 3)
            bad(name, "contrast not of three numbers");
        // The order is db_min, db_hil, db_max, the same in which document() writes them; the two
        // places have to change together.
        data.view->contrast = Contrast{c[0], c[1], c[2]};
    }
    if (const Record* v = member(record, "hidden_channels_khz"))
        data.view->hidden_channels_khz = finite_list(*v, name + " hidden_channels_khz");
    if (const Record* v = member(record, "notebook")) {
        for (const auto& [key, notes] : object(*v, name + " notebook").items()) {
            const std::string where = name + " notebook " + key;
            if (!notes.is_array())
                bad(where, "not a list");
            auto list = std::make_shared<Notebook>();
            list->reserve(notes.size());
            for (const auto& note : notes) {
                object(note, where);
                const auto d = note.find("date");
                const auto t = note.find("text");
                if (d == note.end() || t == note.end() || !t->is_string())
                    bad(where, "a note without date or text");
                list->push_back({date(*d, where), t->get<std::string>()});
            }
            data.notebook.emplace_back(key, std::move(list));
        }
    }
    return data;
}

} // namespace

std::string channel_key(double frequency_khz)
{
    // Without a format, to_chars gives the shortest text that reads back as the same double: 531.0
    // becomes "531" and 4839.5 becomes "4839.5". Different finite frequencies thus get different
    // keys, and a frequency off by a rounding error is another channel. The longest such text of a
    // double has 24 characters, so the buffer suffices.
    char text[32];
    const auto end = std::to_chars(std::begin(text), std::end(text), frequency_khz).ptr;
    return std::string(text, end);
}

std::string info_path_for(const std::string& analysis_path)
{
    return replace_extension(analysis_path, INFO_SUFFIX);
}

std::string carrier_view_data_dir_for(const std::string& info_file_path)
{
    // Derived from the companion file's path and not from the analysis path, so the folder follows
    // the file; relocate builds both the old and the new folder name this way.
    return replace_extension(info_file_path, CARRIER_VIEW_DATA_SUFFIX);
}

bool is_carrier_view_data_dir(const std::string& name)
{
    const std::string_view suffix = CARRIER_VIEW_DATA_SUFFIX;
    if (name.size() < suffix.size())
        return false;
    // Only the name's characters are lowered, not the suffix's, so the comparison ignores case as
    // long as CARRIER_VIEW_DATA_SUFFIX itself is written in lower case.
    return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

void centre_row_dates(Record& entry)
{
    // The mark makes the call repeatable: a second one returns here, where it would otherwise move
    // the rows by another half window.
    if (const auto mark = entry.find("row_dates_centred"); mark != entry.end() && *mark == true)
        return;
    const auto resolution = entry.find("resolution_hz");
    if (resolution != entry.end()) {
        const double resolution_hz = finite(*resolution, "resolution_hz");
        if (resolution_hz != 0.0) {
            // A row covers 1 / resolution seconds, and its date moves by half of that. At 0.1 Hz
            // this is 5 s, or 5,000,000 µs, so a row of 18:00:00 becomes 18:00:05. A positive
            // resolution of 5e-7 Hz or less reaches the limit of 1e12 µs and is refused before the
            // cast to an integer.
            const double half_us = std::nearbyint(0.5 / resolution_hz * 1e6);
            // a damaged resolution must not move dates out of any calendar
            if (!(std::abs(half_us) < MAX_HALF_WINDOW_US))
                throw std::out_of_range("resolution_hz out of range");
            const auto half = std::chrono::microseconds(static_cast<std::int64_t>(half_us));
            const auto list = entry.find("date_list");
            if (list == entry.end() || !list->is_array())
                bad("date_list", "not a list");
            // The shifted dates are collected apart and replace the list after the last one has
            // passed. An exception on the way leaves date_list as it was and the entry unmarked,
            // never half shifted.
            Record shifted = Record::array();
            for (const auto& d : *list) {
                std::string text = helpers::date_to_string(date(d, "date_list") + half);
                if (text.size() != DATE_TEXT_SIZE)
                    throw std::out_of_range("date_list beyond the calendar");
                shifted.push_back(std::move(text));
            }
            *list = std::move(shifted);
        }
    }
    // Also set where the resolution is absent or zero and nothing was shifted, which settles the
    // entry for later calls.
    entry["row_dates_centred"] = true;
}

// --- view settings ---

ViewSettings::ViewSettings(Contrast default_contrast, std::vector<double> default_hidden_channels_khz,
                           std::shared_ptr<StoredView> stored)
    : default_contrast_(default_contrast), default_hidden_(std::move(default_hidden_channels_khz)),
      stored_(stored ? std::move(stored) : std::make_shared<StoredView>())
{
}

// The grid's values become the defaults, and all three levels are required because set_contrast
// compares with the complete default. With a null `stored` the settings get a StoredView of their
// own, and changes to it reach no InfoData.
ViewSettings ViewSettings::of(const data_container::AnalysisInfo10K& analysis, std::shared_ptr<StoredView> stored)
{
    const auto& c = analysis.contrast;
    if (!c.db_min || !c.db_hil || !c.db_max)
        throw std::invalid_argument("the grid has no complete contrast (db_min, db_hil, db_max)");
    return ViewSettings({*c.db_min, *c.db_hil, *c.db_max}, analysis.hidden_channels_khz, std::move(stored));
}

// The stored value wins and the default fills in. As only departures from the defaults are stored,
// a view the user left alone follows new defaults when they change.
Contrast ViewSettings::contrast() const { return stored_->contrast.value_or(default_contrast_); }

std::vector<double> ViewSettings::hidden_channels_khz() const
{
    return stored_->hidden_channels_khz.value_or(default_hidden_);
}

void ViewSettings::set_contrast(double db_min, double db_hil, double db_max)
{
    const Contrast c{db_min, db_hil, db_max};
    // Going back to the default values clears the stored contrast, and document() then writes no
    // "contrast" for the analysis.
    stored_->contrast = c == default_contrast_ ? std::nullopt : std::optional<Contrast>(c);
}

bool ViewSettings::is_hidden(double frequency_khz) const
{
    const auto hidden = hidden_channels_khz();
    // Compares the doubles exactly, so the frequency must be the very value that was hidden; 531.0
    // does not find 531.0000001.
    return std::find(hidden.begin(), hidden.end(), frequency_khz) != hidden.end();
}

void ViewSettings::toggle_hidden(double frequency_khz)
{
    auto hidden = hidden_channels_khz();
    if (const auto it = std::find(hidden.begin(), hidden.end(), frequency_khz); it != hidden.end())
        hidden.erase(it);
    else
        hidden.push_back(frequency_khz);
    // Sorted copies are compared because toggling changes the order. With defaults 531 and 540,
    // showing 531 leaves {540} and hiding it again gives {540, 531}; sorted, this equals the
    // defaults, and the stored list is dropped.
    auto sorted = hidden;
    auto defaults = default_hidden_;
    std::sort(sorted.begin(), sorted.end());
    std::sort(defaults.begin(), defaults.end());
    // If the user shows every channel that is hidden by default, the list is empty but differs
    // from the defaults. It is stored as an empty list, which means "nothing hidden", whereas no
    // stored list means "use the defaults".
    if (sorted == defaults)
        stored_->hidden_channels_khz.reset();
    else
        stored_->hidden_channels_khz = std::move(hidden);
}

// --- load and save ---

InfoData::LoadOutcome InfoData::load(const std::string& info_file_path)
{
    // Set before anything is read, so that after LoadOutcome::missing save knows where to create
    // the file.
    info_file_path_ = info_file_path;
    const fs::path path(info_file_path);
    folder_ = file_access::open_folder(path.parent_path());
    Record document;
    try {
        // A parent folder that does not exist counts as a missing file, as does a path that runs
        // through something other than a folder. Other reasons give LoadOutcome::unreadable.
        if (!folder_)
            throw file_access::Refused(errno == ENOENT || errno == ENOTDIR ? file_access::Refused::Why::missing
                                                                           : file_access::Refused::Why::no_access,
                                       user_text::isolated(path.parent_path().string()) + " cannot be opened");
        document = json_writer::loads(
            file_access::open_regular_at(folder_.get(), path.filename().string(), path, file_access::Links::follow)
                .read_all(json_writer::MAX_TEXT_BYTES));
    } catch (const file_access::Refused& refused) {
        using Why = file_access::Refused::Why;
        // Leaves before unread_file_ is set: there is nothing on disk to protect, and save may
        // create the file.
        if (refused.why() == Why::missing)
            return LoadOutcome::missing;
        // Makes save refuse while a file of this name is still there, so that user data which
        // could not be read is not replaced by an empty document.
        unread_file_ = true;
        // what is no regular file (never waited on) or far too large is damaged
        return refused.why() == Why::not_regular || refused.why() == Why::too_large ? LoadOutcome::corrupt
                                                                                     : LoadOutcome::unreadable;
    } catch (const std::exception&) {
        unread_file_ = true;
        return LoadOutcome::corrupt;
    }
    // everything is read into locals first: a document of another shape
    // leaves the data empty
    InfoData read;
    try {
        object(document, "document");
        if (const Record* v = member(document, "selected_analysis"); v && v->is_string()) {
            if (is_fixed_key(v->get_ref<const std::string&>()))
                bad("selected_analysis", "a name of a fixed key");
            read.active_analysis_ = v->get<std::string>();
        } else if (v) {
            bad("selected_analysis", "not a text");
        }
        if (const Record* v = member(document, "selected_iq_channel_selection"); v && v->is_string())
            read.iq_channel_selection_ = v->get<std::string>();
        else if (v)
            bad("selected_iq_channel_selection", "not a text");
        // The value is checked where it stands and then moved out of the document, so v must not
        // be used after the move. The same holds for the measurements and the cochannel settings
        // below.
        if (const Record* v = member(document, "phasing_data")) {
            check_phasing(*v);
            read.phasing_data_ = std::move(document["phasing_data"]);
        }
        if (const Record* v = member(document, "diversity_measurements")) {
            check_measurements(*v);
            read.diversity_measurements_ = std::move(document["diversity_measurements"]);
        }
        // Something other than an object is ignored here, unlike phasing_data, where it makes the
        // document corrupt. Inside the object, though, each channel's settings must be an object.
        if (const Record* v = member(document, "cochannel_settings"); v && v->is_object()) {
            for (const auto& [key, settings] : v->items())
                object(settings, "cochannel_settings " + key);
            read.cochannel_settings_ = std::move(document["cochannel_settings"]);
        }
        if (const Record* v = member(document, "analysis_list")) {
            if (!v->is_array())
                bad("analysis_list", "not a list");
            for (const auto& name_value : *v) {
                if (!name_value.is_string())
                    bad("analysis_list", "a name that is no text");
                const std::string name = name_value.get<std::string>();
                if (is_fixed_key(name))
                    bad("analysis_list", "a name of a fixed key");
                // The first mention of a name counts. Reading a repeated one again would overwrite
                // its data with what is left of a record whose members were already moved out.
                if (read.analysis_dependent_data_.contains(name))
                    continue;
                read.analysis_list_.push_back(name);
                // A listed name without a record gets empty data. A record whose name is not in
                // the list is not read, and the next save does not write it.
                auto record = document.find(name);
                read.analysis_dependent_data_[name] =
                    record == document.end() ? AnalysisDependentData{} : analysis_record(*record, name);
            }
        }
    } catch (const std::exception& e) {
        debug::debug_print("info data: " + info_file_path + ": " + e.what());
        unread_file_ = true;
        return LoadOutcome::corrupt;
    }
    // Reached once the whole document has passed. The members are moved one by one because `read`
    // also has a path, a folder handle and an unread mark of its own, which must not replace those
    // of this object.
    active_analysis_ = std::move(read.active_analysis_);
    iq_channel_selection_ = std::move(read.iq_channel_selection_);
    analysis_list_ = std::move(read.analysis_list_);
    analysis_dependent_data_ = std::move(read.analysis_dependent_data_);
    phasing_data_ = std::move(read.phasing_data_);
    diversity_measurements_ = std::move(read.diversity_measurements_);
    cochannel_settings_ = std::move(read.cochannel_settings_);
    return LoadOutcome::loaded;
}

Record InfoData::document() const
{
    Record document = Record::object();
    if (active_analysis_)
        document["selected_analysis"] = *active_analysis_;
    if (iq_channel_selection_)
        document["selected_iq_channel_selection"] = *iq_channel_selection_;
    document["analysis_list"] = analysis_list_;
    document["phasing_data"] = phasing_data_;
    if (!diversity_measurements_.empty())
        document["diversity_measurements"] = diversity_measurements_;
    if (!cochannel_settings_.empty())
        document["cochannel_settings"] = cochannel_settings_;
    // at() relies on each listed name having its data; load and ensure_analysis_exists add to the
    // list and the map together.
    for (const auto& name : analysis_list_) {
        const AnalysisDependentData& data = analysis_dependent_data_.at(name);
        Record record = Record::object();
        if (data.player_frequency)
            record["player_frequency"] = number(*data.player_frequency);
        if (data.player_date)
            record["player_date"] = helpers::date_to_string(*data.player_date);
        record["bookmark_list"] = numbers(data.bookmark_list);
        record["fsam_offset_list"] = data.fsam_offset_list;
        // Without a demodulator a null is written, which analysis_record reads back as absent.
        record["demodulator"] = data.demodulator ? Record(*data.demodulator) : Record();
        if (const auto& c = data.view->contrast)
            record["contrast"] = {number(c->db_min), number(c->db_hil), number(c->db_max)};
        if (const auto& hidden = data.view->hidden_channels_khz)
            record["hidden_channels_khz"] = numbers(*hidden);
        // `views` refers to the copy in the new record, so erasing the marks here leaves those in
        // memory alone. write_carrier_view_rows needs them again at the next save.
        Record& views = record["carrierview_datastorage"] = data.carrier_view_datastorage;
        for (auto& [key, entry] : views.items())
            entry.erase(ROWS_MARK);
        if (!data.notebook.empty()) {
            Record& notebook = record["notebook"] = Record::object();
            for (const auto& [key, notes] : data.notebook)
                notebook[key] = notebook_record(*notes);
        }
        document[name] = std::move(record);
    }
    return document;
}

std::optional<std::string> InfoData::save()
{
    // With no path there is nothing to write to, and that is reported like a success; a returned
    // text is the message of a failure.
    if (!info_file_path_)
        return std::nullopt;
    const std::string name = fs::path(*info_file_path_).filename().string();
    struct stat there {};
    // A file that load could not read blocks saving for as long as it exists. Once it has been
    // moved away, fstatat fails and saving goes on. Without an open folder its absence cannot be
    // established, so that case refuses too.
    if (unread_file_ && (!folder_ || ::fstatat(folder_.get(), name.c_str(), &there, 0) == 0))
        return "The companion file\n" + *info_file_path_ +
               "\ncould not be read and is kept as it is.\nMove it away to save the analysis's user data.";
    // Has to come before document(), which copies the entries: rows written into them later would
    // be left out of the file.
    write_carrier_view_rows();
    // Asks for write and search permission on the folder, since the file is written by name within
    // it. The handle is tested, not the path, so this is the folder that the write below uses.
    if (!folder_ || ::faccessat(folder_.get(), ".", W_OK | X_OK, 0) != 0)
        return "Failed to open\n" + *info_file_path_ + "\nfor writing. Check access rights.";
    try {
        atomic_file::write(folder_, name, json_writer::dumps(document()));
    } catch (const std::exception& e) {
        // the writer's own line last: the step, the file and the reason
        return "Failed to write to\n" + *info_file_path_ + "\nCheck free disk space and access rights.\n" + e.what();
    }
    // this object's model is on disk now
    if (!unread_file_)
        remove_unused_carrier_view_data();
    return std::nullopt;
}

// --- selection and per-analysis data ---

AnalysisDependentData& InfoData::ensure_analysis_exists(const std::string& analysis)
{
    // its record would take the key's place in the file, which the next load refuses
    if (is_fixed_key(analysis))
        throw std::invalid_argument("\"" + analysis + "\" is a key of the companion file, not an analysis");
    // try_emplace leaves an existing record alone, and `made` is true on the first use alone. The
    // name therefore enters the list once, and the list keeps the order of first use, which is
    // also the order in the file.
    auto [it, made] = analysis_dependent_data_.try_emplace(analysis);
    if (made)
        analysis_list_.push_back(analysis);
    return it->second;
}

void InfoData::set_active_analysis(const std::string& analysis, const std::string& iq_channel_selection)
{
    // Called first because it throws for a fixed key; the previous selection then stays whole.
    ensure_analysis_exists(analysis);
    active_analysis_ = analysis;
    iq_channel_selection_ = iq_channel_selection;
}

std::pair<std::optional<double>, std::optional<helpers::DateTime>> InfoData::get_player_data(const std::string& analysis)
{
    const auto& data = ensure_analysis_exists(analysis);
    return {data.player_frequency, data.player_date};
}

void InfoData::set_player_data(double frequency_khz, helpers::DateTime date, const std::string& analysis)
{
    auto& data = ensure_analysis_exists(analysis);
    data.player_frequency = frequency_khz;
    data.player_date = date;
}

std::optional<std::string> InfoData::get_demodulator(const std::string& analysis)
{
    return ensure_analysis_exists(analysis).demodulator;
}

void InfoData::set_demodulator(const std::string& demodulator, const std::string& analysis)
{
    ensure_analysis_exists(analysis).demodulator = demodulator;
}

std::vector<double>& InfoData::get_bookmark_list(const std::string& analysis)
{
    // The list itself is handed out, so the caller's changes are what save writes. Repeated values
    // are not prevented here; get_markers shows them as one marker.
    return ensure_analysis_exists(analysis).bookmark_list;
}

std::vector<std::pair<std::string, std::vector<std::string>>> InfoData::get_markers(const std::string& analysis)
{
    // Bookmarks come first in their own order, then the notebooks without one. Bookmarks 531 and
    // 540 with notes on 540 and 549 give "531" red, "540" red and dodgerblue, and "549"
    // dodgerblue.
    const auto& data = ensure_analysis_exists(analysis);
    std::vector<std::pair<std::string, std::vector<std::string>>> markers;
    // Where each bookmark's marker stands, by the bookmark's bits: distinct
    // values have distinct keys, and one look-up a bookmark keeps millions
    // of them linear.
    keyed_hash::map<std::uint64_t, std::size_t> place;
    place.reserve(data.bookmark_list.size());
    // The index stored is the size before the append, which is where the new marker will stand.
    // For a repeated bookmark try_emplace inserts nothing, and no second marker is made.
    for (double khz : data.bookmark_list)
        if (place.try_emplace(std::bit_cast<std::uint64_t>(khz), markers.size()).second)
            markers.emplace_back(channel_key(khz), std::vector<std::string>{"red"});
    for (const auto& [key, notes] : data.notebook) {
        // get_notebook creates an empty notebook just by being asked for one, and that must not
        // show as a marker.
        if (notes->empty())
            continue;
        // the bookmark of the channel key, where it has one
        double khz = 0;
        const auto read = std::from_chars(key.data(), key.data() + key.size(), khz);
        // The key has to be read to its end and also print back to the same text. "531.0" from a
        // file reads as 531 but prints as "531", so it is not joined to that bookmark and gets a
        // marker of its own.
        const auto it = read.ec == std::errc() && read.ptr == key.data() + key.size() && channel_key(khz) == key
                            ? place.find(std::bit_cast<std::uint64_t>(khz))
                            : place.end();
        if (it != place.end())
            markers[it->second].second.push_back("dodgerblue");
        else
            markers.emplace_back(key, std::vector<std::string>{"dodgerblue"});
    }
    return markers;
}

Record& InfoData::get_fsam_offset_list(const std::string& analysis)
{
    return ensure_analysis_exists(analysis).fsam_offset_list;
}

std::shared_ptr<Notebook> InfoData::get_notebook(const std::string& analysis, double frequency_khz)
{
    auto& notebook = ensure_analysis_exists(analysis).notebook;
    const std::string key = channel_key(frequency_khz);
    for (const auto& [k, notes] : notebook)
        if (k == key)
            return notes;
    // The notebook is shared with the caller, so notes added through the pointer are saved, and a
    // later call for the same channel returns the same list. If it stays empty, document() writes
    // it as an empty list.
    return notebook.emplace_back(key, std::make_shared<Notebook>()).second;
}

std::shared_ptr<ViewSettings> InfoData::view_settings(const std::string& analysis, const Contrast& default_contrast,
                                                      std::vector<double> default_hidden_channels_khz)
{
    // Each call makes a new object with its own defaults, but on the analysis's one StoredView. A
    // change made through one is seen by the others and by save.
    return std::make_shared<ViewSettings>(default_contrast, std::move(default_hidden_channels_khz),
                                          ensure_analysis_exists(analysis).view);
}

std::map<std::string, std::shared_ptr<StoredView>> InfoData::stored_views() const
{
    std::map<std::string, std::shared_ptr<StoredView>> views;
    for (const auto& [name, data] : analysis_dependent_data_)
        views.emplace(name, data.view);
    return views;
}

void InfoData::take_view_settings(const InfoData& other)
{
    for (const auto& name : other.analysis_list_) {
        const StoredView& theirs = *other.analysis_dependent_data_.at(name).view;
        // Skipped before ensure_analysis_exists is called, so an analysis without stored settings
        // is not added to this object's list for nothing.
        if (!theirs.contrast && !theirs.hidden_channels_khz)
            continue;
        StoredView& ours = *ensure_analysis_exists(name).view;
        // Taken together or not at all: if this side has stored just a contrast, the other's
        // hidden channels are left out too. The values are copied into the existing StoredView, so
        // ViewSettings already handed out see them.
        if (!ours.contrast && !ours.hidden_channels_khz)
            ours = theirs;
    }
}

// --- per channel ---

const Record* InfoData::channel_entry(const Record& map, double frequency_khz) const
{
    const auto entry = map.find(channel_key(frequency_khz));
    // Points into the map itself, so the result must not be kept across a change of that map.
    return entry == map.end() ? nullptr : &*entry;
}

bool InfoData::have_phasing_data(double frequency_khz) const
{
    return channel_entry(phasing_data_, frequency_khz) != nullptr;
}

std::optional<std::pair<double, Record>> InfoData::get_phasing_data(double frequency_khz) const
{
    const Record* entry = channel_entry(phasing_data_, frequency_khz);
    if (!entry)
        return std::nullopt;
    // Both members are present: check_phasing demands them of a loaded entry, and set_phasing_data
    // writes both.
    return std::pair((*entry)["phase"].get<double>(), (*entry)["balance"]);
}

void InfoData::set_phasing_data(double frequency_khz, double phase, const Record& balance)
{
    Record& record = phasing_data_[channel_key(frequency_khz)];
    // For a new channel operator[] has just made a null, which becomes an object here. An existing
    // record keeps its other members.
    if (!record.is_object())
        record = Record::object();
    record["phase"] = phase;
    record["balance"] = balance;
}

std::optional<std::pair<Record, helpers::DateTime>>
InfoData::get_diversity_measurement(double frequency_khz, const std::string& kind) const
{
    const Record* channel = channel_entry(diversity_measurements_, frequency_khz);
    if (!channel)
        return std::nullopt;
    const auto it = channel->find(kind);
    if (it == channel->end())
        return std::nullopt;
    // Works on a copy, so taking out the date does not touch the stored record. The date must be
    // parsed before it is erased, as the text is read by reference.
    Record values = *it;
    const auto date = helpers::string_to_date(values["date"].get_ref<const std::string&>());
    values.erase("date");
    return std::pair(std::move(values), date);
}

void InfoData::set_diversity_measurement(double frequency_khz, const std::string& kind, helpers::DateTime date,
                                         const Record& values)
{
    // Built anew, so members of an earlier measurement of this kind do not linger when `values`
    // lacks them. The channel's other kinds stay.
    Record record = Record::object();
    for (const auto& [key, value] : values.items())
        if (key != "date")
            record[key] = value;
    record["date"] = helpers::date_to_string(date);
    Record& channel = diversity_measurements_[channel_key(frequency_khz)];
    if (!channel.is_object())
        channel = Record::object();
    channel[kind] = std::move(record);
}

Record InfoData::get_cochannel_settings(double frequency_khz) const
{
    const Record* entry = channel_entry(cochannel_settings_, frequency_khz);
    return entry ? *entry : Record();
}

void InfoData::set_cochannel_settings(double frequency_khz, const Record& settings)
{
    // Null means "no settings" in both directions: it removes the entry here, and
    // get_cochannel_settings returns it where there is none. Other settings must be an object, or
    // the next load refuses the document.
    if (settings.is_null())
        cochannel_settings_.erase(channel_key(frequency_khz));
    else
        cochannel_settings_[channel_key(frequency_khz)] = settings;
}

// --- carrier views ---

Record& InfoData::get_carrierview_datastorage(const std::string& analysis)
{
    // The carrier view functions go through constants::base_analysis, so analyses with the same
    // base share one storage. Held rows and entries must use the same name, or marked_entry would
    // not find them.
    return ensure_analysis_exists(constants::base_analysis(analysis)).carrier_view_datastorage;
}

std::optional<std::string> InfoData::carrier_view_data_dir() const
{
    if (!info_file_path_)
        return std::nullopt;
    return carrier_view_data_dir_for(*info_file_path_);
}

namespace {

// The entry under datakey while it is the one marked for the rows held.
Record* marked_entry(Record& storage, const std::string& datakey, std::int64_t mark)
{
    const auto entry = storage.find(datakey);
    if (entry == storage.end() || !entry->is_object())
        return nullptr;
    // An entry made anew under the same key has no mark or a later one, so the rows of its
    // predecessor are not written into it.
    const auto m = entry->find(ROWS_MARK);
    return m != entry->end() && *m == mark ? &*entry : nullptr;
}

} // namespace

void InfoData::keep_carrier_view_rows(const std::string& analysis, const std::string& datakey,
                                      std::shared_ptr<HeldCarrierViewRows> rows)
{
    auto& data = ensure_analysis_exists(constants::base_analysis(analysis));
    // The number rises with each call, so two sets of rows kept under one key can be told apart:
    // if the first got 1 and the second 2, the entry now bears 2.
    const std::int64_t mark = ++rows_marks_;
    // The entry has to be in the storage before this call. Otherwise the rows are held under a
    // mark that no entry bears, and the next write_carrier_view_rows drops them.
    if (const auto entry = data.carrier_view_datastorage.find(datakey);
        entry != data.carrier_view_datastorage.end() && entry->is_object())
        (*entry)[ROWS_MARK] = mark;
    data.carrier_view_rows[datakey] = {std::move(rows), mark};
}

std::shared_ptr<HeldCarrierViewRows> InfoData::carrier_view_rows(const std::string& analysis,
                                                                 const std::string& datakey)
{
    const auto& held = ensure_analysis_exists(constants::base_analysis(analysis)).carrier_view_rows;
    const auto it = held.find(datakey);
    return it == held.end() ? nullptr : it->second.first;
}

void InfoData::release_carrier_view_rows(const std::string& analysis, const std::string& datakey)
{
    auto& data = ensure_analysis_exists(constants::base_analysis(analysis));
    const auto it = data.carrier_view_rows.find(datakey);
    if (it == data.carrier_view_rows.end())
        return;
    // Moved into locals before the erase, which keeps the rows alive until write_image is done.
    const auto [rows, mark] = std::move(it->second);
    data.carrier_view_rows.erase(it);
    // Where the entry was deleted or replaced meanwhile, the rows are dropped without being
    // written. Otherwise the mark goes first, as nothing is held for the entry any longer.
    if (Record* entry = marked_entry(data.carrier_view_datastorage, datakey, mark)) {
        entry->erase(ROWS_MARK);
        rows->write_image(*entry);
    }
}

void InfoData::write_carrier_view_rows()
{
    for (auto& [name, data] : analysis_dependent_data_) {
        for (auto it = data.carrier_view_rows.begin(); it != data.carrier_view_rows.end();) {
            Record* entry = marked_entry(data.carrier_view_datastorage, it->first, it->second.second);
            if (!entry) {
                // the view was deleted or made anew meanwhile
                it = data.carrier_view_rows.erase(it);
                continue;
            }
            // The rows stay held and the entry keeps its mark, unlike on release, so the next save
            // writes their then current state again.
            it->second.first->write_image(*entry);
            ++it;
        }
    }
}

std::shared_ptr<const std::string> InfoData::hold_carrier_view_data(const std::string& name)
{
    // The list refers to the holds weakly: once the caller lets go of the returned pointer, the
    // name no longer protects its file. Clearing expired ones at each new hold keeps the list from
    // growing without end.
    std::erase_if(held_data_files_, [](const auto& held) { return held.expired(); });
    auto hold = std::make_shared<const std::string>(name);
    held_data_files_.push_back(hold);
    return hold;
}

void InfoData::remove_unused_carrier_view_data() const
{
    std::vector<std::string> used;
    // A data file counts as used when an entry names it or a caller still holds its name. save
    // calls this after its write has succeeded, since until then the document on disk may still
    // name a file that memory has given up.
    for (const auto& [name, data] : analysis_dependent_data_)
        for (const auto& [key, entry] : data.carrier_view_datastorage.items())
            if (const auto diversity = entry.find("diversity"); diversity != entry.end() && diversity->is_object())
                if (const auto file = diversity->find("file"); file != diversity->end() && file->is_string())
                    used.push_back(file->get<std::string>());
    for (const auto& held : held_data_files_)
        if (const auto name = held.lock())
            used.push_back(*name);
    cv_diversity_store::remove_unused(carrier_view_data_dir(), used);
}

void InfoData::relocate(const std::string& analysis_path)
{
    const auto old_path = info_file_path_;
    info_file_path_ = info_path_for(analysis_path);
    // save writes through this handle and not through the path, so it must be opened anew along
    // with the path or the data would go to the old folder.
    folder_ = file_access::open_folder(fs::path(*info_file_path_).parent_path());
    if (!old_path || old_path->empty() || *old_path == *info_file_path_)
        return;
    // The path has already been switched, so carrier_view_data_dir() gives the new folder here and
    // the old one has to be derived from old_path.
    const std::pair<std::string, std::string> moves[] = {
        {*old_path, *info_file_path_},
        {carrier_view_data_dir_for(*old_path), *carrier_view_data_dir()},
    };
    for (const auto& [from, to] : moves) {
        std::error_code ec;
        // symlink_status looks at a link itself, so a link whose target is gone is still moved. A
        // missing source is skipped, as an analysis need not have a data folder.
        if (!fs::exists(fs::symlink_status(from, ec)))
            continue;
        // The file and the folder are moved independently: a failure is logged and the other is
        // still tried. The new path stays in force either way, and the next save goes there.
        try {
            atomic_file::move(from, to, atomic_file::Existing::replace);
        } catch (const std::exception& e) {
            debug::debug_print("info data: cannot move " + from + ": " + e.what());
        }
    }
}

} // namespace info_data
