/*
 * Checks that window reads planned in advance give back the samples of the synthetic signal the
 * files were written from. write_split cuts one recording into consecutive files,
 * plan_from_chunk_lists turns logical reads into window lists per file plus references into them,
 * and a PlannedReaderSet built on those plans serves a window by path and index. The plans are
 * handed over at construction, so a window has to be planned before it can be read. Further tests
 * cover the depth the set settles on, which files it keeps open, its error types and reads into
 * arrays of the caller.
 */
#include "recordings/planned_reader.h"

#include "synth.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <complex>
#include <span>
#include <system_error>

using namespace planned_reader;
using sdr_data_file::Samples;
using synth::Format;
using synth::SampleKind;

namespace {

// Copies the values out, so that they outlive a temporary Samples as in got(set.read(...)) and can
// be joined and compared. The iterator pair comes from two values() calls, which must therefore
// view the same storage.
std::vector<float> got(const Samples& s) { return {s.values().begin(), s.values().end()}; }

// How many of this process's descriptors are open on `path` (an open native
// reader may hold more than one).
int open_descriptors(const std::filesystem::path& path)
{
    int n = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The listing includes the descriptor of the iteration itself, and a descriptor may close
        // before its link is read. The error code form lets such an entry be skipped instead of
        // throwing.
        const auto target = std::filesystem::read_symlink(fd.path(), ec);
        // The links hold resolved absolute paths, so the given path is made canonical before
        // comparing. canonical throws for a missing file, so the file has to stay on disk while it
        // is counted.
        if (!ec && target == std::filesystem::canonical(path)) ++n;
    }
    return n;
}

// One recording split into files of `per_file` frames each, frames continuing.
struct Split {
    // Describes the whole recording. write_split sets no frame count in it, since expected values
    // are asked for by start frame and count.
    synth::Signal signal;
    std::vector<std::string> paths;
};

Split write_split(const std::filesystem::path& dir, Format format, SampleKind kind, int channels, int files,
                  std::int64_t per_file)
{
    Split s;
    s.signal.sampling_rate_hz = 250000;
    s.signal.num_iq_channels = channels;
    s.signal.tones = {{5000.0, 0.5, 0.2, -1}};
    s.signal.noise_rms = 0.02;
    for (int i = 0; i < files; ++i) {
        synth::Recording r;
        r.format = format;
        r.kind = kind;
        r.signal = s.signal;
        r.signal.frames = per_file;
        // Places the file within the signal: with 200 frames per file, part1 starts at frame 200
        // and part2 at 400. Without it each file would restart the signal, and reads across a file
        // end would not match.
        r.first_frame = i * per_file;
        // 64 divides neither 200 nor 300, the lengths used with this format, so the files do not
        // end on a multiple of the block size.
        r.rxw_frames_per_block = 64;
        r.file_name = "part" + std::to_string(i) + (format == Format::Rxw ? ".rxw" : ".raw");
        s.paths.push_back(synth::write_recording(dir, r).string());
    }
    return s;
}

}  // namespace

TEST(PlanFromChunkLists, GroupsWindowsPerFile)
{
    EXPECT_TRUE(plan_from_chunk_lists({}).first.empty());
    EXPECT_TRUE(plan_from_chunk_lists({}).second.empty());
    const auto [plans, refs] = plan_from_chunk_lists({
        {{"a", 0, 10}},
        {{"a", 90, 10}, {"b", 0, 5}},  // crosses into b
        {{"b", 5, 10}},
        {{"b", 5, 10}},  // the same chunk again gets its own index
    });
    EXPECT_EQ(plans.at("a"), (std::vector<Window>{{0, 10}, {90, 10}}));
    EXPECT_EQ(plans.at("b"), (std::vector<Window>{{0, 5}, {5, 10}, {5, 10}}));
    ASSERT_EQ(refs.size(), 4u);
    // An index is a place in the window list of its file, not in the logical read. The chunk of b
    // is 0 here because b had no window before; the two equal chunks {5, 10} then become 1 and 2
    // and are not merged.
    EXPECT_EQ(refs[1], (std::vector<Ref>{{"a", 1}, {"b", 0}}));
    EXPECT_EQ(refs[3], (std::vector<Ref>{{"b", 2}}));
}

