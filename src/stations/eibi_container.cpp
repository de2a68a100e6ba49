/*
 * Reads EiBi's schedule, one station to a line with fields parted by semicolons, and answers for a
 * frequency with the records found there. Loading checks the column header and files the raw lines
 * by frequency; parse_line, handed to lines_ as a callback, makes a record of a line. The code
 * tables are loaded after the schedule and turn its language, target and site codes into names. If
 * the schedule did not load, get_entries gives notices instead of stations. One shared container,
 * created and loaded on the first get_database call, holds all this.
 */
#include "stations/eibi_container.h"

#include "base/debug.h"
#include "base/osapi_directories.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace eibi_container {

namespace fld = frequency_list_dataset;

namespace {

// Monday comes first because the schedule's day digit d is looked up at d - 1.
constexpr std::array<const char*, 7> WEEKDAY_NAMES = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
constexpr std::array<const char*, 12> MONTH_NAMES = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::pair<std::string_view, const char*>, 10> DAYS_MEANINGS = {{
    {"alt", "alternative frequency"},
    {"harm", "harmonic"},
    {"Haj", "Haj broadcast"},
    {"imod", "intermodulation"},
    {"irr", "irregular"},
    {"LSB", "lower sideband"},
    {"Ram", "Ramadan schedule"},
    {"tent", "tentative"},
    {"test", "test transmission"},
    {"USB", "upper sideband"},
}};
// Codes that may stand in the country column but that parse_line does not pass on as a country;
// the site is still looked up under them.
constexpr std::array<std::string_view, 3> NON_COUNTRIES = {"CLA", "UN", "XUU"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True for an empty text as well, so callers test the length or emptiness themselves.
bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

// Needs at least two characters, both digits; callers check this first. "0630" gives 6, and its
// substr(2) gives 30.
int two_digits(std::string_view text) { return (text[0] - '0') * 10 + (text[1] - '0'); }

std::optional<double> frequency_of(std::string_view field)
{
    const auto value = fld::to_real(field);
    // Infinity and NaN count as no number: index_lines then passes the line over and parse_line
    // throws.
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

// The first `count` fields of a line and whether it has at least `need`;
// no list is made for lines that are passed over.
struct Head {
    std::array<std::string_view, 5> fields;
    std::size_t count = 0;
};
Head head_of(std::string_view line)
{
    Head head;
    std::size_t start = 0;
    while (true) {
        const auto at = line.find(';', start);
        const std::string_view piece = line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        // Pieces after the fifth are counted but not kept, so only columns with an index below 5
        // may be read from a Head.
        if (head.count < head.fields.size())
            head.fields[head.count] = piece;
        ++head.count;
        // Counting ends at COLUMN_COUNT, so count tells "enough fields", not how many a longer
        // line has.
        if (at == std::string_view::npos || head.count >= COLUMN_COUNT)
            return head;
        start = at + 1;
    }
}

std::unique_ptr<_EiBiContainer>& container()
{
    // Stays null until get_database fills it, and becomes null again after detail::reset.
    static std::unique_ptr<_EiBiContainer> eibi;
    return eibi;
}

} // namespace

bool is_header_line(std::string_view line)
{
    return line.substr(0, 3) == "kHz" && line.find("Time(UTC)") != std::string_view::npos
           && line.find("Station") != std::string_view::npos;
}

// Gives the country and the site code to look up. A site field starting with "/" names its own
// country, which replaces the line's: "/F-iss" gives "F" and "iss", "/F" gives "F" and an empty
// code, which stands for that country's default site. Otherwise the line's country stays and
// leading dashes go. The results are views into the arguments' text.
std::pair<std::string_view, std::string_view> _split_site(std::string_view country, std::string_view site)
{
    if (!site.empty() && site.front() == '/') {
        const std::string_view rest = site.substr(1);
        const auto dash = rest.find('-');
        if (dash == std::string_view::npos)
            return {fld::strip(rest), {}};
        return {fld::strip(rest.substr(0, dash)), fld::strip(rest.substr(dash + 1))};
    }
    while (!site.empty() && site.front() == '-')
        site.remove_prefix(1);
    return {country, site};
}

// Returns whether the line is a utility station, and its persistence with the utility mark taken
// off. PERSISTENCE_UTILITY + 1 gives true and 1, so a caller compares the second value the same
// way for both kinds of station. Blank or non-numeric text gives false and no value.
std::pair<bool, std::optional<long long>> _split_persistence(std::string_view persistence)
{
    persistence = fld::strip(persistence);
    if (persistence.empty() || !all_digits(persistence))
        return {false, std::nullopt};
    const auto value = fld::to_int(persistence);
    if (!value)
        return {true, std::nullopt};  // beyond 64 bits: far above the utility mark
    if (*value >= PERSISTENCE_UTILITY)
        return {true, *value - PERSISTENCE_UTILITY};
    return {false, *value};
}

// Without a dash the record's times are left untouched.
void _parse_times(FrequencyListDataset& td, std::string_view times)
{
    times = fld::strip(times);
    const auto dash = times.find('-');
    if (dash == std::string_view::npos)
        return;
    const std::string_view on = times.substr(0, dash), off = times.substr(dash + 1);
    td.time_on = fld::windows1252_to_utf8(on);
    td.time_off = fld::windows1252_to_utf8(off);
    // Minutes are set only when both sides are exactly four digits; other texts are kept as text
    // alone. The end is made the last minute on the air: "0630-0700" gives 390 and 419,
    // "0000-2400" gives 0 and 1439.
    if (on.size() == 4 && off.size() == 4 && all_digits(on) && all_digits(off)) {
        td.time_on_minutes = two_digits(on) * 60 + two_digits(on.substr(2));
        td.time_off_minutes = two_digits(off) * 60 + two_digits(off.substr(2)) - 1;
    }
}

// Known words are matched whole and by case, before the digits are tried. "135" becomes "days
// Mo,We,Fr"; anything else is passed on as written after "days".
std::string _days_info(std::string_view days)
{
    days = fld::strip(days);
    if (days.empty())
        return {};
    for (const auto& [field, words] : DAYS_MEANINGS)
        if (days == field)
            return words;
    if (std::all_of(days.begin(), days.end(), [](char c) { return c >= '1' && c <= '7'; })) {
        std::string names;
        for (const char d : days) {
            if (!names.empty())
                names += ',';
            names += WEEKDAY_NAMES[static_cast<std::size_t>(d - '1')];
        }
        return "days " + names;
    }
    return "days " + std::string(days);
}

// Reads day then month from the first four characters, so "2910" gives "29 Oct" and whatever
// follows, such as a bracketed note, is ignored. An empty result means no date.
std::string _date_info(std::string_view field)
{
    const std::string_view date = fld::strip(field).substr(0, 4);
    if (date.size() != 4 || !all_digits(date))
        return {};
    const int day = two_digits(date), month = two_digits(date.substr(2));
    // The month test also keeps the index into MONTH_NAMES within 0 to 11.
    if (day < 1 || day > 31 || month < 1 || month > 12)
        return {};
    return std::to_string(day) + " " + MONTH_NAMES[static_cast<std::size_t>(month - 1)];
}

std::string _period_info(std::string_view start, std::string_view stop)
{
    const std::string from = _date_info(start), to = _date_info(stop);
    if (!from.empty() && !to.empty())
        return "from " + from + " to " + to;
    if (!from.empty())
        return "from " + from;
    if (!to.empty())
        return "until " + to;
    return {};
}

// Looks for month and year in brackets after an optional date: "2910[0323]" gives "last logged Mar
// 2023", while _date_info takes the "2910" from the same field.
std::string _logged_info(std::string_view stop)
{
    stop = fld::strip(stop);
    const auto open = stop.find('[');
    // The order matters: npos must be ruled out before adding to it, and the length checked before
    // the closing bracket is read.
    if (open == std::string_view::npos || stop.size() < open + 6 || stop[open + 5] != ']')
        return {};
    const std::string_view digits = stop.substr(open + 1, 4);
    if (!all_digits(digits))
        return {};
    const int month = two_digits(digits);
    if (month < 1 || month > 12)
        return {};
    return "last logged " + std::string(MONTH_NAMES[static_cast<std::size_t>(month - 1)]) + " 20"
           + std::string(digits.substr(2));
}

// codes_ is used without a null test, so it points to empty tables from the start.
_EiBiContainer::_EiBiContainer() : codes_(std::make_shared<const eibi_codes::EiBiCodes>())
{
    load();
}

// Leaves the code tables and the recorded problems alone; only the schedule is dropped.
void _EiBiContainer::clear()
{
    lines_.clear();
    load_successful_ = false;
}

void _EiBiContainer::load()
{
    clear();
    // Old tables are replaced by empty ones first, because load_codes leaves codes_ as it is when
    // the file cannot be read.
    codes_ = std::make_shared<const eibi_codes::EiBiCodes>();
    const auto path = osapi_directories::get_eibi_path();
    // load_text leaves its reason for refusing a text in refusal_.
    problem_ = fld::load_list(path, [this](std::string text) { return load_text(std::move(text)); }, refusal_);
    fld::report_load(load_successful_, path);
    load_codes(osapi_directories::get_eibi_codes_path());
    // Must follow load_codes, which sets the problem that codes_notices reads.
    lines_.heading = codes_notices();
}

bool _EiBiContainer::load_file(const std::filesystem::path& path)
{
    auto text = fld::read_list_file(path);
    // A file that cannot be read also empties the container, so no earlier schedule remains.
    return text ? load_text(std::move(*text)) : (clear(), false);
}

bool _EiBiContainer::load_text(std::string text)
{
    // Clearing first means that each early return below leaves load_successful_ false.
    clear();
    refusal_.clear();
    // The text moves into its shared buffer before it is split, since the lines are views into it.
    auto buffer = std::make_shared<const std::string>(std::move(text));
    const auto lines = fld::split_lines(*buffer);
    if (lines.empty() || !is_header_line(lines.front())) {
        refusal_ = buffer->empty() ? "it is empty" : "its first line is not the column header";
        return false;
    }
    index_lines(lines, *buffer);
    if (lines_.lines_by_freq_norm.empty()) {
        refusal_ = "it holds no station line";
        return false;
    }
    // Handing over the pointer does not move the string, so what was indexed from it still fits. A
    // refused text never gets here and its buffer is freed.
    lines_.keep(std::move(buffer));
    load_successful_ = true;
    return true;
}

bool _EiBiContainer::load_codes(const std::filesystem::path& path)
{
    codes_problem_.reset();
    const auto read = fld::read_list(path);
    if (!read.text) {
        debug::debug_print("No EiBi code tables in " + path.string());
        codes_problem_ = read.problem;
        return false;
    }
    codes_ = eibi_codes::parse(*read.text);
    // bytes that give not one code are no code tables: they go aside, so
    // that the next download's tables take their place
    if (codes_->languages.empty() && codes_->countries.empty() && codes_->targets.empty() && codes_->sites.empty()) {
        debug::debug_print("Failed to read the EiBi code tables from " + path.string());
        codes_problem_ = fld::keep_damaged(path, read.text->empty() ? "it is empty" : "it holds no EiBi code tables");
        return false;
    }
    // is_loaded looks at the sites alone. Tables without sites return false here, yet their
    // languages, countries and targets stay in use and no problem is recorded.
    if (!codes_->is_loaded()) {
        debug::debug_print("Failed to read the EiBi code tables from " + path.string());
        return false;
    }
    debug::debug_print("Loaded EiBi code tables from " + path.string());
    return true;
}

// Starts after the header line, which load_text has checked. Lines with too few fields, no usable
// frequency or a blank station are skipped, so that they are not left for parse_line to throw on.
void _EiBiContainer::index_lines(const std::vector<std::string_view>& lines, const std::string& text)
{
    lines_.lines_by_freq_norm.clear();
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const Head head = head_of(lines[i]);
        if (head.count < COLUMN_COUNT)
            continue;
        const auto frequency = frequency_of(head.fields[COLUMN_FREQUENCY]);
        if (!frequency || fld::strip(head.fields[COLUMN_STATION]).empty())
            continue;
        lines_.file(*frequency, lines[i], text);
    }
}

std::string _EiBiContainer::_build_info(const std::vector<std::string_view>& fields) const
{
    std::string info;
    // The helpers return an empty text when they have nothing to say; skipping it here avoids
    // stray commas.
    const auto add = [&info](const std::string& piece) {
        if (piece.empty())
            return;
        if (!info.empty())
            info += ", ";
        info += piece;
    };
    const auto [utility, persistence] = _split_persistence(fields[COLUMN_PERSISTENCE]);
    // A missing persistence never equals the constant, so a blank field or a number beyond 64 bits
    // adds nothing here.
    if (persistence == PERSISTENCE_INACTIVE)
        add("not on the air");
    if (utility)
        add("utility station");
    add(_days_info(fields[COLUMN_DAYS]));
    add(codes_->language(fields[COLUMN_LANGUAGE]));
    if (const std::string target = codes_->target(fields[COLUMN_TARGET]); !target.empty())
        add("target " + target);
    add(_period_info(fields[COLUMN_START], fields[COLUMN_STOP]));
    add(_logged_info(fields[COLUMN_STOP]));
    // Converted once, at the end: the pieces still hold the schedule's and tables' single-byte
    // characters, and converting them earlier too would garble accented letters.
    return fld::windows1252_to_utf8(info);
}

// Throws runtime_error for a line with too few fields or no finite frequency.
FrequencyListDataset _EiBiContainer::parse_line(std::string_view line) const
{
    const auto fields = fld::split(line, ';');
    if (fields.size() < COLUMN_COUNT)
        throw std::runtime_error("too few fields");
    const auto frequency = frequency_of(fields[COLUMN_FREQUENCY]);
    if (!frequency)
        throw std::runtime_error("frequency is not a number");
    FrequencyListDataset td;
    td.frequency_norm = *frequency;
    td.frequency_exact = *frequency;
    td.frequency_exact_str = fld::plain_decimal(*frequency);
    td.station = fld::windows1252_to_utf8(fld::strip(fields[COLUMN_STATION]));
    td.language = fld::windows1252_to_utf8(codes_->language(fields[COLUMN_LANGUAGE]));
    const auto [country, site] = _split_site(fld::strip(fields[COLUMN_COUNTRY]), fld::strip(fields[COLUMN_SITE]));
    // The lookup uses the codes as they stand in the file, and only the name found is converted.
    td.location = fld::windows1252_to_utf8(codes_->site(country, site));
    // Tests the country after _split_site, so one named in the site field counts, not the line's
    // own.
    if (std::find(NON_COUNTRIES.begin(), NON_COUNTRIES.end(), country) == NON_COUNTRIES.end())
        td.country_itu = fld::windows1252_to_utf8(country);
    _parse_times(td, fields[COLUMN_TIMES]);
    td.info = _build_info(fields);
    return td;
}

Entries _EiBiContainer::parse_frequency(double frequency_norm)
{
    return lines_.build(frequency_norm, [this](std::string_view line) { return parse_line(line); }, "EiBi");
}

std::vector<std::string> _EiBiContainer::codes_notices() const
{
    return codes_problem_ ? fld::problem_texts("EiBi code tables", *codes_problem_) : std::vector<std::string>();
}

Entries _EiBiContainer::get_entries(double frequency_norm)
{
    if (load_successful_)
        return lines_.entries(frequency_norm, [this](std::string_view line) { return parse_line(line); }, "EiBi");
    // A problem recorded by load is reported first; without one the general schedule notices are
    // given.
    auto notices = problem_ ? fld::problem_notices(frequency_norm, "EiBi schedule", *problem_)
                            : fld::schedule_notices(frequency_norm, "eibi", osapi_directories::get_eibi_path(), "EiBi");
    if (!codes_problem_)
        return notices;
    // The notices are copied before the code tables' own are added, so the shared list stays
    // unchanged. With a loaded schedule these notices are in lines_.heading instead.
    auto all = std::make_shared<std::vector<Record>>(*notices);
    const auto codes = fld::pseudo_records(frequency_norm, codes_notices());
    all->insert(all->end(), codes->begin(), codes->end());
    return all;
}

// The first call reads both files, as the constructor loads. The reference holds until
// detail::reset.
_EiBiContainer& get_database()
{
    if (!container())
        container() = std::make_unique<_EiBiContainer>();
    return *container();
}

void force_reload()
{
    // Reloads in place, so references from get_database stay valid; with no container yet there is
    // nothing to do, since the first get_database loads anyway.
    if (container())
        container()->load();
}

namespace detail {
bool exists() { return container() != nullptr; }
void reset() { container().reset(); }
} // namespace detail

} // namespace eibi_container
