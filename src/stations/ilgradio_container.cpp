/*
 * Serves station records from the ILGRadio lists, holding one container per list type in a
 * process-wide map. get_database() makes a container on first use and its constructor loads the
 * file. Loading runs through load_text() and index_lines(), which only file views of the station
 * lines by frequency. get_entries() turns a channel's lines into records when asked and keeps them
 * for later calls. The views point into buffer_, so buffer, line index and built records are
 * replaced together, and clear() starts each load.
 */
#include "stations/ilgradio_container.h"

#include "base/debug.h"
#include "base/osapi_directories.h"

#include <cmath>
#include <cstring>
#include <map>

namespace ilgradio_container {

namespace fld = frequency_list_dataset;

namespace {

std::string selected_list() { return fld::text_pref("credentials_ilgradio", "list"); }

// Made on the first call. The unique_ptr keeps each container at a fixed address while the map
// grows, which the references handed out by get_database() need.
std::map<std::string, std::unique_ptr<ILGRadioContainer>>& containers()
{
    static std::map<std::string, std::unique_ptr<ILGRadioContainer>> all;
    return all;
}

} // namespace

std::string_view _field(std::string_view line, Column column) { return fld::field(line, column.first, column.second); }

// A text without "-" counts as success and leaves the time fields of td as they were, so a station
// without times still gets its record.
bool _parse_times(FrequencyListDataset& td, std::string_view times)
{
    if (times.find('-') == std::string_view::npos)
        return true;
    return fld::set_times(td, times, '-');
}

// Joins the filled fields with ", ". Callsign "ABC", target "EUR", days "1234567" and no remarks
// or notes give "ABC, target EUR".
std::string _build_info(std::string_view line)
{
    std::string info;
    const auto add = [&](std::string_view prefix, std::string_view part) {
        if (part.empty())
            return;
        if (!info.empty())
            info += ", ";
        info += std::string(prefix) + fld::windows1252_to_utf8(part);
    };
    const auto days = _field(line, COLUMN_DAYS);
    const auto remarks = _field(line, COLUMN_REMARKS);
    const auto notes = _field(line, COLUMN_NOTES);
    add("", _field(line, COLUMN_CALLSIGN));
    add("target ", _field(line, COLUMN_TARGET));
    if (days != ALL_DAYS)
        add("days ", days);
    add("", remarks);
    // Equal remarks and notes are shown once. Both are views, compared by content before the
    // conversion to UTF-8.
    if (notes != remarks)
        add("", notes);
    return info;
}

ILGRadioContainer::ILGRadioContainer(std::string list_type) : list_type_(std::move(list_type))
{
    load();
}

// Leaves refusal_ and problem_ alone. frequencies_ gets a new empty vector instead of being
// emptied in place, so a caller still holding the earlier list keeps it unchanged.
void ILGRadioContainer::clear()
{
    lines_by_freq_norm_.clear();
    by_freq_norm_.clear();
    buffer_.reset();
    frequencies_ = std::make_shared<const std::vector<double>>();
    load_successful_ = false;
}

void ILGRadioContainer::load()
{
    clear();
    const auto path = osapi_directories::get_ilgradio_path(list_type_);
    problem_ = fld::load_list(path, [this](std::string text) { return load_text(std::move(text)); }, refusal_);
    fld::report_load(load_successful_, path);
}

bool ILGRadioContainer::load_file(const std::filesystem::path& path)
{
    auto text = fld::read_list_file(path);
    // The comma expression empties the container and then yields false, so an unreadable file does
    // not leave the previous list in place.
    return text ? load_text(std::move(*text)) : (clear(), false);
}

bool ILGRadioContainer::load_text(std::string text)
{
    clear();
    refusal_.clear();
    // The text moves to its final place before any view of it is taken. Moving the shared_ptr into
    // buffer_ later does not move the characters, so the filed views stay valid.
    auto buffer = std::make_shared<const std::string>(std::move(text));
    const std::string_view all(*buffer);
    if (all.substr(0, FILE_SIGNATURE.size()) != FILE_SIGNATURE) {
        refusal_ = all.empty() ? "it is empty" : "it does not begin with \"FREQkhz;\"";
        return false;
    }
    const bool finite = index_lines(all);
    // index_lines() may have filed lines before it stopped. They point into the local buffer,
    // which ends with this return, so they must go too.
    if (!finite || lines_by_freq_norm_.empty()) {
        refusal_ = finite ? "it holds no station line" : "a frequency is not finite";
        lines_by_freq_norm_.clear();
        return false;
    }
    std::vector<double> keys;
    keys.reserve(lines_by_freq_norm_.size());
    for (const auto& entry : lines_by_freq_norm_)
        keys.push_back(entry.first);
    frequencies_ = std::make_shared<const std::vector<double>>(std::move(keys));
    buffer_ = std::move(buffer);
    // Set last: true means that the index, buffer_ and frequencies_ all belong to the same text.
    load_successful_ = true;
    return true;
}

// Walks the text once, ending lines at LF, CR LF or a lone CR. Lines that are no station are
// passed over, while a frequency that is not finite ends the walk and refuses the whole text.
bool ILGRadioContainer::index_lines(std::string_view text)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    // the next LF at or after p (end when there is none), looked for again
    // only once passed: a file of lone CRs is read in one pass too
    const char* lf = nullptr;
    bool header = true;
    while (p < end) {
        if (!lf || lf < p) {
            lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (!lf)
                lf = end;
        }
        const char* line_end = lf;
        // a lone CR ends a line too
        const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(line_end - p)));
        const char* next;
        // A CR with more text before the LF ends a line by itself: "a\rb\n" gives "a", then "b".
        // In "a\r\n" the CR stands right before the LF, so both are consumed as one line end.
        if (cr && cr + 1 < line_end) {
            line_end = cr;
            next = cr + 1;
        } else {
            if (cr)
                line_end = cr;
            next = lf < end ? lf + 1 : end;
        }
        const std::string_view line(p, static_cast<std::size_t>(line_end - p));
        // Advanced before the checks below, so that each "continue" goes on with the next line.
        p = next;
        if (header) {
            header = false;
            continue;
        }
        // The last column used ends at 383, so a line of at least 398 bytes holds every column in
        // full.
        if (line.size() < LINE_LENGTH)
            continue;
        const auto station = _field(line, COLUMN_STATION);
        if (station.empty() || station.find('#') != std::string_view::npos)
            continue;
        const auto frequency = fld::to_real(_field(line, COLUMN_FREQUENCY));
        if (!frequency)
            continue;
        // A NaN key would never compare equal to itself, so its lines could not be found again.
        if (!std::isfinite(*frequency))
            return false;
        lines_by_freq_norm_[*frequency].push_back(line);
    }
    return true;
}

