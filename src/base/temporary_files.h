// Temporary files and folders that a killed writer cannot leave behind for
// good. Each is locked (flock) by the process that made it for as long as it
// is being written; the operating system drops the lock with the process, so
// one that nobody holds is a leftover and goes at the next sweep, while one a
// running instance writes is never touched.
#pragma once

#include "base/file_access.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace temporary_files {

namespace fs = std::filesystem;

// A new file ".<name>.<pid>.<n>.tmp" beside `target` (created exclusively,
// `mode` under the umask, close-on-exec, not through a link), locked while
// `fd` is open; for a name so long that this would pass the longest file
// name (NAME_MAX, 255 bytes), the name in it is cut on a character's
// boundary so that it does not. The leftovers of `target` in that folder are
// swept first. Throws std::system_error naming the target (ENAMETOOLONG for
// a target's name longer than NAME_MAX).
struct Created {
    fs::path path;
    file_access::Fd fd;
};
Created create_beside(const fs::path& target, unsigned mode);

// Whether `name` is one create_beside gives: for a target of that name, or
// for any target when `target_name` is empty.
bool is_temporary_name(std::string_view name, std::string_view target_name = {});

// The names in the folder open at `folder_fd` ("." and ".." left out), read
// through a descriptor of their own.
std::vector<std::string> names_in(int folder_fd);

// Removes the temporary files in `folder` (only those of `target_name` when
// it is given) that no running writer holds; answers how many went.
int remove_stale(const fs::path& folder, std::string_view target_name = {});
// What a sweep of one folder did: the leftovers it removed, and the
// temporaries of running writers, which stay.
struct Swept {
    int removed = 0;
    int held = 0;
};
// remove_stale for the folder open at `folder_fd`, every name in it opened
// there without following a link.
Swept remove_stale_at(int folder_fd);
// Earlier versions' temporary files had no lock: those `named` takes that
// were last written before `before` are leftovers (one still being written
// is newer).
struct Unlocked {
    std::function<bool(std::string_view)> named;
    fs::file_time_type before;
};
// The same as remove_stale for `folder` and the folders directly in it, in
// one pass that takes `earlier` versions' leftovers too where given (files
// of this user only).
int remove_stale_below(const fs::path& folder, const Unlocked& earlier = {});

// A new folder "<prefix><random>" in the system's temporary folder, private
// to this user (0700) and locked while the object lives; it goes with
// everything in it when the object goes. Throws std::system_error.
class Folder {
public:
    explicit Folder(std::string_view prefix);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    file_access::Fd fd_;
};

// Removes this user's folders "<prefix>..." in the system's temporary folder
// that no running instance holds; answers how many went.
int remove_stale_folders(std::string_view prefix);

} // namespace temporary_files
