/*
 * Lists the recordings in a folder and keeps the user's selection among them. read_entry turns a
 * file name into a FileEntry, with an error entry in place of a failure; load_entries gives them
 * all at once, read_folder in timed pieces that Selection::add_entries can merge, since both sides
 * are in start order. Selection rests on three linked values: the sel flags, their count and a
 * reference entry whose format decides which files are incompatible. A change has to set the flag,
 * then the count, then run check_file_compatibility. import_selection finally collects the
 * selected paths.
 */
#include "analysis/dialog_import_select.h"

#include "analysis/info_data.h"
#include "base/file_access.h"
#include "base/helpers_bands.h"
#include "base/helpers_dates.h"
#include "base/helpers_text.h"
#include "base/import_constants.h"
#include "recordings/sdr_wav_header.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <iterator>
#include <set>
#include <string>
#include <utility>

namespace fs = std::filesystem;

namespace dialog_import_select {

namespace {

using namespace std::chrono;

// Dates that sort unreadable entries after every recording.
constexpr UtcTime kIncompatibleDate = sys_days{year{9999} / 1 / 1};
constexpr UtcTime kHeaderErrorDate = sys_days{year{9999} / 1 / 2};
constexpr UtcTime kFirstDate = sys_days{year{1970} / 1 / 1};
// Equal to kIncompatibleDate: read_entry accepts only recordings that start and end before it,
// which keeps the error entries behind them.
constexpr UtcTime kDateLimit = sys_days{year{9999} / 1 / 1};

// Needs a decimal point in the text: "2.400" gives "2.4" and "10.000" gives "10", but "100" would
// shrink to "1".
std::string strip_number(std::string text)
{
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

FileEntry error_entry(const fs::path& path, bool header_error)
{
    FileEntry e;
    e.path = path.string();
    e.date = header_error ? kHeaderErrorDate : kIncompatibleDate;
    e.str_file = path.filename().string();
    e.incompatible = true;
    e.error = true;
    e.data_text = header_error ? HEADER_READ_ERROR : INCOMPATIBLE_FORMAT;
    return e;
}

// False for a readable WAV-bodied file (.wav, .ddc) that is no RIFF or RF64
// file at all: not a recording, rather than a damaged one.
bool has_container_magic(const fs::path& path)
{
    const std::string suffix = helpers::lower(path.extension().string());
    if (suffix != ".wav" && suffix != ".ddc")
        return true;
    std::string id;
    try {
        const file_access::OpenedFile file = file_access::open_for_reading(path);
        if (!file.regular())
            return true;  // no file to judge: the header reader tells what it is
        id = file.read_at(0, 4);
    } catch (const file_access::Refused&) {
        return true;
    }
    // An empty result is left to the header reader as well; other first bytes make the file an
    // incompatible format.
    return id.empty() || id == "RIFF" || id == "RF64";
}

bool in_range(std::size_t i, std::size_t a, std::size_t b)
{
    return i >= std::min(a, b) && i <= std::max(a, b);
}

} // namespace

std::string str_date(UtcTime date)
{
    return helpers::date_to_string_m(date);
}

std::string str_minutes(double duration_seconds)
{
    return fmt::format("{:4.1f}m", duration_seconds / 60.0);
}

std::string str_msps(double sampling_rate_hz)
{
    return strip_number(fmt::format("{:.3f}", sampling_rate_hz / 1e6)) + "MSPS";
}

// Whole values get ".0" first so that strip_number takes off just decimals: 100000000 Hz gives
// "100", then "100.0", then "100MHz".
std::string str_mhz(double center_frequency_hz)
{
    std::string text = fmt::format("{}", center_frequency_hz / 1e6);
    if (text.find_first_of(".en") == std::string::npos)
        text += ".0";
    return strip_number(text) + "MHz";
}

// Answers with an entry in each case: a foreign format gives an incompatible entry, implausible
// header values or a standard exception a header error. A caller thus gets one entry per name.
FileEntry read_entry(const fs::path& path, const Record& advanced_settings)
{
    try {
        if (!has_container_magic(path))
            return error_entry(path, false);
        const sdr_wav_header::SdrWavHeader header(path, advanced_settings);
        if (!header.format)
            return error_entry(path, false);
        const double seconds = header.duration_seconds;
        // Optional values are tested before they are dereferenced, and isfinite is needed because
        // NaN would pass the comparisons. The last test keeps the end before kDateLimit, so adding
        // the duration below cannot run past it.
        if (!header.datetimeutc || !header.sampling_rate_hz || !header.center_frequency_hz || !std::isfinite(seconds)
            || seconds < 0 || *header.sampling_rate_hz <= 0
            || (header.num_iq_channels != 1 && header.num_iq_channels != 2) || *header.datetimeutc < kFirstDate
            || *header.datetimeutc >= kDateLimit
            || seconds >= duration<double>(kDateLimit - *header.datetimeutc).count())
            return error_entry(path, true);
        FileEntry e;
        e.path = path.string();
        e.date = *header.datetimeutc;
        e.date_end = e.date + duration_cast<microseconds>(duration<double>(seconds));
        e.sampling_rate_hz = static_cast<double>(*header.sampling_rate_hz);
        e.center_frequency_hz = static_cast<double>(*header.center_frequency_hz);
        e.num_iq_channels = header.num_iq_channels;
        e.str_file = path.filename().string();
        e.str_date = str_date(e.date);
        e.str_minutes = str_minutes(seconds);
        e.str_msps = str_msps(e.sampling_rate_hz);
        e.str_mhz = str_mhz(e.center_frequency_hz);
        e.data_text = e.str_date + " " + e.str_minutes + " " + e.str_msps + " " + e.str_mhz;
        return e;
    } catch (const std::exception&) {
        return error_entry(path, true);
    }
}

namespace {

// The names directly in `folder` with an I/Q suffix in any letter case,
// files and folders alike: suffix by suffix, each in the listing's order.
std::vector<std::string> recording_names(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::vector<std::string> matching;
    for (std::string_view suffix : import_constants::IQ_FILE_SUFFIXES)
        for (const auto& name : names) {
            const std::string low = helpers::lower(name);
            if (low.size() >= suffix.size() && low.compare(low.size() - suffix.size(), suffix.size(), suffix) == 0)
                matching.push_back(name);
        }
    return matching;
}

// Start order; equal starts keep the order they were found in.
void sort_by_start(std::vector<FileEntry>& entries)
{
    std::stable_sort(entries.begin(), entries.end(),
                     [](const FileEntry& a, const FileEntry& b) { return a.date < b.date; });
}

} // namespace

std::vector<FileEntry> load_entries(const fs::path& folder, const Record& advanced_settings)
{
    std::vector<FileEntry> entries;
    for (const auto& name : recording_names(folder))
        entries.push_back(read_entry(folder / name, advanced_settings));
    sort_by_start(entries);
    return entries;
}

// The first piece goes out before a recording is opened and holds the subfolders and the number of
// names, which equals the number of entries to follow. A false from give ends the reading at once.
// A folder without recordings gets that first piece alone.
void read_folder(const fs::path& folder, const Record& advanced_settings, bool platform_windows,
                 const std::function<bool(EntriesPiece)>& give)
{
    using Steady = std::chrono::steady_clock;
    EntriesPiece first;
    first.subfolders = list_subfolders(folder, platform_windows);
    const std::vector<std::string> names = recording_names(folder);
    first.names_listed = names.size();
    if (!give(std::move(first)))
        return;
    auto last_given = Steady::now();
    EntriesPiece piece;
    for (std::size_t i = 0; i < names.size(); ++i) {
        piece.entries.push_back(read_entry(folder / names[i], advanced_settings));
        // A piece holds at least one entry and goes out once PIECE_SECONDS have passed; the last
        // file sends the rest however little time has passed.
        if (i + 1 < names.size() && Steady::now() - last_given < duration<double>(PIECE_SECONDS))
            continue;
        // Each piece is sorted by itself, because add_entries merges and needs both sides in start
        // order.
        sort_by_start(piece.entries);
        if (!give(std::exchange(piece, {})))
            return;
        last_given = Steady::now();
    }
}

std::vector<std::string> list_subfolders(const fs::path& folder, bool platform_windows)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        const std::string name = it->path().filename().string();
        if (fs::is_directory(it->path(), type_ec) && !info_data::is_carrier_view_data_dir(name))
            names.push_back(name);
    }
    // A listing that breaks off gives no subfolders at all, not a part of them.
    if (ec)
        return {};
    std::sort(names.begin(), names.end(), [platform_windows](const std::string& a, const std::string& b) {
        return platform_windows ? helpers::lower(a) < helpers::lower(b) : a < b;
    });
    return names;
}

