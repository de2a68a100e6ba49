/*
 * Forms the picture rows of a two-channel combination from stored magnitudes and phase
 * differences, and keeps them so that only new rows cost work. Stored rows pass through
 * combined_magnitude into cv_tools::grey_rows, and the resulting SNR values in dB become factors
 * under the view's contrast. CombinedView appends such rows to its own arrays through _put, with
 * _combined counting the finished ones. Alternatively drawing_source describes a range as a
 * CombinedSource, which can travel as JSON, be combined elsewhere and come back through
 * add_combined, strictly in row order. Rows the file lacks become zeros on both routes.
 */
#include "carrierview/cv_diversity.h"

#include "carrierview/cv_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace cv_diversity {

namespace {

using Json = json_value::Json;

// sin and cos of x in single precision, without calls, so that the pixel
// loop vectorises: x is brought to r in [-pi/4, pi/4] by quarter turns
// (pi/2 in two parts, so r keeps its precision) and the Cephes minimax
// polynomials of sinf and cosf, good to about an ulp there, are taken.
inline void sin_cos(float x, float& s, float& c)
{
    constexpr float TWO_OVER_PI = 0.636619772367581343f;
    constexpr float PIO2_HI = 1.57079637050628662109375f;  // pi/2 rounded to a float
    constexpr float PIO2_LO = -4.37113900018624283e-8f;    // pi/2 - PIO2_HI
    const float t = x * TWO_OVER_PI;
    // Adding half with the sign of t before the truncating cast rounds to the nearest quarter
    // turn, for negative angles too. For x = 3.0, t is about 1.91 and q is 2, leaving r near
    // -0.1416. The count must fit an int.
    const int q = static_cast<int>(t + (t >= 0.0f ? 0.5f : -0.5f));
    const float qf = static_cast<float>(q);
    const float r = (x - qf * PIO2_HI) - qf * PIO2_LO;
    const float z = r * r;
    const float sr = ((-1.9515295891e-4f * z + 8.3321608736e-3f) * z - 1.6666654611e-1f) * z * r + r;
    const float cr =
        ((2.443315711809948e-5f * z - 1.388731625493765e-3f) * z + 4.166664568298827e-2f) * z * z - 0.5f * z + 1.0f;
    // An odd number of quarter turns exchanges sine and cosine; bit 1 of q and of q + 1 gives the
    // signs. For x = 3.0 (q = 2) nothing is swapped and both signs flip: 0.1411 and -0.9900.
    const bool swap = (q & 1) != 0;
    const float ss = swap ? cr : sr;
    const float cc = swap ? sr : cr;
    s = (q & 2) != 0 ? -ss : ss;
    c = ((q + 1) & 2) != 0 ? -cc : cc;
}

// The items' bytes are taken as they lie in memory, so T must be trivially copyable and the reader
// must share this machine's byte order.
template <typename T>
Json blob(const std::vector<T>& values)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(values.data());
    return Json::binary(std::vector<std::uint8_t>(bytes, bytes + values.size() * sizeof(T)));
}

template <typename T>
std::vector<T> unblob(const Json& value)
{
    const auto& bytes = value.get_binary();
    if (bytes.size() % sizeof(T) != 0)
        throw std::invalid_argument("a combined source's records are cut short");
    std::vector<T> out(bytes.size() / sizeof(T));
    // an empty blob has no data array to copy from
    if (!bytes.empty())
        std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

std::vector<float> snr_factors(std::span<const double> snr_db, const info_data::Contrast& contrast)
{
    std::vector<float> snr(snr_db.size());
    for (std::size_t i = 0; i < snr_db.size(); ++i)
        snr[i] = static_cast<float>(cv_tools::snr_factor(snr_db[i], contrast));
    return snr;
}

// A larger zero-filled array holding the first `keep` items of `old`.
template <typename T>
std::shared_ptr<std::vector<T>> regrown(const std::shared_ptr<std::vector<T>>& old, std::size_t size, std::size_t keep)
{
    // Growth goes into a new array instead of resizing the old one: a Channel handed out earlier
    // shares the old array and keeps it alive unchanged. `keep` must not exceed the size of either
    // array.
    auto grown = std::make_shared<std::vector<T>>(size);
    if (old)
        std::copy_n(old->data(), keep, grown->data());
    return grown;
}

}  // namespace

