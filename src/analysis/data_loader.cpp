/*
 * Turns a saved analysis document into a filled DataContainer and refuses values of the wrong kind
 * or range on the way. The loads that go through _load_guarded start with an empty container,
 * which load_data_document then fills in a fixed order, because later steps read what earlier ones
 * stored: the advanced settings serve the file search, the sampling rate serves the calibration,
 * and the strongest-carrier grids share the rows of grids read before them. A refusal is either a
 * returned message or an exception, which a guarded load turns into one general message. The
 * container is handed out just on success; a refusal carries a null pointer.
 */
#include "analysis/data_loader.h"

#include "base/debug.h"
#include "base/helpers_dates.h"
#include "base/import_constants.h"
#include "base/json_writer.h"
#include "base/version.h"
#include "recordings/radio_iq_ram.h"
#include "recordings/sdr_wav_header.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace fs = std::filesystem;

namespace data_loader {

using data_container::AnalysisInfo10K;
using data_container::DateTime;

namespace {

constexpr const char* kCorrupt = "Incompatible or corrupt file";
// The widest recording the readers take, and the highest frequency of any
// receiver (1 THz).
constexpr double kMaxRateHz = static_cast<double>(sdr_wav_header::kMaxSamplingRateHz);
constexpr double kMaxHz = 1e12;

// A value of a kind the document must not hold there.
class DocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The result refers into `object`, which must outlive it. A key that is there with a null value
// counts as found, so the caller's kind check has to deal with the null.
const Value& member(const Value& object, const char* key)
{
    if (!object.is_object())
        throw DocumentError(std::string("not a mapping where '") + key + "' is looked for");
    const auto it = object.find(key);
    if (it == object.end())
        throw DocumentError(std::string("missing key '") + key + "'");
    return *it;
}

// A null pointer means that the key is absent. An explicit null in the document comes back as a
// pointer to a null value, which flag(), text() or number() then refuse, so null does not stand
// for "use the default".
const Value* optional_member(const Value& object, const char* key)
{
    if (!object.is_object())
        throw DocumentError(std::string("not a mapping where '") + key + "' is looked for");
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

double number(const Value& v, const char* what)
{
    if (!v.is_number())
        throw DocumentError(std::string(what) + " is not a number");
    return v.get<double>();
}

std::int64_t integer(const Value& v, const char* what)
{
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // 3.0 passes as 3, while 3.5 is refused. The limit lies just under 2^63 (about 9.223e18),
        // because casting a double beyond the range of int64 is undefined; it has to be tested
        // before the cast.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
            return static_cast<std::int64_t>(d);
    }
    throw DocumentError(std::string(what) + " is not a whole number");
}

// A whole number that fits an int (counts of the general block).
int small_integer(const Value& v, const char* what)
{
    const std::int64_t i = integer(v, what);
    if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
        throw DocumentError(std::string(what) + " is out of range");
    return static_cast<int>(i);
}

// A count (frames, IQ channels): a whole number from `lowest` up to
// `highest`; a minus sign, even on a zero, marks no count a writer made.
std::int64_t count(const Value& v, const char* what, std::int64_t lowest,
                   std::int64_t highest = std::numeric_limits<std::int64_t>::max())
{
    const std::int64_t i = integer(v, what);
    // -0.0 becomes the integer 0 and would pass a lowest value of 0, so the sign is taken from the
    // original floating-point value.
    if (i < lowest || i > highest || (v.is_number_float() && std::signbit(v.get<double>())))
        throw DocumentError(std::string(what) + " is out of range");
    return i;
}

// A number no further from 0 than `limit`; NaN and the infinities are none.
double bounded(const Value& v, const char* what, double limit)
{
    const double d = number(v, what);
    // Written as a negated "<=" because every comparison with NaN is false: NaN lands in the throw
    // here, whereas "d > limit" would let it through.
    if (!(std::fabs(d) <= limit))
        throw DocumentError(std::string(what) + " is not a number up to " + json_writer::format_real(limit));
    return d;
}

bool flag(const Value& v, const char* what)
{
    if (!v.is_boolean())
        throw DocumentError(std::string(what) + " is not true or false");
    return v.get<bool>();
}

const std::string& text(const Value& v, const char* what)
{
    if (!v.is_string())
        throw DocumentError(std::string(what) + " is not a text");
    return v.get_ref<const std::string&>();
}

const Value& list(const Value& v, const char* what)
{
    if (!v.is_array())
        throw DocumentError(std::string(what) + " is not a list");
    return v;
}

DateTime date_of(const Value& entry)
{
    return helpers::string_to_date(text(member(entry, "date"), "date"));
}

// Takes a list of any length, even an empty one; read_grid compares the lengths once all rows are
// in.
std::vector<float> levels(const Value& v, const char* what)
{
    list(v, what);
    std::vector<float> out;
    out.reserve(v.size());
    for (const auto& x : v)
        out.push_back(static_cast<float>(number(x, what)));
    return out;
}

std::vector<double> numbers(const Value& v, const char* what)
{
    list(v, what);
    std::vector<double> out;
    out.reserve(v.size());
    for (const auto& x : v)
        out.push_back(number(x, what));
    return out;
}

// The build number of the writing program: a number loses its fraction, a
// text must hold a whole number.
std::int64_t version_number(const Value& v)
{
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            throw DocumentError("ostrela_version out of range");
        return static_cast<std::int64_t>(d);
    }
    // true becomes 1, which is below the lowest accepted version, so such a document gets the "too
    // old" message.
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    if (v.is_string()) {
        std::string_view s = v.get_ref<const std::string&>();
        const auto first = s.find_first_not_of(" \t\n\r\f\v");
        if (first == std::string_view::npos)
            throw DocumentError("ostrela_version is empty");
        s.remove_prefix(first);
        // The search for the last character cannot fail, since a non-blank one was found above.
        // For "1010 " the size is 5 and the last index 3, so 5 - 1 - 3 = 1 character goes.
        s.remove_suffix(s.size() - 1 - s.find_last_not_of(" \t\n\r\f\v"));
        // from_chars does not take a leading plus, so one is removed here; "+1010" reads as 1010.
        // A second plus is refused below.
        if (s.front() == '+')
            s.remove_prefix(1);
        std::int64_t result = 0;
        const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), result);
        // The end pointer must reach the end of the text, otherwise "1010b" would pass as 1010.
        // The empty test comes before front(), which needs at least one character; a lone "+" ends
        // up empty here.
        if (s.empty() || s.front() == '+' || ec != std::errc() || ptr != s.data() + s.size())
            throw DocumentError("ostrela_version is no whole number: " + v.get<std::string>());
        return result;
    }
    throw DocumentError("ostrela_version is no number");
}

