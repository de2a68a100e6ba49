// What the tests of log checks and exports share: the ITU country list every
// test of this program sees (a few countries in locations that include
// "Europe" beside its parts, so the export's location filters have something
// to split; set before the first test runs, because the export's format
// table takes its locations once per process), and a home of its own.
#pragma once

#include "base/preferences.h"
#include "stations/country_container.h"
#include "stations/qth_container.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

namespace log_fixture {

class CountryList : public testing::Environment {
public:
    void SetUp() override
    {
        dir_ = std::make_unique<TempDir>();
        std::ofstream(dir_->path() / "itu.csv") << "D,Germany,1,Europe|West Europe\n"
                                                   "F,France,1,Europe|West Europe\n"
                                                   "I,Italy,1,Europe|South Europe\n"
                                                   "RUS,Russia,1,East Europe|Central Asia\n"
                                                   "MRC,Morocco,1,North Africa\n"
                                                   "USA,United States of America,1,North America\n"
                                                   "CAN,Canada,1,North America\n"
                                                   "J,Japan,1,East Asia\n"
                                                   "AUS,Australia,1,Oceania\n";
        country_container::detail::use_table_file(dir_->path() / "itu.csv");
    }
    void TearDown() override
    {
        country_container::detail::use_table_file({});
        dir_.reset();
    }

private:
    std::unique_ptr<TempDir> dir_;
};

inline testing::Environment* const registered = testing::AddGlobalTestEnvironment(new CountryList);

// A home of its own: preferences and receiving locations of this test only,
// the locations from `qth_json` when given.
struct Home {
    TempDir dir;
    ScopedEnv home{"HOME", dir.path().string()};
    explicit Home(const std::string& qth_json = "")
    {
        preferences::detail::drop_store();
        qth_container::detail::drop_store();
        if (!qth_json.empty()) {
            std::filesystem::create_directories(dir.path() / ".ostrela");
            std::ofstream(dir.path() / ".ostrela" / "qth.json") << qth_json;
        }
    }
    ~Home()
    {
        preferences::detail::drop_store();
        qth_container::detail::drop_store();
    }
};

} // namespace log_fixture
