/*
 * Holds a carrier view's rows in two forms: JSON lists and PNG text in the stored entry, and flat
 * shared arrays for the drawing. The constructor decodes and checks an entry into those arrays.
 * Appended rows go first to the channels, then to the diversity file if there is one, and last to
 * the dates, which advances the row count the earlier steps use as their write position. Appends
 * leave the entry's PNG text behind; it catches up when the image jobs are taken, encoded and put
 * back.
 */
#include "carrierview/cv_rows.h"

#include "base/debug.h"
#include "base/helpers_dates.h"
#include "ui/gui_helpers.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

namespace cv_rows {

namespace {

// The checked contents of one stored channel.
struct StoredChannel {
    std::vector<std::uint8_t> grey;
    std::size_t rows = 0;
    std::size_t width = 0;
    std::vector<std::int32_t> max_index;
    std::vector<float> snr;
    // Tells a missing list from an empty one, so that the constructor adds just the lists the
    // entry lacks.
    bool has_max_index = false;
    bool has_snr = false;
};

const Json* member(const Json& entry, const std::string& name)
{
    const auto it = entry.find(name);
    return it == entry.end() ? nullptr : &*it;
}

std::string who(const std::string& name) { return "carrier view member " + name; }

StoredChannel read_channel(const Json& entry, const std::string& suffix)
{
    // A missing member leaves its part empty and is no error here; the constructor refuses it
    // later if the entry has dates, because the counts then differ.
    StoredChannel c;
    if (const Json* image = member(entry, "image_data" + suffix)) {
        if (!image->is_string())
            throw std::invalid_argument(who("image_data" + suffix) + " is not a text");
        const QImage picture = decode_image(image->get_ref<const std::string&>()).convertToFormat(QImage::Format_Grayscale8);
        c.rows = static_cast<std::size_t>(picture.height());
        c.width = static_cast<std::size_t>(picture.width());
        c.grey.resize(c.rows * c.width);
        for (std::size_t r = 0; r < c.rows; ++r)
            std::memcpy(c.grey.data() + r * c.width, picture.constScanLine(static_cast<int>(r)), c.width);
    }
    if (const Json* list = member(entry, "max_index_list" + suffix)) {
        if (!list->is_array())
            throw std::invalid_argument(who("max_index_list" + suffix) + " is not a list");
        c.has_max_index = true;
        for (const Json& v : *list) {
            // The range is tested at 64 bits, before the narrowing: 2147483648 is refused instead
            // of turning into a negative column.
            if (!v.is_number_integer() || v.get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
                v.get<std::int64_t>() > std::numeric_limits<std::int32_t>::max())
                throw std::invalid_argument(who("max_index_list" + suffix) + " holds a value that is no column");
            c.max_index.push_back(static_cast<std::int32_t>(v.get<std::int64_t>()));
        }
    }
    if (const Json* list = member(entry, "snr_list" + suffix)) {
        if (!list->is_array())
            throw std::invalid_argument(who("snr_list" + suffix) + " is not a list");
        c.has_snr = true;
        // a weight must be a float the drawing can scale by: NaN or one past
        // the float range (made infinite) drew grey levels through NaN
        for (const Json& v : *list) {
            // Written as a negated <= because a comparison with NaN is false, so NaN fails the
            // test just as 1e39 does.
            if (!v.is_number() || !(std::fabs(v.get<double>()) <= std::numeric_limits<float>::max()))
                throw std::invalid_argument(who("snr_list" + suffix) + " holds a value that is no finite number");
            c.snr.push_back(static_cast<float>(v.get<double>()));
        }
    }
    return c;
}

std::vector<DateTime> read_dates(const Json& entry)
{
    std::vector<DateTime> dates;
    const Json* list = member(entry, "date_list");
    // An entry without the list counts as one without rows, which fits only if its pictures and
    // lists are empty too.
    if (!list)
        return dates;
    if (!list->is_array())
        throw std::invalid_argument(who("date_list") + " is not a list");
    dates.reserve(list->size());
    for (const Json& v : *list) {
        if (!v.is_string())
            throw std::invalid_argument(who("date_list") + " holds a value that is no date");
        // Whatever the parser throws becomes invalid_argument, the type the checks around it
        // throw.
        try {
            dates.push_back(helpers::string_to_date(v.get_ref<const std::string&>()));
        } catch (const std::exception&) {
            throw std::invalid_argument(who("date_list") + " holds a value that is no date");
        }
    }
    return dates;
}

}  // namespace

std::string encode_image(std::span<const std::uint8_t> grey, std::size_t rows, std::size_t width)
{
    // The product guards the copy loop, which reads rows * width bytes, and the limits guard the
    // casts to int. Zero rows get past this test but make a null image, whose save fails with the
    // runtime_error below.
    if (grey.size() != rows * width || rows > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        width > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::invalid_argument("grey rows do not fill the picture");
    QImage picture(static_cast<int>(width), static_cast<int>(rows), QImage::Format_Grayscale8);
    for (std::size_t r = 0; r < rows; ++r)
        std::memcpy(picture.scanLine(static_cast<int>(r)), grey.data() + r * width, width);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG"))
        throw std::runtime_error("cannot encode a carrier view picture");
    return bytes.toBase64().toStdString();
}

QImage decode_image(std::string_view image_data)
{
    // Strict decoding: by default Qt skips characters outside the base64 alphabet, and a damaged
    // text would only show up later, if at all.
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray(image_data.data(), static_cast<qsizetype>(image_data.size())),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw std::invalid_argument("carrier view picture is not base64 text");
    QImage picture;
    if (!picture.loadFromData(*decoded, "PNG"))
        throw std::invalid_argument("carrier view picture is not a PNG");
    return picture;
}

// Adds `count` packed rows behind those held. The first non-empty call fixes the width for good; a
// call without rows returns before that, so an empty view still takes its width from the first
// rows it gets.
void _RowBuffer::extend(std::span<const std::uint8_t> rows, std::size_t count, std::size_t width)
{
    if (count == 0)
        return;
    if (rows.size() != count * width)
        throw std::invalid_argument("grey rows do not fill their rows");
    if (!array_) {
        array_ = std::make_shared<std::vector<std::uint8_t>>(rows.begin(), rows.end());
        rows_ = capacity_ = count;
        width_ = width;
        return;
    }
    if (width != width_)
        throw std::invalid_argument(fmt::format("rows are {} wide, the view {}", width, width_));
    const std::size_t needed = rows_ + count;
    if (needed > capacity_) {
        // At least doubled, so that adding single rows does not copy the whole view each time: 100
        // rows plus 1 make room for 200, and the next 99 are written in place. Holders of the old
        // store keep it unchanged.
        const std::size_t capacity = std::max(needed, 2 * capacity_);
        auto grown = std::make_shared<std::vector<std::uint8_t>>(capacity * width_);
        std::copy_n(array_->data(), rows_ * width_, grown->data());
        array_ = std::move(grown);
        capacity_ = capacity;
    }
    // Writes only past rows_, so whoever shares this store and keeps to the row count it was given
    // sees no change in its rows.
    std::copy(rows.begin(), rows.end(), array_->data() + rows_ * width_);
    rows_ = needed;
}

// Writes `values` from row `at` on, growing the store like the grey rows. The store's size is its
// room, not its fill: 3 values plus 1 make a store of 6. The column does not know how many values
// are real, so callers pass the row count as `at`, and readers must bound themselves by it.
template <typename T>
void CarrierViewRows::Column<T>::put(std::size_t at, std::span<const T> values)
{
    if (values.empty())
        return;
    const std::size_t needed = at + values.size();
    const std::size_t capacity = store ? store->size() : 0;
    if (needed > capacity) {
        auto grown = std::make_shared<std::vector<T>>(std::max(needed, 2 * capacity));
        if (store)
            std::copy_n(store->data(), at, grown->data());
        store = std::move(grown);
    }
    std::copy(values.begin(), values.end(), store->data() + at);
}

CarrierViewRows::CarrierViewRows(Json& entry, const std::optional<std::string>& data_dir) : entry_(entry)
{
    if (!entry.is_object())
        throw std::invalid_argument("a carrier view entry is not a record");
    const Json* selection = member(entry, "iq_channel_selection");
    // The suffix is what tells the members of the two channels apart, as in snr_list and
    // snr_list_b. Any selection but "ab", or none, means a single channel without suffix.
    suffixes_ = selection && *selection == "ab" ? std::vector<std::string>{"", "_b"} : std::vector<std::string>{""};

    // Everything is read and checked before the entry is touched.
    std::vector<DateTime> dates = read_dates(entry);
    std::vector<StoredChannel> stored;
    for (const std::string& suffix : suffixes_) {
        StoredChannel c = read_channel(entry, suffix);
        const auto mismatch = [&](const char* what, std::size_t n) {
            return std::invalid_argument(fmt::format("carrier view {}{} counts {} rows, its dates {}", what, suffix,
                                                     n, dates.size()));
        };
        // Every row needs a picture line, a peak, a factor and a date. With 10 dates, a picture of
        // 9 lines or a missing list (0 values) is refused.
        if (c.rows != dates.size())
            throw mismatch("image_data", c.rows);
        if (c.max_index.size() != dates.size())
            throw mismatch("max_index_list", c.max_index.size());
        if (c.snr.size() != dates.size())
            throw mismatch("snr_list", c.snr.size());
        // Both channels have as many rows as there are dates by now, so the first one's width is
        // real whenever this one has rows.
        if (!stored.empty() && c.rows > 0 && c.width != stored.front().width)
            throw std::invalid_argument(fmt::format("carrier view pictures are {} and {} wide",
                                                    stored.front().width, c.width));
        stored.push_back(std::move(c));
    }

    std::optional<std::string> path;
    // Resolved while the entry is still unchanged, so that a refusal here leaves it as it was.
    try {
        path = cv_diversity_store::path_of(entry, data_dir);
    } catch (const nlohmann::json::exception&) {
        throw std::invalid_argument("carrier view diversity data names no file");
    }
    for (std::size_t i = 0; i < suffixes_.size(); ++i) {
        StoredChannel& c = stored[i];
        _RowBuffer buffer;
        buffer.extend(c.grey, c.rows, c.width);
        grey_.push_back(std::move(buffer));
        snr_.emplace_back().put(0, std::span<const float>(c.snr));
        max_index_.emplace_back().put(0, std::span<const std::int32_t>(c.max_index));
        // append_rows reads the factors of another view with at(), which throws on a missing
        // member, so even a view without rows needs its lists.
        if (!c.has_max_index)
            entry_["max_index_list" + suffixes_[i]] = Json::array();
        if (!c.has_snr)
            entry_["snr_list" + suffixes_[i]] = Json::array();
    }
    if (!member(entry_, "date_list"))
        entry_["date_list"] = Json::array();
    dates_.put(0, std::span<const DateTime>(dates));
    count_ = dates.size();
    if (!path)
        return;
    diversity_ = std::make_unique<cv_diversity_store::DiversityFile>(*path);
    // The damaged file is handed to the helper before the same path is opened anew; the view keeps
    // the second handle, and its own rows do not depend on it.
    if (diversity_->damaged()) {
        helpers::handle_corrupt_file(*path);
        diversity_ = std::make_unique<cv_diversity_store::DiversityFile>(*path);
    }
}

void CarrierViewRows::append_channels(std::span<const DateTime> dates, std::span<const ChannelRows> channels)
{
    const std::size_t n = dates.size();
    const std::size_t pairs = std::min(suffixes_.size(), channels.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        const ChannelRows& c = channels[i];
        // Without rows the grey size is not compared, since the width means nothing then.
        if (c.max_index.size() != n || c.snr.size() != n || (n > 0 && c.grey.size() != n * c.width))
            throw std::invalid_argument("every channel needs one value of each per row");
        grey_[i].extend(c.grey, n, c.width);
        // The drawing gets floats, while the entry below is given the factors as they came, so
        // storing them loses no precision.
        std::vector<float> snr(c.snr.begin(), c.snr.end());
        // count_ still is the number of rows before this append; append_dates raises it only after
        // every column and the diversity file have used it.
        snr_[i].put(count_, std::span<const float>(snr));
        max_index_[i].put(count_, c.max_index);
        Json& peaks = entry_["max_index_list" + suffixes_[i]];
        Json& snrs = entry_["snr_list" + suffixes_[i]];
        for (std::size_t r = 0; r < n; ++r) {
            peaks.push_back(c.max_index[r]);
            snrs.push_back(c.snr[r]);
        }
    }
}

template <typename Write>
void CarrierViewRows::_write_diversity(const Write& write)
{
    // Written before the rows are counted: the file is given the row number
    // of the first new row, and refuses rows that would not follow its last.
    try {
        // Neither a refusal nor a system_error stops the append: the rows stay in the view without
        // their diversity data, and a debug line tells. Exceptions of other types reach the
        // caller.
        if (write())
            return;
    } catch (const std::system_error& error) {
        debug::debug_print("Carrier view: cannot write " + diversity_->path() + ": " + error.what());
        return;
    }
    debug::debug_print(
        fmt::format("Carrier view: diversity data ends at row {}, of {}", diversity_->size(), diversity_->path()));
}

void CarrierViewRows::append(std::span<const DateTime> dates, std::span<const ChannelRows> channels,
                             const std::optional<DiversityRows>& diversity)
{
    append_channels(dates, channels);
    if (diversity && diversity_ && !dates.empty())
        _write_diversity(
            [&] { return diversity_->append(count_, diversity->payloads, diversity->sdr_offsets_hz, width()); });
    append_dates(dates);
}

void CarrierViewRows::append_dates(std::span<const DateTime> dates)
{
    // Last step of an append. Raising count_ makes the new rows visible to channels(), and
    // unwritten_ marks the entry's pictures as behind its dates.
    dates_.put(count_, dates);
    Json& list = entry_["date_list"];
    for (const DateTime d : dates)
        list.push_back(helpers::date_to_string(d));
    count_ += dates.size();
    unwritten_ = true;
}

void CarrierViewRows::append_rows(const CarrierViewRows& other)
{
    if (other.suffixes_ != suffixes_)
        throw std::invalid_argument("the views are not of the same channels");
    const std::size_t n = other.count_;
    std::vector<ChannelRows> channels;
    std::vector<std::vector<double>> snr(other.suffixes_.size());
    for (std::size_t i = 0; i < other.suffixes_.size(); ++i) {
        // The factors as the entry stores them, not as drawn.
        const Json& list = other.entry_.at("snr_list" + other.suffixes_[i]);
        for (std::size_t r = 0; r < n; ++r)
            snr[i].push_back(list.at(r).get<double>());
        const _RowBuffer& buffer = other.grey_[i];
        // A view without rows may have no stores; the null pointers then go with a length of 0.
        const std::uint8_t* grey = buffer.store() ? buffer.store()->data() : nullptr;
        const std::int32_t* peaks = other.max_index_[i].store ? other.max_index_[i].store->data() : nullptr;
        channels.push_back({{grey, n * buffer.width()}, buffer.width(), {peaks, n}, snr[i]});
    }
    append_channels(other.dates(), channels);
    // Diversity data is copied only if both views have a file; count_ is the row where the other
    // view's first row lands.
    if (diversity_ && other.diversity_ && n > 0)
        _write_diversity([&] { return diversity_->append_from(count_, *other.diversity_); });
    append_dates(other.dates());
}

void CarrierViewRows::write_image()
{
    for (const ImageJob& job : take_image_jobs())
        entry_[job.member] = job.encode();
}

// Hands out what is needed to encode the pictures later: each job shares the store and carries its
// own row count, so rows appended meanwhile do not get into its picture.
std::vector<CarrierViewRows::ImageJob> CarrierViewRows::take_image_jobs()
{
    std::vector<ImageJob> jobs;
    if (!unwritten_)
        return jobs;
    for (std::size_t i = 0; i < suffixes_.size(); ++i) {
        const _RowBuffer& buffer = grey_[i];
        if (buffer.rows() == 0)
            continue;  // a PNG cannot be 0 rows high: a view without rows keeps none
        jobs.push_back({"image_data" + suffixes_[i], buffer.store(), buffer.rows(), buffer.width()});
    }
    // Cleared on taking, not on encoding: until the next append a second call answers no jobs. The
    // caller has to encode each one and put the text under its member, or the entry keeps fewer
    // picture lines than dates and the constructor refuses it when it is read again.
    unwritten_ = false;
    return jobs;
}

std::vector<cv_compose::Channel> CarrierViewRows::channels(std::string_view iq_channel_selection) const
{
    const auto channel = [&](std::size_t i) {
        cv_compose::Channel c;
        const _RowBuffer& buffer = grey_[i];
        // Empty stores stand in for missing ones, so the drawing never gets a null pointer from
        // here.
        c.grey_store = buffer.store() ? buffer.store() : std::make_shared<std::vector<std::uint8_t>>();
        c.snr_store = snr_[i].store ? snr_[i].store : std::make_shared<std::vector<float>>();
        c.max_index_store = max_index_[i].store ? max_index_[i].store : std::make_shared<std::vector<std::int32_t>>();
        // The stores may have spare room at their end, so the row count, not their size, says
        // where the rows stop.
        c.rows = std::min(buffer.rows(), count_);
        c.width = buffer.width();
        return c;
    };
    if (iq_channel_selection.size() == 2) {
        if (suffixes_.size() < 2)
            throw std::invalid_argument("the view stores one channel only");
        return {channel(0), channel(1)};
    }
    // Channel "b" is the second one only in a view that stores two; a view of one channel answers
    // that one whatever single channel is asked for.
    return {channel(suffixes_.size() == 2 && iq_channel_selection == "b" ? 1 : 0)};
}

cv_compose::ChannelsSource CarrierViewRows::drawing_source(std::string_view iq_channel_selection, std::size_t start,
                                                           std::size_t stop) const
{
    // The channels share the stores with this view, so no rows are copied to build them.
    const auto shown = channels(iq_channel_selection);
    return cv_compose::ChannelsSource::of(shown, start, stop);
}

}  // namespace cv_rows
