// Worker kinds that stand in for the sound process (registered in
// sound_process_test.cpp), and a private ALSA default for the real one.
#pragma once

#include <cstdlib>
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

}  // namespace sound_workers
