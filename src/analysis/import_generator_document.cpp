// The analysis document of an import run: its rows, its skeleton and its text.
#include "analysis/import_generator.h"
#include "analysis/import_generator_detail.h"

#include "analysis/carrier_count.h"
#include "base/helpers_dates.h"
#include "base/import_constants.h"
#include "base/json_writer.h"
#include "base/version.h"
#include "runtime/record_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>

namespace import_generator {

using namespace std::chrono;
using import_constants::CalibrationMethod;
using import_constants::ImportMethod;
using namespace detail;
namespace rr = record_reader;

namespace {

std::string date_text(const Record& value) { return helpers::date_to_string(from_record_date(value)); }

// Reals of the skeleton: at most five decimals in plain notation.
std::string shortened_real(double x)
{
    std::string s = json_writer::format_real(x);
    if (s.find_first_of("eNI") != std::string::npos)
        return s;
    // The largest double has 309 digits before the point; with sign, point, five decimals and the
    // end mark that makes 317 characters, so 400 hold any value.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.5f", x);
    s = buf;
    // Takes off the padding zeros and stops at the point at the latest: 1.50000 becomes 1.5, and
    // 2.00000 becomes "2." for the next step.
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    // A bare point at the end is no valid JSON number, so "2." is completed to 2.0, which also
    // keeps the value recognisable as a real.
    if (!s.empty() && s.back() == '.')
        s += '0';
    return s;
}

// The grids an analysis line of each method fills, in its list's order,
// with the parameter that counts their channels.
struct ResultGrid {
    // Serves as the key of the grid in a result and also as the entry expected in its
    // analysis_list.
    const char* name;
    const char* channels_key;
};

// check_line compares a result's analysis_list with this vector place by place, so the order is
// part of the format: where both medium wave grids are filled, 9k comes before 10k.
std::vector<ResultGrid> line_grids(const std::string& method)
{
    const ResultGrid g9{"analysis_9k", "num_channels_9k"};
    const ResultGrid g10{"analysis_10k", "num_channels_10k"};
    if (method == ImportMethod::CARRIER_10K)
        return {g10};
    if (method == ImportMethod::CARRIER_9K)
        return {g9};
    if (method == ImportMethod::CARRIER_MW || method == ImportMethod::CARRIER_MW_COUNT)
        return {g9, g10};
    if (method == ImportMethod::CARRIER_5K)
        return {{"analysis_5k", "num_channels_sw"}};
    if (method == ImportMethod::CARRIER_1K)
        return {{"analysis_1k", "num_channels_sw"}};
    // Any method not named above ends here, so a new one needs a branch of its own unless it fills
    // analysis_fm.
    return {{"analysis_fm", "num_channels_fm"}};
}

// The dates a document's text holds: the years 1 to 9999 (µs).
constexpr std::int64_t kFirstDate = -62135596800LL * 1000000;
// The last microsecond before the year 10000 begins; both limits stay well inside 64 bits after
// the multiplication.
constexpr std::int64_t kLastDate = 253402300800LL * 1000000 - 1;

// Hands its argument back, so a check can stand right in the head of a range-for. The reference
// lives as long as the caller's record; `what` is used for the message alone.
const Record& list_of(const Record& v, std::size_t size, std::string_view what)
{
    if (!v.is_array() || v.size() != size)
        throw rr::WrongShape(fmt::format("{} is no list of {}", what, size));
    return v;
}

// Wants exactly one number for each channel; a list that is too short or too long is refused
// before any of its values is looked at.
void check_levels(const Record& grid, const std::string& key, std::size_t channels)
{
    for (const auto& level : list_of(rr::member(grid, key, key), channels, key))
        rr::number(level, key);
}

// One list for each channel, holding zero to MAX_COUNT carriers, and each carrier a pair of
// numbers. A channel without carriers needs its empty list; leaving it out breaks the length
// check.
void check_carriers(const Record& grid, const std::string& key, std::size_t channels)
{
    for (const auto& channel : list_of(rr::member(grid, key, key), channels, key)) {
        if (!channel.is_array() || channel.size() > std::size_t(carrier_count::MAX_COUNT))
            throw rr::WrongShape(fmt::format("{} of a channel is no list of {} at most", key, carrier_count::MAX_COUNT));
        for (const auto& carrier : channel)
            for (const auto& value : list_of(carrier, 2, key))
                rr::number(value, key);
    }
}

// Both times are optional, so an empty map passes; any other key is refused.
void check_perf(const Record& perf)
{
    if (!perf.is_object())
        throw rr::WrongShape("perf is no map");
    for (const auto& [key, value] : perf.items()) {
        if (key != "time_load_seconds" && key != "time_calc_seconds")
            throw rr::WrongShape("perf holds " + key);
        rr::number(value, "perf", 0.0);
    }
}

// `key` of a result is known to its checks; the rest would go into the document unchecked.
void check_known(std::string_view key, const std::vector<std::string_view>& known)
{
    if (std::find(known.begin(), known.end(), key) == known.end())
        throw rr::WrongShape(fmt::format("a field {}", key));
}

// Settles the shape that orl_row and OrlSummary::add later read with plain at() and get(). The
// grids come first, because each one adds its name to `known`, and the last loop needs that list
// complete.
void check_line(const Record& result, const Record& parameters)
{
    rr::boolean(rr::member(result, "new_block", "new_block"), "new_block");
    const std::string method = parameters.at("analysis_name").get<std::string>();
    // A selection of two characters means two channels, and then each list of a grid needs a
    // partner with the ending _b.
    const bool dual = parameters.at("iq_channel_selection").get<std::string>().size() == 2;
    const std::vector<ResultGrid> grids = line_grids(method);
    // The length is fixed here, which makes list[g] valid for every g of the loop below.
    const Record& list = list_of(rr::member(result, "analysis_list", "analysis_list"), grids.size(), "analysis_list");
    std::vector<std::string_view> known = {"command", "index", "date", "new_block", "analysis_list", "perf",
                                           "noise_average_dbm", "signal_average_9k", "signal_average_10k",
                                           "noise_average_dbm_b", "signal_average_9k_b", "signal_average_10k_b"};
    for (std::size_t g = 0; g < grids.size(); ++g) {
        if (rr::text(list[g], "analysis_list") != grids[g].name)
            throw rr::WrongShape(fmt::format("analysis_list {} where {}", list[g].dump(), grids[g].name));
        const Record& grid = rr::member(result, grids[g].name, grids[g].name);
        const auto channels = parameters.at(grids[g].channels_key).get<std::size_t>();
        std::vector<std::string> keys = {"signal", "noise"};
        if (method == ImportMethod::CARRIER_MW_COUNT)
            keys.push_back("carriers");
        // `n` is taken before the loop because push_back makes `keys` grow meanwhile: signal,
        // noise and carriers become six names, and the loop must not go on to the new ones and
        // build signal_b_b.
        for (std::size_t k = 0, n = keys.size(); dual && k < n; ++k)
            keys.push_back(keys[k] + "_b");
        // The number of fields is compared here and the presence of each key is demanded below;
        // together they leave no place for an unknown field in the grid.
        if (!grid.is_object() || grid.size() != keys.size())
            throw rr::WrongShape(fmt::format("{} holds other than {} fields", grids[g].name, keys.size()));
        // The prefix test catches carriers_b as well, so the second channel's carriers are checked
        // as pairs and not as levels.
        for (const auto& key : keys)
            if (key.starts_with("carriers"))
                check_carriers(grid, key, channels);
            else
                check_levels(grid, key, channels);
        known.push_back(grids[g].name);
    }
    // Walks over what the result really holds, not over `known`: the averages and perf may be
    // missing, but an average that is there must be a number. The six average keys are told by the
    // word they share.
    for (const auto& [key, value] : result.items()) {
        check_known(key, known);
        if (key.find("average") != std::string::npos)
            rr::number(value, key);
    }
}

// The two deviations are required. The four measured values may be left out, as not each
// calibration has them, but must be numbers when present.
void check_calibration(const Record& result)
{
    for (const char* key : {"deviation_absolute", "deviation_linear"})
        rr::number(rr::member(result, key, key), key);
    for (const auto& [key, value] : result.items()) {
        check_known(key, {"command", "index", "date", "perf", "deviation_absolute", "deviation_linear",
                          "measured_ref_1_hz", "measured_snr_1_db", "measured_ref_2_hz", "measured_snr_2_db"});
        if (key.starts_with("measured"))
            rr::number(value, key);
    }
}

}  // namespace

// Returns silently when the result fits and throws rr::WrongShape from the checks here on the
// first thing that does not. The date is held to the range its text form can show, since date_text
// writes it later on.
void check_result(const Record& result, const Record& parameters)
{
    rr::integer(rr::member(result, "date", "date"), "date", kFirstDate, kLastDate);
    // Looked at once for both commands; the command checks below merely allow the key.
    if (const auto perf = result.find("perf"); perf != result.end())
        check_perf(*perf);
    const std::string command = rr::text(rr::member(result, "command", "command"), "command");
    if (command == "analysis")
        check_line(result, parameters);
    else if (command == "calibration")
        check_calibration(result);
    else
        throw rr::WrongShape("command " + command);
}

// Makes the row of one grid, so a result with two grids is passed in twice and gives two rows of
// the same date. A missing signal or noise makes at() throw; with `dual` the same holds for the _b
// lists.
Record orl_row(const Record& result, const std::string& grid_name, bool dual)
{
    const Record& grid = result.at(grid_name);
    Record row = Record::object();
    row["date"] = date_text(result.at("date"));
    row["new_block"] = result.at("new_block");
    row["signal"] = grid.at("signal");
    row["noise"] = grid.at("noise");
    if (dual) {
        row["signal_b"] = grid.at("signal_b");
        row["noise_b"] = grid.at("noise_b");
    }
    // The grid itself tells whether carriers were counted, so the method need not be passed in.
    for (const char* key : {"carriers", "carriers_b"})
        if (grid.contains(key))
            row[key] = grid.at(key);
    return row;
}

// Copies the averages that are present. A result without any still gives an empty object, which
// keeps the document's averages at one entry for each analysis result.
Record orl_averages(const Record& result)
{
    Record averages = Record::object();
    for (const char* key : {"signal_average_9k", "signal_average_10k", "noise_average_dbm", "signal_average_9k_b",
                            "signal_average_10k_b", "noise_average_dbm_b"})
        if (result.contains(key))
            averages[key] = result.at(key);
    return averages;
}

// Gathers, one result at a time, what build_orl_skeleton must know of the lines, so the skeleton
// can be made without the lines at hand. Calibrations leave the summary unchanged.
void OrlSummary::add(const Record& result)
{
    if (result.at("command") != "analysis")
        return;
    // Counts the lines that open a block, the first line of the run included when it carries the
    // flag.
    if (result.at("new_block").get<bool>())
        ++gaps;
    const Record& list = result.at("analysis_list");
    // Comparing first spares a copy for each line while the list stays the same; when it changes,
    // the latest one is kept.
    if (analysis_list != list)
        analysis_list = list;
    for (const auto& name_value : list) {
        const auto& name = name_value.get_ref<const std::string&>();
        // Unlike analysis_list, `grids` collects the names of all lines added, without doubles and
        // in the order first seen, so each row finds a section in the document.
        if (std::find(grids.begin(), grids.end(), name) == grids.end())
            grids.push_back(name);
    }
}

// Goes over the results twice: the skeleton needs the complete summary and all calibrations before
// the first row can be put in, and the second pass then fills rows and averages in the order of
// the results.
Record build_orl_document(const Record& parameters, const FileList& file_list, const std::vector<Record>& results)
{
    OrlSummary summary;
    std::vector<Record> calibrations;
    for (const auto& result : results) {
        summary.add(result);
        if (result.at("command") == "calibration")
            calibrations.push_back(result);
    }
    Record doc = build_orl_skeleton(parameters, file_list, summary, calibrations);
    const bool dual = parameters.at("iq_channel_selection").get<std::string>().size() == 2;
    for (const auto& result : results) {
        if (result.at("command") != "analysis")
            continue;
        for (const auto& name_value : result.at("analysis_list")) {
            const auto& name = name_value.get_ref<const std::string&>();
            // The section and its empty data array are there already, since the summary has seen
            // this same result.
            doc[name]["data"].push_back(orl_row(result, name, dual));
        }
        doc["averages"].push_back(orl_averages(result));
    }
    return doc;
}

// Builds all of the document but the rows and averages, whose arrays stay empty. `file_list` needs
// an entry: on an empty one at(0) throws, before back() is reached further down.
Record build_orl_skeleton(const Record& parameters, const FileList& file_list, const OrlSummary& summary,
                          std::span<const Record> calibrations)
{
    Record doc = Record::object();
    doc["id"] = "ostrela data file v1";
    doc["ostrela_version"] = version::program_build;
    doc["analysis_list"] = Record::array();
    Record general = Record::object();
    // A missing import_path or qth_name is written as empty text, whereas a missing qth_locator
    // leaves its key out.
    general["import_path"] = parameters.value("import_path", Record(""));
    general["source_file_format"] = parameters.at("file_format");
    general["qth_name"] = parameters.value("qth_name", Record(""));
    if (parameters.contains("qth_locator"))
        general["qth_locator"] = parameters.at("qth_locator");
    // Rate and centre are read from the first recording and stand for the whole document.
    general["sampling_rate_hz"] = file_list.at(0).at("sampling_rate_hz");
    general["center_frequency_hz"] = file_list.at(0).at("center_frequency_hz");
    general["num_iq_channels"] = parameters.at("num_iq_channels");
    general["iq_channel_selection"] = parameters.at("iq_channel_selection");
    const std::string method = parameters.at("calibration_method").get<std::string>();
    general["calibration_method"] = method;
    general["calibration_version"] = 3;
    // The four method tests exclude one another; a method that matches none of them, such as a
    // passive one, adds no field of its own.
    if (method == CalibrationMethod::KNOWN_1) {
        general["calibration_reference1_hz"] = parameters.at("calibration_reference1_hz");
        general["calibration_sdr_clock_deviation"] = parameters.at("calibration_sdr_clock_deviation");
    }
    if (method == CalibrationMethod::KNOWN_1_ABS)
        general["calibration_reference1_hz"] = parameters.at("calibration_reference1_hz");
    if (method == CalibrationMethod::KNOWN_2) {
        general["calibration_reference1_hz"] = parameters.at("calibration_reference1_hz");
        general["calibration_reference2_hz"] = parameters.at("calibration_reference2_hz");
    }
    if (method == CalibrationMethod::MANUAL) {
        general["calibration_manual_deviation_absolute"] = parameters.at("calibration_manual_deviation_absolute");
        general["calibration_manual_deviation_linear"] = parameters.at("calibration_manual_deviation_linear");
    }
    general["advanced_settings"] = parameters.at("advanced_settings");
    doc["general"] = std::move(general);
    doc["calibration"] = Record::array();
    doc["file_list"] = Record::array();
    doc["averages"] = Record::array();

    doc["analysis_list"] = summary.analysis_list;
    // The blocks below test doc.contains before they write, so they describe just the grids
    // created here.
    for (const auto& grid : summary.grids)
        doc[grid] = Record{{"data", Record::array()}};
    for (const auto& result : calibrations) {
        // Works on a copy, because the date changes from number to text and the caller's record
        // has to keep its number.
        Record entry = result;
        entry["date"] = date_text(result.at("date"));
        doc["calibration"].push_back(std::move(entry));
    }
    const long long gaps = summary.gaps;
    // Has to follow the loop that fills the calibration list, or it would be false in any
    // document.
    doc["general"]["have_calibration"] = !doc["calibration"].empty();
    doc["general"]["num_gaps"] = gaps;

    const auto contrast = [&](Record& section, const std::string& tag) {
        section["contrast_minimum"] = parameters.at("contrast_minimum_" + tag);
        section["contrast_highlight"] = parameters.at("contrast_highlight_" + tag);
        section["contrast_maximum"] = parameters.at("contrast_maximum_" + tag);
    };
    // The channel spacing of these two grids is fixed at 9 and 10 kHz; the grids further down take
    // khz_per_channel from the parameters.
    for (const auto& [grid, tag, step] : {std::tuple{"analysis_9k", "9k", 9}, std::tuple{"analysis_10k", "10k", 10}}) {
        if (!doc.contains(grid))
            continue;
        Record& section = doc[grid];
        const Record& range = parameters.at(std::string("frequency_range_") + tag + "_khz");
        section["khz_first"] = range.at("first");
        section["khz_last"] = range.at("last");
        section["khz_per_channel"] = step;
        contrast(section, tag);
        section["hidden_channels_khz"] = parameters.at(std::string("hidden_channels_") + tag + "_khz");
    }
    if (parameters.at("analysis_name") == ImportMethod::CARRIER_MW_COUNT) {
        for (const char* grid : {"analysis_9k", "analysis_10k"}) {
            if (!doc.contains(grid))
                continue;
            doc[grid]["carriers"] = true;
            doc[grid]["carrier_window_hz"] = parameters.at("carrier_window_hz");
            doc[grid]["carrier_fft_resolution_hz"] = parameters.at("carrier_fft_resolution_hz");
        }
    }
    // The 5k and 1k grids read the same sw parameters, so a single frequency_range_sw_khz serves
    // both.
    for (const auto& [grid, range_tag, tag] : {std::tuple{"analysis_5k", "sw", "sw"}, std::tuple{"analysis_1k", "sw", "sw"},
                                               std::tuple{"analysis_fm", "fm", "fm"}}) {
        if (!doc.contains(grid))
            continue;
        Record& section = doc[grid];
        const Record& range = parameters.at(std::string("frequency_range_") + range_tag + "_khz");
        section["khz_first"] = range.at("first");
        section["khz_last"] = range.at("last");
        section["khz_per_channel"] = parameters.at("khz_per_channel");
        contrast(section, tag);
    }

    Record& files = doc["file_list"];
    for (const auto& file : file_list) {
        Record entry = Record::object();
        entry["name"] = file.at("name");
        entry["date"] = date_text(file.at("date"));
        entry["num_frames"] = file.at("num_frames");
        const Record& gap = file.at("time_gap_seconds");
        // A real gap is cut down to milliseconds, 0.1234567 becoming 0.123; an integer or null is
        // taken over as it is.
        entry["time_gap_seconds"] = gap.is_number_float() ? Record(round_digits(gap.get<double>(), 3)) : gap;
        files.push_back(std::move(entry));
    }
    // A closing entry without name or frames. Its date is the end of the last recording, which the
    // starting dates of the other entries do not tell.
    Record last = Record::object();
    last["name"] = nullptr;
    last["date"] = helpers::date_to_string(entry_end(file_list.back()));
    last["num_frames"] = 0;
    files.push_back(std::move(last));
    return doc;
}

// The length 6 must be given, since the text begins with a NUL and would otherwise be read as
// empty. The two NUL characters set the marker apart from ordinary text of the document.
std::string _rows_marker(const std::string& analysis_name) { return std::string("\0rows\0", 6) + analysis_name; }

// Moves the rows out of the way so that each can be encoded by itself: `rows` gets the data of
// each section and the skeleton a marker in its place. `data` stays as it is; names without a
// section that holds data are passed over.
std::pair<Record, RowsByGrid> split_orl_document(const Record& data)
{
    Record skeleton = data;
    RowsByGrid rows;
    const auto list = data.find("analysis_list");
    // A document without a proper list has no known grids and goes back whole, with no rows.
    if (list == data.end() || !list->is_array())
        return {std::move(skeleton), std::move(rows)};
    for (const auto& name_value : *list) {
        if (!name_value.is_string())
            continue;
        const std::string name = name_value.get<std::string>();
        const auto section = data.find(name);
        if (section == data.end() || !section->is_object() || !section->contains("data"))
            continue;
        // a name listed twice is one grid
        if (std::any_of(rows.begin(), rows.end(), [&](const auto& entry) { return entry.first == name; }))
            continue;
        rows.emplace_back(name, section->at("data"));
        skeleton[name]["data"] = _rows_marker(name);
    }
    return {std::move(skeleton), std::move(rows)};
}

// Shortens the reals of the skeleton alone; encode_orl_row writes the rows with the writer's own
// format.
std::string encode_orl_skeleton(const Record& skeleton)
{
    return json_writer::dumps(skeleton, shortened_real);
}

std::string encode_orl_row(const Record& row) { return json_writer::dumps(row); }

// Puts the text together as a chain of shared pieces: a stretch of the skeleton, then bracket,
// rows, separators and bracket in place of a marker, and so on. The row texts are shared, not
// copied.
std::vector<Piece> join_orl_json(const std::string& skeleton_text, const RowTexts& row_texts)
{
    // One object each for brackets and separators is shared by all documents, instead of an
    // allocation at each use.
    static const Piece open = std::make_shared<const std::string>("[");
    static const Piece close = std::make_shared<const std::string>("]");
    static const Piece separator = std::make_shared<const std::string>(", ");
    // Where a marker starts, how long it is, and the rows that replace it. The pointers reach into
    // row_texts, which outlives this vector.
    std::vector<std::tuple<std::size_t, std::size_t, const std::vector<Piece>*>> places;
    for (const auto& [name, texts] : row_texts) {
        // Written as JSON, the marker includes its quotes. They are cut out with it, so an array
        // stands where a string stood, and the closing quote keeps a name from matching a longer
        // one that begins alike.
        const std::string marker = json_writer::dumps(Record(_rows_marker(name)));
        const std::size_t pos = skeleton_text.find(marker);
        if (pos == std::string::npos)
            throw std::invalid_argument("no rows marker of " + name + " in the skeleton text");
        places.emplace_back(pos, marker.size(), &texts);
    }
    // The cutting below moves forward through the text, so the places must be in text order, while
    // row_texts comes in the order of the caller.
    std::sort(places.begin(), places.end(),
              [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    std::vector<Piece> pieces;
    // A place with n rows takes a stretch, two brackets, n rows and n - 1 separators, which is 2n
    // + 2; the last stretch adds one. One place with 3 rows gives 9. An empty list takes one piece
    // more than reserved, and the vector then grows if needed.
    std::size_t pieces_count = 2 * places.size() + 1;
    for (const auto& place : places)
        pieces_count += 2 * std::get<2>(place)->size();
    pieces.reserve(pieces_count);
    std::size_t start = 0;
    for (const auto& [pos, length, texts] : places) {
        pieces.push_back(std::make_shared<const std::string>(skeleton_text.substr(start, pos - start)));
        pieces.push_back(open);
        for (std::size_t i = 0; i < texts->size(); ++i) {
            if (i)
                pieces.push_back(separator);
            pieces.push_back((*texts)[i]);
        }
        pieces.push_back(close);
        // Steps over the marker, so the next stretch starts right behind it.
        start = pos + length;
    }
    pieces.push_back(std::make_shared<const std::string>(skeleton_text.substr(start)));
    return pieces;
}

// The reverse of split_orl_document: puts the lists back over the markers, in the record passed
// in. When a section is missing it throws, and the sections before it are already restored by
// then.
Record& restore_orl_rows(Record& skeleton, const RowsByGrid& rows)
{
    for (const auto& [name, list] : rows) {
        const auto section = skeleton.find(name);
        if (section == skeleton.end() || !section->is_object())
            throw std::invalid_argument("no section " + name + " in the skeleton");
        (*section)["data"] = list;
    }
    return skeleton;
}

// The whole way in one call: split, encode the rows and the skeleton apart, join the pieces and
// add them up to one string.
std::string dump_orl_json(const Record& data)
{
    auto [skeleton, rows] = split_orl_document(data);
    RowTexts texts;
    for (const auto& [name, list] : rows) {
        std::vector<Piece> row_texts;
        row_texts.reserve(list.size());
        for (const auto& row : list)
            row_texts.push_back(std::make_shared<const std::string>(encode_orl_row(row)));
        texts.emplace_back(name, std::move(row_texts));
    }
    std::string out;
    // The pieces hold copies of their stretches, so the temporary skeleton text may be gone before
    // the loop body runs.
    for (const auto& piece : join_orl_json(encode_orl_skeleton(skeleton), texts))
        out += *piece;
    return out;
}

}  // namespace import_generator