// The folder-independent part of the search: the first named entry that
// exists in `folder` decides, by its header's start (whole seconds).
bool folder_holds_recording(const fs::path& folder, const std::vector<data_container::FileInfo>& files,
                            const Value& advanced_settings)
{
    // Entries without a name and files missing from the folder are passed over. The first file
    // that exists settles the answer either way, so a wrong start date there gives false even if a
    // later file would match.
    for (const auto& entry : files) {
        if (!entry.name)
            continue;
        const fs::path candidate = folder / *entry.name;
        if (!radio_iq_ram::path_isfile(candidate))
            continue;
        try {
            const sdr_wav_header::SdrWavHeader header(candidate, advanced_settings);
            if (!header.datetimeutc)
                return false;
            using std::chrono::floor;
            using std::chrono::seconds;
            // Both sides are rounded down, so 12:00:00.0 and 12:00:00.4 match, but 12:00:00.9 and
            // 12:00:01.0 do not.
            return floor<seconds>(*header.datetimeutc) == floor<seconds>(entry.date);
        } catch (const std::exception&) {
            // A header that cannot be read counts as "not this recording" and does not end the
            // load; the caller goes on to the next location.
            return false;
        }
    }
    return false;
}

// The most channels a grid can have: the widest recording the readers take
// on the finest raster (1 kHz).
constexpr double kMaxChannels = static_cast<double>(sdr_wav_header::kMaxSamplingRateHz / 1000 + 1);