// Only the phase of A against B is stored, so B is taken as real and A carries the whole phase; a
// phase common to both would not alter the magnitude. With magnitudes 3 and 4, weights 1 and 1 and
// a phase of a quarter turn, the result is |4 + 3i| = 5.
std::vector<float> combined_magnitude(const cv_diversity_store::Rows& rows, const Weights& weights)
{
    const std::size_t n = rows.rows * rows.width;
    // The loop below reads through raw pointers without bounds checks, so short arrays must be
    // refused here.
    if (rows.magnitude_a.size() < n || rows.magnitude_b.size() < n || rows.phase_ab.size() < n)
        throw std::invalid_argument("diversity rows do not fill their rows");
    const float war = static_cast<float>(weights.first.real());
    const float wai = static_cast<float>(weights.first.imag());
    const float wbr = static_cast<float>(weights.second.real());
    const float wbi = static_cast<float>(weights.second.imag());
    std::vector<float> out(n);
    const float* __restrict ma = rows.magnitude_a.data();
    const float* __restrict mb = rows.magnitude_b.data();
    const float* __restrict phase = rows.phase_ab.data();
    float* __restrict m = out.data();
    for (std::size_t i = 0; i < n; ++i) {
        float s, c;
        sin_cos(phase[i], s, c);
        const float ar = ma[i] * c;
        const float ai = ma[i] * s;
        const float re = (war * ar - wai * ai) + wbr * mb[i];
        const float im = (war * ai + wai * ar) + wbi * mb[i];
        m[i] = std::sqrt(re * re + im * im);
    }
    return out;
}

CombinedRows combined_rows(const cv_diversity_store::DiversityFile& diversity_file, const Weights& weights,
                           std::size_t start, std::optional<std::size_t> stop)
{
    const std::size_t end = std::min(stop.value_or(diversity_file.size()), diversity_file.size());
    CombinedRows out;
    out.width = diversity_file.width().value_or(0);
    // Comparing first keeps the unsigned difference from wrapping when start lies past the end.
    out.rows = end > start ? end - start : 0;
    out.grey.resize(out.rows * out.width);
    out.max_index.reserve(out.rows);
    out.snr_db.reserve(out.rows);
    for (std::size_t chunk = start; chunk < end; chunk += CHUNK_ROWS) {
        const auto rows = diversity_file.read(chunk, std::min(chunk + CHUNK_ROWS, end));
        if (rows.rows == 0)
            continue;
        const cv_tools::GreyRows g = cv_tools::grey_rows(combined_magnitude(rows, weights), rows.width);
        // Each chunk lands at its own row offset. For rows 100..700 the reads are 100..356,
        // 356..612 and 612..700, and the second is copied from output row 256 on.
        std::copy(g.grey.begin(), g.grey.end(), out.grey.begin() + static_cast<std::ptrdiff_t>((chunk - start) * out.width));
        out.max_index.insert(out.max_index.end(), g.peak_bins.begin(), g.peak_bins.end());
        out.snr_db.insert(out.snr_db.end(), g.snr_db.begin(), g.snr_db.end());
    }
    return out;
}

std::vector<cv_compose::Channel> CombinedSource::channels() const
{
    const auto rows = cv_diversity_store::read_span(span);
    const std::size_t width = span.width;
    std::vector<std::uint8_t> grey;
    std::vector<std::int32_t> max_index;
    std::vector<float> snr;
    if (rows.rows > 0) {
        cv_tools::GreyRows g = cv_tools::grey_rows(combined_magnitude(rows, weights), rows.width);
        grey = std::move(g.grey);
        max_index.assign(g.peak_bins.begin(), g.peak_bins.end());
        snr = snr_factors(g.snr_db, contrast);
    }
    const std::size_t total = rows.rows + missing;
    // With 3 rows read and 2 missing, the arrays grow to 5 rows, the last two all zero. With
    // nothing read every row is built this way, so the span needs its width even without records.
    grey.resize(total * width, 0);
    max_index.resize(total, 0);
    snr.resize(total, 0.0f);
    return {cv_compose::Channel::of(std::move(grey), width, std::move(snr), std::move(max_index))};
}

