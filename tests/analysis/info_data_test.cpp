#include "analysis/info_data.h"

#include <gtest/gtest.h>

TEST(InfoData, CompanionPaths)
{
    const struct {
        const char* analysis;
        const char* info;
        const char* data_dir;
    } cases[] = {
        {"/a/X.orl", "/a/X.ori", "/a/X.cvd"},
        {"/a.b/X", "/a.b/X.ori", "/a.b/X.cvd"},
        {"/a/.orl", "/a/.orl.ori", "/a/.orl.cvd"},
        {"X.tar.orl", "X.tar.ori", "X.tar.cvd"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(info_data::info_path_for(k.analysis), k.info) << k.analysis;
        EXPECT_EQ(info_data::carrier_view_data_dir_for(k.info), k.data_dir) << k.analysis;
    }
}
