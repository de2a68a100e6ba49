/*
 * Checks how an optional build number becomes the program's identity record, how the number's text
 * is parsed, and that the module-level values agree with a record made from the same version.
 */
#include "base/svnversion.h"
#include "base/version.h"

#include <gtest/gtest.h>

TEST(Version, ReleaseBuildCarriesItsNumber)
{
    auto id = version::make_identity(2434);
    EXPECT_EQ(id.program_build, 2434);
    EXPECT_EQ(id.program_version, "rev. 2434");
    EXPECT_TRUE(id.is_release);
    EXPECT_EQ(id.program_name, "Ostrela");
    EXPECT_EQ(id.program_author, "Mirek Andersal");
}

TEST(Version, DevelopmentBuildWithoutNumber)
{
    auto id = version::make_identity(std::nullopt);
    // Without a number program_build still holds an integer, so is_release is what tells the two
    // kinds of build apart.
    EXPECT_EQ(id.program_build, 999999990);
    EXPECT_EQ(id.program_version, "development version");
    EXPECT_FALSE(id.is_release);
    auto release = version::make_identity(2434);
    EXPECT_EQ(id.program_name, release.program_name);
    EXPECT_EQ(id.program_author, release.program_author);
    EXPECT_EQ(id.program_note, release.program_note);
}

TEST(Version, BuildNumberText)
{
    struct Case {
        const char* text;
        std::optional<long long> value;
    } cases[] = {
        {"2434", 2434}, {" 2434\n", 2434}, {"+7", 7}, {"", std::nullopt},
        {"24a", std::nullopt}, {"2434.0", std::nullopt}, {"-", std::nullopt},
    };
    // Parsing takes the whole text or nothing: outer whitespace and a plus sign pass, but "24a"
    // gives nullopt, not 24.
    for (const auto& c : cases)
        EXPECT_EQ(svnversion::parse(c.text), c.value) << c.text;
}

TEST(Version, ModuleValuesAgreeWithIdentity)
{
    EXPECT_EQ(version::program_build, version::identity.program_build);
    EXPECT_EQ(version::is_release, version::identity.is_release);
    EXPECT_EQ(version::program_version, version::make_identity(svnversion::version).program_version);
}