// Checks the frequency again because it can be called with a line that index_lines() never saw.
// Bad times drop the record, but an unreadable power only leaves the power unset.
std::optional<FrequencyListDataset> ILGRadioContainer::parse_line(std::string_view line)
{
    FrequencyListDataset td;
    const auto frequency = fld::to_real(_field(line, COLUMN_FREQUENCY));
    if (!frequency || !std::isfinite(*frequency))
        return std::nullopt;
    td.frequency_norm = *frequency;
    td.frequency_exact = *frequency;
    td.frequency_exact_str = fld::plain_decimal(*frequency);
    td.station = fld::windows1252_to_utf8(_field(line, COLUMN_STATION));
    td.language = fld::windows1252_to_utf8(_field(line, COLUMN_LANGUAGE));
    td.location = fld::windows1252_to_utf8(_field(line, COLUMN_LOCATION));
    td.country_itu = fld::windows1252_to_utf8(_field(line, COLUMN_ITU));
    td.callsign = fld::windows1252_to_utf8(_field(line, COLUMN_CALLSIGN));
    if (const auto power = _field(line, COLUMN_POWER); !power.empty())
        if (const auto value = fld::to_real(power))
            td.power_kw_day = *value;
    if (!_parse_times(td, _field(line, COLUMN_TIMES)))
        return std::nullopt;
    td.info = _build_info(line);
    return td;
}