TEST(PlannedReaderSetDepth, FitsTheBudget)
{
    struct Case { std::string format; std::int64_t largest; int depth; int max_open; int want; };
    // The Linrad rows fit a limit of 2097152 frames shared by depth, open readers and largest
    // window: 524288 frames with 2 readers leave 2097152 / (2 * 524288) = 2, and 65536 frames with
    // 4 readers leave 8. With 1048577 frames the quotient falls below 1 and the depth stays at 1.
    // The other two formats keep the depth asked for, however large the window.
    const Case cases[] = {
        {"Linrad", 65536, 4, 2, 4},   {"Linrad", 524288, 4, 2, 2},   {"Linrad", 1048577, 4, 2, 1},
        {"Linrad", 0, 4, 2, 4},       {"Linrad_L18", 1048577, 7, 2, 7}, {"WiNRADIO-RXW-G33", 1 << 30, 9, 2, 9},
        {"Linrad", 65536, 16, 2, 16}, {"Linrad", 65536, 16, 0, 16},   {"Linrad", 65536, 16, 4, 8},
    };
    for (const auto& c : cases) {
        Plans plans;
        // The large window comes second, so the depth must follow the largest window and not the
        // first. No file x is written, so construction must not need to open one.
        if (c.largest) plans["x"] = {{0, 5}, {10, c.largest}};
        EXPECT_EQ(PlannedReaderSet(c.format, nullptr, plans, c.depth, c.max_open).depth(), c.want) << c.largest;
    }
    // A largest window of 0 frames must neither divide by zero nor lower the depth.
    EXPECT_EQ(PlannedReaderSet("Linrad", nullptr, {{"x", {{0, 0}}}}, 3).depth(), 3);
}

class PlannedReaderSetTest : public TempDirTest {};

