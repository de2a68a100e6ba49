#include "base/swept_folders.h"

#include "base/debug.h"
#include "base/json_writer.h"
#include "base/osapi_directories.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

namespace swept_folders {

namespace {

// Far more than max_folders paths of the longest kind: a larger file is no
// list of this program.
constexpr std::uintmax_t kMaxListBytes = 256 * 1024;

// The list as stored: {"generation": <n>, "folders": [<path>, ...]}, the
// oldest folder first. Every write counts the generation up, so a sweep
// sees whether a writer noted a folder while it looked.
struct List {
    std::int64_t generation = 0;
    std::vector<fs::path> folders;
};

fs::path list_path(const fs::path& data_folder) { return data_folder / "swept_folders.json"; }

// A lock on the folder open at `fd`, waited for when `wait`; whether it was
// taken. A file system without locks refuses it.
bool lock(int fd, int operation, bool wait)
{
    for (;;) {
        if (::flock(fd, operation | (wait ? 0 : LOCK_NB)) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// The list's lock: the data folder, open, with the lock taken (waited for
// when `wait`); -1 when it cannot be had.
int lock_list(const fs::path& data_folder, bool wait)
{
    const int fd = ::open(data_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && !lock(fd, LOCK_EX, wait)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A path the list may hold: absolute, without "." or ".." levels, empty
// levels or a NUL (which would cut it short).
bool listable(const std::string& path)
{
    const fs::path folder(path);
    return folder.is_absolute() && path.find('\0') == std::string::npos && folder.lexically_normal() == folder &&
           (path == "/" || !path.ends_with('/'));
}

// A missing or damaged list holds nothing; of a list that is partly usable,
// what is usable.
List read_list(const fs::path& path)
{
    List list;
    std::error_code ec;
    if (!fs::exists(path, ec))
        return list;
    const auto size = fs::file_size(path, ec);
    nlohmann::ordered_json document;
    try {
        if (ec || size > kMaxListBytes)
            throw std::length_error("not a list");
        document = json_writer::load_file(path);
    } catch (const std::exception&) {
        debug::debug_print("swept_folders: " + path.string() + " cannot be read; it is written anew");
        return list;
    }
    if (!document.is_object())
        return list;
    const auto generation = document.find("generation");
    if (generation != document.end() && generation->is_number_integer() && *generation >= 0 &&
        *generation < std::numeric_limits<std::int64_t>::max())
        list.generation = generation->get<std::int64_t>();
    const auto folders = document.find("folders");
    if (folders == document.end() || !folders->is_array())
        return list;
    for (const auto& entry : *folders) {
        if (!entry.is_string() || !listable(entry.get<std::string>()))
            continue;
        const fs::path folder = entry.get<std::string>();
        if (std::find(list.folders.begin(), list.folders.end(), folder) == list.folders.end())
            list.folders.push_back(folder);
    }
    if (list.folders.size() > max_folders)
        list.folders.erase(list.folders.begin(), list.folders.end() - static_cast<std::ptrdiff_t>(max_folders));
    return list;
}

// Writes the list as the next generation.
void write_list(const fs::path& path, const List& list)
{
    nlohmann::ordered_json folders = nlohmann::ordered_json::array();
    for (const auto& folder : list.folders)
        folders.push_back(folder.string());
    const nlohmann::ordered_json document = {{"generation", list.generation + 1}, {"folders", std::move(folders)}};
    json_writer::write_file_atomic(path, json_writer::dumps(document));
}

// The folder at the absolute path, open for reading, every level opened in
// the one above it without following a link; -1 with errno set (ENOTDIR
// for a link) when it cannot be reached.
int open_folder(const fs::path& folder)
{
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const auto& level : folder.relative_path()) {
        if (fd < 0)
            return -1;
        const int next = ::openat(fd, level.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(fd);
        errno = error;
        fd = next;
    }
    if (fd < 0)
        return -1;
    const int opened = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    ::close(fd);
    errno = error;
    return opened;
}

} // namespace

Listing::Listing(const fs::path& folder)
{
    std::error_code ec;
    const fs::path resolved = fs::canonical(folder.empty() ? fs::path(".") : folder, ec);
    if (ec || !json_writer::is_utf8(resolved.string()))
        return;
    int list_lock = -1;
    try {
        const fs::path data = fs::canonical(osapi_directories::get_program_directory(), ec);
        if (ec || resolved == data || resolved.parent_path() == data)
            return;
        // Shared with other writers there. A start's sweep takes it whole
        // (never waiting) while it decides about the folder and until the
        // folder is off the list. Not to be had now (that sweep, or the
        // owner of a temporary folder), the list is written all the same:
        // a sweep that sees it written meanwhile takes nothing off.
        folder_lock_ = ::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool held = folder_lock_ >= 0 && lock(folder_lock_, LOCK_SH, false);
        if (!held && folder_lock_ >= 0) {
            ::close(folder_lock_);
            folder_lock_ = -1;
        }
        list_lock = lock_list(data, true);
        List list = read_list(list_path(data));
        if (!held || list.folders.empty() || list.folders.back() != resolved) {
            std::erase(list.folders, resolved);
            list.folders.push_back(resolved);
            if (list.folders.size() > max_folders)
                list.folders.erase(list.folders.begin());
            write_list(list_path(data), list);
        }
    } catch (const std::exception& e) {
        debug::debug_print(std::string("swept_folders: ") + resolved.string() + " not listed: " + e.what());
    }
    if (list_lock >= 0)
        ::close(list_lock);
}

Listing::~Listing()
{
    if (folder_lock_ >= 0)
        ::close(folder_lock_);
}

std::vector<fs::path> listed()
{
    return read_list(list_path(osapi_directories::get_program_directory())).folders;
}

void sweep(const std::function<bool(int folder_fd)>& sweep_folder)
{
    // Never waits: what another process holds now is swept at a later start.
    const fs::path data = osapi_directories::get_program_directory();
    int list_lock = lock_list(data, false);
    if (list_lock < 0)
        return;
    const List seen = read_list(list_path(data));
    ::close(list_lock);

    std::vector<fs::path> done;
    std::vector<int> held;  // the folders done, locked until they are off the list
    for (const fs::path& folder : seen.folders) {
        const int fd = open_folder(folder);
        if (fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
                done.push_back(folder);
            continue;
        }
        // a writer making its file there holds the folder: it stays listed
        if (lock(fd, LOCK_EX, false) && !sweep_folder(fd)) {
            done.push_back(folder);
            held.push_back(fd);
        } else {
            ::close(fd);
        }
    }
    if (!done.empty() && (list_lock = lock_list(data, false)) >= 0) {
        try {
            List now = read_list(list_path(data));
            if (now.generation == seen.generation) {
                std::erase_if(now.folders, [&](const fs::path& folder) {
                    return std::find(done.begin(), done.end(), folder) != done.end();
                });
                write_list(list_path(data), now);
            }
        } catch (const std::exception& e) {
            debug::debug_print(std::string("swept_folders: the list is not written: ") + e.what());
        }
        ::close(list_lock);
    }
    for (const int fd : held)
        ::close(fd);
}

} // namespace swept_folders
