/*
 * Checks how the entries of a container become a plain RecordingFiles value, and when that value
 * counts as having samples. Nameless entries are dropped, and the result goes on to has_samples.
 */
#include "recordings/recording_files.h"

#include <gtest/gtest.h>

using namespace recording_files;

namespace {

// of_container is a template, so matching member names are enough. The tests fill the fields by
// position, so their order matters.
struct FakeEntry {
    std::optional<std::string> name, path;
    UtcTime date;
    std::int64_t frames = 0;
    std::string file_format;
    bool accessible = false;
};
struct FakeContainer {
    std::vector<FakeEntry> file_list;
};

UtcTime at(int s) { return UtcTime{std::chrono::seconds{s}}; }

}  // namespace

TEST(RecordingFiles, OfContainer)
{
    // A null pointer has no type to deduce from, and gives nullopt where an empty container gives
    // an empty list.
    EXPECT_EQ(of_container<FakeContainer>(nullptr), std::nullopt);
    const FakeContainer empty;
    EXPECT_EQ(of_container(&empty), (RecordingFiles{{}, std::nullopt}));
    const FakeContainer only_end{{{std::nullopt, std::nullopt, at(9), 0, "", false}}};
    EXPECT_EQ(of_container(&only_end), (RecordingFiles{{}, std::nullopt}));
    EXPECT_FALSE(has_samples(of_container(&only_end)));
    const FakeContainer c{{
        {"a.raw", "/r/a.raw", at(0), 100, "Linrad", true},
        {std::nullopt, std::nullopt, at(5), 0, "", false},  // a terminator in the middle
        {"b.raw", std::nullopt, at(10), 0, "raw_iq", false},
        {std::nullopt, std::nullopt, at(20), 0, "", false},
    }};
    const auto r = of_container(&c);
    ASSERT_TRUE(r);
    // Taken from the first file, not from the raw_iq of the second.
    EXPECT_EQ(r->file_format, "Linrad");
    ASSERT_EQ(r->files.size(), 2u);
    EXPECT_EQ(r->files[0], (FileEntry{"/r/a.raw", at(0), 100, true}));
    EXPECT_EQ(r->files[1], (FileEntry{std::nullopt, at(10), 0, false}));
}

TEST(RecordingFiles, HasSamples)
{
    EXPECT_FALSE(has_samples(std::nullopt));
    EXPECT_FALSE(has_samples(RecordingFiles{}));
    EXPECT_FALSE(has_samples(RecordingFiles{{{"a", at(0), 0, true}, {"b", at(1), 0, true}}, "Linrad"}));
    // Frames count even without a path or access.
    EXPECT_TRUE(has_samples(RecordingFiles{{{"a", at(0), 0, true}, {std::nullopt, at(1), 5, false}}, "Linrad"}));
}
