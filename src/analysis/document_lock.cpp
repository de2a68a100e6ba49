#include "analysis/document_lock.h"

#include "base/osapi_directories.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace document_lock {

namespace fs = std::filesystem;

namespace {

std::mutex& registry_lock()
{
    static std::mutex m;
    return m;
}

// lock file -> the hold of this process
std::map<fs::path, std::weak_ptr<const Hold>>& registry()
{
    static std::map<fs::path, std::weak_ptr<const Hold>> holds;
    return holds;
}

// The same document reached by any path: links resolved, the name kept
// when the document does not exist yet.
std::string key_of(const fs::path& document)
{
    std::error_code ec;
    const fs::path full = fs::weakly_canonical(fs::absolute(document, ec), ec);
    return (ec ? document : full).string();
}

// 64-bit FNV-1a: stable across processes and builds.
std::string hash_text(const std::string& text)
{
    std::uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4)
        out[static_cast<std::size_t>(i)] = digits[h & 15];
    return out;
}

bool same_file(int fd, const fs::path& path)
{
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// Locked and still at its name: ours. A holder that lets go unlinks the
// name while it holds the lock, so a lock taken on an unlinked file is
// tried again on the name's new file.
int lock_file(const fs::path& path)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        file_access::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd)
            return -2;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? -1 : -2;
        if (same_file(fd.get(), path))
            return fd.release();
    }
    return -1;
}

} // namespace

Hold::Hold(fs::path lock_path_, file_access::Fd fd) : lock_path(std::move(lock_path_)), fd_(std::move(fd)) {}

Hold::~Hold()
{
    // named away while still locked: nobody locks this file any more
    if (fd_)
        ::unlink(lock_path.c_str());
}

namespace {

fs::path locks_folder() { return osapi_directories::get_program_directory() / "locks"; }

fs::path lock_name(const fs::path& document) { return locks_folder() / (hash_text(key_of(document)) + ".lock"); }

} // namespace

fs::path lock_path_for(const fs::path& document)
{
    std::error_code ec;
    if (fs::create_directories(locks_folder(), ec))
        fs::permissions(locks_folder(), fs::perms::owner_all, ec);
    return lock_name(document);
}

HoldPtr acquire(const fs::path& document)
{
    const fs::path path = lock_path_for(document);
    std::lock_guard guard(registry_lock());
    auto& holds = registry();
    if (const auto it = holds.find(path); it != holds.end())
        if (auto held = it->second.lock())
            return held;
    const int fd = lock_file(path);
    if (fd == -1)
        return nullptr;
    // no lock can be made here: nothing to hold, nobody to keep out
    auto hold = std::make_shared<const Hold>(path, file_access::Fd(fd < 0 ? -1 : fd));
    holds[path] = hold;
    return hold;
}

bool is_held(const fs::path& document)
{
    const fs::path path = lock_name(document);
    {
        std::lock_guard guard(registry_lock());
        auto& holds = registry();
        if (const auto it = holds.find(path); it != holds.end()) {
            if (!it->second.expired())
                return true;
            holds.erase(it);
        }
    }
    const file_access::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // a shared probe: it conflicts with a holder's lock only
    return fd && ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

} // namespace document_lock
