/*
 * Packs numeric arrays and times into records, checks them on the way back, and reads MessagePack
 * with a bound on its nesting. The header's encode_array() and decode_array() reduce the element
 * type to a name and a size, then leave the work to make_array() and check_array(). A field that
 * fails its check throws WrongShape, which record_reader::take() turns into a dropped record;
 * NestingTooDeep passes through take() to its caller.
 */
#include "runtime/record_codec.h"

#include "runtime/record_reader.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace record_codec::detail {

namespace {

// Elements of `shape`, or none when the product overflows.
bool element_count(const std::vector<std::size_t>& shape, std::size_t& count)
{
    // The empty product: a shape without dimensions counts as one element. encode_array() never
    // passes such a shape on, as it fills in the number of values.
    count = 1;
    for (std::size_t d : shape) {
        // Dividing finds the overflow before the multiplication would wrap; a zero dimension skips
        // the division.
        if (d != 0 && count > std::numeric_limits<std::size_t>::max() / d)
            return false;
        count *= d;
    }
    return true;
}

}  // namespace

Record make_array(std::string_view dtype, const void* data, std::size_t element_size, std::size_t count,
                  std::vector<std::size_t> shape)
{
    std::size_t elements = 0;
    if (!element_count(shape, elements) || elements != count)
        throw std::invalid_argument("array shape does not match its " + std::to_string(count) + " values");
    std::vector<std::uint8_t> blob(count * element_size);
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes. The bytes go out in this machine's order; nothing swaps them.
    if (!blob.empty())
        std::memcpy(blob.data(), data, blob.size());
    Record r = Record::object();
    r["dtype"] = std::string(dtype);
    r["shape"] = shape;
    r["data"] = Record::binary(std::move(blob));
    return r;
}

// The reference returned points into `r`, which must outlive its use.
const std::vector<std::uint8_t>& check_array(const Record& r, std::string_view dtype, std::size_t element_size,
                                             std::vector<std::size_t>& shape)
{
    // The contains() tests must come first: operator[] on a const object is undefined for a key
    // that is not there.
    if (!r.is_object() || !r.contains("dtype") || !r.contains("shape") || !r.contains("data") ||
        !r["data"].is_binary() || !r["shape"].is_array() || !r["dtype"].is_string())
        throw record_reader::WrongShape("record field is not an array blob");
    if (r["dtype"].get<std::string>() != dtype)
        throw record_reader::WrongShape("array blob holds " + r["dtype"].get<std::string>() + ", expected " +
                                 std::string(dtype));
    shape.clear();
    for (const auto& d : r["shape"]) {
        if (!d.is_number_unsigned())
            throw record_reader::WrongShape("array blob shape is not a list of counts");
        shape.push_back(d.get<std::size_t>());
    }
    std::size_t count = 0;
    const auto& blob = r["data"].get_binary();
    // The division bounds count, so the product after it cannot wrap. The product then catches a
    // partial element: 10 bytes of "f4" with shape {2} pass 2 <= 10 / 4 but fail 2 * 4 != 10.
    if (!element_count(shape, count) || count > blob.size() / element_size || count * element_size != blob.size())
        throw record_reader::WrongShape("array blob size does not match its shape");
    return blob;
}

}  // namespace record_codec::detail

namespace record_codec {

namespace {

// The library's DOM builder, refusing to open a level past MAX_DEPTH: the
// reader descends only after the builder took the level's start.
class DepthLimitedDom : public nlohmann::detail::json_sax_dom_parser<Record> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<Record>;
    explicit DepthLimitedDom(Record& root) : Base(root, true) {}

    // Hides the base method instead of overriding it; sax_parse calls it because it is a template
    // on the handler's type. The same holds for the three methods below.
    bool start_object(std::size_t n)
    {
        enter();
        return Base::start_object(n);
    }
    bool end_object()
    {
        --depth_;
        return Base::end_object();
    }
    bool start_array(std::size_t n)
    {
        enter();
        return Base::start_array(n);
    }
    bool end_array()
    {
        --depth_;
        return Base::end_array();
    }

private:
    void enter()
    {
        // MAX_DEPTH open levels are accepted and the next one throws. Siblings do not add up,
        // since each end takes its level off again.
        if (depth_ == MAX_DEPTH)
            throw NestingTooDeep();
        ++depth_;
    }

    std::size_t depth_ = 0;
};

}  // namespace

NestingTooDeep::NestingTooDeep()
    : std::runtime_error("record nested deeper than " + std::to_string(MAX_DEPTH) + " levels")
{
}

// The builder writes into `r` through a reference while sax_parse runs. The closing `true` asks
// for strict reading: bytes left after the record are a parse error.
Record from_msgpack(std::span<const std::uint8_t> bytes)
{
    Record r;
    DepthLimitedDom dom(r);
    // every fault throws: the builder's parse errors and its refusal
    Record::sax_parse(bytes.begin(), bytes.end(), &dom, nlohmann::detail::input_format_t::msgpack, true);
    return r;
}

std::int64_t encode_time(Time t)
{
    return t.time_since_epoch().count();
}

Time decode_time(const Record& r)
{
    // A real is refused even when its value is whole, such as 5.0.
    if (!r.is_number_integer())
        throw record_reader::WrongShape("time field is not an integer of microseconds");
    return Time(std::chrono::microseconds(r.get<std::int64_t>()));
}

}  // namespace record_codec
