// A queue's frames as they travel: an 8-byte little-endian length, then the
// body: u32 blob count, u64 length per blob, u64 skeleton length, the record
// in MessagePack with every binary value emptied (the skeleton), then the
// blobs in document order. Blobs bypass the MessagePack reader, which copies
// binary values byte by byte. A writer's connection opens with a hello: the
// hello mark where a length would be, then the queue's token.
#pragma once

#include "base/json_value.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace queue_frame {

using Record = json_value::Json;

// Bytes of the length before a body.
inline constexpr std::size_t header = 8;
// Longest body, bytes.
inline constexpr std::uint64_t max_body = std::uint64_t{1} << 31;
// The length word of a hello.
inline constexpr std::uint64_t hello_mark = ~std::uint64_t{0};

using Token = std::array<std::uint8_t, 16>;
// Bytes of a hello: the mark, then the token.
inline constexpr std::size_t hello_size = header + std::tuple_size_v<Token>;

// The frame of `record`, length included. Throws std::length_error for a
// body past max_body.
std::vector<std::uint8_t> encode(const Record& record);
// Appends the frame of `record` to `frames`.
void append(const Record& record, std::vector<std::uint8_t>& frames);
// Appends a hello carrying `token`.
void append_hello(const Token& token, std::vector<std::uint8_t>& frames);

// The length word of `header` bytes at `p`: a body's length, or hello_mark.
std::uint64_t read_length(const std::uint8_t* p);
// The token of the hello whose token bytes start at `p`.
Token read_token(const std::uint8_t* p);

// The record of a body (the length taken off). Throws std::runtime_error for
// a body that holds none, record_codec::NestingTooDeep for one nested deeper
// than record_codec::MAX_DEPTH.
Record decode(std::span<const std::uint8_t> body);

}  // namespace queue_frame
