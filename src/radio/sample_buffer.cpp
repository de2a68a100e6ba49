/*
 * Queues sample arrays as slices that share ownership of their storage, so cutting from the front
 * moves an offset, not samples. take() joins everything through merged() and then narrows the one
 * slice left, while drop() trims slices where they are. length_ must stay equal to the sum of the
 * slice lengths, because both measure their request against it.
 */
#include "radio/sample_buffer.h"

#include <algorithm>

namespace sample_buffer {

template <typename T>
void ChunkBuffer<T>::append(std::vector<T>&& data)
{
    if (data.empty())
        return;
    // Read before the move below, which leaves data empty.
    const std::size_t n = data.size();
    auto held = std::make_shared<std::vector<T>>(std::move(data));
    // the vector lives as long as any slice of it
    std::shared_ptr<const T[]> owner(held, held->data());
    chunks_.push_back(Slice<T>{std::move(owner), 0, n});
    length_ += n;
}

template <typename T>
void ChunkBuffer<T>::clear()
{
    chunks_.clear();
    length_ = 0;
}

template <typename T>
std::optional<Slice<T>> ChunkBuffer<T>::merged()
{
    if (chunks_.empty())
        return std::nullopt;
    if (chunks_.size() > 1) {
        std::size_t total = 0;
        for (const auto& c : chunks_)
            total += c.length;
        std::shared_ptr<T[]> joined(new T[total]);
        T* at = joined.get();
        for (const auto& c : chunks_)
            at = std::copy_n(c.data(), c.length, at);
        chunks_.assign(1, Slice<T>{std::move(joined), 0, total});
    }
    return chunks_.front();
}

template <typename T>
std::optional<Slice<T>> ChunkBuffer<T>::take(std::size_t block_size, std::optional<std::size_t> advance)
{
    if (length_ < block_size)
        return std::nullopt;
    const std::size_t step = advance.value_or(block_size);
    const auto all = merged();
    if (!all)  // nothing received since the buffer was made or cleared
        return std::nullopt;
    Slice<T> block{all->owner, all->offset, block_size};
    // From offset 0 with 10 samples held, block_size 4 and advance 2 give samples 0 to 3 and keep
    // 8 from offset 2, so samples 2 and 3 come out again.
    chunks_.front() = Slice<T>{all->owner, all->offset + step, all->length - step};
    length_ -= step;
    return block;
}

template <typename T>
void ChunkBuffer<T>::drop(std::size_t count)
{
    count = std::min(count, length_);
    length_ -= count;
    std::size_t whole = 0;
    while (whole < chunks_.size() && chunks_[whole].length <= count)
        count -= chunks_[whole++].length;
    chunks_.erase(chunks_.begin(), chunks_.begin() + std::ptrdiff_t(whole));
    // For slices of 3, 5 and 4 and a count of 6, the first is erased and 3 are cut from the
    // second. The clamp to length_ ensures that a slice remains here.
    if (count > 0) {
        chunks_.front().offset += count;
        chunks_.front().length -= count;
    }
}

// The member definitions are in this source file, so another sample type needs its own
// instantiation here to link.
template class ChunkBuffer<std::complex<float>>;

}  // namespace sample_buffer
