// Shared by the fake USB and Airspy libraries: the receivers they pretend to
// have, read from the file named by OSTRELA_FAKE_DEVICES (one receiver a line:
// a kind, then key=value words, values in double quotes where they hold
// spaces), and the log of what reached them, appended to the file named by
// OSTRELA_FAKE_LOG.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace fake {

struct Entry {
    std::string kind;
    std::map<std::string, std::string> values;

    std::string text(const std::string& key, const std::string& fallback = "") const
    {
        auto it = values.find(key);
        return it == values.end() ? fallback : it->second;
    }
    long long number(const std::string& key, long long fallback = 0) const
    {
        auto it = values.find(key);
        return it == values.end() ? fallback : std::strtoll(it->second.c_str(), nullptr, 0);
    }
    bool has(const std::string& key) const { return values.count(key) != 0; }
};

inline std::vector<Entry> parse(const std::string& script)
{
    std::vector<Entry> out;
    std::istringstream lines(script);
    std::string line;
    while (std::getline(lines, line)) {
        size_t i = 0;
        auto word = [&]() {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
            std::string w;
            bool quoted = false;
            while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
                if (line[i] == '"')
                    quoted = !quoted;
                else
                    w += line[i];
                ++i;
            }
            return w;
        };
        Entry e;
        e.kind = word();
        if (e.kind.empty() || e.kind[0] == '#')
            continue;
        for (std::string w = word(); !w.empty(); w = word()) {
            const auto eq = w.find('=');
            e.values[w.substr(0, eq)] = eq == std::string::npos ? "1" : w.substr(eq + 1);
        }
        out.push_back(e);
    }
    return out;
}

inline std::string script_from_environment()
{
    const char* path = std::getenv("OSTRELA_FAKE_DEVICES");
    if (!path)
        return "";
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The folder of the device script, where cross-process lock files go.
inline std::string state_folder()
{
    const char* path = std::getenv("OSTRELA_FAKE_DEVICES");
    if (!path)
        return "/tmp";
    std::string p(path);
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

inline void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void log(const char* format, ...)
{
    const char* path = std::getenv("OSTRELA_FAKE_LOG");
    if (!path)
        return;
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    FILE* f = std::fopen(path, "a");
    if (!f)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(f, format, args);
    va_end(args);
    std::fputc('\n', f);
    std::fclose(f);
}

inline std::string hex(const unsigned char* bytes, size_t n)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        out += b;
    }
    return out;
}

}  // namespace fake