// Every channel from the first on the raster up to the last (inclusive only
// when it lies on the raster); empty for a range no analysis can have:
// not finite, reversed, beyond kMaxKhz, more than kMaxChannels channels, or
// a step too small to move the first frequency.
std::vector<double> channel_raster(double first, double last, double step)
{
    constexpr double kMaxKhz = 1e9;  // 1 THz
    // The negated form also catches NaN. The last test covers a step lost in rounding: at 1e9
    // neighbouring doubles lie about 1.2e-7 apart, so adding 1e-9 changes nothing. It refuses a
    // step of 0 as well, before the division below.
    if (!(std::fabs(first) <= kMaxKhz && std::fabs(last) <= kMaxKhz && first <= last) || first + step == first)
        return {};
    const double steps = std::floor((last - first) / step);
    // Has to come before the cast and the reserve: a tiny step over a wide range gives a quotient
    // that may not fit an int64 or would ask for a huge block of memory.
    if (steps + 1 > kMaxChannels)
        return {};
    // One more than the division gives, in case it rounded down; the
    // comparison with `last` decides.
    const auto count = static_cast<std::int64_t>(steps) + 2;
    std::vector<double> frequencies;
    frequencies.reserve(static_cast<std::size_t>(count));
    for (std::int64_t k = 0; k < count; ++k) {
        // Multiplied from the first frequency instead of added up, so rounding errors do not
        // accumulate. For 531 to 1602 in steps of 9 the division gives 119 and the count is 121: k
        // = 119 gives 1602, which is kept, and k = 120 gives 1611, which ends the loop with 120
        // channels.
        const double f = first + static_cast<double>(k) * step;
        if (f > last)
            break;
        frequencies.push_back(f);
    }
    return frequencies;
}

fs::path path_of(const Value& v)
{
    // A null import path, meaning unknown, is refused here too, so this may be called just when
    // the folder is really needed.
    if (!v.is_string())
        throw DocumentError("import_path is not a folder");
    return fs::path(v.get<std::string>());
}

} // namespace

// The listed keys are the ones read_calibration copies into a point's diagnostics; a measured
// value under another key of the entry is not carried over.
DataLoader::DataLoader()
    : _data_container(std::make_shared<DataContainer>()),
      _calibration_diagnostics_keys{"measured_ref_1_hz", "measured_ref_2_hz", "measured_snr_1_db",
                                    "measured_snr_2_db"}
{
}

namespace {

// A development build run by its users guards its loads as a release does;
// only a developer run lets unexpected errors through.
bool guarded_load() { return version::is_release || !debug::in_debugger(); }

}  // namespace

LoadAnswer DataLoader::load_file(const std::string& file_path)
{
    return _load_guarded(file_path, nullptr, guarded_load());
}

// Reading and parsing happen before the guarded load starts, so the two expected failures get
// their answers here. A refused file keeps its own message instead of the general one. The path is
// still passed on, because the recording is first looked for in its folder.
LoadAnswer DataLoader::load_opened(const file_access::OpenedFile& file)
{
    Value document;
    try {
        document = json_writer::loads(file.read_all(json_writer::MAX_TEXT_BYTES));
    } catch (const json_writer::JsonParseError&) {
        return LoadAnswer{false, nullptr, kCorrupt};
    } catch (const file_access::Refused& refused) {
        return LoadAnswer{false, nullptr, refused.what()};
    }
    return load_document(document, file.path().string());
}

LoadAnswer DataLoader::load_document(const Value& data, const std::string& file_path)
{
    // With a document given, nothing is read from file_path; it serves as the load path and as the
    // starting point of the search for the recording.
    return _load_guarded(file_path, &data, guarded_load());
}

LoadAnswer DataLoader::_load_guarded(const std::string& file_path, const Value* data, bool is_release)
{
    // A new container for this load leaves one handed out by an earlier load untouched, and
    // nothing from a load that broke off halfway remains.
    _data_container = std::make_shared<DataContainer>();
    if (!is_release)
        return load_data(file_path, data);
    try {
        return load_data(file_path, data);
    } catch (...) {
        // The text of the exception is dropped here, so the detailed DocumentError messages are
        // seen just in an unguarded load.
        return LoadAnswer{false, nullptr, kCorrupt};
    }
}

