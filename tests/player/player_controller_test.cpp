#include "player/player_controller.h"

#include "base/osapi_directories.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace pc = player_controller;

std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every test gets its own program data folder.
class PlayerParametersStore : public testing::Test {
protected:
    TempDir home_;
    ScopedEnv env_{"HOME", home_.path().string()};
    fs::path file() const { return osapi_directories::get_player_parameters_path(); }
};

TEST(PlayerParametersKey, OneDecimalOfTheBinaryValue)
{
    const struct {
        double khz;
        const char* key;
    } cases[] = {{1000, "1000.0"}, {999.5, "999.5"}, {7123.45, "7123.4"}, {531.06, "531.1"},
                 {0.04, "0.0"},    {15770.0, "15770.0"}, {6000.25, "6000.2"}};
    for (const auto& c : cases)
        EXPECT_EQ(pc::player_parameters_key(c.khz), c.key) << c.khz;
}

TEST(PlayerParameters, OneSharedEntryPerTenthOfAKilohertz)
{
    pc::PlayerParameters map;
    const auto entry = map.entry(1000);
    (*entry)["bandwidth"] = 7000;
    EXPECT_EQ(map.entry(1000.0), entry);
    EXPECT_EQ(map.entry(1000.04), entry);
    EXPECT_NE(map.entry(1000.1), entry);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.to_json().dump(), R"({"1000.0":{"bandwidth":7000},"1000.1":{}})");
}

TEST_F(PlayerParametersStore, RoundTripInTheSharedLayout)
{
    auto loaded = pc::load_player_parameters();
    EXPECT_EQ(loaded.player_parameters.size(), 0u);
    EXPECT_FALSE(loaded.moved_aside);
    pc::save_player_parameters(loaded.player_parameters);
    EXPECT_EQ(read_all(file()), "{}");

    // Members the store does not know stay as written; the file's order is kept.
    write_all(file(), R"({"999.5": {"center": -1750.5, "z": [1, 2]}, "531.0": {"name": "K\u00f6ln", "cochannel": true}})");
    loaded = pc::load_player_parameters();
    auto& map = loaded.player_parameters;
    EXPECT_EQ((*map.entry(999.5))["center"], -1750.5);
    (*map.entry(7123.45))["bandstops"] = nlohmann::ordered_json::array({nlohmann::ordered_json::array({100, 50})});
    pc::save_player_parameters(map);
    const std::string expected = R"({"999.5": {"center": -1750.5, "z": [1, 2]}, "531.0": {"name": "K\u00f6ln", )"
                                 R"("cochannel": true}, "7123.4": {"bandstops": [[100, 50]]}})";
    EXPECT_EQ(read_all(file()), expected);
    EXPECT_EQ(pc::load_player_parameters().player_parameters.to_json(), map.to_json());
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(PlayerParametersStore, DamagedFileIsMovedAsideAndTheMapStartsEmpty)
{
    const char* damaged[] = {"{\"1000.0\": {", "[1, 2]", "{\"1000.0\": 3}", "\xef\xbb\xbf{}", ""};
    int n = 1;
    for (const char* text : damaged) {
        write_all(file(), text);
        const auto loaded = pc::load_player_parameters();
        const fs::path aside = file().parent_path() / ("player_parameters_corrupted" + std::to_string(n++) + ".json");
        EXPECT_EQ(loaded.moved_aside, aside) << text;
        EXPECT_EQ(loaded.player_parameters.size(), 0u);
        EXPECT_FALSE(fs::exists(file()));
        EXPECT_EQ(read_all(aside), text);
    }
}

} // namespace