// The last matching drive wins: for "/media/a/rec" with "/" at 0 and "/media/a" at 1 the answer is
// 1. A more specific drive therefore has to come after the general one.
std::optional<std::size_t> down_drive(const std::string& path,
                                      const std::vector<std::pair<std::string, std::string>>& drives,
                                      bool platform_windows)
{
    const auto fold = [platform_windows](const std::string& text) { return platform_windows ? helpers::lower(text) : text; };
    std::optional<std::size_t> down;
    for (std::size_t i = 0; i < drives.size(); ++i)
        if (fold(path).starts_with(fold(drives[i].first)))
            down = i;
    return down;
}

std::string detect_broadcast_band(const FileEntry& file)
{
    // The band is judged from both edges of the spectrum in kHz: a centre of 1050000 Hz at 1250000
    // Hz sampling gives 425 to 1675.
    return helpers::detect_broadcast_band((file.center_frequency_hz - file.sampling_rate_hz / 2) / 1000,
                                          (file.center_frequency_hz + file.sampling_rate_hz / 2) / 1000);
}

// True when the recording overlaps the time from minutes_ before to minutes_ after a full hour.
// With 5 minutes, 10:10 to 10:56 misses the time round 10:00 but reaches 10:55, so the loop has to
// run on to end plus tolerance to try 11:00.
bool contains_full_hour(UtcTime start, UtcTime end, int minutes_)
{
    const auto tolerance = minutes{minutes_};
    for (UtcTime mark = floor<hours>(start); mark <= end + tolerance; mark += hours{1})
        if (start <= mark + tolerance && end >= mark - tolerance)
            return true;
    return false;
}

