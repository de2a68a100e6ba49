/*
 * Checks the dialogs in which the user sets the options of an analysis, from the table of rows to
 * the values read back. initial_values turns stored parameters into the texts and choices shown,
 * and read turns such entries back into parameters or gives a complaint for the user. The tests
 * start from a complete set of entries made by valid and change single ones. Methods without a
 * form, such as f1k, are covered as well.
 */
#include "analysis/analysis_option_forms.h"

#include <gtest/gtest.h>

using namespace analysis_option_forms;

namespace {

// Entries of a valid f10k or fmw dialog.
Value valid(const std::string& method = "f10k")
{
    Value v = {{"time_interval_ms", 7500}, {"measurements_per_minute", 120}};
    // fmw has contrast and hidden channel rows for two bands, f10k for one. 4 < 18 < 24 meets the
    // required contrast order.
    for (const std::string& band : method == "fmw" ? std::vector<std::string>{"9k", "10k"} : std::vector<std::string>{"10k"}) {
        v["contrast_minimum_" + band] = "4";
        v["contrast_highlight_" + band] = "18";
        v["contrast_maximum_" + band] = "24";
        v["hidden_channels_" + band + "_khz"] = "";
    }
    v["off_channel_includes_khz"] = "";
    return v;
}

// read must return no parameters here. If it gives no message either, "<accepted>" makes the
// comparison fail with a readable text.
std::string complaint(const std::string& method, const Value& values)
{
    auto [parameters, message] = read(method, values);
    EXPECT_FALSE(parameters);
    return message.value_or("<accepted>");
}

} // namespace

TEST(AnalysisOptionForms, TablesAndTitles)
{
    EXPECT_EQ(FFT_SAMPLES.size(), 10u);
    EXPECT_EQ(FFT_SAMPLES.back(), (std::pair<long long, std::string>{240, "240"}));
    EXPECT_EQ(FFT_SAMPLES_FM.front().first, 240);
    EXPECT_EQ(FFT_SAMPLES_FM.back().first, 960);
    EXPECT_EQ(title("f1k"), "Analysis Configuration");
    EXPECT_EQ(title("fmwc"), "MW Carriers Channel Analysis Configuration");
    EXPECT_EQ(form("f1k"), nullptr);
    EXPECT_EQ(form("f10k")->size(), 5u);
    EXPECT_EQ(form("fmw")->size(), 7u);
    EXPECT_EQ(form("f5k")->size(), 3u);
    // These compare addresses: the methods share one table rather than having equal copies.
    EXPECT_EQ(form("fmw"), form("fmwc"));
    EXPECT_EQ(form("ffm"), form("fnoaa"));
    EXPECT_EQ(form("ffm50"), form("foirt"));
}

TEST(AnalysisOptionForms, ChoiceValues)
{
    // Row 0 is the time interval. No value, a number that is not on offer (12000) and a text
    // ("5000") all fall back to the default of 7500.
    const FormItem& resolution = (*form("f10k"))[0];
    EXPECT_EQ(choice_value(resolution, nullptr), 7500);
    EXPECT_EQ(choice_value(resolution, 12000), 7500);
    EXPECT_EQ(choice_value(resolution, 5000), 5000);
    EXPECT_EQ(choice_value(resolution, "5000"), 7500);
    EXPECT_EQ(choice_value((*form("f5k"))[1], nullptr), 120);
    EXPECT_EQ(choice_value((*form("ffm"))[1], nullptr), 600);
}

TEST(AnalysisOptionForms, InitialValues)
{
    // Lists become comma-separated text, with whole floats keeping their ".0". Missing texts
    // become empty, and a missing choice gets its default.
    const Value shown = initial_values("f10k", {{"hidden_channels_10k_khz", {540, 630, 720}},
                                                {"off_channel_includes_khz", {1512.0, 1600.5}},
                                                {"contrast_minimum_10k", 4}});
    EXPECT_EQ(shown["hidden_channels_10k_khz"], "540,630,720");
    EXPECT_EQ(shown["off_channel_includes_khz"], "1512.0,1600.5");
    EXPECT_EQ(shown["contrast_minimum_10k"], "4");
    EXPECT_EQ(shown["contrast_highlight_10k"], "");
    EXPECT_EQ(shown["time_interval_ms"], 7500);
    EXPECT_EQ(initial_values("f10k", Value::object())["hidden_channels_10k_khz"], "");
    // f1k has no form, so the stored interval is not carried over.
    EXPECT_TRUE(initial_values("f1k", {{"time_interval_ms", 5000}}).empty());
}

