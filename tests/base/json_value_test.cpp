#include "base/json_value.h"

#include "base/json_writer.h"
#include "crafted_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace {

// A member name that counts how often the index reads one: each read is a
// probe of a slot or the placing of a member.
struct CountedKey {
    std::string text;
    static inline std::size_t reads = 0;
    CountedKey(std::string t) : text(std::move(t)) {}
    operator std::string_view() const
    {
        ++reads;
        return text;
    }
    auto operator<=>(const CountedKey&) const = default;
};

// Reads of names while `keys` go into one map and each is found once.
std::size_t reads_to_index(const std::vector<std::string>& keys)
{
    json_value::IndexedMap<CountedKey, int> map;
    CountedKey::reads = 0;
    for (std::size_t i = 0; i < keys.size(); ++i)
        map.emplace(keys[i], static_cast<int>(i));
    for (const std::string& key : keys)
        EXPECT_NE(map.find(key), map.end());
    return CountedKey::reads;
}

}  // namespace

// Keys aimed at the standard library's fixed-seed hash cost the index what
// random keys cost: short probe runs at every table size on the way up.
TEST(JsonIndex, KeysAimedAtAFixedSeedHashCostWhatRandomKeysCost)
{
    constexpr std::size_t n = 20000;
    const auto aimed = crafted_keys::aimed_keys(n), random = crafted_keys::random_keys(n);
    const std::size_t aimed_reads = reads_to_index(aimed), random_reads = reads_to_index(random);
    // a handful of reads a key; one run of slots would take some n/2 each
    EXPECT_LT(aimed_reads, 10 * n);
    EXPECT_LT(aimed_reads, 2 * random_reads) << aimed_reads << " against " << random_reads;
}

// Such an object is read and written as any other: every member, in order.
TEST(JsonIndex, AnObjectOfAimedKeysKeepsItsBytesAndOrder)
{
    const auto keys = crafted_keys::aimed_keys(2000);
    const std::string text = crafted_keys::object_text(keys);
    const json_value::Json object = json_writer::loads(text);
    ASSERT_EQ(object.size(), keys.size());
    EXPECT_EQ(object.dump(), text);
    EXPECT_EQ(object.at(keys[1234]), 1234);
    EXPECT_EQ(object.begin().key(), keys.front());
}
