// Temporary files and folders that a killed writer cannot leave behind for
// good. Each is locked (flock) by the process that made it for as long as it
// is being written; the operating system drops the lock with the process, so
// one that nobody holds is a leftover and goes at the next sweep, while one a
// running instance writes is never touched.
#pragma once

#include "base/file_access.h"

#include <sys/types.h>
#include <time.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace temporary_files {

namespace fs = std::filesystem;

// A new file ".<name>.<pid>.<n>.ostrela-tmp" beside `target` (created
// exclusively, `mode` under the umask, close-on-exec, not through a link),
// locked while `fd` is open; the last part marks it as this program's, so a
// sweep never takes a file of the user's that is only named alike. For a name
// so long that this would pass the longest file name (NAME_MAX, 255 bytes),
// the name in it is cut on a character's boundary so that it does not. The
// leftovers of `target` in that folder are swept first. Throws
// std::system_error naming the target (ENAMETOOLONG for a target's name
// longer than NAME_MAX).
struct Created {
    fs::path path;  // the folder's path and `name`, as shown
    file_access::Fd fd;
    std::string name;  // in its folder
};
Created create_beside(const fs::path& target, unsigned mode);
// The same for the target `target_name` (one level) in the folder open at
// `folder`: made there whatever the folder's path leads to by now; `shown`
// names the target in a failure.
Created create_at(int folder, std::string_view target_name, const fs::path& shown, unsigned mode);

// Flushes the temporary `made` in the folder open at `folder` and gives it
// the name `target_name` there while it is still locked (so no sweep takes
// it meanwhile), then makes the rename durable; `made.fd` is closed. With
// `replace` false a file already there stays, the temporary goes and the
// answer is false. Throws std::system_error naming `shown`; the temporary is
// gone then.
bool put_in_place(int folder, Created& made, std::string_view target_name, const fs::path& shown, bool replace);

// Moves the name `from` in the folder open at `from_folder` to `to` in the
// folder open at `to_folder` unless a name is there: in one step where the
// file system can (renameat2 RENAME_NOREPLACE), else by a second name that
// linkat() never gives over an existing one, else (FAT and exFAT through
// FUSE have neither) by a placeholder: `to` is made exclusively as the
// mover's own (a file, or an empty folder for a folder) and `from` renamed
// over it. A marker beside it (a temporary of `to`, locked while the move
// runs) names it, written only while nothing is at `to`, and the
// placeholder file holds the marker's name, so a sweep that finds a killed
// mover's marker takes its placeholder too (also one the kill left empty or
// cut short, made as the marker was written) and nothing that is not one. 0, or the errno (EEXIST: `to` was taken, also
// while the placeholder stood).
int move_without_replacing_at(int from_folder, const fs::path& from, int to_folder, const fs::path& to);

// The calls whose answers differ between file systems (no no-replace
// rename, no hard links, no modes, owners or times), each 0 or -1 with
// errno as the system call it stands for; tests give their own to answer as
// such a file system does, or to see what is flushed when (`sync`, the
// fsync of every file and folder a write makes durable). `placeholder_created` runs where a move's
// placeholder file was made and holds nothing yet, `placeholder_made` where
// the placeholder stands whole and `from` is not renamed over it yet.
struct FileSystemCalls {
    int (*rename_noreplace)(int from_folder, const char* from, int to_folder, const char* to);
    int (*link)(int from_folder, const char* from, int to_folder, const char* to);
    int (*chmod)(int fd, mode_t mode);
    int (*chown)(int fd, uid_t owner, gid_t group);
    int (*set_times)(int folder, const char* name, const struct timespec times[2]);
    int (*sync)(int fd);
    void (*placeholder_created)();
    void (*placeholder_made)();
};
// The calls this process makes.
extern FileSystemCalls file_system_calls;
// Whether a call of chmod, chown or set_times failed only because the file
// system keeps no such thing (ENOSYS, EPERM, EOPNOTSUPP): no reason to fail
// a write.
bool not_kept(int error);

// Whether `name` is one create_beside gives: for a target of that name, or
// for any target when `target_name` is empty.
bool is_temporary_name(std::string_view name, std::string_view target_name = {});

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
// Earlier versions' temporary files in the data folder had no lock: those
// `named` takes in the folder `in` where that version wrote them (one
// directly in the swept folder, or the swept folder itself when empty), last
// written before `before`, are leftovers (one still being written is newer).
// Their ".<name>.<pid>.<n>.tmp" ones, which cannot be told from a file of the
// user's, are never taken.
struct Unlocked {
    std::string in;
    std::function<bool(std::string_view)> named;
    fs::file_time_type before;
};
// The same as remove_stale for `folder` (a link to it followed once) and the
// folders directly in it (never a link out of it), in one pass that takes
// `earlier` versions' leftovers too, each only in its own folder (files of
// this user only).
int remove_stale_below(const fs::path& folder, std::span<const Unlocked> earlier = {});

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