// Logical reads across file ends return the frames of the one continuous
// recording, for plan-driven formats and for the fallback formats.
TEST_F(PlannedReaderSetTest, WindowsAcrossFiles)
{
    struct Case { Format format; SampleKind kind; int channels; const char* name; };
    const Case cases[] = {
        {Format::Linrad, SampleKind::PCM_16, 2, "Linrad-dual"},
        {Format::Linrad, SampleKind::LINRAD_18, 1, "Linrad_L18"},
        {Format::Linrad, SampleKind::LINRAD_18, 2, "Linrad-dual_L18"},
        {Format::Rxw, SampleKind::PCM_32, 1, "WiNRADIO-RXW-G33"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file names repeat from case to case, so each case gets its own folder.
        const auto dir_c = dir / c.name;
        const Split s = write_split(dir_c, c.format, c.kind, c.channels, 3, 200);
        // logical reads of 90 frames every 70 frames, cut at file ends
        std::vector<ChunkList> lists;
        std::vector<std::int64_t> starts;
        // The starts run from 3 to 493, eight reads that each share 20 frames with the next; the
        // last ends at frame 583 of 600.
        for (std::int64_t start = 3; start + 90 <= 600; start += 70) {
            ChunkList l;
            for (std::int64_t f = start; f < start + 90;) {
                const std::int64_t file = f / 200, in_file = f % 200;
                // The read from 143 takes min(90, 200 - 143) = 57 frames of the first file, then
                // the remaining 33 from the start of the second.
                const std::int64_t n = std::min<std::int64_t>(start + 90 - f, 200 - in_file);
                l.push_back({s.paths[static_cast<std::size_t>(file)], in_file, n});
                f += n;
            }
            lists.push_back(l);
            starts.push_back(start);
        }
        const auto [plans, refs] = plan_from_chunk_lists(lists);
        for (bool reuse : {false, true}) {
            PlannedReaderSet set(c.name, nullptr, plans, 4, 2, DEFAULT_BUDGET_BYTES, reuse);
            for (std::size_t i = 0; i < refs.size(); ++i) {
                std::vector<float> joined;
                for (const Ref& ref : refs[i]) {
                    const auto part = got(set.read(ref.path, ref.index, "ab"));
                    joined.insert(joined.end(), part.begin(), part.end());
                }
                EXPECT_EQ(joined, synth::expected(s.signal, c.kind, starts[i], 90)) << "read " << i;
            }
            // The second close must be harmless, and a read after it must work again. Window 0 of
            // the first file belongs to the first logical read, hence start 3.
            set.close();
            set.close();
            EXPECT_EQ(got(set.read(s.paths[0], 0, "ab")), synth::expected(s.signal, c.kind, 3, 90));  // opens anew
        }
    }
}

TEST_F(PlannedReaderSetTest, KeepsOnlyMaxOpenReadersInOrderOfOpening)
{
    const Split s = write_split(dir, Format::Linrad, SampleKind::PCM_16, 1, 3, 100);
    Plans plans;
    for (const auto& p : s.paths) plans[p] = {{0, 10}, {50, 10}};
    // Relies on the default limit of two open readers, so that the third file forces one out.
    PlannedReaderSet set("Linrad", nullptr, plans);
    set.read(s.paths[0], 0);
    set.read(s.paths[1], 0);
    set.read(s.paths[0], 1);
    EXPECT_GT(open_descriptors(s.paths[0]), 0);
    set.read(s.paths[2], 0);  // closes the first opened, although it was read last but one
    EXPECT_EQ(open_descriptors(s.paths[0]), 0);
    EXPECT_GT(open_descriptors(s.paths[1]), 0);
    EXPECT_GT(open_descriptors(s.paths[2]), 0);
    // An unplanned path and an index past the two planned windows are both reported as
    // out_of_range.
    EXPECT_THROW(set.read("elsewhere.raw", 0), std::out_of_range);
    EXPECT_THROW(set.read(s.paths[2], 2), std::out_of_range);
    set.close();
    EXPECT_EQ(open_descriptors(s.paths[1]) + open_descriptors(s.paths[2]), 0);
}

TEST_F(PlannedReaderSetTest, ReadFailureKinds)
{
    const Split s = write_split(dir, Format::Linrad, SampleKind::PCM_16, 1, 1, 100);
    // The window asks for frames 95 to 104 of a file that ends after frame 99.
    PlannedReaderSet set("Linrad", nullptr, {{s.paths[0], {{95, 10}}}});
    try {
        set.read(s.paths[0], 0);
        FAIL() << "a window past the end must fail";
    } catch (const std::exception& e) {
        EXPECT_TRUE(is_read_failure(e));
    }
    EXPECT_TRUE(is_read_failure(std::system_error(EIO, std::generic_category())));
    EXPECT_FALSE(is_read_failure(sdr_data_file::OSTRSeekBeyondFileEndException()));
    EXPECT_FALSE(is_read_failure(std::out_of_range("x")));
}

// Reads into channel arrays give the values of `read` in the mode, through
// the plan-driven readers (a one-channel file converted straight into the
// array), the fallback readers and a file's own reader; arrays that do not
// fit the channels are refused.
TEST_F(PlannedReaderSetTest, ReadIntoChannelArraysGivesTheValuesOfRead)
{
    struct Case { Format format; SampleKind kind; int channels; const char* name; };
    const Case cases[] = {
        {Format::Linrad, SampleKind::PCM_16, 1, "Linrad"},
        {Format::Linrad, SampleKind::PCM_16, 2, "Linrad-dual"},
        {Format::Linrad, SampleKind::LINRAD_18, 2, "Linrad-dual_L18"},
        {Format::Rxw, SampleKind::PCM_32, 1, "WiNRADIO-RXW-G33"},
    };
    const auto as_values = [](const std::vector<std::complex<float>>& a) {
        std::vector<float> v;
        for (const auto& x : a) {
            v.push_back(x.real());
            v.push_back(x.imag());
        }
        return v;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Split s = write_split(dir / c.name, c.format, c.kind, c.channels, 1, 300);
        const std::vector<Window> windows = {{3, 90}, {150, 100}};
        PlannedReaderSet set(c.name, nullptr, {{s.paths[0], windows}}, 4, 2, DEFAULT_BUDGET_BYTES, true);
        auto file = sdr_data_file::get_data_file(s.paths[0], c.name, nullptr, std::nullopt, true);
        for (const std::string mode : {"a", "b", "ab"}) {
            // Two arrays are needed just for both channels of a two-channel file; a one-channel
            // file fills one array in each mode.
            const std::size_t channels = c.channels == 2 && mode == "ab" ? 2 : 1;
            for (std::size_t w = 0; w < windows.size(); ++w) {
                const auto frames = static_cast<std::size_t>(windows[w].frame_count);
                const Samples whole = set.read(s.paths[0], w, mode);
                std::vector<std::vector<std::complex<float>>> planned(channels), direct(channels);
                std::vector<std::span<std::complex<float>>> planned_spans, direct_spans;
                for (std::size_t k = 0; k < channels; ++k) {
                    planned[k].resize(frames);
                    direct[k].resize(frames);
                    planned_spans.emplace_back(planned[k]);
                    direct_spans.emplace_back(direct[k]);
                }
                EXPECT_EQ(set.read_into(s.paths[0], w, planned_spans, mode), windows[w].frame_count);
                // The file's own reader works from its current position, so each window needs a
                // seek, also back to the first one when the next mode starts.
                file->seek(windows[w].frame_pos);
                EXPECT_EQ(file->read_into(windows[w].frame_count, direct_spans, mode), windows[w].frame_count);
                std::vector<float> joined(frames * 2 * channels);
                for (std::size_t k = 0; k < channels; ++k)
                    for (std::size_t n = 0; n < frames; ++n) {
                        // Interleaves the arrays the way read returns them: with 2 channels, frame
                        // 5 of channel 1 goes to 5 * 4 + 2 = 22 and 23.
                        joined[n * 2 * channels + 2 * k] = planned[k][n].real();
                        joined[n * 2 * channels + 2 * k + 1] = planned[k][n].imag();
                    }
                EXPECT_EQ(joined, got(whole)) << mode << " window " << w;
                for (std::size_t k = 0; k < channels; ++k)
                    EXPECT_EQ(as_values(direct[k]), as_values(planned[k])) << mode << " channel " << k;
            }
            // One frame less than the 90 of window 0, so the array must be refused rather than
            // filled in part.
            std::vector<std::complex<float>> short_array(89);
            const std::span<std::complex<float>> one[] = {short_array};
            EXPECT_THROW(set.read_into(s.paths[0], 0, one, mode), std::length_error) << mode;
        }
        std::vector<std::complex<float>> a(90), b(90);
        const std::span<std::complex<float>> both[] = {a, b};
        if (c.channels == 1) {
            EXPECT_THROW(set.read_into(s.paths[0], 0, both, "ab"), std::length_error);
        }
    }
}
