// The folders outside the data folder that the program makes temporary files
// in (an import's reservation beside its recordings, an export's file in the
// folder chosen for it). A short list of them in the data folder
// (swept_folders.json) lets every start clear what killed runs left there,
// as it clears the data folder itself. Every process of the program reads
// and writes the list under a lock on the data folder.
#pragma once

#include "base/file_access.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace swept_folders {

namespace fs = std::filesystem;

// The most folders the list holds: the one noted longest ago goes first.
inline constexpr std::size_t max_folders = 32;

// Puts `folder` on the list as the newest and keeps it there while the
// object lives, so a temporary file made in the folder meanwhile is listed
// whenever a start looks for it (a shared lock on the folder, which a
// start's sweep respects, until unlock()). When it goes and its writers are
// done (no other holds the folder, the list was not written since, and no
// temporary file of the program's is left there) the folder leaves the
// list; else a start's sweep takes it off once nothing is left. The data
// folder and the folders directly in it are swept anyway and not listed;
// neither is a folder that cannot be resolved or whose path is not UTF-8.
// Never fails: a list that cannot be written leaves the folder off it.
class Listing {
public:
    explicit Listing(const fs::path& folder);
    // The folder open at `folder_fd`, wherever its path leads by now.
    explicit Listing(int folder_fd);
    ~Listing();
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    // Lets a start's sweep into the folder while this object still lives
    // (the writer's file is locked itself once it is made); the folder
    // still leaves the list when the object goes and its writers are done.
    void unlock();

private:
    void list(int folder_fd);

    fs::path folder_;  // resolved
    file_access::Fd folder_lock_;
    std::int64_t generation_ = 0;  // of the list as this object left it
};

// The folders on the list, the oldest first: absolute paths, resolved when
// they were listed. A missing or unreadable list holds none, a damaged one
// what is usable of it.
std::vector<fs::path> listed();

// Hands each folder of the list, open (every level reached without
// following a symbolic link), to `sweep_folder`, which removes what no
// running writer holds there and answers whether anything of the program's
// is still there. A folder where nothing is left, or one that is gone or no
// longer a folder, leaves the list; one that cannot be opened for another
// reason, or where a writer is making its file, stays on it, and so does
// every folder when the list was written while the sweep looked. Never waits
// for another process: a list another one holds is swept at a later start.
void sweep(const std::function<bool(int folder_fd)>& sweep_folder);

} // namespace swept_folders
