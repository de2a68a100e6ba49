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
    const auto block = b.take(120, 90);
    ASSERT_TRUE(block);
    expect_run(block->span(), 0, 120);
    EXPECT_EQ(b.length(), 90u);
    EXPECT_EQ(b.chunk_count(), 1u);
    expect_run(b.merged()->span(), 90, 90);
    EXPECT_FALSE(b.take(120, 90));  // 30 short
    EXPECT_EQ(b.length(), 90u);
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
    const auto nothing = b.take(0, 0);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->size(), 0u);
}

TEST(ChunkBuffer, MergedSharesASingleChunkAndJoinsOnlyOnce)
{
    ChunkBuffer<S> b;
    std::vector<S> one = run(0, 8);
    const S* storage = one.data();
    b.append(std::move(one));
    EXPECT_EQ(b.merged()->data(), storage);  // no copy of a single chunk

    b.append(run(8, 4));
    const auto first = b.merged();
    ASSERT_TRUE(first);
    expect_run(first->span(), 0, 12);
    EXPECT_NE(first->data(), storage);
    EXPECT_EQ(b.chunk_count(), 1u);
    EXPECT_EQ(b.merged()->data(), first->data());
}
