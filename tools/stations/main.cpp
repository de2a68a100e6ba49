// ostrela-stations --data DIR --khz KHZ --at YYYY-MM-DDTHH:MMZ [--passband-hz HZ] [--source NAME] [--describe]
//
// The rows the Database panel lists for the channel KHZ at that minute
// (UTC), one per line as the panel writes them, from the station lists and
// schedules in the program data folder DIR and its preferences (the active
// locations, the On Air button, the list chosen for shortwave). With
// --passband-hz the view has no channels: the stations within KHZ kHz ± HZ
// Hz are listed. --source picks the list where there is a choice (AOKI,
// EIBI, FMSCAN, ILG, MWLIST or the names the database button shows). The
// list is as wide as its widest row, so no location is cut; nothing is
// downloaded. --describe puts under each row the two lines the panel shows
// for it when it is selected (power, times, and the info line: EiBi's days,
// language and target area), indented. A list that cannot be read is told as
// the panel tells it, the file's name and why, and one whose bytes are no
// list is moved aside as the program does.
#include "base/preferences.h"
#include "stations/country_container.h"
#include "stations/database_widget.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace dw = database_widget;

int usage(const std::string& why)
{
    if (!why.empty())
        std::fprintf(stderr, "ostrela-stations: %s\n", why.c_str());
    std::fprintf(stderr, "usage: ostrela-stations --data DIR --khz KHZ --at YYYY-MM-DDTHH:MMZ [--passband-hz HZ] "
                         "[--source NAME] [--describe]\n");
    return 2;
}

std::optional<double> number(const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Minutes after 0000 UTC of "YYYY-MM-DDTHH:MMZ".
std::optional<int> minute_of_day(const std::string& at)
{
    int year, month, day, hour, minute;
    char tail = 0;
    if (at.size() != 17 || std::sscanf(at.c_str(), "%4d-%2d-%2dT%2d:%2dZ%c", &year, &month, &day, &hour, &minute, &tail) != 5
        || at[16] != 'Z' || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59)
        return std::nullopt;
    return hour * 60 + minute;
}

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The ShortwaveSource value of a list's name, or none.
std::optional<std::string> source_of(const std::string& name)
{
    for (const auto& [source, shown] : dw::ALL_SOURCE_NAMES)
        if (upper(name) == upper(std::string(source)) || upper(name) == upper(std::string(shown)))
            return std::string(source);
    return std::nullopt;
}

// The panel's active locations: the stored ones that name a location, in
// button order, or "All".
std::vector<std::string> active_locations()
{
    const auto stored = preferences::get_pref("gui", "flist_active_locations");
    std::vector<std::string> names;
    if (stored.is_array())
        for (const auto& name : stored)
            if (name.is_string())
                names.push_back(name.get<std::string>());
    if (names.empty() || std::find(names.begin(), names.end(), "All") != names.end())
        return {"All"};
    std::vector<std::string> active;
    for (const auto& location : country_container::get_sorted_locations())
        if (std::find(names.begin(), names.end(), location) != names.end())
            active.push_back(location);
    return active;
}

struct Home {
    fs::path path;
    bool made = false;  // a folder of its own, removed at the end
};

// The program data folder is HOME/.ostrela: DIR's parent where DIR is a
// .ostrela folder (so that the files a notice names are DIR's), else a home
// of its own whose .ostrela links to DIR.
std::optional<Home> home_for(const fs::path& data)
{
    fs::path absolute = fs::absolute(data).lexically_normal();
    if (absolute.filename().empty())  // written with a final "/"
        absolute = absolute.parent_path();
    if (absolute.filename() == ".ostrela")
        return Home{absolute.parent_path(), false};
    std::string templ = (fs::temp_directory_path() / "ostrela-stations-XXXXXX").string();
    if (!::mkdtemp(templ.data()))
        return std::nullopt;
    std::error_code ec;
    fs::create_directory_symlink(absolute, fs::path(templ) / ".ostrela", ec);
    if (ec)
        return std::nullopt;
    return Home{fs::path(templ), true};
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<std::string> data, khz_text, at, passband_text, source_name;
    bool describe = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--describe") {
            describe = true;
            continue;
        }
        std::optional<std::string>* target = option == "--data"          ? &data
                                             : option == "--khz"         ? &khz_text
                                             : option == "--at"          ? &at
                                             : option == "--passband-hz" ? &passband_text
                                             : option == "--source"      ? &source_name
                                                                         : nullptr;
        if (!target || i + 1 >= argc)
            return usage(target ? option + " needs a value" : "unknown option " + option);
        *target = argv[++i];
    }
    if (!data || !khz_text || !at)
        return usage("");
    const auto khz = number(*khz_text);
    if (!khz)
        return usage("KHZ is no number: " + *khz_text);
    const auto minutes = minute_of_day(*at);
    if (!minutes)
        return usage("the time is not of the form YYYY-MM-DDTHH:MMZ: " + *at);
    std::optional<dw::Range> passband_hz;
    if (passband_text) {
        const auto hz = number(*passband_text);
        if (!hz || *hz < 0)
            return usage("HZ is no number of 0 or more: " + *passband_text);
        passband_hz = dw::Range{-*hz, *hz};
    }
    std::error_code ec;
    if (!fs::is_directory(*data, ec))
        return usage("no folder " + *data);
    const auto home = home_for(*data);
    if (!home)
        return usage("cannot make a home folder for " + *data);
    ::setenv("HOME", home->path.c_str(), 1);
    // the secrets of whoever runs it stay out of reach
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrela-stations-bus", 1);

    const bool free_tuning = passband_hz.has_value();
    int status = 0;
    if (source_name) {
        const auto source = source_of(*source_name);
        const auto key = dw::source_preference(*khz, free_tuning);
        if (!source)
            status = usage("no list is called " + *source_name);
        else if (!key)
            status = usage("there is no choice of list at " + *khz_text + " kHz");
        else
            preferences::set_pref("database", *key, *source);
    }
    if (status == 0) {
        auto* database = dw::database_for(*khz, free_tuning).first;
        const auto candidates = dw::collect_stations(*database, *khz, active_locations(),
                                                     country_container::get_dict_by_location(),
                                                     dw::passband_khz(*khz, passband_hz));
        const int space = dw::station_space(candidates);
        const bool on_air_only = preferences::get_pref("database", "on_air_only") == true;
        std::vector<dw::Record> table;
        for (const auto& station : candidates)
            if (!on_air_only || dw::is_on_air(*station, *minutes))
                table.push_back(station);
        int width = 0;
        for (const auto& station : table)
            width = std::max(width, dw::station_text_width(*station, space, database->have_language()));
        for (const auto& station : table) {
            std::printf("%s\n", dw::station_text(*station, space, database->have_language(), width).c_str());
            if (describe) {
                const auto [first, second] = dw::station_description(*station);
                std::printf("    %s\n    %s\n", first.c_str(), second.c_str());
            }
        }
    }
    if (home->made)
        fs::remove_all(home->path, ec);  // the link, not what it points to
    return status;
}