TEST(AnalysisOptionForms, ReadAccepts)
{
    Value v = valid();
    // Pieces are trimmed, the empty one between the two commas is skipped, and the numbers are
    // sorted with the repeated 540 kept.
    v["hidden_channels_10k_khz"] = " 630, 540 ,, 540 ";
    v["contrast_minimum_10k"] = " 4 ";
    // Leading zeros are read as decimal, so this is 24.
    v["contrast_maximum_10k"] = "0024";
    auto [parameters, message] = read("f10k", v);
    ASSERT_TRUE(parameters) << *message;
    EXPECT_EQ((*parameters)["hidden_channels_10k_khz"], Value({540, 540, 630}));
    EXPECT_EQ((*parameters)["contrast_minimum_10k"], 4);
    EXPECT_EQ((*parameters)["contrast_maximum_10k"], 24);
    EXPECT_EQ(parameters->size(), 7u);

    Value m = valid("fmw");
    // Unlike hidden channels, this row accepts signs, fractions and exponents.
    m["off_channel_includes_khz"] = "1512.5, -3, 1e3";
    auto [p2, m2] = read("fmw", m);
    ASSERT_TRUE(p2);
    EXPECT_EQ((*p2)["off_channel_includes_khz"], Value({-3.0, 1000.0, 1512.5}));
    // Needed as a separate check because JSON comparison treats -3 and -3.0 as equal.
    EXPECT_TRUE((*p2)["off_channel_includes_khz"][0].is_number_float());

    auto [p3, m3] = read("f1k", {{"anything", 1}});
    EXPECT_EQ(p3, Value::object());
    EXPECT_FALSE(m3);
}

TEST(AnalysisOptionForms, ReadRefuses)
{
    const std::string choice = "\"Video Resolution (Seconds per line in highest zoom level)\" must be one of the "
                               "buttons offered.";
    // Each case changes one entry of a valid dialog. Among them, the 20-digit number exceeds 64
    // bits and 1e999 exceeds a double, and both are refused like non-numbers. A highlight of 4
    // equals the minimum and fails the strict order; a 9k maximum of 10 lies below its highlight
    // of 18.
    const struct {
        const char* method;
        const char* key;
        Value value;
        std::string complaint;
    } cases[] = {
        {"f10k", "hidden_channels_10k_khz", "540,-531", "Input \"-531\" in Hidden channels is not an integer value"},
        {"f10k", "hidden_channels_10k_khz", "531.5", "Input \"531.5\" in Hidden channels is not an integer value"},
        {"f10k", "contrast_minimum_10k", "-4", "\"Contrast Min\" must be an integer value."},
        {"f10k", "contrast_minimum_10k", "4.5", "\"Contrast Min\" must be an integer value."},
        {"f10k", "contrast_minimum_10k", "", "\"Contrast Min\" must be an integer value."},
        {"f10k", "contrast_minimum_10k", "99999999999999999999", "\"Contrast Min\" must be an integer value."},
        {"f10k", "contrast_highlight_10k", "4", "Contrast must be Min < Highlight < Max."},
        {"f10k", "time_interval_ms", "7500", choice},
        {"f10k", "measurements_per_minute", 130,
         "\"FFT samples per minute (more samples = better quality + more processing time)\" must be one of the "
         "buttons offered."},
        {"fmw", "off_channel_includes_khz", "1512,x",
         "Input \"x\" in Included off-channel stations is not an integer or real value"},
        {"fmw", "off_channel_includes_khz", "1512, 1e999 ",
         "Input \"1e999\" in Included off-channel stations is not an integer or real value"},
        {"f10k", "off_channel_includes_khz", "-inf", "Input \"-inf\" in Included off-channel stations is not an integer or real value"},
        {"fmw", "off_channel_includes_khz", "1,nan", "Input \"nan\" in Included off-channel stations is not an integer or real value"},
        {"fmw", "contrast_highlight_10k", "x", "\"Contrast Highlight 10k\" must be an integer value."},
        {"fmw", "contrast_maximum_9k", "10", "Contrast 9k must be Min < Highlight < Max."},
    };
    for (const auto& k : cases) {
        Value v = valid(k.method);
        v[k.key] = k.value;
        EXPECT_EQ(complaint(k.method, v), k.complaint) << k.key;
    }
    Value v = valid();
    // A missing choice is refused when read, although choice_value would show the default for it.
    v.erase("time_interval_ms");
    EXPECT_EQ(complaint("f10k", v), choice);
    v = valid();
    // 7500.0 compares equal to the offered 7500, whereas the text "7500" in the table above is
    // refused.
    v["time_interval_ms"] = 7500.0;
    EXPECT_TRUE(read("f10k", v).first);

    // Only the first refused entry is reported, in row order.
    Value m = valid("fmw");
    // By key name contrast_minimum_10k would come first, so the expected complaint shows that the
    // order of the form's rows decides.
    m["hidden_channels_9k_khz"] = "x";
    m["contrast_minimum_10k"] = "x";
    EXPECT_EQ(complaint("fmw", m), "Input \"x\" in Hidden channels in 9kHz Analysis is not an integer value");
}
