// What the logbook tests share: files as bytes, entries made by hand or
// as JSON text, and a program data folder of its own with the store's
// messages.
#pragma once

#include "base/helpers_dates.h"
#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "logbook/logbook_container.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace logbook_test {

namespace fs = std::filesystem;
using logbook_container::EntryPtr;
using logbook_container::LogbookContainer;
using logbook_container::LogEntry;
using logbook_container::Snapshot;
// a log being made, before the store takes it
using Mutable = std::shared_ptr<LogEntry>;

inline std::string read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

inline std::string entry_json(const std::string& date, double khz, const std::string& station, const std::string& extra = "")
{
    return R"({"date": ")" + date + R"(", "frequency_khz": )" + std::to_string(khz) + R"(, "station": ")" + station
           + R"(", "country": "D", "language": "German", "qth": "Home")" + extra + "}";
}

inline Mutable make(double khz, const std::string& date, const std::string& station)
{
    auto e = std::make_shared<LogEntry>();
    e->frequency_khz = khz;
    e->date = helpers::string_to_date_m(date);
    e->last_modified_date = e->date;
    e->station = station;
    return e;
}

// The logbook's logs as they stand, in channel order.
inline std::vector<EntryPtr> listed(const LogbookContainer& book) { return book.snapshot()->entries(); }

inline std::vector<std::string> stations(const std::vector<EntryPtr>& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e->station);
    return out;
}

// A program data folder of its own, and the store's messages.
class LogbookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        logbook_container::set_notifier(
            [this](const std::string& title, const std::string& text) { messages.push_back(title + "|" + text); });
    }
    void TearDown() override { logbook_container::set_notifier({}); }

    TempDir home;
    ScopedEnv env{"HOME", home.path().string()};
    fs::path path = osapi_directories::get_logbook_path();
    fs::path backup = osapi_directories::get_logbook_path("backup");
    std::vector<std::string> messages;
};

} // namespace logbook_test
