/*
 * Turns the FMSCAN exports into station records in two passes over the same parser. load_text
 * looks for the rule line, takes the next line as the header, then parses each station line once
 * to check it and files its place in the text under its channel. get_entries later has parse_line
 * read the lines of one channel again to build the records. The AM and FM containers sit in static
 * slots, are made by the first get_database and are reloaded in place by force_reload.
 */
#include "stations/fmlist_container.h"

#include "base/atomic_file.h"
#include "base/debug.h"
#include "base/file_access.h"
#include "base/osapi_directories.h"
#include "stations/list_file.h"

#include <cmath>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

namespace fmlist_container {

namespace fld = frequency_list_dataset;

namespace {

// Lines searched for the rule line, and its length.
constexpr std::size_t RULE_SEARCH_LINES = 20;
constexpr std::size_t RULE_LENGTH = 79;

// A station line that breaks the format: it fails the whole load.
struct LineError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Text that is no number and a non-finite value both throw LineError, which load_text turns into a
// refusal of the whole file.
double decimal(std::string_view field)
{
    const auto value = fld::to_real(field);
    // a non-finite value would break the order of the channel's records
    if (!value || !std::isfinite(*value))
        throw LineError("not a decimal number");
    return *value;
}

// The frequency as a channel: whole numbers and their ".0" forms are one.
double channel_of(std::string_view field) { return decimal(field); }

// The fields are views into the line, so they last only as long as the text behind it. The record
// functions copy what they keep.
std::vector<std::string_view> fields_of(std::string_view line)
{
    auto fields = fld::split(fld::strip(line), ';');
    for (auto& f : fields)
        f = fld::strip(f);
    return fields;
}

// The fields both line formats have at the same places.
FrequencyListDataset common_fields(const std::vector<std::string_view>& f)
{
    FrequencyListDataset td;
    td.frequency_norm = channel_of(f[0]);
    td.country_itu = fld::windows1252_to_utf8(f[1]);
    td.language = fld::windows1252_to_utf8(f[2]);
    td.station = fld::windows1252_to_utf8(f[3]);
    td.location = fld::windows1252_to_utf8(f[5]);
    td.power_kw_day = decimal(f[9]);
    return td;
}

FrequencyListDataset parse_fm(const std::vector<std::string_view>& f)
{
    auto td = common_fields(f);
    td.rds_ps = fld::windows1252_to_utf8(f[14]);
    td.rds_pi = fld::windows1252_to_utf8(f[15]);
    td.fmlist_id = fld::windows1252_to_utf8(f[17]);
    td.time_on_minutes = 0;
    // The last minute of the day, as the off time is the last minute on air: set_times stores 1439
    // for "2400" too.
    td.time_off_minutes = 1439;
    td.frequency_exact_str = fld::plain_decimal(td.frequency_norm);
    td.frequency_exact = td.frequency_norm;
    td.info = "PS:" + td.rds_ps + ", PI:" + td.rds_pi;
    return td;
}

// `report`: whether a time without a separator is told (on load, not again
// when the channel's records are built).
FrequencyListDataset parse_am(const std::vector<std::string_view>& f, bool report)
{
    auto td = common_fields(f);

    const std::string_view times = f[15];
    // A "-" wins over a "*" when both occur; the null character stands for neither.
    const char separator = times.find('-') != std::string_view::npos   ? '-'
                           : times.find('*') != std::string_view::npos ? '*'
                                                                        : '\0';
    // A time without a separator does not fail the line. The record stays, with the time fields at
    // their defaults.
    if (!separator) {
        if (report)
            debug::debug_print("invalid time " + fld::windows1252_to_utf8(times));
    } else if (!fld::set_times(td, times, separator)) {
        throw LineError("time with more than one separator");
    }

    if (f[17].empty()) {
        td.frequency_exact_str = fld::plain_decimal(td.frequency_norm);
    } else {
        const auto offset = fld::to_int(f[17]);
        if (!offset)
            throw LineError("offset is not an integer");
        long long hz = *offset;
        // Offsets above 500 count down from 1000: on channel 999 an offset of 998 means -2 Hz and
        // gives "998.998", while 2 gives "999.002". 500 itself stays positive.
        if (hz > 500)
            hz -= 1000;
        td.frequency_exact_str = fmt::format("{:.3f}", td.frequency_norm + static_cast<double>(hz) / 1000);
    }
    // Read back from the text, so that the number used for sorting is the one shown, rounded to
    // three decimals where there is an offset.
    td.frequency_exact = *fld::to_real(td.frequency_exact_str);
    td.fmlist_id = fld::windows1252_to_utf8(f[19]);
    return td;
}

// The fields are indexed without a check, up to 19 for AM and 17 for FM, so a caller must compare
// the count with 20 or 18 first, as load_text and parse_line do.
FrequencyListDataset parse_fields(const std::vector<std::string_view>& fields, bool am, bool report)
{
    return am ? parse_am(fields, report) : parse_fm(fields);
}

// The slot is empty until get_database fills it. Any name but "AM" leads to the FM slot.
std::unique_ptr<FMListContainer>& container(const std::string& list_type)
{
    static std::unique_ptr<FMListContainer> am, fm;
    return list_type == "AM" ? am : fm;
}

} // namespace

FMListContainer::FMListContainer(std::string list_type) : list_type_(std::move(list_type))
{
    // load() needs list_type_ for the path and the line format, so it can run only once the
    // members are set.
    load();
}

void FMListContainer::clear()
{
    lines_.clear();
    line_count_ = 0;
    load_successful_ = false;
}

void FMListContainer::load()
{
    // load_list does not call load_text when there is nothing to read, so the previous list has to
    // be dropped here.
    clear();
    const auto path = osapi_directories::get_fmlist_path(list_type_);
    // refusal_ goes in by reference: load_text fills it during the call, and load_list reads it
    // afterwards as the reason for the problem.
    problem_ = fld::load_list(path, [this](std::string text) { return load_text(std::move(text)); }, refusal_);
    fld::report_load(load_successful_, path);
}

bool FMListContainer::load_file(const std::filesystem::path& path)
{
    auto text = fld::read_list_file(path);
    return text ? load_text(std::move(*text)) : (clear(), false);
}

bool FMListContainer::load_text(std::string text)
{
    clear();
    refusal_.clear();
    // The text reaches its final place before a line is taken from it, as the reader's views point
    // into it and file() measures offsets from its start. Moving the pointer later does not move
    // the string.
    auto buffer = std::make_shared<const std::string>(std::move(text));
    fld::LineReader reader(*buffer);
    std::size_t number = 0;  // of the line last read
    bool rule = false;
    while (!rule && number < RULE_SEARCH_LINES) {
        const auto line = reader.next();
        if (!line)
            break;
        ++number;
        // A line of nothing but "=" gives npos, which passes the second test as well. What follows
        // the first 79 signs is not looked at; 78 are too few.
        rule = line->size() >= RULE_LENGTH && line->find_first_not_of('=') >= RULE_LENGTH;
    }
    if (!rule) {
        refusal_ = buffer->empty() ? "it is empty" : "none of its first 20 lines is the line of \"=\" above the columns";
        return false;
    }
    // the line right after the rule line is the column header
    const auto header = reader.next();
    ++number;
    // A header with ";" is enough for the file to count as a list, so one without stations loads
    // with a line count of 0.
    bool separated = header && header->find(';') != std::string_view::npos;

    // every line is parsed once here, as one that cannot be fails the whole
    // load; the records themselves are made when their channel is asked for
    const bool am = list_type_ == "AM";
    const std::size_t field_count = am ? 20 : 18;
    std::size_t count = 0;
    // lines without ";" are told only where a station line follows them,
    // not at the end (a footer)
    std::size_t unseparated = 0;
    for (auto line = reader.next(); line; line = reader.next()) {
        ++number;
        if (line->find(';') == std::string_view::npos) {
            // Adds 1 for a line with text and 0 for a blank one.
            unseparated += !fld::strip(*line).empty();
            continue;
        }
        separated = true;
        for (; unseparated > 0; --unseparated)
            debug::debug_print("unexpected length 1");
        const auto fields = fields_of(*line);
        // A wrong number of fields only skips the line, unlike a field that cannot be read, which
        // ends the load.
        if (fields.size() != field_count) {
            debug::debug_print(fmt::format("unexpected length {}", fields.size()));
            continue;
        }
        try {
            // The record is built for its checks and its channel, then thrown away; what stays is
            // the place of the line.
            lines_.file(parse_fields(fields, am, true).frequency_norm, *line, *buffer);
            ++count;
        } catch (const LineError& e) {
            // Drops what was filed so far. line_count_ and load_successful_ still have the values
            // clear() gave them.
            lines_.clear();
            refusal_ = "line " + std::to_string(number) + ": " + e.what();
            return false;
        }
    }
    if (!separated) {
        refusal_ = "it holds no station line";
        return false;
    }
    // Comes after the last file(), as it draws up the channel list from what was filed. From here
    // lines_ owns the text.
    lines_.keep(std::move(buffer));
    line_count_ = count;
    load_successful_ = true;
    return true;
}

FrequencyListDataset FMListContainer::parse_line(std::string_view line) const
{
    const bool am = list_type_ == "AM";
    const auto fields = fields_of(line);
    // The runtime_error thrown here, like LineError derived from it, is what build_records catches
    // to leave out a single line.
    if (fields.size() != (am ? 20u : 18u))
        throw std::runtime_error("unexpected length");
    return parse_fields(fields, am, false);
}

Entries FMListContainer::get_entries(double frequency_norm)
{
    if (load_successful_)
        return lines_.entries(frequency_norm, [this](std::string_view line) { return parse_line(line); },
                              "FMSCAN " + list_type_);
    if (problem_)
        return fld::problem_notices(frequency_norm, "FMSCAN " + list_type_ + " database", *problem_);
    // Reached without a recorded problem, as when load() found no file. The place is looked at
    // anew, so the text tells the state at the time of asking.
    const bool present = fld::is_regular_file(osapi_directories::get_fmlist_path(list_type_));
    return fld::pseudo_records(frequency_norm, {"Failed to load FMSCAN " + list_type_ + " database ("
                                                    + (present ? "file content error" : "file not found") + ").",
                                                "Open Setup dialog for instructions."});
}

FMListContainer& get_database(const std::string& list_type)
{
    // Reduced to the two names because the container compares list_type_ with "AM" and uses it for
    // its path.
    const std::string which = list_type == "AM" ? "AM" : "FM";
    auto& slot = container(which);
    if (!slot)
        slot = std::make_unique<FMListContainer>(which);
    return *slot;
}

void force_reload(const std::string& list_type)
{
    if (auto& slot = container(list_type == "AM" ? "AM" : "FM"))
        slot->load();
}

bool is_list_file(const std::filesystem::path& path, const std::string& list_type)
{
    std::error_code ec;
    // The error code form gives false instead of throwing when a file is missing. Files are
    // compared by identity, so a link to the list file counts as that file.
    return std::filesystem::equivalent(path, osapi_directories::get_fmlist_path(list_type == "AM" ? "AM" : "FM"), ec);
}

std::optional<std::string> copy_list_file(const std::filesystem::path& source, const std::string& list_type)
{
    const auto destination = osapi_directories::get_fmlist_path(list_type == "AM" ? "AM" : "FM");
    if (is_list_file(source, list_type))
        return std::nullopt;
    try {
        // The source is opened before copy() is entered, so a refused one throws with the
        // destination untouched.
        atomic_file::copy(file_access::open_regular(source), destination, {.source_mode = true});
    } catch (const std::exception& e) {  // a source refused, a write failed
        return std::string(e.what());
    }
    return std::nullopt;
}

namespace detail {
bool exists(const std::string& list_type) { return container(list_type == "AM" ? "AM" : "FM") != nullptr; }
// References from get_database end with this; the next call makes and loads a new container.
void reset()
{
    container("AM").reset();
    container("FM").reset();
}
} // namespace detail

} // namespace fmlist_container