// Fills the current container without starting a new one. It needs an empty one, because files,
// reference frequencies, calibration points and grid rows are appended to what is there.
LoadAnswer DataLoader::load_data(const std::string& file_path, const Value* data)
{
    _data_container->load_path = file_path;
    const auto message = data ? load_data_document(*data, file_path) : load_data_orl(file_path);
    if (message)
        return LoadAnswer{false, nullptr, *message};
    return LoadAnswer{true, _data_container, {}};
}

std::optional<std::string> DataLoader::load_data_orl(const std::string& file_path)
{
    Value document;
    try {
        document = json_writer::load_file(file_path);
    } catch (const json_writer::JsonParseError&) {
        return kCorrupt;
    }
    return load_data_document(document, file_path);
}

std::optional<std::string> DataLoader::load_data_document(const Value& data, const std::string& file_path)
{
    DataContainer& c = *_data_container;
    if (!data.is_object())
        throw DocumentError("the document is not a mapping");

    // 1. Version of the writing program.
    const auto version_it = data.find("ostrela_version");
    // This message and the next are returned, not thrown, so they reach the user even in a guarded
    // load, which replaces thrown ones.
    if (version_it == data.end())
        return std::string("File is invalid or corrupt.");
    // Tested before the other keys are read, so an old document gets this message and not a
    // complaint about a missing key. 1009 is refused, 1010 passes.
    if (version_number(*version_it) < 1010)
        return std::string("File was created by a too old Ostrela version.");

    // 2. Grids listed.
    const Value& analysis_list = list(member(data, "analysis_list"), "analysis_list");
    // The names are checked for being text, not for being known. A name that none of the steps
    // below looks for stays in the list without a grid being read for it.
    c.analysis_list.clear();
    for (const auto& name : analysis_list)
        c.analysis_list.push_back(text(name, "grid name"));

    // 3. Calibration flag: the general block wins.
    const Value& general = member(data, "general");
    if (const Value* v = optional_member(general, "have_calibration"))
        c.have_calibration = flag(*v, "have_calibration");
    else
        c.have_calibration = flag(member(data, "have_calibration"), "have_calibration");

    // 4. General block.
    if (const Value* v = optional_member(general, "num_gaps"))
        c.num_gaps = small_integer(*v, "num_gaps");
    // num_channels counts only when num_iq_channels is absent; without either, the container's
    // default of 1 stays.
    if (const Value* v = optional_member(general, "num_iq_channels"))
        c.num_iq_channels = static_cast<int>(count(*v, "num_iq_channels", 1, 2));
    else if (const Value* old = optional_member(general, "num_channels"))
        c.num_iq_channels = static_cast<int>(count(*old, "num_channels", 1, 2));
    if (const Value* v = optional_member(general, "iq_channel_selection"))
        c.iq_channel_selection = text(*v, "iq_channel_selection");
    else
        c.iq_channel_selection = "a";
    // The length of the selection is the number of channels analysed: "a" gives 1, "ab" gives 2.
    // It does not depend on num_iq_channels, as a two-channel recording may have been analysed on
    // one channel. With 2, read_grid demands the second level lists.
    const int used_iq_channels = static_cast<int>(c.iq_channel_selection.size());
    if (const Value* v = optional_member(general, "source_file_format"))
        file_format = text(*v, "source_file_format");
    // The key must be there, but its kind is not checked yet: _prepare_wav_files does that, and
    // just when it needs the folder.
    c.import_path = member(general, "import_path");
    // the rates and frequencies a receiver can have: every position in the
    // recording and every channel is worked out from them
    const double rate = bounded(member(general, "sampling_rate_hz"), "sampling_rate_hz", kMaxRateHz);
    // bounded() limits the distance from 0 and so lets zero and negative rates through; they are
    // refused here. NaN has already been refused.
    if (!(rate > 0))
        throw DocumentError("sampling_rate_hz is not positive");
    c.sampling_rate_hz = rate;
    c.center_frequency_hz = bounded(member(general, "center_frequency_hz"), "center_frequency_hz", kMaxHz);
    if (const Value* v = optional_member(general, "calibration_method"))
        c.calibration.calibration_method =
            v->is_null() ? std::nullopt : std::optional<std::string>(text(*v, "calibration_method"));
    if (c.have_calibration) {
        // A missing key leaves no gap in the list: with just the second one given, its frequency
        // stands at index 0.
        for (const char* key : {"calibration_reference1_hz", "calibration_reference2_hz"})
            if (const Value* v = optional_member(general, key))
                c.calibration.reference_frequencies_hz.push_back(number(*v, key));
    }
    if (const Value* v = optional_member(general, "qth_name"))
        c.qth_name = text(*v, "qth_name");
    // Must be set before _prepare_wav_files, which reads the recording headers with these
    // settings.
    if (const Value* v = optional_member(general, "advanced_settings"))
        c.advanced_settings = *v;
    else
        c.advanced_settings = import_constants::import_advanced_settings();

    // 5. File list.
    for (const auto& entry : list(member(data, "file_list"), "file_list")) {
        const DateTime date = date_of(entry);
        const Value& name = member(entry, "name");
        // A null name makes a terminator entry, but the key itself must be present. The lowest
        // count is 0 because a terminator has no frames.
        c.append_file(name.is_null() ? std::nullopt : std::optional<std::string>(text(name, "name")), date,
                      count(member(entry, "num_frames"), "num_frames", 0), file_format);
    }

    // 6. Where the recording's files are.
    _prepare_wav_files(file_path);

    // 7. Span.
    if (c.file_list.empty())
        throw DocumentError("the file list is empty");
    // The last entry is taken to be the terminator, whose date is the end of the recording.
    // front() and back() need the check for an empty list above.
    c.date_begin = c.file_list.front().date;
    c.date_end = c.file_list.back().date;

    // 8. Averages, taken over unchanged.
    c.averages.clear();
    if (const Value* v = optional_member(data, "averages"))
        for (const auto& entry : list(*v, "averages"))
            c.averages.push_back(entry);

    // 9. Clock calibration.
    if (c.have_calibration)
        read_calibration(data);

    // 10. - 12. Grids; the strongest-carrier grids come between the MW and
    // the other grids.
    const auto listed = [&](const char* name) {
        return std::find(c.analysis_list.begin(), c.analysis_list.end(), name) != c.analysis_list.end();
    };
    for (const char* name : {"analysis_10k", "analysis_9k"})
        if (listed(name))
            read_grid(data, name, used_iq_channels);
    // Has to follow the two grids above, because it copies their finished raster and shares their
    // rows.
    _make_carrier_count_grids(data);
    for (const char* name : {"analysis_5k", "analysis_1k", "analysis_fm"})
        if (listed(name))
            read_grid(data, name, used_iq_channels);
    return std::nullopt;
}