// Marks lie 30 minutes apart, so full hours count as well as half hours. A start at 10:40 begins
// with the mark 10:30, one at 10:20 with 10:00.
bool contains_half_hour(UtcTime start, UtcTime end, int minutes_)
{
    const auto tolerance = minutes{minutes_};
    UtcTime mark = floor<hours>(start);
    if (start - mark >= minutes{30})
        mark += minutes{30};
    for (; mark <= end + tolerance; mark += minutes{30})
        if (start <= mark + tolerance && end >= mark - tolerance)
            return true;
    return false;
}

// The entries have to come unselected, as the count restarts at 0 whatever their flags say. Anchor
// and block end are positions in the old list and would point at other files.
void Selection::set_entries(std::vector<FileEntry> entries)
{
    file_list_ = std::move(entries);
    anchor_.reset();
    block_end_.reset();
    selection_count_ = 0;
    check_file_compatibility();
}

void Selection::add_entries(std::vector<FileEntry> entries)
{
    // both in start order: the entries listed before stay before equal starts
    std::vector<FileEntry> merged;
    merged.reserve(file_list_.size() + entries.size());
    std::merge(std::make_move_iterator(file_list_.begin()), std::make_move_iterator(file_list_.end()),
               std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()),
               std::back_inserter(merged), [](const FileEntry& a, const FileEntry& b) { return a.date < b.date; });
    for (FileEntry& e : merged)
        e.sel = false;
    set_entries(std::move(merged));
}

// Returns the position of the last entry selected, or none. It adds to the present count, so it
// expects nothing to be selected yet.
std::optional<std::size_t> Selection::preselect(const std::vector<std::string>& names)
{
    // the names as a set: a long hint is looked up, not walked per entry
    const std::set<std::string_view> wanted(names.begin(), names.end());
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < file_list_.size(); ++i) {
        FileEntry& e = file_list_[i];
        e.sel = !e.error && wanted.count(e.str_file);
        if (e.sel) {
            last = i;
            selected_one_more();
        }
    }
    return last;
}

void Selection::selected_one_more()
{
    // as counting and checking after each entry would: the count only grows,
    // and the first entry selected becomes the reference
    ++selection_count_;
    if (!reference_)
        check_file_compatibility();
}

// A plain press toggles one entry and, if that selects it, makes it the anchor; a shift press
// selects the block from the anchor and leaves the anchor in place. Without an anchor, a shift
// press just toggles.
Selection::PressResult Selection::press(std::size_t index, bool double_press, bool shift)
{
    if (index >= file_list_.size())
        return PressResult::ignored;
    FileEntry& pressed = file_list_[index];
    if (pressed.error || pressed.incompatible)
        return PressResult::ignored;
    pressed.sel = !pressed.sel || double_press;
    if (shift) {
        if (anchor_) {
            // The former block is cleared first so that it can shrink: with anchor 2, shift on 5
            // and then on 3 leaves 2 to 3 selected.
            if (block_end_)
                for (std::size_t i = 0; i < file_list_.size(); ++i)
                    if (in_range(i, *anchor_, *block_end_))
                        file_list_[i].sel = false;
            block_end_ = index;
            for (std::size_t i = 0; i < file_list_.size(); ++i)
                if (in_range(i, *anchor_, index) && !file_list_[i].incompatible)
                    file_list_[i].sel = true;
        }
    } else {
        if (double_press) {
            count_selection();
            // Import is requested only when the double-pressed entry is the sole one selected;
            // with more, the press counts as a plain selection.
            if (selection_count_ == 1)
                return PressResult::import_requested;
        }
        anchor_ = pressed.sel ? std::optional<std::size_t>(index) : std::nullopt;
        block_end_.reset();
    }
    count_selection();
    check_file_compatibility();
    return PressResult::handled;
}

