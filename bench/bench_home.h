// A private folder for one benchmark program, removed at exit, whose "home"
// is HOME: the preferences and stores of the program live there, the secret
// service is out of reach, and imports take no hold on sleep.
#pragma once

#include "os/osapi_hibernation_inhibit.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace bench_home {

class BenchDir {
public:
    explicit BenchDir(const std::string& prefix)
    {
        std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!mkdtemp(templ.data()))
            std::abort();
        path = templ;
        std::filesystem::create_directories(path / "home");
        setenv("HOME", (path / "home").c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrela-bench-bus", 1);
        osapi_hibernation_inhibit::detail::set_execution_state_hook([](bool) {});
    }
    ~BenchDir() { std::filesystem::remove_all(path); }

    // Preferences of the home that keep the program's update check off.
    void quiet_preferences() const
    {
        std::filesystem::create_directories(path / "home" / ".ostrela");
        std::ofstream(path / "home" / ".ostrela" / "preferences.json") << R"({"update": {"enable": "no"}})";
    }
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;

    std::filesystem::path path;
};

} // namespace bench_home