// Needs the sampling rate already in the container. A document without calibration_version is read
// as version 1, whose points get no measured values.
void DataLoader::read_calibration(const Value& data)
{
    DataContainer& c = *_data_container;
    const Value& general = member(data, "general");
    std::int64_t calibration_version = 1;
    if (const Value* v = optional_member(general, "calibration_version"))
        calibration_version = integer(*v, "calibration_version");

    auto& points = c.calibration.data;
    for (const auto& entry : list(member(data, "calibration"), "calibration")) {
        const DateTime date = date_of(entry);
        const double absolute = number(member(entry, "deviation_absolute"), "deviation_absolute");
        const double linear = number(member(entry, "deviation_linear"), "deviation_linear");
        // For version 2 the absolute part is shifted by the linear part over half the sampling
        // rate. With 2000000 Hz, absolute 10 and linear 3 this gives 10 - 3 * 2000000 / 2000000 =
        // 7. Later versions are taken as they stand.
        if (calibration_version >= 2) {
            Value diagnostics = Value::object();
            for (const auto& key : _calibration_diagnostics_keys)
                if (const Value* v = optional_member(entry, key.c_str()))
                    diagnostics[key] = *v;
            // Version 2 measured the absolute part at the band's lower edge.
            const double abs_value =
                calibration_version == 2 ? absolute - linear * c.sampling_rate_hz.value() / 2000000 : absolute;
            c.calibration.append_data(date, abs_value, linear, std::move(diagnostics));
        } else {
            c.calibration.append_data(date, absolute, linear);
        }
    }

    // Plausibility: a point far outside the spread of its four neighbours
    // takes their average. Replacements count for the later windows.
    if (points.size() >= 5) {
        // Two neighbours are needed on either side, so the first two and the last two points are
        // not judged; with five points just the middle one is.
        for (std::size_t i = 2; i + 2 < points.size(); ++i) {
            // The limit is twice the spread of the neighbours. With neighbours 1, 2, 2 and 3 the
            // average is 2 and the limit (3 - 1) * 2 = 4: a point of 7 is off by 5 and exceeds it,
            // one of 6 is off by exactly 4 and stays. With four equal neighbours the limit is 0,
            // so a small difference is enough.
            const auto judge = [&](auto field) {
                const double r[4] = {points[i - 2].*field, points[i - 1].*field, points[i + 1].*field,
                                     points[i + 2].*field};
                const double lo = std::min({r[0], r[1], r[2], r[3]});
                const double hi = std::max({r[0], r[1], r[2], r[3]});
                const double average = (r[0] + r[1] + r[2] + r[3]) / 4;
                const double range = (hi - lo) * 2;
                return std::pair{average, std::fabs(points[i].*field - average) > range};
            };
            const auto [abs_avr, abs_exceed] = judge(&data_container::CalibrationData::deviation_absolute);
            const auto [lin_avr, lin_exceed] = judge(&data_container::CalibrationData::deviation_linear);
            // One part out of line replaces both, so the two parts of a corrected point come from
            // the same neighbours.
            if (abs_exceed || lin_exceed) {
                points[i].deviation_absolute = abs_avr;
                points[i].deviation_linear = lin_avr;
                // Can be written for points of any version, because append_data gives a point
                // without diagnostics an empty object of its own.
                points[i].diagnostics["correction"] = Value::array({"loading"});
            }
        }
    }

    // Trailing points not later than their predecessor go.
    while (points.size() >= 2 && points.back().date <= points[points.size() - 2].date)
        points.pop_back();
}

