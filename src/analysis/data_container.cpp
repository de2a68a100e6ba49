/*
 * Answers which recording file, calibration point or analysis row belongs to a date, and turns a
 * date and a length into reads from one or more files. The lists are expected in date order, and
 * the last file entry serves as a terminator whose date ends the covered time. Each lookup settles
 * empty lists and dates outside the range first and leaves the rest to last_at_or_before.
 * get_load_instructions builds on the index and frame offset found that way and walks on from file
 * to file.
 */
#include "analysis/data_container.h"

#include <algorithm>
#include <stdexcept>

namespace data_container {

namespace {

// Index of the last element dated at or before t, for d(0) <= t. Written out
// rather than std::upper_bound so that dates out of order (which documents
// can bring) still give a defined answer.
template <class Seq, class DateOf>
std::size_t last_at_or_before(const Seq& seq, DateTime t, DateOf date_of)
{
    // The element at lo is dated at or before t throughout, and the one at hi, if there is one,
    // was found later than t. For dates 10, 20, 30, 40 and t = 25, hi drops to 2, lo rises to 1,
    // and 1 is returned. An empty sequence would also give 0, so callers rule it out.
    std::size_t lo = 0;
    std::size_t hi = seq.size();
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (date_of(seq[mid]) <= t)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

double seconds_between(DateTime from, DateTime to)
{
    // Counts are taken as microseconds: 2500000 gives 2.5.
    return static_cast<double>((to - from).count()) / 1e6;
}

} // namespace

void CalibrationInfo::append_data(DateTime date, double deviation_abs, double deviation_rel,
                                  std::optional<Value> diagnostics)
{
    // Without diagnostics an empty object is stored, so the member is an object rather than null.
    data.push_back(CalibrationData{date, deviation_abs, deviation_rel,
                                   diagnostics ? std::move(*diagnostics) : Value::object()});
}

void AnalysisInfo10K::append_data(DateTime date, bool new_block, std::vector<float> signal_list,
                                  std::vector<float> noise_list, std::optional<std::vector<float>> signal_list_b,
                                  std::optional<std::vector<float>> noise_list_b,
                                  std::optional<carrier_count::CarrierArrays> carriers,
                                  std::optional<carrier_count::CarrierArrays> carriers_b)
{
    // The row goes to the end whatever its date. get_set_index_for_date takes the first and last
    // rows as the earliest and latest, so rows should be added in date order.
    data->push_back(AnalysisData{date, new_block, std::move(signal_list), std::move(noise_list),
                                 std::move(signal_list_b), std::move(noise_list_b), std::move(carriers),
                                 std::move(carriers_b)});
}

// The files, not the rows, decide whether a date is covered; within them the nearest end row is
// used where no row precedes or follows. With files from 0 to 100 and rows at 10, 20 and 30, date
// 5 gives 0, 25 gives 1, 60 gives 2 and 100 gives none.
std::optional<std::size_t> AnalysisInfo10K::get_set_index_for_date(DateTime date) const
{
    const auto& files = parent->file_list;
    if (files.empty() || date < files.front().date || date >= files.back().date)
        return std::nullopt;
    const auto& rows = *data;
    if (rows.empty())
        return std::nullopt;
    if (date < rows.front().date)
        return 0;
    if (date >= rows.back().date)
        return rows.size() - 1;
    return last_at_or_before(rows, date, [](const AnalysisData& row) { return row.date; });
}

DataContainer::DataContainer() = default;

const std::vector<std::string>& DataContainer::grid_names()
{
    // These names must stay the same as those grid() compares with, so a new grid has to be
    // entered in both places.
    static const std::vector<std::string> names{"analysis_10k", "analysis_9k", "analysis_10k_cc", "analysis_9k_cc",
                                                "analysis_5k",  "analysis_1k", "analysis_fm"};
    return names;
}

AnalysisInfo10K* DataContainer::grid(std::string_view name)
{
    // as_const selects the const overload; without it this function would call itself. Casting
    // const away is allowed because the object is not const here.
    return const_cast<AnalysisInfo10K*>(std::as_const(*this).grid(name));
}

const AnalysisInfo10K* DataContainer::grid(std::string_view name) const
{
    if (name == "analysis_10k") return &analysis_10k;
    if (name == "analysis_9k") return &analysis_9k;
    if (name == "analysis_10k_cc") return &analysis_10k_cc;
    if (name == "analysis_9k_cc") return &analysis_9k_cc;
    if (name == "analysis_5k") return &analysis_5k;
    if (name == "analysis_1k") return &analysis_1k;
    if (name == "analysis_fm") return &analysis_fm;
    return nullptr;
}

double DataContainer::get_frequency_khz_min() const
{
    // Leaves out 10 kHz at the band edge. A centre of 100 MHz with a rate of 2 MHz gives 99010
    // here and 100990 as the maximum. value() throws when a field is unset.
    const double x = (center_frequency_hz.value() - sampling_rate_hz.value() / 2) / 1000 + 10;
    return x >= 0 ? x : 0.0;
}

double DataContainer::get_frequency_khz_max() const
{
    const double x = (center_frequency_hz.value() + sampling_rate_hz.value() / 2) / 1000 - 10;
    return x >= 0 ? x : 0.0;
}

bool DataContainer::holds_frequency_khz(double frequency_khz) const
{
    // Both fields are tested first because the limits call value() on them.
    return center_frequency_hz && sampling_rate_hz && get_frequency_khz_min() <= frequency_khz &&
           frequency_khz <= get_frequency_khz_max();
}

void DataContainer::append_file(std::optional<std::string> name, DateTime date, std::int64_t num_frames,
                                std::string file_format)
{
    file_list.emplace_back(std::move(name), date, num_frames, std::move(file_format));
}

const CalibrationData* DataContainer::get_clock_deviation_for_date(DateTime date) const
{
    // Dates outside the calibrated time get the nearest end point, so there is a result whenever
    // points exist. The pointer leads into calibration.data and may dangle once a point is added.
    const auto& points = calibration.data;
    if (!have_calibration || points.empty())
        return nullptr;
    if (date < points.front().date)
        return &points.front();
    if (date >= points.back().date)
        return &points.back();
    return &points[last_at_or_before(points, date, [](const CalibrationData& p) { return p.date; })];
}

std::optional<std::size_t> DataContainer::get_file_list_index_for_date(DateTime date) const
{
    // The end is exclusive, so the last entry is never returned, and a list of one entry covers no
    // date.
    if (file_list.empty() || date < file_list.front().date || date >= file_list.back().date)
        return std::nullopt;
    // d(0) <= date < d(n-1), so the answer is below the last index.
    return last_at_or_before(file_list, date, [](const FileInfo& f) { return f.date; });
}

std::pair<std::optional<std::size_t>, std::int64_t> DataContainer::get_file_list_index_and_offset_for_date(
    DateTime date) const
{
    const auto index = get_file_list_index_for_date(date);
    if (!index)
        return {std::nullopt, 0};
    const FileInfo& entry = file_list[*index];
    const auto offset = static_cast<std::int64_t>(seconds_between(entry.date, date) * sampling_rate_hz.value());
    // The date falls in a gap after this file's last frame, so reading starts with the next entry.
    // At 1000 frames per second, 2.5 s into a file of 2000 frames gives offset 2500 and so the
    // next entry at 0. That entry exists, as the index found is below the last.
    if (offset >= entry.frames)
        return {*index + 1, 0};
    return {*index, offset};
}

std::optional<DateTime> DataContainer::get_oldest_available_date() const
{
    // Takes the first match in list order, which is the oldest only while the list is sorted by
    // date.
    for (const FileInfo& entry : file_list)
        if (entry.accessible && entry.frames > 0)
            return entry.date;
    return std::nullopt;
}

std::optional<std::vector<LoadInstruction>> DataContainer::get_load_instructions(DateTime date, double num_seconds,
                                                                                 std::int64_t num_frames) const
{
    // A positive duration overrides num_frames.
    if (num_seconds > 0)
        num_frames = static_cast<std::int64_t>(sampling_rate_hz.value() * num_seconds);
    auto [index, offset] = get_file_list_index_and_offset_for_date(date);
    if (!index)
        return std::nullopt;
    std::vector<LoadInstruction> instructions;
    std::size_t i = *index;
    // With files of 1000 and 500 frames, offset 800 and 600 frames wanted, this gives 200 frames
    // from 800, then 400 from 0. A count of zero or less gives an empty list, unlike the none
    // returned for an uncovered date.
    while (num_frames > 0) {
        if (i >= file_list.size())
            return std::nullopt;  // a list without its terminator: past the end all the same
        const FileInfo& entry = file_list[i];
        // An entry without a name has nothing to load. The whole request is given up, not
        // shortened to the part already gathered.
        if (!entry.name)
            return std::nullopt;
        const std::int64_t read = std::min(num_frames, entry.frames - offset);
        instructions.push_back(
            LoadInstruction{entry.path.value_or(""), entry.file_format, advanced_settings, offset, read});
        num_frames -= read;
        // Only the first file is entered midway; later ones are read from their start.
        offset = 0;
        ++i;
    }
    return instructions;
}

} // namespace data_container
