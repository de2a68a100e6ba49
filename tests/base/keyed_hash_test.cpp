#include "base/keyed_hash.h"

#include "child_run.h"
#include "crafted_keys.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

namespace {

// The keys a lookup of each key compares with: the sizes of their buckets.
template <class Table, class Keys>
std::size_t probes(const Table& table, const Keys& keys)
{
    std::size_t sum = 0;
    for (const auto& key : keys)
        sum += table.bucket_size(table.bucket(key));
    return sum;
}

template <class Table, class Keys>
std::size_t probes_filled(const Keys& keys)
{
    const Table table(keys.begin(), keys.end());
    EXPECT_EQ(table.size(), keys.size());
    return probes(table, keys);
}

using LogKey = std::tuple<std::optional<std::chrono::sys_time<std::chrono::minutes>>, double, std::string, std::string>;

std::vector<LogKey> log_keys(const std::vector<std::string>& stations)
{
    const std::chrono::sys_time<std::chrono::minutes> date{std::chrono::minutes(27000000)};
    std::vector<LogKey> keys;
    for (const auto& station : stations)
        keys.emplace_back(date, 6070.0, station, "Home");
    return keys;
}

struct Cell {
    long x = 0, y = 0;
    bool operator==(const Cell&) const = default;
    auto fields() const { return std::tie(x, y); }
};

}  // namespace

// Keys aimed at the standard library's hash (one bucket there) cost a keyed
// table what random keys of the same kind cost, counted in the keys each
// lookup compares with.
TEST(KeyedHash, KeysAimedAtTheStandardHashCostWhatRandomKeysCost)
{
    constexpr std::size_t n = 5000;
    const auto aimed_texts = crafted_keys::texts_of_one_hash(n, "Station");
    const auto random_texts = crafted_keys::random_texts(n, "Station");
    const auto random_doubles = crafted_keys::random_doubles(n, 256, 32768);
    // a table filled as probes_filled fills it has as many buckets
    const std::unordered_set<double> sized(random_doubles.begin(), random_doubles.end());
    const auto aimed_doubles = crafted_keys::doubles_in_one_bucket(n, sized.bucket_count(), 256, 32768);

    // what the keys do to the standard library's hash: n comparisons a lookup
    EXPECT_EQ((probes_filled<std::unordered_set<std::string>>(aimed_texts)), n * n);
    EXPECT_EQ((probes_filled<std::unordered_set<double>>(aimed_doubles)), n * n);

    const auto under_twice = [](std::size_t aimed, std::size_t random) {
        EXPECT_LT(aimed, 3 * n);  // a handful a key
        EXPECT_LT(aimed, 2 * random) << aimed << " against " << random;
    };
    under_twice(probes_filled<keyed_hash::set<std::string>>(aimed_texts),
                probes_filled<keyed_hash::set<std::string>>(random_texts));
    under_twice(probes_filled<keyed_hash::set<double>>(aimed_doubles),
                probes_filled<keyed_hash::set<double>>(random_doubles));
    // a key of several parts, one of them aimed, as a log's
    under_twice(probes_filled<keyed_hash::set<LogKey>>(log_keys(aimed_texts)),
                probes_filled<keyed_hash::set<LogKey>>(log_keys(random_texts)));
}

// -0.0 and 0.0 are one key, and so is every NaN, found again as any key.
TEST(KeyedHash, ZeroesAreOneKeyAndNaNsAreOneKey)
{
    keyed_hash::map<double, int> table;
    table[0.0] = 1;
    table[-0.0] = 2;
    const double quiet = std::numeric_limits<double>::quiet_NaN();
    const double other = std::bit_cast<double>(std::bit_cast<std::uint64_t>(quiet) | 1);  // another payload
    table[quiet] = 3;
    table[-other] = 4;
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at(0.0), 2);
    EXPECT_EQ(table.at(other), 4);
    EXPECT_EQ(table.erase(std::nan("")), 1u);
    EXPECT_EQ(table.size(), 1u);
}

// Parts count in their order, and a struct is hashed by its fields; a text
// table is searched with a string_view.
TEST(KeyedHash, PartsInTheirOrderAndTextsByView)
{
    keyed_hash::set<std::pair<std::string, std::string>> pairs{{"a", "b"}, {"b", "a"}};
    EXPECT_EQ(pairs.size(), 2u);
    EXPECT_NE(keyed_hash::hash(std::pair<long, long>(1, 2)), keyed_hash::hash(std::pair<long, long>(2, 1)));
    EXPECT_EQ(keyed_hash::hash(Cell{3, -4}), keyed_hash::hash(std::make_tuple(3L, -4L)));
    keyed_hash::set<Cell> cells{{3, -4}, {-4, 3}, {3, -4}};
    EXPECT_EQ(cells.size(), 2u);
    EXPECT_TRUE(cells.contains(Cell{-4, 3}));

    keyed_hash::map<std::string, int> texts{{"ABC", 1}};
    const std::string_view view = "xABCx";
    EXPECT_EQ(texts.find(view.substr(1, 3))->second, 1);
    EXPECT_EQ(keyed_hash::hash(std::string("ABC")), keyed_hash::hash(std::string_view("ABC")));
}

// The key is drawn anew in each process: processes hash one text each in
// its own way, so no one can find keys that share a bucket in one run and
// aim them at the next.
TEST(KeyedHash, EachProcessHashesUnderAKeyOfItsOwn)
{
    const std::string text = "Radio Station";
    if (qEnvironmentVariableIsSet("OSTRELA_KEYED_HASH_CHILD")) {
        std::cout << "hash " << keyed_hash::hash(text) << "\n";
        return;
    }
    std::set<std::size_t> seen{keyed_hash::hash(text)};
    for (int i = 0; i < 2; ++i) {
        const ChildResult child = run_test_in_child(current_test_name(), {"OSTRELA_KEYED_HASH_CHILD=1"});
        ASSERT_EQ(child.exit_code, 0) << child.out;
        const std::size_t at = child.out.find("hash ");
        ASSERT_NE(at, std::string::npos) << child.out;
        seen.insert(std::stoull(child.out.substr(at + 5)));
    }
    EXPECT_EQ(seen.size(), 3u);
}