// Works out the raster, appends the rows, then checks them against the raster before the remaining
// fields are stored. The name must be one of the container's grids, as the lookup result is used
// without a null test, and the grid must still be without rows.
void DataLoader::read_grid(const Value& data, const std::string& name, int used_iq_channels)
{
    AnalysisInfo10K& grid = *_data_container->grid(name);
    const Value& block = member(data, name.c_str());
    const bool mw = name == "analysis_10k" || name == "analysis_9k";
    bool have_carriers = false;
    if (mw)
        if (const Value* v = optional_member(block, "carriers"))
            have_carriers = flag(*v, "carriers");

    // The channel raster first, so a broken range is refused before any
    // loop runs. Only the FM grid takes its width from the document; a width
    // given for another grid must still be one a grid can have.
    std::optional<double> given_step;
    if (const Value* v = optional_member(block, "khz_per_channel")) {
        given_step = bounded(*v, "khz_per_channel", kMaxRateHz / 1000);
        if (!(*given_step > 0))
            throw DocumentError("khz_per_channel must be positive");
    }
    // The step is fixed by the grid's name; an FM grid without a given width gets 100 kHz. A width
    // given for another grid is checked above but does not change its step.
    double step = 0;
    if (name == "analysis_10k") step = 10;
    else if (name == "analysis_9k") step = 9;
    else if (name == "analysis_5k") step = 5;
    else if (name == "analysis_1k") step = 1;
    else step = given_step.value_or(100);
    const double first = number(member(block, "khz_first"), "khz_first");
    const double last = number(member(block, "khz_last"), "khz_last");
    std::vector<double> frequencies = channel_raster(first, last, step);
    if (frequencies.empty())
        throw DocumentError("grid " + name + " has an impossible frequency range");

    const Value& rows = list(member(block, "data"), "data");
    // Room for the rows in one go; growing row by row would move them to a larger block several
    // times.
    grid.data->reserve(rows.size());
    for (const auto& row : rows) {
        const DateTime date = date_of(row);
        bool new_block = false;
        if (const Value* v = optional_member(row, "new_block"))
            new_block = flag(*v, "new_block");
        std::pair<std::optional<carrier_count::CarrierArrays>, std::optional<carrier_count::CarrierArrays>> carriers;
        if (have_carriers)
            carriers = _carriers(row, used_iq_channels);
        std::optional<std::vector<float>> signal_b;
        std::optional<std::vector<float>> noise_b;
        // With two channels analysed the second lists must be in every row. Otherwise they stay
        // unset, and any the document holds are ignored.
        if (used_iq_channels == 2) {
            signal_b = levels(member(row, "signal_b"), "signal_b");
            noise_b = levels(member(row, "noise_b"), "noise_b");
        }
        grid.append_data(date, new_block, levels(member(row, "signal"), "signal"),
                         levels(member(row, "noise"), "noise"), std::move(signal_b), std::move(noise_b),
                         std::move(carriers.first), std::move(carriers.second));
    }

    grid.khz_first = first;
    grid.khz_last = last;
    grid.khz_per_channel = step;
    // Must come before front() and back() are used below.
    if (grid.data->empty())
        throw DocumentError("grid " + name + " has no rows");
    const std::size_t channels = grid.data->front().signal.size();
    if (channels < 1)
        throw DocumentError("grid " + name + " has no channels");
    // The channel count follows from two sources that have to agree: 100 to 200 kHz in steps of 5
    // makes 21 channels, so the first row needs 21 levels.
    if (channels != frequencies.size())
        throw DocumentError("grid " + name + ": the first row has " + std::to_string(channels) + " levels for the " +
                            std::to_string(frequencies.size()) + " channels from khz_first to khz_last");
    grid.num_channels = static_cast<int>(channels);
    // After this loop the level lists that are present have one value per channel, so one channel
    // index fits them all. Second-channel lists that are unset pass.
    for (std::size_t r = 0; r < grid.data->size(); ++r) {
        const auto& row = (*grid.data)[r];
        const bool fits = row.signal.size() == channels && row.noise.size() == channels &&
                          (!row.signal_b || row.signal_b->size() == channels) &&
                          (!row.noise_b || row.noise_b->size() == channels);
        if (!fits)
            throw DocumentError("grid " + name + ": row " + std::to_string(r) + " does not have " +
                                std::to_string(channels) + " levels per list, as the first row has");
    }
    // Compares the first and the last row alone; equal dates pass, and so does a grid of one row.
    if (grid.data->front().date > grid.data->back().date)
        throw DocumentError("grid " + name + ": the first row is dated after the last");
    // contrasts are compared with the rows' single-precision levels
    constexpr double kMaxDb = std::numeric_limits<float>::max();
    // The limit is the largest float, so the values can be turned into single precision without
    // overflow.
    grid.contrast.db_min = bounded(member(block, "contrast_minimum"), "contrast_minimum", kMaxDb);
    grid.contrast.db_hil = bounded(member(block, "contrast_highlight"), "contrast_highlight", kMaxDb);
    grid.contrast.db_max = bounded(member(block, "contrast_maximum"), "contrast_maximum", kMaxDb);
    if (mw)
        grid.hidden_channels_khz = numbers(member(block, "hidden_channels_khz"), "hidden_channels_khz");
    else
        grid.hidden_channels_khz.clear();

    // Moved last, because the checks above still need the size of the list.
    grid.frequency_list_khz = std::move(frequencies);
}

