/*
 * Loads a fixed-column station schedule and answers which entries stand under a frequency. Loading
 * only checks the header and files each usable line under its frequency; cutting a line into
 * fields and converting them is left to the lookup. Lines whose columns have slipped are handled
 * by finding the times and the coordinates and shifting the other columns with them. The filed
 * lines are views into the loaded text, so the text is kept along with the index. One shared
 * container is made, and loaded, on first use.
 */
#include "stations/aoki_container.h"

#include "base/osapi_directories.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace aoki_container {

namespace fld = frequency_list_dataset;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The time "\d{4}-\d{4}" is looked for from position 30 to 55, the times
// column widened by 8 either way.
constexpr std::size_t TIMES_SEARCH_FIRST = 30;
constexpr std::size_t TIMES_SEARCH_END = 55;

// The leftmost "\d{4}-\d{4}" lying wholly in [first, end).
std::optional<std::size_t> find_times(std::string_view line, std::size_t first, std::size_t end)
{
    // Clipping to the line's length keeps the reads inside the string. With the limits above, the
    // last start tried is 46, since 46 + 9 = 55.
    end = std::min(end, line.size());
    for (std::size_t s = first; s + 9 <= end; ++s) {
        bool ok = line[s + 4] == '-';
        for (std::size_t i = 0; ok && i < 4; ++i)
            ok = is_digit(line[s + i]) && is_digit(line[s + 5 + i]);
        if (ok)
            return s;
    }
    return std::nullopt;
}

std::size_t digits_end(std::string_view line, std::size_t at)
{
    while (at < line.size() && is_digit(line[at]))
        ++at;
    return at;
}

// The leftmost "\d{4,6}[NS]\d{5,7}[EW]" starting at or after `first`. A
// match starts 4 to 6 digits before the end of a run of digits that N or S
// ends, and the run after the letter must be 5 to 7 digits ended by E or W
// (in a longer run the letter would have to stand where a digit is). One
// pass over the runs of digits.
std::optional<std::size_t> find_coordinates(std::string_view line, std::size_t first)
{
    const std::size_t n = line.size();
    for (std::size_t s = first; s < n;) {
        if (!is_digit(line[s])) {
            ++s;
            continue;
        }
        const std::size_t e = digits_end(line, s);
        if (e - s >= 4 && e < n && (line[e] == 'N' || line[e] == 'S')) {
            const std::size_t lon_end = digits_end(line, e + 1);
            const std::size_t lon = lon_end - (e + 1);
            // At most six digits count before the letter, so in a run of eight the match starts at
            // the third digit, while a run of 4 to 6 matches from s. "3958N11625E" matches at its
            // first character.
            if (lon >= 5 && lon <= 7 && lon_end < n && (line[lon_end] == 'E' || line[lon_end] == 'W'))
                return std::max(s, e - 6);
        }
        // Goes on from the letter, not from behind the second run: in "1234N5678S12345E" the
        // digits 5678 are too few for a longitude but begin the real match.
        s = e;
    }
    return std::nullopt;
}

std::string flag_meaning(std::string_view flag)
{
    if (flag == "*")
        return "jammed by CNR1";
    if (flag == "x")
        return "off the air";
    return fld::windows1252_to_utf8(flag);
}

std::string itu_alias(std::string_view itu)
{
    if (itu == "TKS" || itu == "TIB")
        return "CHN";
    if (itu == "MMR")
        return "MYA";
    if (itu == "URU")
        return "URG";
    return fld::windows1252_to_utf8(itu);
}

std::optional<double> frequency_of(std::string_view field)
{
    const auto value = fld::to_real(field);
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

std::unique_ptr<_AOKIContainer>& container()
{
    static std::unique_ptr<_AOKIContainer> aoki;
    return aoki;
}

} // namespace

bool is_header_line(std::string_view line)
{
    return line.substr(0, 3) == "FRE" && line.find("STATION") != std::string_view::npos
           && line.find("Location") != std::string_view::npos;
}

