// The receivers of a driver test: a device script for the fake libraries,
// the log of what reached the fake receivers, and SoapySDR's log lines.
#pragma once

#include "temp_dir.h"

#include <SoapySDR/Logger.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

extern "C" void fake_usb_load(const char* script);
extern "C" void fake_usb_refuse_submits();

class FakeReceivers {
public:
    explicit FakeReceivers(const std::string& script)
        : devices_("OSTRELA_FAKE_DEVICES", (dir_.path() / "devices.txt").string()),
          log_("OSTRELA_FAKE_LOG", (dir_.path() / "log.txt").string())
    {
        std::ofstream(dir_.path() / "devices.txt") << script;
        fake_usb_load(script.c_str());
        SoapySDR::setLogLevel(SOAPY_SDR_SSI);
        SoapySDR::registerLogHandler(&FakeReceivers::handle);
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
    }
    ~FakeReceivers()
    {
        SoapySDR::registerLogHandler(nullptr);
        fake_usb_load("");
    }

    // What reached the fake receivers, one line a call.
    std::vector<std::string> fake_log() const
    {
        std::ifstream in(dir_.path() / "log.txt");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    void clear_fake_log() const { std::ofstream(dir_.path() / "log.txt", std::ios::trunc); }
    // Fake log lines that begin with `prefix`.
    std::vector<std::string> fake_log(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& line : fake_log())
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }
    // The last fake log line that begins with `prefix`, "" when none does.
    std::string last_fake_log(const std::string& prefix) const
    {
        const auto lines = fake_log(prefix);
        return lines.empty() ? std::string() : lines.back();
    }
    // SoapySDR log lines so far.
    static std::vector<std::string> soapy_log()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }
    static size_t soapy_log_count(const std::string& text)
    {
        size_t n = 0;
        for (const auto& line : soapy_log())
            n += line == text;
        return n;
    }
    const std::filesystem::path& folder() const { return dir_.path(); }

    // Takes the lock the fake receivers keep while a program has claimed one,
    // as another process would; the receiver is free again when it goes.
    class Claim {
    public:
        Claim(const FakeReceivers& bus, const std::string& kind, const std::string& serial)
            : fd_(::open((bus.folder() / ("fake-" + kind + "-" + serial + ".lock")).c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC, 0644))
        {
            EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
        }
        ~Claim() { ::close(fd_); }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

    private:
        int fd_;
    };

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> v;
        return v;
    }
    static void handle(const SoapySDRLogLevel, const char* message)
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().push_back(message);
    }

    TempDir dir_;  // first: the variables name files in it
    ScopedEnv devices_;
    ScopedEnv log_;
};

// The message of what `call` throws; empty when it returns.
inline std::string error_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}