// Chooses one folder for the whole recording: that of the data file if the recording is found
// there, else the import location. Files found in neither still get a path in the import location
// and are marked as not accessible. Needs the file list, the import path and the advanced settings
// in the container.
void DataLoader::_prepare_wav_files(const std::string& file_path)
{
    DataContainer& c = *_data_container;
    enum class Location { unknown, data_file_dir, source_file_dir } use_path = Location::unknown;
    const fs::path data_file_dir = fs::path(file_path).parent_path();

    if (folder_holds_recording(data_file_dir, c.file_list, c.advanced_settings))
        use_path = Location::data_file_dir;

    // The import location: a list counts by the folder of its first path.
    Value source = c.import_path;
    // A list such as /rec/a.wav, /rec/b.wav gives the folder /rec; a plain text is the folder
    // itself. Paths after the first are not looked at.
    if (source.is_array()) {
        if (source.empty())
            throw DocumentError("import_path is an empty list");
        source = path_of(source.front()).parent_path().string();
    }
    // The import location is only looked at once a file name is joined to it.
    const bool any_named = std::any_of(c.file_list.begin(), c.file_list.end(), [](const auto& f) { return f.name; });
    // The order of the conditions matters: path_of throws for an import path that is no text. A
    // document with a null import path therefore still loads when the recording lies beside the
    // data file.
    if (use_path == Location::unknown && any_named &&
        folder_holds_recording(path_of(source), c.file_list, c.advanced_settings))
        use_path = Location::source_file_dir;

    for (auto& entry : c.file_list) {
        if (!entry.name) {
            entry.path.reset();
            continue;
        }
        // Location::unknown leads to the import location just as source_file_dir does.
        const fs::path folder = use_path == Location::data_file_dir ? data_file_dir : path_of(source);
        entry.path = (folder / *entry.name).string();
        // Asked file by file, since the folder was chosen by one file and others may be missing
        // from it.
        entry.accessible = radio_iq_ram::path_isfile(*entry.path);
    }
}