std::string_view _field(std::string_view line, Column column, long offset)
{
    // Signed arithmetic, because an offset may be negative. Both ends are clamped to the line:
    // columns 10 to 15 with offset 2 on a line of 14 characters give 12 to 14, and a column wholly
    // past the end gives an empty field. The result is a view and must not outlive the line's
    // text.
    const long size = static_cast<long>(line.size());
    const auto clamp = [size](long position) { return std::clamp(position, 0L, size); };
    const long first = clamp(static_cast<long>(column.first) + offset);
    const long end = column.end ? clamp(static_cast<long>(*column.end) + offset) : size;
    if (end <= first)
        return {};
    return fld::strip(line.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first)));
}

std::pair<long, long> _anchors(std::string_view line)
{
    // t is how far the times stand from their column, c the same for the coordinates. Times 3 to
    // the right and coordinates 5 to the right give {3, 5}; without coordinates it is {3, 3}. The
    // times come first because the search for coordinates starts at the location column moved by
    // t.
    long t = 0;
    if (const auto times = find_times(line, TIMES_SEARCH_FIRST, TIMES_SEARCH_END))
        t = static_cast<long>(*times) - static_cast<long>(COLUMN_TIMES.first);
    long c = t;
    if (const auto coordinates = find_coordinates(line, static_cast<std::size_t>(static_cast<long>(COLUMN_LOCATION.first) + t)))
        c = static_cast<long>(*coordinates) - static_cast<long>(COLUMN_COORDINATES.first);
    return {t, c};
}

Fields _split_line(std::string_view line)
{
    const auto [t, c] = _anchors(line);
    Fields f;
    f.frequency = _field(line, COLUMN_FREQUENCY);
    f.flag = _field(line, COLUMN_FLAG);
    // Only the station's end moves: a name that pushed the times 3 to the right is read 3
    // characters longer.
    f.station = _field(line, {COLUMN_STATION.first, static_cast<std::size_t>(static_cast<long>(*COLUMN_STATION.end) + t)});
    f.times = _field(line, COLUMN_TIMES, t);
    f.days = _field(line, COLUMN_DAYS, t);
    f.language = _field(line, COLUMN_LANGUAGE, t);
    f.power = _field(line, COLUMN_POWER, t);
    f.azimuth = _field(line, COLUMN_AZIMUTH, t);
    // the site fills what lies between the two anchors
    const long location_first = static_cast<long>(COLUMN_LOCATION.first) + t;
    // With t = 3 and c = 5 the site is read 2 characters wider than its column. Anchors that cross
    // leave it empty.
    const long location_end = static_cast<long>(*COLUMN_LOCATION.end) + c;
    f.location = location_end > location_first
                     ? _field(line, {static_cast<std::size_t>(location_first), static_cast<std::size_t>(location_end)})
                     : std::string_view();
    f.itu = _field(line, COLUMN_ITU, c);
    f.remarks = _field(line, COLUMN_REMARKS, c);
    return f;
}

std::string _build_info(const Fields& fields)
{
    std::string info;
    // The separator goes before each part but the first, so absent fields leave no stray commas:
    // flag "x" and azimuth "ND" alone give "off the air, non-directional".
    const auto add = [&info](const std::string& part) {
        if (!info.empty())
            info += ", ";
        info += part;
    };
    if (!fields.flag.empty())
        add(flag_meaning(fields.flag));
    if (!fields.azimuth.empty())
        add(fields.azimuth == "ND" ? std::string("non-directional") : "azimuth " + fld::windows1252_to_utf8(fields.azimuth));
    if (!fields.days.empty() && fields.days != ALL_DAYS)
        add("days " + fld::windows1252_to_utf8(fields.days));
    if (!fields.remarks.empty())
        add(fld::windows1252_to_utf8(fields.remarks));
    return info;
}

bool _parse_times(FrequencyListDataset& record, std::string_view times)
{
    // A field without '-' is no error; the record keeps the times it had. A false from set_times
    // becomes an exception in parse_line.
    if (times.find('-') == std::string_view::npos)
        return true;
    return fld::set_times(record, times, '-');
}

_AOKIContainer::_AOKIContainer()
{
    load();
}

