// Helpers shared by the analysis tests: a private temporary folder per test
// and UTC dates from text.
#pragma once

#include "base/helpers_dates.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class AnalysisTempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (std::filesystem::temp_directory_path() / "ostrela-analysis-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

// "2024-03-15 12:00:00" or with a fraction.
inline helpers::DateTime utc(const std::string& text)
{
    return helpers::string_to_date(text.find('.') == std::string::npos ? text + ".0" : text);
}

inline void write_text(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

#include "base/preferences.h"

// A temporary folder that is also HOME, so the preferences and every other
// program store of the test live there; the secret service is out of reach.
class AnalysisHome : public AnalysisTempDir {
protected:
    void SetUp() override
    {
        AnalysisTempDir::SetUp();
        bus_.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrela-test-bus");
        home_.emplace("HOME", dir.string());
        preferences::detail::drop_store();
    }
    void TearDown() override
    {
        preferences::detail::drop_store();
        home_.reset();
        bus_.reset();
        AnalysisTempDir::TearDown();
    }
    std::filesystem::path preferences_file() const { return dir / ".ostrela" / "preferences.json"; }

private:
    std::optional<ScopedEnv> bus_, home_;
};
