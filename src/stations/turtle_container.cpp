/*
 * Reads a fixed-column station list in Windows-1252 and gives the stations of a channel. load()
 * passes the file's text to load_text(), which checks the header, parses each non-blank line once
 * to validate it and files the raw line under its channel. get_entries() has parse_line() make the
 * records of the channel asked for or, when no list is loaded, returns notices that tell why. One
 * bad line rejects the whole list, so a loaded list holds only lines that parse. get_database()
 * makes the shared container on first use, and making it loads the file.
 */
#include "stations/turtle_container.h"

#include "base/osapi_directories.h"
#include "stations/download_failure.h"

#include <cmath>
#include <memory>
#include <stdexcept>

namespace turtle_container {

using frequency_list_dataset::FrequencyListDataset;
namespace fld = frequency_list_dataset;

const std::string_view FILE_HEADER = "Tag\x95kHz.\x95\x95ITU\x95\x95Station, location and Area..............";

namespace {

// A line that breaks the file format; it fails the whole load.
struct LineError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

double real_or_fail(std::string_view piece)
{
    const auto value = fld::to_real(piece);
    // a non-finite value would break the order of the channel's records
    if (!value || !std::isfinite(*value))
        throw LineError("not a decimal number");
    return *value;
}

FrequencyListDataset parse_line(std::string_view line)
{
    FrequencyListDataset td;
    // Columns are counted in bytes of the Windows-1252 line, so each text is converted to UTF-8
    // only after it is cut out; converting the line first would shift the columns.
    const auto channel = fld::to_int(fld::field(line, 3, 7));
    if (!channel)
        throw LineError("channel is not a whole number");
    td.frequency_norm = static_cast<double>(*channel);
    td.country_itu = fld::windows1252_to_utf8(fld::field(line, 10, 13));

    const auto names = fld::split(fld::field(line, 15, 55), ',');
    td.station = fld::windows1252_to_utf8(fld::strip(names[0]));
    if (names.size() > 1)
        td.location = fld::windows1252_to_utf8(fld::strip(names[1]));
    if (names.size() > 2)
        td.area = fld::windows1252_to_utf8(fld::strip(names[2]));

    const std::string_view exact = fld::field(line, 56, 65);
    td.frequency_exact_str = fld::windows1252_to_utf8(exact);
    double tolerance = 0;
    if (!exact.empty()) {
        td.frequency_exact = real_or_fail(exact);
        if (const auto point = exact.find('.'); point != std::string_view::npos) {
            // The written decimals set the tolerance: "1053.02" has 7 characters with the point at
            // index 4, so the precision is 2, the tolerance 0.005 and the range 1053.015 to
            // 1053.025. Without a point the tolerance stays 0 and no range is set here.
            td.frequency_precision = static_cast<int>(exact.size() - point - 1);
            tolerance = std::pow(10.0, -td.frequency_precision) / 2;
            td.frequency_exact_min = td.frequency_exact - tolerance;
            td.frequency_exact_max = td.frequency_exact + tolerance;
        }
    } else {
        td.frequency_exact_str = fld::plain_decimal(td.frequency_norm);
    }

    if (const auto day = fld::field(line, 66, 72); !day.empty())
        td.power_kw_day = real_or_fail(day);
    if (const auto night = fld::field(line, 73, 79); !night.empty())
        td.power_kw_night = real_or_fail(night);

    // A field without '-' is taken as no times given, not as an error.
    if (const auto times = fld::field(line, 100, 109); times.find('-') != std::string_view::npos)
        if (!fld::set_times(td, times, '-'))
            throw LineError("time with more than one '-'");

    std::string_view info = fld::field(line, 126, 347);
    if (!info.empty() && info.front() == '[') {
        const auto close = info.find(']', 1);
        if (close == std::string_view::npos)
            throw LineError("frequency range without ']'");
        td.frequency_range_str = fld::windows1252_to_utf8(info.substr(0, close + 1));
        const auto bounds = fld::split(info.substr(1, close - 1), '-');
        // A bound that is given replaces that end of the range, widened by the tolerance:
        // "[1052.9-1053.1]" with 0.005 gives 1052.895 to 1053.105. An empty bound leaves its end
        // as it was, and any other number of parts keeps only the text.
        if (bounds.size() == 2) {
            if (!bounds[0].empty())
                td.frequency_exact_min = real_or_fail(bounds[0]) - tolerance;
            if (!bounds[1].empty())
                td.frequency_exact_max = real_or_fail(bounds[1]) + tolerance;
        }
        info = fld::strip(info.substr(close + 1));
    }
    if (!info.empty() && info.back() == '*') {
        td.star = true;
        // Several stars count as one: "abc **" sets star and leaves "abc".
        while (!info.empty() && info.back() == '*')
            info.remove_suffix(1);
        while (!info.empty() && fld::is_space(static_cast<unsigned char>(info.back())))
            info.remove_suffix(1);
    }
    td.info = fld::windows1252_to_utf8(info);
    td.fmlist_id = fld::windows1252_to_utf8(fld::field(line, 347, 355));
    return td;
}

std::unique_ptr<TurtleContainer>& container()
{
    static std::unique_ptr<TurtleContainer> turtle;
    return turtle;
}

} // namespace

TurtleContainer::TurtleContainer()
{
    load();
}

// refusal_ and problem_ are not touched here; load_text() empties refusal_ itself.
void TurtleContainer::clear()
{
    lines_.clear();
    line_count_ = 0;
    load_successful_ = false;
}

void TurtleContainer::load()
{
    clear();
    const auto path = osapi_directories::get_turtle_path();
    problem_ = fld::load_list(path, [this](std::string text) { return load_text(std::move(text)); }, refusal_);
    fld::report_load(load_successful_, path);
}

bool TurtleContainer::load_file(const std::filesystem::path& path)
{
    auto text = fld::read_list_file(path);
    return text ? load_text(std::move(*text)) : (clear(), false);
}

bool TurtleContainer::load_text(std::string text)
{
    clear();
    refusal_.clear();
    // The lines filed below are views into this text, so it gets its final address before reading
    // starts; moving the shared pointer into keep() does not move the text.
    auto buffer = std::make_shared<const std::string>(std::move(text));
    fld::LineReader reader(*buffer);
    const auto header = reader.next();
    if (!header || header->substr(0, FILE_HEADER.size()) != FILE_HEADER) {
        refusal_ = buffer->empty() ? "it is empty" : "its first line is not the MWLIST header";
        return false;
    }
    // every line is parsed once here, as one that cannot be fails the whole
    // load; the records themselves are made when their channel is asked for
    std::size_t count = 0;
    std::size_t number = 1;
    for (auto next = reader.next(); next; next = reader.next()) {
        ++number;
        const std::string_view line = fld::strip(*next);
        if (line.empty())
            continue;
        try {
            const double channel = parse_line(line).frequency_norm;
            lines_.file(channel, line, *buffer);
            ++count;
        } catch (const LineError& e) {
            // The lines filed so far point into a buffer that ends with this call, so they are
            // dropped with it.
            lines_.clear();
            refusal_ = "line " + std::to_string(number) + ": " + e.what();
            return false;
        }
    }
    lines_.keep(std::move(buffer));
    line_count_ = count;
    load_successful_ = true;
    return true;
}

Entries TurtleContainer::get_entries(double frequency_norm)
{
    // The cases are tried in order: a loaded list, a load problem, missing access, then a file
    // that is there but was not loaded. The download notice is left for when none of these holds.
    if (load_successful_)
        return lines_.entries(frequency_norm, &parse_line, "MWLIST");
    if (problem_)
        return fld::problem_notices(frequency_norm, "MWLIST database", *problem_);
    if (fld::text_pref("credentials_mwlist", "email").empty() || fld::text_pref("credentials_mwlist", "omid").empty())
        return fld::pseudo_records(frequency_norm,
                                   {"Access to MWLIST database is not defined.", "Open Setup dialog for configuration.",
                                    "Or " + download_failure::copy_hint(osapi_directories::get_turtle_path())
                                        + " to use the list without access."});
    if (fld::is_regular_file(osapi_directories::get_turtle_path()))
        return fld::pseudo_records(frequency_norm, {"Failed to load MWLIST database (file content error)."});
    return fld::pseudo_records(frequency_norm, fld::downloading_notices("Downloading MWLIST database...", "turtle",
                                                                        osapi_directories::get_turtle_path()));
}

TurtleContainer& get_database()
{
    if (!container())
        container() = std::make_unique<TurtleContainer>();
    return *container();
}

void force_reload()
{
    // Without a container there is nothing to do: the first get_database() reads the file anyway.
    if (container())
        container()->force_reload();
}

namespace detail {
bool exists() { return container() != nullptr; }
void reset() { container().reset(); }
} // namespace detail

} // namespace turtle_container
