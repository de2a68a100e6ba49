// The atomic writer's calls answered as a file system without a no-replace
// rename, hard links or modes answers them (FAT and exFAT through FUSE),
// for one test, and what runs where a move's placeholder stands (or, with
// `at_created`, where its file was made and holds nothing yet).
#pragma once

#include "base/temporary_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>

struct FileSystemProfile {
    std::string name;
    int rename_noreplace = 0;  // the errno each call answers; 0: the call as it is
    int link = 0;
    int modes = 0;  // chmod, chown and the times
    // Whether a move that never replaces stands a placeholder at its target
    // (a folder has no second name on any file system).
    bool placeholders(bool folder = false) const { return rename_noreplace != 0 && (link != 0 || folder); }
};

class ScopedFileSystem {
public:
    explicit ScopedFileSystem(const FileSystemProfile& profile, std::function<void()> at_placeholder = {},
                              std::function<void()> at_created = {})
        : saved_(temporary_files::file_system_calls)
    {
        profile_ = profile;
        at_placeholder_ = std::move(at_placeholder);
        at_created_ = std::move(at_created);
        placeholders_ = 0;
        auto& calls = temporary_files::file_system_calls;
        // a rename or link between two file systems is refused for that first, as the kernel does
        if (profile.rename_noreplace)
            calls.rename_noreplace = [](int from_folder, const char* from, int to_folder, const char* to) {
                return refuse(across(from_folder, from, to_folder, to) ? EXDEV : profile_.rename_noreplace);
            };
        if (profile.link)
            calls.link = [](int from_folder, const char* from, int to_folder, const char* to) {
                return refuse(across(from_folder, from, to_folder, to) ? EXDEV : profile_.link);
            };
        if (profile.modes) {
            calls.chmod = [](int, mode_t) { return refuse(profile_.modes); };
            calls.chown = [](int, uid_t, gid_t) { return refuse(profile_.modes); };
            calls.set_times = [](int, const char*, const struct timespec*) { return refuse(profile_.modes); };
        }
        calls.placeholder_created = [] {
            if (at_created_)
                at_created_();
        };
        calls.placeholder_made = [] {
            ++placeholders_;
            if (at_placeholder_)
                at_placeholder_();
        };
    }
    ~ScopedFileSystem()
    {
        temporary_files::file_system_calls = saved_;
        at_placeholder_ = {};
        at_created_ = {};
    }
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

    // How many placeholders moves stood since the object was made.
    int placeholders() const { return placeholders_; }

private:
    // Whether `from` and the folder of `to` lie on two file systems.
    static bool across(int from_folder, const char* from, int to_folder, const char* to)
    {
        const std::string to_path(to);
        const std::size_t slash = to_path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : to_path.substr(0, slash);
        struct stat source {}, there {};
        return ::fstatat(from_folder, from, &source, AT_SYMLINK_NOFOLLOW) == 0 &&
               ::fstatat(to_folder, folder.c_str(), &there, 0) == 0 && source.st_dev != there.st_dev;
    }
    static int refuse(int error)
    {
        errno = error;
        return -1;
    }

    static inline FileSystemProfile profile_;
    static inline std::function<void()> at_placeholder_;
    static inline std::function<void()> at_created_;
    static inline int placeholders_ = 0;
    temporary_files::FileSystemCalls saved_;
};
