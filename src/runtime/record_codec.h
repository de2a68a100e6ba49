// Fields of queue records that JSON has no type for: numeric arrays travel as
// raw blobs with their element type and shape, dates as int64 microseconds;
// and the reader of a record's MessagePack.
#pragma once

#include "base/json_writer.h"

#include "base/json_value.h"

#include <chrono>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace record_codec {

using Record = json_value::Json;
using Time = std::chrono::sys_time<std::chrono::microseconds>;

template <class T>
struct dtype;
template <> struct dtype<float> { static constexpr std::string_view name = "f4"; };
template <> struct dtype<double> { static constexpr std::string_view name = "f8"; };
template <> struct dtype<std::complex<float>> { static constexpr std::string_view name = "c8"; };
template <> struct dtype<std::complex<double>> { static constexpr std::string_view name = "c16"; };
template <> struct dtype<std::uint8_t> { static constexpr std::string_view name = "u1"; };
template <> struct dtype<std::int16_t> { static constexpr std::string_view name = "i2"; };
template <> struct dtype<std::int32_t> { static constexpr std::string_view name = "i4"; };
template <> struct dtype<std::int64_t> { static constexpr std::string_view name = "i8"; };

namespace detail {
Record make_array(std::string_view dtype, const void* data, std::size_t element_size, std::size_t count,
                  std::vector<std::size_t> shape);
// Checks kind, type and size; returns the blob and fills `shape`.
const std::vector<std::uint8_t>& check_array(const Record& r, std::string_view dtype, std::size_t element_size,
                                             std::vector<std::size_t>& shape);
}  // namespace detail

// {"dtype", "shape", "data"}; an empty shape means one dimension of values.size().
// Throws std::invalid_argument when the shape does not hold values.size() elements.
template <class T>
Record encode_array(std::span<const T> values, std::vector<std::size_t> shape = {})
{
    if (shape.empty())
        shape.push_back(values.size());
    return detail::make_array(dtype<T>::name, values.data(), sizeof(T), values.size(), std::move(shape));
}

// Throws record_reader::WrongShape when `r` is not an array blob of element
// type T.
template <class T>
std::vector<T> decode_array(const Record& r, std::vector<std::size_t>* shape = nullptr)
{
    std::vector<std::size_t> dims;
    const auto& blob = detail::check_array(r, dtype<T>::name, sizeof(T), dims);
    std::vector<T> out(blob.size() / sizeof(T));
    if (!blob.empty())
        std::memcpy(out.data(), blob.data(), blob.size());
    if (shape)
        *shape = std::move(dims);
    return out;
}

std::int64_t encode_time(Time t);
// Throws record_reader::WrongShape unless `r` is an integer.
Time decode_time(const Record& r);

// Deepest nesting of arrays and objects a record read from MessagePack may
// have: a record carries documents the JSON text reader took (at most
// json_writer::MAX_DEPTH levels) inside levels of its own.
inline constexpr std::size_t MAX_DEPTH = 2 * json_writer::MAX_DEPTH;

// A record nested deeper than MAX_DEPTH.
class NestingTooDeep : public std::runtime_error {
public:
    NestingTooDeep();
};

// The record of MessagePack bytes, as Record::from_msgpack reads it but
// without descending past MAX_DEPTH (its reader recurses per level). Throws
// NestingTooDeep, and the library's parse error for bytes that are no
// MessagePack.
Record from_msgpack(std::span<const std::uint8_t> bytes);

}  // namespace record_codec
