// Shared by the fuzz harnesses: each harness is one LLVMFuzzerTestOneInput,
// run by libFuzzer in a campaign or by corpus_main.cpp over the committed
// corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fuzz {

// A private folder of this process, made at the first call. It is also HOME,
// so the preferences and every other store of the program live there, and
// the secret service is out of reach.
inline const std::filesystem::path& scratch()
{
    static const std::filesystem::path folder = [] {
        std::string templ = (std::filesystem::temp_directory_path() / "ostrela-fuzz-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            throw std::runtime_error("cannot make a scratch folder");
        setenv("HOME", templ.c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrela-fuzz-bus", 1);
        return std::filesystem::path(templ);
    }();
    // Registered once the folder exists, so it runs before the path is destroyed.
    static const bool removed_at_exit = std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }) == 0;
    (void)removed_at_exit;
    return folder;
}

inline std::string_view text(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
