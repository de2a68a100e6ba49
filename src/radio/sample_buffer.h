// Accumulates sample arrays of any size and cuts fixed-size, optionally
// overlapping blocks from the front. Appending keeps the arrays as they came;
// they are joined only when data is taken out, so a block accumulator never
// copies what it already holds.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sample_buffer {

// A run of samples inside shared storage.
template <typename T>
struct Slice {
    std::shared_ptr<const T[]> owner;
    std::size_t offset = 0;
    std::size_t length = 0;

    std::span<const T> span() const { return {owner.get() + offset, length}; }
    const T* data() const { return owner.get() + offset; }
    std::size_t size() const { return length; }
};

// Belongs to one thread.
template <typename T>
class ChunkBuffer {
public:
    std::size_t length() const { return length_; }
    std::size_t chunk_count() const { return chunks_.size(); }

    // Adds the array at the end without copying; an empty one is ignored.
    void append(std::vector<T>&& data);
    void clear();
    // The held samples as one run; several chunks are joined once into a new
    // array that then is the only chunk. No value when nothing is held.
    std::optional<Slice<T>> merged();
    // The first block_size samples, dropping the first `advance` of them
    // (advance <= block_size); no value, with nothing changed, while fewer are
    // held. The block and the samples kept share the joined storage. A buffer
    // that has received nothing since it was made or cleared gives no value,
    // also for block_size 0.
    std::optional<Slice<T>> take(std::size_t block_size, std::optional<std::size_t> advance = std::nullopt);
    // The held arrays in order, as they came (nothing joined).
    std::span<const Slice<T>> chunks() const { return chunks_; }
    // Drops the first `count` samples (at most all) without joining anything.
    void drop(std::size_t count);

private:
    std::vector<Slice<T>> chunks_;
    std::size_t length_ = 0;
};

extern template class ChunkBuffer<std::complex<float>>;

}  // namespace sample_buffer
