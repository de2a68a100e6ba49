// A private temporary folder per test, removed afterwards.
#pragma once

#include "../temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (std::filesystem::temp_directory_path() / "ostrela-rec-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

// Sets TZ for the scope of a test.
class ScopedTz {
public:
    explicit ScopedTz(const char* tz)
    {
        tz_.emplace("TZ", tz);
        tzset();
    }
    ~ScopedTz()
    {
        tz_.reset();
        tzset();
    }

private:
    std::optional<ScopedEnv> tz_;
};