// The selection is emptied first, which clears the reference and the incompatible marks. The first
// entry selected then sets the reference, and later entries of another format are skipped by the
// loop.
void Selection::on_select(std::string_view action)
{
    std::vector<bool> previous;
    previous.reserve(file_list_.size());
    for (auto& e : file_list_) {
        previous.push_back(e.sel);
        e.sel = false;
    }
    selection_count_ = 0;
    check_file_compatibility();
    if (action == "none")
        return;
    int tolerance = 0;
    // The digits after the three letters are minutes: "toh5" gives 5. stoi throws when no number
    // follows.
    if (action.starts_with("toh") || action.starts_with("hoh"))
        tolerance = std::stoi(std::string(action.substr(3)));
    bool chain = false;
    UtcTime chain_end{};
    for (std::size_t i = 0; i < file_list_.size(); ++i) {
        FileEntry& e = file_list_[i];
        if (e.error || e.incompatible) {
            e.sel = false;
            continue;
        }
        if (action == "all")
            e.sel = true;
        else if (action == "invert")
            e.sel = !previous[i];
        else if (action.starts_with("toh"))
            e.sel = contains_full_hour(e.date, e.date_end, tolerance);
        else if (action.starts_with("hoh"))
            e.sel = contains_half_hour(e.date, e.date_end, tolerance);
        else if (action == "consecutive") {
            e.sel = previous[i];
            // The chain grows from file to file, as each one taken sets the new end. Overlapping
            // files have a negative gap and count as consecutive.
            if (chain && duration<double>(e.date - chain_end).count() <= max_gap_s)
                e.sel = true;
            chain = e.sel;
            chain_end = e.date_end;
        }
        if (e.sel)
            selected_one_more();
    }
}

void Selection::count_selection()
{
    selection_count_ = static_cast<std::size_t>(
        std::count_if(file_list_.begin(), file_list_.end(), [](const FileEntry& e) { return e.sel; }));
}

// The reference stays until the selection is empty, even when its own entry is deselected; calls
// in between return early and leave the marks as they are.
void Selection::check_file_compatibility()
{
    if (selection_count_ == 0) {
        for (auto& e : file_list_)
            e.incompatible = false;
        reference_.reset();
        return;
    }
    if (reference_)
        return;
    const auto first = std::find_if(file_list_.begin(), file_list_.end(), [](const FileEntry& e) { return e.sel; });
    if (first == file_list_.end())
        return;
    reference_ = static_cast<std::size_t>(first - file_list_.begin());
    const FileEntry ref = *first;
    for (auto& e : file_list_)
        if (!e.error)
            e.incompatible = e.sampling_rate_hz != ref.sampling_rate_hz
                             || e.center_frequency_hz != ref.center_frequency_hz
                             || e.num_iq_channels != ref.num_iq_channels;
}

ButtonStates Selection::button_states() const
{
    ButtonStates s;
    s.others_enabled = s.import_enabled = !file_list_.empty();
    s.consecutive_enabled = selection_count_ > 0;
    s.import_text = selection_count_ > 0 ? "Import Selection" : "Import All Files";
    return s;
}

// Selecting the first usable file marks files of another format before the loop reaches them. With
// A and B at 2.4 MSPS and C at 10, A and B are selected and the answer is false, as C was left
// out.
bool Selection::auto_select()
{
    if (selection_count_ > 0)
        return true;
    check_file_compatibility();
    bool incompatible_found = false;
    for (auto& e : file_list_) {
        if (e.incompatible)
            incompatible_found = true;
        if (!e.error && !e.incompatible) {
            e.sel = true;
            selected_one_more();
        }
    }
    return !incompatible_found;
}

std::optional<ImportSelection> Selection::import_selection(const std::string& path) const
{
    ImportSelection s;
    s.path = path;
    for (const auto& e : file_list_)
        if (e.sel) {
            if (s.path_list.empty()) {
                // The first selected file stands for the whole selection; the paths follow in list
                // order.
                s.broadcast_band = detect_broadcast_band(e);
                s.num_iq_channels = e.num_iq_channels;
            }
            s.path_list.push_back(e.path);
        }
    if (s.path_list.empty())
        return std::nullopt;
    return s;
}

} // namespace dialog_import_select
