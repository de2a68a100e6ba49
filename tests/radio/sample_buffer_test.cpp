/*
 * Checks how ChunkBuffer queues appended sample arrays, cuts blocks from them and joins them when
 * a block or merged() needs one array. run() numbers the samples by value, so expect_run() can
 * tell from a block's contents which stretch of the stream it holds. Each test appends pieces with
 * consecutive numbers, then takes, merges or drops, and compares the sample count and the chunk
 * count with what should be left.
 */
#include "radio/sample_buffer.h"

#include <gtest/gtest.h>

#include <complex>
#include <numeric>
#include <vector>

using sample_buffer::ChunkBuffer;
using S = std::complex<float>;

namespace {

// `n` samples numbered from `first`
std::vector<S> run(int first, int n)
{
    std::vector<S> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[std::size_t(i)] = S(float(first + i), 0.0f);
    return v;
}

// A failed ASSERT here returns from this helper only, and the calling test goes on. The size is
// compared first so that the loop never indexes past the end of `got`.
void expect_run(std::span<const S> got, int first, int n)
{
    ASSERT_EQ(got.size(), std::size_t(n));
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(got[std::size_t(i)].real(), float(first + i)) << i;
}

}  // namespace

TEST(ChunkBuffer, NewAndClearedBufferHoldsNothing)
{
    ChunkBuffer<S> b;
    EXPECT_EQ(b.length(), 0u);
    EXPECT_FALSE(b.merged());
    EXPECT_FALSE(b.take(1));
    EXPECT_FALSE(b.take(0));  // nothing received: no array to cut from
    b.append(run(0, 10));
    b.append(run(10, 5));
    b.clear();
    EXPECT_EQ(b.length(), 0u);
    EXPECT_EQ(b.chunk_count(), 0u);
    EXPECT_FALSE(b.merged());
}

TEST(ChunkBuffer, EmptyAppendStoresNoChunk)
{
    ChunkBuffer<S> b;
    b.append({});
    EXPECT_EQ(b.chunk_count(), 0u);
    EXPECT_EQ(b.length(), 0u);
}

TEST(ChunkBuffer, OverlappingTakesAcrossPieces)
{
    ChunkBuffer<S> b;
    b.append(run(0, 100));
    b.append(run(100, 50));
    b.append(run(150, 30));
    EXPECT_EQ(b.length(), 180u);
    // The block needs all 100 samples of the first piece and 20 of the second, but the buffer
    // moves on by only 90. So 180 - 90 = 90 samples stay, starting at number 90, and the next
    // block repeats 30 of this one.
    const auto block = b.take(120, 90);
    ASSERT_TRUE(block);
    expect_run(block->span(), 0, 120);
    EXPECT_EQ(b.length(), 90u);
    EXPECT_EQ(b.chunk_count(), 1u);
    expect_run(b.merged()->span(), 90, 90);
    EXPECT_FALSE(b.take(120, 90));  // 30 short
    EXPECT_EQ(b.length(), 90u);
    // The refused take consumed nothing, so these 30 bring the 90 held to exactly the 120 asked
    // for.
    b.append(run(180, 30));
    const auto second = b.take(120, 90);
    ASSERT_TRUE(second);
    expect_run(second->span(), 90, 120);
    // the returned block stays valid while the buffer moves on
    expect_run(block->span(), 0, 120);
}

TEST(ChunkBuffer, TakeWithoutAdvanceEmptiesAnExactBuffer)
{
    ChunkBuffer<S> b;
    b.append(run(0, 64));
    const auto block = b.take(64);
    ASSERT_TRUE(block);
    expect_run(block->span(), 0, 64);
    EXPECT_EQ(b.length(), 0u);
    EXPECT_EQ(b.chunk_count(), 1u);  // the empty tail is kept
    // Unlike in a fresh buffer, a take of zero succeeds here, because the empty tail is still an
    // array to cut from.
    const auto nothing = b.take(0, 0);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->size(), 0u);
}

TEST(ChunkBuffer, MergedSharesASingleChunkAndJoinsOnlyOnce)
{
    ChunkBuffer<S> b;
    std::vector<S> one = run(0, 8);
    // Noted before the move, which hands over the vector's storage without changing its address.
    const S* storage = one.data();
    b.append(std::move(one));
    EXPECT_EQ(b.merged()->data(), storage);  // no copy of a single chunk

    b.append(run(8, 4));
    // The joined array replaces both pieces, so the next merged() finds a single chunk and returns
    // the same storage.
    const auto first = b.merged();
    ASSERT_TRUE(first);
    expect_run(first->span(), 0, 12);
    EXPECT_NE(first->data(), storage);
    EXPECT_EQ(b.chunk_count(), 1u);
    EXPECT_EQ(b.merged()->data(), first->data());
}

TEST(ChunkBuffer, DropCutsWithinAndAcrossChunksWithoutJoining)
{
    // (drop, first sample left, samples left, chunks left): within the first
    // chunk, to its end, across into the second, past everything held
    struct Case {
        std::size_t drop;
        int first, left;
        std::size_t chunks;
    };
    for (const Case c : {Case{0, 0, 180, 3}, Case{40, 40, 140, 3}, Case{100, 100, 80, 2}, Case{120, 120, 60, 2},
                         Case{180, 0, 0, 0}, Case{500, 0, 0, 0}}) {
        ChunkBuffer<S> b;
        b.append(run(0, 100));
        b.append(run(100, 50));
        b.append(run(150, 30));
        b.drop(c.drop);
        EXPECT_EQ(b.length(), std::size_t(c.left)) << c.drop;
        ASSERT_EQ(b.chunk_count(), c.chunks) << c.drop;
        std::vector<S> held;
        // Read piece by piece, since merged() would join the chunks before the take below.
        for (const auto& chunk : b.chunks())
            held.insert(held.end(), chunk.span().begin(), chunk.span().end());
        expect_run(held, c.first, c.left);
        // what follows is cut as after a take of the same advance
        b.append(run(180, 200));
        // A drop beyond the end is not carried over: after 500 of 180 the next block still starts
        // at 180, the first sample appended later.
        const auto block = b.take(100);
        ASSERT_TRUE(block) << c.drop;
        expect_run(block->span(), c.left ? c.first : 180, 100);
    }
}