void _AOKIContainer::clear()
{
    title_.clear();
    lines_.clear();
    load_successful_ = false;
}

void _AOKIContainer::load()
{
    clear();
    const auto path = osapi_directories::get_aoki_path();
    problem_ = fld::load_list(path, [this](std::string text) { return load_text(std::move(text)); }, refusal_);
    fld::report_load(load_successful_, path);
}

bool _AOKIContainer::load_file(const std::filesystem::path& path)
{
    auto text = fld::read_list_file(path);
    // An unreadable file also drops the lines held before, so old entries do not pass for the new
    // file's.
    return text ? load_text(std::move(*text)) : (clear(), false);
}

bool _AOKIContainer::load_text(std::string text)
{
    clear();
    refusal_.clear();
    // The lines and the index are views into this buffer, so it is made before splitting and
    // handed to keep() once loading has succeeded. On the two failing returns the index is empty,
    // so no view is left behind when the buffer goes.
    auto buffer = std::make_shared<const std::string>(std::move(text));
    const auto lines = fld::split_lines(*buffer);
    if (lines.size() < 2 || !is_header_line(lines[1])) {
        refusal_ = buffer->empty() ? "it is empty" : "its second line is not the column header";
        return false;
    }
    index_lines(lines, *buffer);
    if (lines_.lines_by_freq_norm.empty()) {
        refusal_ = "it holds no station line";
        return false;
    }
    title_ = fld::windows1252_to_utf8(fld::strip(lines[0]));
    lines_.keep(std::move(buffer));
    load_successful_ = true;
    return true;
}

void _AOKIContainer::index_lines(const std::vector<std::string_view>& lines, const std::string& text)
{
    lines_.lines_by_freq_norm.clear();
    // Starts behind the title and the header. Both tests use unshifted columns, so no anchors are
    // searched for while loading.
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const auto frequency = frequency_of(_field(line, COLUMN_FREQUENCY));
        if (!frequency || _field(line, COLUMN_STATION).empty())
            continue;
        lines_.file(*frequency, line, text);
    }
}

FrequencyListDataset _AOKIContainer::parse_line(std::string_view line)
{
    const Fields f = _split_line(line);
    FrequencyListDataset td;
    const auto frequency = frequency_of(f.frequency);
    if (!frequency)
        throw std::runtime_error("frequency is not a number");
    td.frequency_norm = *frequency;
    td.frequency_exact = *frequency;
    td.frequency_exact_str = fld::plain_decimal(*frequency);
    td.station = fld::windows1252_to_utf8(f.station);
    td.language = fld::windows1252_to_utf8(f.language);
    td.location = fld::windows1252_to_utf8(f.location);
    td.country_itu = itu_alias(f.itu);
    if (!f.power.empty())
        if (const auto power = fld::to_real(f.power); power && std::isfinite(*power))
            td.power_kw_day = *power;
    if (!_parse_times(td, f.times))
        throw std::runtime_error("times with more than one '-'");
    td.info = _build_info(f);
    return td;
}

Entries _AOKIContainer::parse_frequency(double frequency_norm)
{
    return lines_.build(frequency_norm, &parse_line, "AOKI");
}

Entries _AOKIContainer::get_entries(double frequency_norm)
{
    // Without a loaded schedule the answer is notices in place of entries: about the recorded
    // problem if there is one, otherwise from schedule_notices.
    if (!load_successful_)
        return problem_ ? fld::problem_notices(frequency_norm, "AOKI schedule", *problem_)
                        : fld::schedule_notices(frequency_norm, "aoki", osapi_directories::get_aoki_path(), "AOKI");
    return lines_.entries(frequency_norm, &parse_line, "AOKI");
}

_AOKIContainer& get_database()
{
    if (!container())
        container() = std::make_unique<_AOKIContainer>();
    return *container();
}

void force_reload()
{
    // Does nothing before first use, as making the container loads it anyway. The object itself
    // stays, so references from get_database() remain valid, which reset() does not grant.
    if (container())
        container()->load();
}

namespace detail {
bool exists() { return container() != nullptr; }
void reset() { container().reset(); }
} // namespace detail

} // namespace aoki_container
