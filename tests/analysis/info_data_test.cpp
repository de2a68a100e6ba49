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

TEST(ViewSettings, UserValuesOverTheDefaults)
{
    auto stored = std::make_shared<info_data::StoredView>();
    info_data::ViewSettings view({3, 15, 30}, {540, 630}, stored);
    view.set_contrast(5, 20, 40);
    EXPECT_EQ(view.contrast(), (info_data::Contrast{5, 20, 40}));
    view.set_contrast(3, 15, 30);
    EXPECT_FALSE(stored->contrast) << "the default is not stored";
    view.toggle_hidden(540);
    EXPECT_EQ(view.hidden_channels_khz(), std::vector<double>{630});
    EXPECT_FALSE(view.is_hidden(540));
    view.toggle_hidden(540);
    EXPECT_FALSE(stored->hidden_channels_khz) << "back to the defaults, in another order";
    EXPECT_TRUE(view.is_hidden(540));

    data_container::DataContainer dc;
    EXPECT_THROW(info_data::ViewSettings::of(dc.analysis_10k), std::invalid_argument);
}