std::pair<std::optional<carrier_count::CarrierArrays>, std::optional<carrier_count::CarrierArrays>>
DataLoader::_carriers(const Value& entry, int used_iq_channels)
{
    // The carrier lists are padded to the length of this row's own signal list; whether that
    // length suits the grid is checked in read_grid after all rows are in.
    const int num_channels = static_cast<int>(list(member(entry, "signal"), "signal").size());
    const auto lists = [&](const char* key) -> const Value& {
        static const Value none;
        const Value* v = optional_member(entry, key);
        return v ? *v : none;
    };
    std::pair<std::optional<carrier_count::CarrierArrays>, std::optional<carrier_count::CarrierArrays>> result;
    result.first = carrier_count::padded(lists("carriers"), num_channels);
    if (used_iq_channels == 2)
        result.second = carrier_count::padded(lists("carriers_b"), num_channels);
    return result;
}

void DataLoader::_make_carrier_count_grids(const Value& data)
{
    DataContainer& c = *_data_container;
    // Taken from the document and not from the container, whose own list gains names during the
    // loop below.
    const Value& analysis_list = list(member(data, "analysis_list"), "analysis_list");
    for (const auto& [cc_name, base_name] : carrier_count::GRIDS) {
        const bool listed = std::any_of(analysis_list.begin(), analysis_list.end(),
                                        [&base_name = base_name](const Value& n) {
                                            return n.is_string() && n.get<std::string>() == base_name;
                                        });
        if (!listed)
            continue;
        const Value& block = member(data, std::string(base_name).c_str());
        const Value* carriers = optional_member(block, "carriers");
        if (!carriers || !flag(*carriers, "carriers"))
            continue;
        const AnalysisInfo10K& base = *c.grid(base_name);
        AnalysisInfo10K& cc = *c.grid(cc_name);
        // Both grids now hold the same rows, not copies, so a change to a row shows in both. The
        // raster, the hidden channels and the contrast are copies and can be changed for one grid
        // alone.
        cc.data = base.data;
        cc.khz_first = base.khz_first;
        cc.khz_last = base.khz_last;
        cc.khz_per_channel = base.khz_per_channel;
        cc.num_channels = base.num_channels;
        cc.frequency_list_khz = base.frequency_list_khz;
        cc.hidden_channels_khz = base.hidden_channels_khz;
        cc.contrast = base.contrast;
        // Set on the strongest-carrier grid; the base grid's flag is left as it is, even though
        // the shared rows carry the data.
        cc.has_carriers = true;
        // The container's list thus becomes longer than the document's, by one name for each base
        // grid with carriers.
        c.analysis_list.emplace_back(cc_name);
    }
}

} // namespace data_loader
