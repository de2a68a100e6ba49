// Shared by the fuzz harnesses: each harness is one LLVMFuzzerTestOneInput,
// run by libFuzzer in a campaign or by corpus_main.cpp over the committed
// corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <unistd.h>

namespace fuzz {

// A private folder of this process, made at the first call. It is also HOME,
// so the preferences and every other store of the program live there, and
// the secret service is out of reach; widgets a harness makes draw offscreen.
// It lies in memory where the machine has /dev/shm: the program flushes
// each store it writes to its disk, which takes seconds a flush on a disk
// that other work keeps busy, and a harness writes stores at every input.
inline const std::filesystem::path& scratch()
{
    static const std::filesystem::path folder = [] {
        const std::filesystem::path base =
            ::access("/dev/shm", W_OK) == 0 ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
        std::string templ = (base / "ostrela-fuzz-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            throw std::runtime_error("cannot make a scratch folder");
        setenv("HOME", templ.c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrela-fuzz-bus", 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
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

// An input whose first line is a file name and the rest the file: written
// into `folder` under that name. None for an input of another form or a name
// that is not a plain file name.
inline std::optional<std::filesystem::path> named_file(std::string_view input, const std::filesystem::path& folder)
{
    const auto newline = input.find('\n');
    if (newline == std::string_view::npos || newline == 0 || newline > 120)
        return std::nullopt;
    const std::string name(input.substr(0, newline));
    if (name.find_first_of(std::string_view("/\0", 2)) != std::string::npos || name == "." || name == "..")
        return std::nullopt;
    const std::filesystem::path path = folder / name;
    write_file(path, input.substr(newline + 1));
    return path;
}

} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
