/*
 * Checks which beta features count as unlocked in development and release builds. The fixture
 * points HOME at a temporary folder, so the feature file written there is the one that gets
 * loaded. load_as decides the set and replaces the earlier one, and enabled and unlocked then
 * answer from it. Tests that need a fresh process or the debug switch run themselves again in a
 * child.
 */
#include "base/beta_features.h"
#include "base/osapi_directories.h"
#include "base/version.h"

#include "base/debug.h"

#include "child_run.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

struct BetaFeatures : ::testing::Test {
    // Declared before env, which takes its path from it while the fixture is being built.
    TempDir home;
    ScopedEnv env{"HOME", home.path().string()};
    void write(const std::string& content)
    {
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before the next load. Earlier content is replaced.
        std::ofstream(osapi_directories::get_betatest_path(), std::ios::binary) << content;
    }
};

} // namespace

TEST_F(BetaFeatures, DevelopmentBuildShowsAllAndReadsNoFile)
{
    write("[\"web_client\"]");
    auto enabled = beta_features::load_as(false);
    EXPECT_EQ(enabled, (std::set<std::string>{"mw_carriers", "web_client"}));
    EXPECT_TRUE(beta_features::enabled("mw_carriers"));
    EXPECT_TRUE(beta_features::enabled("web_client"));
    EXPECT_FALSE(beta_features::enabled("spectrum"));
    EXPECT_TRUE(beta_features::unlocked().empty());
}

TEST_F(BetaFeatures, ReleaseFileContents)
{
    // Names are matched after trimming and regardless of case, and unknown names or elements that
    // are not strings are skipped. A top level that is not an array, a byte order mark, a cut-off
    // array or invalid UTF-8 unlocks nothing at all.
    struct Case {
        const char* content;  // nullptr: no file
        std::set<std::string> enabled;
        std::vector<std::string> titles;
    } cases[] = {
        {nullptr, {}, {}},
        {"[\" WEB_CLIENT \"]", {"web_client"}, {"Web Client"}},
        {"[\"web_client\", \"mw_carriers\"]", {"mw_carriers", "web_client"}, {"MW Carriers", "Web Client"}},
        {"[1, null, \"spectrum\", \" mw_carriers \", [\"web_client\"], {}]", {"mw_carriers"}, {"MW Carriers"}},
        {"{\"mw_carriers\": 1, \"web_client\": 1}", {}, {}},
        {"\"web_client\"", {}, {}},
        {"\xEF\xBB\xBF[\"web_client\"]", {}, {}},
        {"", {}, {}},
        {"[\"web_client\"", {}, {}},
        {"[\"web_client\", \"\xff\"]", {}, {}},
    };
    for (const auto& c : cases) {
        // Without this, the file of the previous case would still be there for a case that writes
        // none.
        std::filesystem::remove(osapi_directories::get_betatest_path());
        if (c.content)
            write(c.content);
        EXPECT_EQ(beta_features::load_as(true), c.enabled) << (c.content ? c.content : "(no file)");
        EXPECT_EQ(beta_features::unlocked(), c.titles) << (c.content ? c.content : "(no file)");
        for (const auto& f : beta_features::FEATURES())
            EXPECT_EQ(beta_features::enabled(f), c.enabled.count(f) > 0);
    }
}

TEST_F(BetaFeatures, FirstQuestionLoadsForThisBuild)
{
    // Only the first question of a process loads: asked in a child of its
    // own, where nothing has loaded yet. This test build is a development build.
    if (!qEnvironmentVariableIsSet("OSTRELA_BETA_FIRST_QUESTION")) {
        auto child = run_test_in_child(current_test_name(), {"OSTRELA_BETA_FIRST_QUESTION=1"});
        EXPECT_EQ(child.exit_code, 0) << child.out;
        return;
    }
    ASSERT_FALSE(version::is_release);
    EXPECT_TRUE(beta_features::enabled("web_client"));
    EXPECT_TRUE(beta_features::unlocked().empty());
}

TEST_F(BetaFeatures, DebugLineNamesUnlockedFeatures)
{
    if (!debug::enable_debug_output()) {
        auto child = run_test_in_child(current_test_name(), {"OSTRELADEBUG=1"});
        EXPECT_EQ(child.exit_code, 0) << child.out;
        return;
    }
    write("[\"WEB_CLIENT\"]");
    testing::internal::CaptureStdout();
    beta_features::load_as(true);
    // An empty release list and a development load print nothing, so the captured text must be
    // exactly the one line of the first load.
    write("[]");
    beta_features::load_as(true);
    beta_features::load_as(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Beta features enabled: web_client\n");
}
