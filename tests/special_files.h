// What a test puts where the program expects a plain file: a FIFO nobody
// writes, a link to a device that never ends, a link to a folder. A reader
// that waits on one, or reads it for good, hangs; the guard ends such a
// test with its name at once instead of at the run's time-out.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace special_files {

namespace fs = std::filesystem;

enum class Kind { fifo, endless_device, folder_link };

struct Names {
    const char* shown;  // "a FIFO"
    const char* file;   // a file name for it: "fifo"
};

inline Names names_of(Kind kind)
{
    switch (kind) {
    case Kind::fifo: return {"a FIFO", "fifo"};
    case Kind::endless_device: return {"a link to /dev/zero", "zero"};
    case Kind::folder_link: return {"a link to a folder", "folder"};
    }
    return {"", ""};
}

inline const char* name_of(Kind kind) { return names_of(kind).shown; }
inline const char* file_name_of(Kind kind) { return names_of(kind).file; }

inline const std::vector<Kind>& every_kind()
{
    static const std::vector<Kind> kinds{Kind::fifo, Kind::endless_device, Kind::folder_link};
    return kinds;
}

// Puts the kind at `path` (nothing may be there).
inline void make(Kind kind, const fs::path& path)
{
    switch (kind) {
    case Kind::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; break;
    case Kind::endless_device: fs::create_symlink("/dev/zero", path); break;
    case Kind::folder_link: fs::create_directory_symlink(path.parent_path(), path); break;
    }
}

// Ends the test process (SIGALRM) when it is still running after `seconds`.
class Deadline {
public:
    explicit Deadline(unsigned seconds = 30)
    {
        ::signal(SIGALRM, [](int) {
            static const char text[] = "special_files::Deadline: the test waited on a file that is no plain file\n";
            [[maybe_unused]] const auto n = ::write(2, text, sizeof text - 1);
            ::_exit(3);
        });
        ::alarm(seconds);
    }
    ~Deadline() { ::alarm(0); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
};

} // namespace special_files
