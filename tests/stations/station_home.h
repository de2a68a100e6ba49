// A program folder of its own for each station list test: HOME, the
// preferences store and every station list module start afresh, debug
// output is on (tests read its lines), secrets stay in this process, the
// readability wait does not sleep and time stands at the real clock until a
// test sets it.
#pragma once

#include "station_modules.h"
#include "temp_dir.h"

#include "base/debug.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "stations/download_failure.h"
#include "stations/fmlist_container.h"
#include "stations/ilgradio_container.h"
#include "stations/ilgradio_update.h"
#include "stations/list_file.h"
#include "stations/turtle_container.h"
#include "stations/turtle_update.h"
#include "stations/update_task.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class StationHome : public testing::Test {
protected:
    void SetUp() override
    {
        debug::take_start_environment();
        reset_station_modules();
        preferences::detail::drop_store();
        // a secret of an earlier test lives on in this process's run-only store
        preferences::set_pref("credentials_mwlist", "omid", "");
        preferences::set_pref("credentials_ilgradio", "password", "");
        list_file::set_sleep([this](double seconds) { slept.push_back(seconds); });
    }
    void TearDown() override
    {
        reset_station_modules();
        preferences::detail::drop_store();
        list_file::set_now({});
        list_file::set_sleep({});
        update_task::set_task_queue({});
    }

    std::filesystem::path folder() const { return osapi_directories::get_program_directory(); }

    static void write(const std::filesystem::path& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string read(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static void set_mwlist_account(const std::string& email, const std::string& omid)
    {
        preferences::set_pref("credentials_mwlist", "email", email);
        preferences::set_pref("credentials_mwlist", "omid", omid);
    }
    static void set_ilgradio_login(const std::string& user, const std::string& password)
    {
        preferences::set_pref("credentials_ilgradio", "user", user);
        preferences::set_pref("credentials_ilgradio", "password", password);
    }

    // Captured debug output split into lines.
    static std::vector<std::string> lines_of(const std::string& text)
    {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
            lines.push_back(text.substr(start, at - start));
        return lines;
    }

    std::vector<double> slept;

private:
    // declared first: destroyed last, after the environment is back
    struct RetakeEnvironment {
        ~RetakeEnvironment() { debug::take_start_environment(); }
    } retake_;
    TempDir dir_;
    ScopedEnv home_{"HOME", dir_.path().string()};
    ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=/nonexistent/ostrela-test-bus")};
    ScopedEnv debug_{"OSTRELADEBUG", std::string("1")};
};
