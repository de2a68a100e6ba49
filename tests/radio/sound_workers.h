// Worker kinds that stand in for the sound process (registered in
// sound_process_test.cpp), and a private ALSA default for the real one.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace sound_workers {

// Answers nothing.
inline constexpr char HOLDS[] = "test.sound.holds";
// Answers every request with null once the test has written a byte into
// gate_path(); the first request ("start") at once.
inline constexpr char GATED[] = "test.sound.gated";

// In the test's own temporary folder, which the workers see too.
inline std::filesystem::path gate_path()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "sound-process-gate";
}

// ALSA's default output made `pcm` for the test's time, through the test's
// own HOME (left as it was), which holds no ALSA configuration.
class PrivateAlsaDefault {
public:
    explicit PrivateAlsaDefault(const std::string& pcm) { std::ofstream(path()) << "pcm.!default " << pcm << "\n"; }
    ~PrivateAlsaDefault() { std::filesystem::remove(path()); }
    static std::filesystem::path path()
    {
        const char* home = std::getenv("HOME");
        return home ? std::filesystem::path(home) / ".asoundrc" : std::filesystem::path();
    }
    // Whether the test has a HOME of its own to write it into.
    static bool possible() { return !path().empty() && !std::filesystem::exists(path()); }
};

// A PulseAudio server socket that takes connections and never answers:
// ALSA's pulse plugin pointed at it waits for good.
class SilentPulseServer {
public:
    explicit SilentPulseServer(std::filesystem::path path) : path_(std::move(path))
    {
        std::filesystem::remove(path_);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 64) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~SilentPulseServer()
    {
        if (fd_ >= 0)
            ::close(fd_);
        std::filesystem::remove(path_);
    }
    bool listening() const { return fd_ >= 0; }
    // ALSA's default through it.
    std::string pcm() const { return "{ type pulse server \"unix:" + path_.string() + "\" }"; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace sound_workers
