// A folder of its own on another file system than a given one (/dev/shm),
// for moves and copies across file systems.
#pragma once

#include <sys/stat.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

// A folder of its own on another file system than `beside` (/dev/shm), or
// none where there is no such one here.
class OtherVolume {
public:
    explicit OtherVolume(const std::filesystem::path& beside)
    {
        std::string pattern = "/dev/shm/ostrela_move_XXXXXX";
        struct stat shm {}, here {};
        if (::stat("/dev/shm", &shm) != 0 || ::stat(beside.c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
            !::mkdtemp(pattern.data()))
            return;
        path_ = pattern;
    }
    ~OtherVolume()
    {
        std::error_code ec;
        if (path_)
            std::filesystem::remove_all(*path_, ec);
    }
    OtherVolume(const OtherVolume&) = delete;
    OtherVolume& operator=(const OtherVolume&) = delete;

    const std::optional<std::filesystem::path>& path() const { return path_; }

private:
    std::optional<std::filesystem::path> path_;
};
