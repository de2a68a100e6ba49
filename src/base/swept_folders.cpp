#include "base/swept_folders.h"

#include "base/debug.h"
#include "base/file_access.h"
#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "base/temporary_files.h"
#include "base/user_text.h"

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

// The generation a write after `generation` gives: one more, and after the
// last one (the largest a list may hold) 1 again, so that every generation
// written is one the reader takes (0 is the list's before its first write).
std::int64_t next_generation(std::int64_t generation)
{
    return generation < std::numeric_limits<std::int64_t>::max() ? generation + 1 : 1;
}

constexpr std::string_view kListName = "swept_folders.json";

fs::path list_path(const fs::path& data_folder) { return data_folder / kListName; }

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
// when `wait`); none when it cannot be had.
file_access::Fd lock_list(const fs::path& data_folder, bool wait)
{
    file_access::Fd fd = file_access::open_folder(data_folder);
    if (fd && !lock(fd.get(), LOCK_EX, wait))
        fd.reset();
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
    const file_access::StoreText text = file_access::read_store(path, kMaxListBytes);
    if (text.state == file_access::StoreText::State::missing)
        return list;
    json_value::Json document;
    try {
        if (text.state != file_access::StoreText::State::read)
            throw std::runtime_error(text.reason);
        document = json_writer::loads(text.bytes);
    } catch (const std::exception& e) {
        debug::debug_print("swept_folders: " + path.string() + " cannot be read (" + e.what() +
                           "); it is written anew");
        return list;
    }
    if (!document.is_object())
        return list;
    const auto generation = document.find("generation");
    if (generation != document.end() && generation->is_number_integer() &&
        (generation->is_number_unsigned()
             ? generation->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             : generation->get<std::int64_t>() >= 0))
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

// Writes the list as the next generation into the data folder open (and
// locked) at `data_fd`, which is swept anyway: the list's own temporary is
// never listed. The generation written.
std::int64_t write_list(int data_fd, const fs::path& path, const List& list)
{
    json_value::Json folders = json_value::Json::array();
    for (const auto& folder : list.folders)
        folders.push_back(folder.string());
    const std::int64_t generation = next_generation(list.generation);
    const json_value::Json document = {{"generation", generation}, {"folders", std::move(folders)}};
    temporary_files::Created made = temporary_files::create_at(data_fd, kListName, path, 0666);
    if (const int error = file_access::write_all(made.fd.get(), json_writer::dumps(document))) {
        ::unlinkat(data_fd, made.name.c_str(), 0);
        throw std::system_error(error, std::generic_category(), "cannot write " + user_text::isolated(path.string()));
    }
    temporary_files::put_in_place(data_fd, made, kListName, path, true);
    return generation;
}

// The folder at the absolute path, open for reading, every level opened in
// the one above it without following a link; none with errno set (ENOTDIR
// for a link) when it cannot be reached.
file_access::Fd open_folder(const fs::path& folder)
{
    file_access::Fd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const auto& level : folder.relative_path()) {
        if (!fd)
            return fd;
        file_access::Fd next(::openat(fd.get(), level.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const int error = errno;
        fd = std::move(next);
        errno = error;
    }
    if (!fd)
        return fd;
    file_access::Fd opened(::openat(fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int error = errno;
    fd.reset();
    errno = error;
    return opened;
}

} // namespace

Listing::Listing(const fs::path& folder)
{
    if (const file_access::Fd fd = file_access::open_folder(folder))
        list(fd.get());
}

Listing::Listing(int folder_fd) { list(folder_fd); }

void Listing::list(int folder_fd)
{
    const fs::path resolved = file_access::real_path_of(folder_fd, {});
    if (!resolved.is_absolute() || !json_writer::is_utf8(resolved.string()))
        return;
    try {
        std::error_code ec;
        const fs::path data = fs::canonical(osapi_directories::get_program_directory(), ec);
        if (ec || resolved == data || resolved.parent_path() == data)
            return;
        // Shared with other writers there. A start's sweep takes it whole
        // (never waiting) while it decides about the folder and until the
        // folder is off the list. Not to be had now (that sweep, or the
        // owner of a temporary folder), the list is written all the same:
        // a sweep that sees it written meanwhile takes nothing off.
        folder_lock_.reset(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const bool held = folder_lock_ && lock(folder_lock_.get(), LOCK_SH, false);
        if (!held)
            folder_lock_.reset();
        const file_access::Fd data_fd = file_access::open_folder(data);
        if (!data_fd)
            throw std::system_error(errno, std::generic_category(),
                "cannot open " + user_text::isolated(data.string()));
        lock(data_fd.get(), LOCK_EX, true);  // a file system without locks: written all the same
        List list = read_list(list_path(data));
        generation_ = list.generation;
        if (!held || list.folders.empty() || list.folders.back() != resolved) {
            std::erase(list.folders, resolved);
            list.folders.push_back(resolved);
            if (list.folders.size() > max_folders)
                list.folders.erase(list.folders.begin());
            generation_ = write_list(data_fd.get(), list_path(data), list);
        }
        folder_ = resolved;
    } catch (const std::exception& e) {
        folder_lock_.reset();
        debug::debug_print(std::string("swept_folders: ") + resolved.string() + " not listed: " + e.what());
    }
}

void Listing::unlock()
{
    if (folder_lock_)
        ::flock(folder_lock_.get(), LOCK_UN);
}

Listing::~Listing()
{
    // Its writers are done when no other holds the folder now.
    if (!folder_lock_ || !lock(folder_lock_.get(), LOCK_EX, false))
        return;
    try {
        const fs::path data = osapi_directories::get_program_directory();
        const file_access::Fd list_lock = lock_list(data, true);
        if (!list_lock)
            return;
        List list = read_list(list_path(data));
        // listed anew meanwhile (a writer there may be about to make its
        // file): a start's sweep decides
        if (list.generation != generation_)
            return;
        for (const std::string& name : file_access::names_in(folder_lock_.get()))
            if (temporary_files::is_temporary_name(name))
                return;
        if (std::erase(list.folders, folder_) > 0)
            write_list(list_lock.get(), list_path(data), list);
    } catch (const std::exception& e) {
        debug::debug_print(std::string("swept_folders: ") + folder_.string() + " stays listed: " + e.what());
    }
}

std::vector<fs::path> listed()
{
    return read_list(list_path(osapi_directories::get_program_directory())).folders;
}

void sweep(const std::function<bool(int folder_fd)>& sweep_folder)
{
    // Never waits: what another process holds now is swept at a later start.
    const fs::path data = osapi_directories::get_program_directory();
    List seen;
    {
        const file_access::Fd list_lock = lock_list(data, false);
        if (!list_lock)
            return;
        seen = read_list(list_path(data));
    }

    std::vector<fs::path> done;
    std::vector<file_access::Fd> held;  // the folders done, locked until they are off the list
    for (const fs::path& folder : seen.folders) {
        file_access::Fd fd = open_folder(folder);
        if (!fd) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
                done.push_back(folder);
            continue;
        }
        // a writer making its file there holds the folder: it stays listed
        if (lock(fd.get(), LOCK_EX, false) && !sweep_folder(fd.get())) {
            done.push_back(folder);
            held.push_back(std::move(fd));
        }
    }
    if (done.empty())
        return;
    const file_access::Fd list_lock = lock_list(data, false);
    if (!list_lock)
        return;
    try {
        List now = read_list(list_path(data));
        if (now.generation == seen.generation) {
            std::erase_if(now.folders, [&](const fs::path& folder) {
                return std::find(done.begin(), done.end(), folder) != done.end();
            });
            write_list(list_lock.get(), list_path(data), now);
        }
    } catch (const std::exception& e) {
        debug::debug_print(std::string("swept_folders: the list is not written: ") + e.what());
    }
}

} // namespace swept_folders