// Lines that give no record are reported and left out. The result is kept even when empty, and a
// second call for the same channel builds it anew and replaces the kept one.
Entries ILGRadioContainer::parse_frequency(double frequency_norm)
{
    std::vector<Record> records;
    const auto lines = lines_by_freq_norm_.find(frequency_norm);
    if (lines != lines_by_freq_norm_.end()) {
        for (const auto line : lines->second) {
            if (auto td = parse_line(line))
                records.push_back(std::make_shared<const FrequencyListDataset>(std::move(*td)));
            else
                debug::debug_print("unparsable ILGRadio line " + fld::windows1252_to_utf8(line.substr(0, 40)));
        }
    }
    fld::sort_by_exact(records);
    auto list = std::make_shared<const std::vector<Record>>(std::move(records));
    // The map and the caller share one constant list, so a later clear() does not take it away
    // from a caller still showing it.
    by_freq_norm_[frequency_norm] = list;
    return list;
}

// Without a loaded list the answer is a notice, chosen in order: a problem found by load(),
// missing login, a file that is there but not loaded, and last the download notice.
Entries ILGRadioContainer::get_entries(double frequency_norm)
{
    if (!load_successful_) {
        if (problem_)
            return fld::problem_notices(frequency_norm, "ILGRadio database", *problem_);
        if (fld::text_pref("credentials_ilgradio", "user").empty()
            || fld::text_pref("credentials_ilgradio", "password").empty())
            return fld::pseudo_records(frequency_norm, {"Access to ILGRadio database is not defined.",
                                                        "Open Setup dialog for configuration."});
        if (fld::is_regular_file(osapi_directories::get_ilgradio_path(list_type_)))
            return fld::pseudo_records(frequency_norm, {"Failed to load ILGRadio database (file content error)."});
        // "ilgradio " plus the type, such as "ilgradio A", is the same text that
        // ilgradio_update::_database_name() gives.
        return fld::pseudo_records(frequency_norm,
                                   fld::downloading_notices("Downloading ILGRadio database...", "ilgradio " + list_type_,
                                                            osapi_directories::get_ilgradio_path(list_type_)));
    }
    // Answered without storing anything, so asking for channels that the list lacks does not grow
    // by_freq_norm_.
    if (lines_by_freq_norm_.find(frequency_norm) == lines_by_freq_norm_.end())
        return std::make_shared<const std::vector<Record>>();
    if (const auto built = by_freq_norm_.find(frequency_norm); built != by_freq_norm_.end())
        return built->second;
    return parse_frequency(frequency_norm);
}

// The first call for a type reads its file before returning. An empty string counts as a type of
// its own; only a missing value means the selected list.
ILGRadioContainer& get_database(const std::optional<std::string>& list_type)
{
    const std::string type = list_type ? *list_type : selected_list();
    auto& slot = containers()[type];
    if (!slot)
        slot = std::make_unique<ILGRadioContainer>(type);
    return *slot;
}

// Reloads in place, so references from get_database() stay good. A list without a container is
// left alone, since its constructor will read the file when it is first asked for.
void force_reload(const std::optional<std::string>& list_type)
{
    const std::string type = list_type ? *list_type : selected_list();
    const auto it = containers().find(type);
    if (it != containers().end() && it->second)
        it->second->load();
}

namespace detail {
bool exists(const std::string& list_type)
{
    // find() rather than [], which would add an empty slot for the type asked about.
    const auto it = containers().find(list_type);
    return it != containers().end() && it->second;
}
// Destroys the containers, so references obtained from get_database() before must not be used
// afterwards.
void reset() { containers().clear(); }
} // namespace detail

} // namespace ilgradio_container