// Offsets and lengths go out as two parallel byte blobs. Weights and contrast are plain arrays
// whose order source_of relies on: real and imaginary part of w_a, then of w_b; db_min, db_hil,
// db_max.
Json source_record(const CombinedSource& source)
{
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint32_t> lengths;
    for (const auto& [offset, length] : source.span.records) {
        offsets.push_back(offset);
        lengths.push_back(length);
    }
    const auto& [a, b] = source.weights;
    return {{"path", source.span.path},
            {"width", source.span.width},
            {"offsets", blob(offsets)},
            {"lengths", blob(lengths)},
            {"missing", source.missing},
            {"weights", {a.real(), a.imag(), b.real(), b.imag()}},
            {"contrast", {source.contrast.db_min, source.contrast.db_hil, source.contrast.db_max}}};
}

CombinedSource source_of(const Json& record)
{
    CombinedSource source;
    source.span.path = record.at("path").get<std::string>();
    source.span.width = record.at("width").get<std::size_t>();
    const auto offsets = unblob<std::uint64_t>(record.at("offsets"));
    const auto lengths = unblob<std::uint32_t>(record.at("lengths"));
    if (offsets.size() != lengths.size())
        throw std::invalid_argument("a combined source's records are cut short");
    for (std::size_t i = 0; i < offsets.size(); ++i)
        source.span.records.emplace_back(offsets[i], lengths[i]);
    source.missing = record.at("missing").get<std::size_t>();
    const Json& w = record.at("weights");
    source.weights = {{w.at(0).get<double>(), w.at(1).get<double>()}, {w.at(2).get<double>(), w.at(3).get<double>()}};
    const Json& c = record.at("contrast");
    source.contrast = {c.at(0).get<double>(), c.at(1).get<double>(), c.at(2).get<double>()};
    return source;
}

CombinedView::CombinedView(std::shared_ptr<const cv_rows::CarrierViewRows> rows, Weights weights_,
                           info_data::Contrast contrast)
    : weights(weights_), _rows(std::move(rows)), _contrast(contrast)
{
}

const cv_diversity_store::DiversityFile* CombinedView::_file() const
{
    // A file of another width than the view's cannot be drawn over it: its
    // rows count as missing, as those of a file that is not there.
    const cv_diversity_store::DiversityFile* file = _rows->diversity();
    if (!file || !file->width() || *file->width() != _rows->width())
        return nullptr;
    return file;
}

std::vector<cv_compose::Channel> CombinedView::channels(std::string_view)
{
    _combine_new_rows();
    cv_compose::Channel c;
    // _grey stays unset until the first _put. Empty arrays stand in for it, so the channel's
    // pointers are valid, with 0 rows and width 0.
    if (!_grey) {
        c.grey_store = std::make_shared<std::vector<std::uint8_t>>();
        c.snr_store = std::make_shared<std::vector<float>>();
        c.max_index_store = std::make_shared<std::vector<std::int32_t>>();
        return {c};
    }
    c.grey_store = _grey;
    c.snr_store = _snr;
    c.max_index_store = _max_index;
    // The channel is fixed at the rows finished now. Later rows are written behind this count or
    // into a new array, so what it covers does not change.
    c.rows = _combined;
    c.width = _width;
    return {c};
}

CombinedSource CombinedView::drawing_source(std::string_view, std::size_t start, std::size_t stop) const
{
    stop = std::max(start, stop);
    CombinedSource source;
    source.weights = weights;
    source.contrast = _contrast;
    if (const auto* file = _file()) {
        // Clamped to start..stop, so a file ending before `start` leaves every row missing. For
        // rows 10..30 of a file holding 24, the span covers 10..24 and 6 rows are missing, given
        // one record per row.
        const std::size_t available = std::max(start, std::min(stop, file->size()));
        source.span = file->span(start, available);
    } else {
        source.span.width = _rows->width();
    }
    source.missing = (stop - start) - source.span.records.size();
    return source;
}

