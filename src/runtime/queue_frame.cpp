/*
 * Turns a record into one length-prefixed frame and back. append() moves the binary values out of
 * the record, leaving empty ones in a skeleton, and writes lengths, skeleton and blobs in turn.
 * decode() checks the lengths against the body before it parses anything, then fill_blobs() puts
 * the blobs back. Blobs carry no names, so both walks must meet the binary values in the same
 * order.
 */
#include "runtime/queue_frame.h"

#include "runtime/record_codec.h"

#include <algorithm>
#include <stdexcept>

namespace queue_frame {

namespace {

using Binary = Record::binary_t;

// Stops at the first binary value found; append() asks this first to spare a record without blobs
// the skeleton copy.
bool holds_binary(const Record& r)
{
    if (r.is_binary())
        return true;
    if (r.is_structured())
        for (const auto& v : r)
            if (holds_binary(v))
                return true;
    return false;
}

void split_blobs(const Record& in, Record& skeleton, std::vector<const Binary*>& blobs)
{
    if (in.is_binary()) {
        const Binary& b = in.get_binary();
        // Points into the caller's record, so the record must stay unchanged until append() has
        // copied the bytes out.
        blobs.push_back(&b);
        // The subtype stays in the skeleton because the frame keeps only a length for each blob.
        skeleton = b.has_subtype() ? Record::binary({}, b.subtype()) : Record::binary({});
    } else if (in.is_object()) {
        skeleton = Record::object();
        for (auto it = in.begin(); it != in.end(); ++it)
            split_blobs(it.value(), skeleton[it.key()], blobs);
    } else if (in.is_array()) {
        skeleton = Record::array();
        for (const auto& v : in) {
            // The null makes a slot that the recursion fills in place; the reference from back()
            // is done with before the next push_back can move the elements.
            skeleton.push_back(nullptr);
            split_blobs(v, skeleton.back(), blobs);
        }
    } else {
        skeleton = in;
    }
}

template <class T>
void append_le(std::vector<std::uint8_t>& out, T value)
{
    // Shifting gives little-endian bytes on any host: a 32-bit 300 goes out as 44, 1, 0, 0.
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

template <class T>
T read_le(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= std::uint64_t{p[i]} << (8 * i);
    return static_cast<T>(v);
}

// The cursors are references, so the whole recursion shares them and each binary value takes the
// next length and the next blob. It does no bounds check on the blob bytes: decode() must have
// checked the lengths.
void fill_blobs(Record& r, const std::uint8_t*& blob, const std::uint8_t*& length, std::size_t& left)
{
    if (r.is_binary()) {
        if (left == 0)
            throw std::runtime_error("corrupt queue record: blob missing");
        const auto n = read_le<std::uint64_t>(length);
        length += 8;
        --left;
        // Replaces the bytes only; the subtype read from the skeleton stays.
        r.get_binary().assign(blob, blob + n);
        blob += n;
    } else if (r.is_structured()) {
        for (auto& v : r)
            fill_blobs(v, blob, length, left);
    }
}

}  // namespace

std::vector<std::uint8_t> encode(const Record& record)
{
    std::vector<std::uint8_t> frame;
    append(record, frame);
    return frame;
}

void append(const Record& record, std::vector<std::uint8_t>& frames)
{
    std::vector<const Binary*> blobs;
    std::vector<std::uint8_t> packed;
    if (holds_binary(record)) {
        Record skeleton;
        split_blobs(record, skeleton, blobs);
        Record::to_msgpack(skeleton, packed);
    } else {
        Record::to_msgpack(record, packed);  // no blob: the record is its own skeleton
    }
    // One blob of 100 bytes with a 20-byte skeleton makes 4 + 8 + 8 + 20 + 100 = 140, and a frame
    // of 148 with its header.
    std::uint64_t body = 4 + 8 * blobs.size() + 8 + packed.size();
    for (const Binary* b : blobs)
        body += b->size();
    // Tested before the first write, so a refused record leaves the frames already gathered as
    // they were.
    if (body > max_body)
        throw std::length_error("queue record larger than 2 GiB");
    frames.reserve(frames.size() + header + body);
    append_le<std::uint64_t>(frames, body);
    append_le<std::uint32_t>(frames, static_cast<std::uint32_t>(blobs.size()));
    for (const Binary* b : blobs)
        append_le<std::uint64_t>(frames, b->size());
    append_le<std::uint64_t>(frames, packed.size());
    frames.insert(frames.end(), packed.begin(), packed.end());
    for (const Binary* b : blobs)
        frames.insert(frames.end(), b->begin(), b->end());
}

void append_hello(const Token& token, std::vector<std::uint8_t>& frames)
{
    // Every bit set lies far above max_body, so no length append() writes can be mistaken for it.
    append_le<std::uint64_t>(frames, hello_mark);
    frames.insert(frames.end(), token.begin(), token.end());
}

std::uint64_t read_length(const std::uint8_t* p)
{
    return read_le<std::uint64_t>(p);
}

Token read_token(const std::uint8_t* p)
{
    Token token;
    std::copy_n(p, token.size(), token.begin());
    return token;
}

Record decode(std::span<const std::uint8_t> body)
{
    const auto corrupt = [] { return std::runtime_error("corrupt queue record"); };
    const std::uint8_t* p = body.data();
    if (body.size() < 12)
        throw corrupt();
    const auto count = read_le<std::uint32_t>(p);
    // Room for the length table: a body of 28 bytes can hold at most (28 - 12) / 8 = 2 blob
    // lengths.
    if ((body.size() - 12) / 8 < count)
        throw corrupt();
    const std::uint8_t* lengths = p + 4;
    std::uint64_t rest = body.size() - 12 - 8 * std::uint64_t{count};
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto n = read_le<std::uint64_t>(lengths + 8 * i);
        // Taking each length off what is left, instead of summing them, keeps huge lengths from
        // wrapping round.
        if (n > rest)
            throw corrupt();
        rest -= n;
    }
    const auto packed = read_le<std::uint64_t>(lengths + 8 * std::uint64_t{count});
    // The skeleton must fill exactly what the blobs leave, so neither a gap nor trailing bytes
    // pass.
    if (packed != rest)
        throw corrupt();
    const std::uint8_t* skeleton = lengths + 8 * std::uint64_t{count} + 8;
    Record r = record_codec::from_msgpack({skeleton, static_cast<std::size_t>(packed)});
    const std::uint8_t* blob = skeleton + packed;
    std::size_t left = count;
    fill_blobs(r, blob, lengths, left);
    // Blobs left over mean the skeleton had fewer binary values than the count said; fill_blobs()
    // throws in the opposite case.
    if (left != 0)
        throw corrupt();
    return r;
}

}  // namespace queue_frame
