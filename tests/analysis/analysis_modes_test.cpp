/*
 * Checks which analysis modes and channel selections are offered for a recording. Each test fills
 * a DataContainer by hand and asks analysis_modes for modes, channels or finished choices with
 * their titles. The outcome depends on the container's analysis list, its sampling rate and
 * frames, its I/Q channels and the global beta feature state. The fixture sets that state back
 * after each test.
 */
#include "analysis/analysis_modes.h"
#include "base/beta_features.h"
#include "base/helpers_dates.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

namespace {

using analysis_modes::Choice;
using data_container::DataContainer;

std::vector<std::string> names(const std::vector<const analysis_modes::Mode*>& modes)
{
    std::vector<std::string> out;
    for (const auto* m : modes)
        out.push_back(m->name);
    return out;
}

// Supplies the rate and the frames that the spectrum mode asks for; the closing entry has no file
// and adds no frames.
void with_samples(DataContainer& c)
{
    c.sampling_rate_hz = 2e6;
    c.append_file("a.wav", helpers::string_to_date("2024-03-15 12:00:00.000000"), 1000);
    c.append_file(std::nullopt, helpers::string_to_date("2024-03-15 13:00:00.000000"), 0);
}

class ModesTest : public ::testing::Test {
protected:
    // The beta state is global, so a test that loaded it as a release must not pass it on to the
    // next one.
    void TearDown() override { beta_features::load_as(false); }
    TempDir home;
    // Declared after home because its initialiser uses home's path. An opt-in file in the real
    // home folder thus cannot change the results.
    ScopedEnv env{"HOME", home.path().string()};
};

TEST_F(ModesTest, AvailableFollowsContainerOrderAndFeatureFlags)
{
    DataContainer c;
    c.analysis_list = {"analysis_10k", "analysis_10k_cc", "analysis_unknown"};
    with_samples(c);
    beta_features::load_as(false);
    // The unknown name is dropped, and the spectrum is added after the listed modes because the
    // container has samples.
    EXPECT_EQ(names(analysis_modes::available(c)),
              (std::vector<std::string>{"analysis_10k", "analysis_10k_cc", "analysis_spectrum"}));
    beta_features::load_as(true);  // a release without the opt-in file
    EXPECT_EQ(names(analysis_modes::available(c)), (std::vector<std::string>{"analysis_10k", "analysis_spectrum"}));

    // Without samples there is no spectrum, and 9k stays ahead of 10k as in the container's list.
    DataContainer d;
    d.analysis_list = {"analysis_9k", "analysis_10k"};
    EXPECT_EQ(names(analysis_modes::available(d)), (std::vector<std::string>{"analysis_9k", "analysis_10k"}));
}

TEST_F(ModesTest, SpectrumNeedsRateAndFramesOfTheGivenRecording)
{
    DataContainer c;
    c.analysis_list = {"analysis_10k"};
    with_samples(c);
    // The frames are still there; the missing rate alone rules the spectrum out.
    c.sampling_rate_hz.reset();
    EXPECT_EQ(names(analysis_modes::available(c)), (std::vector<std::string>{"analysis_10k"}));

    DataContainer live;
    live.sampling_rate_hz = 2e6;
    recording_files::RecordingFiles rec;
    // The container holds no files of its own, so the 10 frames, and later the 0, come from the
    // recording passed alongside it.
    rec.files.push_back({std::string("x.raw"), helpers::string_to_date("2024-03-15 12:00:00.000000"), 10, true});
    EXPECT_TRUE(analysis_modes::is_available("analysis_spectrum", live, rec));
    rec.files.front().frames = 0;
    EXPECT_FALSE(analysis_modes::is_available("analysis_spectrum", live, rec));
}

TEST_F(ModesTest, ChannelSelections)
{
    DataContainer one;
    EXPECT_EQ(analysis_modes::channel_selections(one, "analysis_spectrum"), std::vector<std::string>{"a"});

    DataContainer both;
    both.num_iq_channels = 2;
    both.iq_channel_selection = "ab";
    EXPECT_EQ(analysis_modes::channel_selections(both, "analysis_10k"), (std::vector<std::string>{"ab", "a", "b"}));
    EXPECT_EQ(analysis_modes::channel_selections(both, "analysis_spectrum"),
              (std::vector<std::string>{"ab", "a", "b", "combined"}));
    // "combined" is not offered for this mode, so the first selection, "ab", is used instead.
    EXPECT_EQ(analysis_modes::channel_selection(both, "analysis_10k", "combined"), "ab");
    EXPECT_EQ(analysis_modes::channel_selection(both, "analysis_10k", "b"), "b");
    EXPECT_EQ(analysis_modes::channel_selection(both, "analysis_spectrum", "combined"), "combined");

    DataContainer b_only;
    b_only.num_iq_channels = 2;
    b_only.iq_channel_selection = "b";
    // "combined" depends on the recording having two channels, not on both being selected.
    EXPECT_EQ(analysis_modes::channel_selections(b_only, "analysis_spectrum"),
              (std::vector<std::string>{"b", "combined"}));
    EXPECT_EQ(analysis_modes::channel_selections(b_only, "unknown"), std::vector<std::string>{"b"});
}

TEST_F(ModesTest, ChoicesCarryChannelTitlesOnDualRecordings)
{
    beta_features::load_as(false);
    DataContainer one;
    one.analysis_list = {"analysis_10k"};
    with_samples(one);
    EXPECT_EQ(analysis_modes::choices(one), (std::vector<Choice>{{"analysis_10k", "a", "MW 10kHz channel analysis"},
                                                                 {"analysis_spectrum", "a", "Spectrum"}}));
    // The second argument leaves the spectrum out. For the dual recording below, which lists no
    // other mode, nothing remains.
    EXPECT_EQ(analysis_modes::choices(one, true),
              (std::vector<Choice>{{"analysis_10k", "a", "MW 10kHz channel analysis"}}));

    DataContainer both;
    both.num_iq_channels = 2;
    both.iq_channel_selection = "ab";
    with_samples(both);
    const auto all = analysis_modes::choices(both);
    // The spectrum appears once for each of ab, a, b and combined; titles are added because there
    // are two channels.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].text, "Spectrum - Channel 1 and 2");
    EXPECT_EQ(all[3].text, "Spectrum - Combined");
    EXPECT_TRUE(analysis_modes::choices(both, true).empty());
}

TEST_F(ModesTest, TableRows)
{
    for (const auto& m : analysis_modes::modes())
        EXPECT_EQ(m.combined, m.name == "analysis_spectrum") << m.name;
    // An unknown mode name gives null, while an unknown channel selection throws.
    EXPECT_EQ(analysis_modes::get(""), nullptr);
    EXPECT_EQ(analysis_modes::get("analysis_9k")->khz_step, 9);
    EXPECT_THROW(analysis_modes::channel_title("x"), std::out_of_range);
}

} // namespace