void CombinedView::_combine_new_rows()
{
    const std::size_t total = _rows->size();
    if (total <= _combined)
        return;
    const auto* file = _file();
    // Without a usable file all new rows are padded. With 60 rows combined, 100 in the view and 90
    // in the file, rows 60..90 are read and the last 10 padded. Padded rows count as combined, so
    // they are not looked up again if the file grows later.
    const std::size_t available = file ? std::min(total, file->size()) : _combined;
    if (available > _combined) {
        const CombinedRows rows = combined_rows(*file, weights, _combined, available);
        _put(rows.grey, rows.width, rows.max_index, snr_factors(rows.snr_db, _contrast));
    }
    // _put has moved _combined on by the rows just read, so this must be computed after it.
    const std::size_t missing = total - _combined;
    if (missing > 0) {
        const std::size_t width = _rows->width();
        _put(std::vector<std::uint8_t>(missing * width, 0), width, std::vector<std::int32_t>(missing, 0),
             std::vector<float>(missing, 0.0f));
    }
}

void CombinedView::_put(std::span<const std::uint8_t> grey, std::size_t width, std::span<const std::int32_t> max_index,
                        std::span<const float> snr)
{
    const std::size_t count = max_index.size();
    // All checks come before the first change, so a rejected call leaves the view as it was.
    if (snr.size() != count || grey.size() != count * width)
        throw std::invalid_argument("combined rows need one value of each per row");
    const std::size_t done = _combined;
    const std::size_t needed = done + count;
    const bool regrow = !_grey || _capacity < needed;
    // New arrays take the view's present width, existing ones keep theirs. Finished rows of
    // another width cannot be carried over, because row offsets are multiples of the width.
    const std::size_t array_width = regrow ? _rows->width() : _width;
    if (regrow && done > 0 && array_width != _width)
        throw std::invalid_argument(fmt::format("the view is {} wide, its rows combined {}", array_width, _width));
    if (count > 0 && width != array_width)
        throw std::invalid_argument(fmt::format("combined rows are {} wide, the view {}", width, array_width));
    if (regrow) {
        // Doubling keeps copying rare when rows arrive a few at a time: 100 rows first give a
        // capacity of 100, one more raises it to 200, and row 201 brings the next regrowth.
        const std::size_t capacity = std::max(needed, 2 * done);
        _grey = regrown(_grey, capacity * array_width, done * array_width);
        _snr = regrown(_snr, capacity, done);
        _max_index = regrown(_max_index, capacity, done);
        _width = array_width;
        _capacity = capacity;
    }
    std::copy(grey.begin(), grey.end(), _grey->begin() + static_cast<std::ptrdiff_t>(done * _width));
    std::copy(snr.begin(), snr.end(), _snr->begin() + static_cast<std::ptrdiff_t>(done));
    std::copy(max_index.begin(), max_index.end(), _max_index->begin() + static_cast<std::ptrdiff_t>(done));
    _combined = needed;
}

void CombinedView::add_combined(std::size_t start, const cv_compose::Channel& channel)
{
    // A later start would leave a gap, and an earlier one would append rows twice.
    if (start != _combined)
        throw std::invalid_argument(fmt::format("rows from {} on, after {} combined", start, _combined));
    const std::size_t first = channel.first;
    const std::size_t n = channel.rows;
    // An empty channel may have no arrays at all, so its stores are not touched.
    const std::uint8_t* grey = n > 0 ? channel.grey(0) : nullptr;
    _put({grey, n * channel.width}, channel.width, {n > 0 ? channel.max_index_store->data() + first : nullptr, n},
         {n > 0 ? channel.snr_store->data() + first : nullptr, n});
}

}  // namespace cv_diversity
