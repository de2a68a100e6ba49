#include "radio/take_file.h"

#include "base/temporary_files.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

namespace take_file {

std::unique_ptr<TakeFile> TakeFile::create(std::string& path, std::chrono::milliseconds flush_period)
{
    const std::filesystem::path asked(path);
    file_access::Fd folder = file_access::open_folder(asked.parent_path());
    if (!folder)
        return nullptr;
    const std::string stem = asked.stem().string(), extension = asked.extension().string();
    for (int n = 1; n < 10000; ++n) {
        const std::string name = n == 1 ? asked.filename().string() : stem + "_" + std::to_string(n) + extension;
        file_access::Fd fd(
            ::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
        if (!fd) {
            if (errno != EEXIST)
                return nullptr;
            continue;
        }
        struct stat status {};
        if (::fstat(fd.get(), &status) != 0) {
            const int error = errno;
            ::unlinkat(folder.get(), name.c_str(), 0);  // made a moment ago, empty
            errno = error;
            return nullptr;
        }
        path = (asked.parent_path() / name).string();
        std::unique_ptr<TakeFile> take(new TakeFile(std::move(folder), std::move(fd), path, status));
        try {
            if (flush_period > std::chrono::milliseconds::zero())
                take->flusher_ = std::thread(&TakeFile::flush_every, take.get(), flush_period);
        } catch (const std::system_error&) {
            // no thread to be had: flushed at its end only
        }
        return take;
    }
    errno = EEXIST;
    return nullptr;
}

TakeFile::TakeFile(file_access::Fd folder, file_access::Fd fd, std::string path, const struct stat& status)
    : folder_(std::move(folder)), fd_(std::move(fd)), path_(std::move(path)), status_(status)
{
    struct statfs kind {};
    constexpr long fuse_magic = 0x65735546;
    if (::fstatfs(fd_.get(), &kind) == 0 && kind.f_type == fuse_magic)
        first_block_ = kFuseFirstBlock;
}

TakeFile::~TakeFile() { stop_flushing(); }

void TakeFile::flush_every(std::chrono::milliseconds period)
{
    auto& calls = temporary_files::file_system_calls;
    bool named = false;
    std::unique_lock lock(flush_mutex_);
    while (!flush_wake_.wait_for(lock, period, [this] { return flushing_ended_; })) {
        lock.unlock();
        if (calls.sync(fd_.get()) != 0) {
            // told once by the system: kept for the end's answer
            int none = 0;
            flush_error_.compare_exchange_strong(none, errno);
        } else if (!std::exchange(named, true)) {
            calls.sync(folder_.get());  // the name made for it, as at the end
        }
        lock.lock();
    }
}

void TakeFile::stop_flushing()
{
    {
        const std::lock_guard lock(flush_mutex_);
        flushing_ended_ = true;
    }
    flush_wake_.notify_all();
    if (flusher_.joinable())
        flusher_.join();
}

SNDFILE* TakeFile::open_sound(SF_INFO& info)
{
    static SF_VIRTUAL_IO io{&file_length, &seek, &read, &write, &tell};
    return sf_open_virtual(&io, SFM_WRITE, &info, this);
}

int TakeFile::sync()
{
    stop_flushing();
    if (head_pending_ && !put_head())
        return error_;
    auto& calls = temporary_files::file_system_calls;
    if (calls.sync(fd_.get()) != 0)
        return errno;
    if (const int failed = flush_error_.load())
        return failed;
    // the name made for it; a file system that flushes no folder keeps it as it keeps the file
    calls.sync(folder_.get());
    return 0;
}

sf_count_t TakeFile::file_length(void* self)
{
    return static_cast<sf_count_t>(static_cast<TakeFile*>(self)->size_);
}

sf_count_t TakeFile::seek(sf_count_t offset, int whence, void* self)
{
    auto& file = *static_cast<TakeFile*>(self);
    const auto base = static_cast<sf_count_t>(whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file.position_ : file.size_);
    if (offset < -base)
        return -1;
    file.position_ = static_cast<std::uint64_t>(base + offset);
    return static_cast<sf_count_t>(file.position_);
}

sf_count_t TakeFile::read(void* buffer, sf_count_t count, void* self)
{
    auto& file = *static_cast<TakeFile*>(self);
    const ssize_t n = ::pread(file.fd_.get(), buffer, static_cast<std::size_t>(count), static_cast<off_t>(file.position_));
    if (n < 0)
        return 0;
    file.position_ += static_cast<std::uint64_t>(n);
    return n;
}

sf_count_t TakeFile::write(const void* buffer, sf_count_t count, void* self)
{
    auto& file = *static_cast<TakeFile*>(self);
    const auto* bytes = static_cast<const char*>(buffer);
    const auto n = static_cast<std::size_t>(count);
    const std::uint64_t end = file.position_ + n;
    if (end <= kHeadBytes && (end <= file.head_.size() || end <= file.size_)) {
        // a rewrite of the first bytes (libsndfile's header): kept, and put
        // on the drive now unless the file holds them already or, on FUSE,
        // a rewrite would land in its last block or follow another one
        // (see first_block_)
        const auto at = static_cast<std::size_t>(file.position_);
        if (file.head_.size() < end)
            file.head_.resize(static_cast<std::size_t>(end));
        const bool same = file.head_.compare(at, n, bytes, n) == 0 && !file.head_pending_;
        file.head_.replace(at, n, bytes, n);
        file.position_ = end;
        if (same)
            return count;
        file.head_pending_ = true;
        if (file.size_ <= file.first_block_ || (file.first_block_ > 0 && file.head_put_last_))
            return count;
        return file.put_head() ? count : 0;
    }
    const std::size_t done = file.put(bytes, n);
    file.head_put_last_ = false;
    return static_cast<sf_count_t>(done);
}

std::size_t TakeFile::put(const char* bytes, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd_.get(), bytes + done, count - done, static_cast<off_t>(position_));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            break;
        }
        // what lands among the first bytes is kept as the file has it
        if (position_ < kHeadBytes) {
            const auto at = static_cast<std::size_t>(position_);
            const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(n), kHeadBytes - at);
            if (head_.size() < at + kept)
                head_.resize(at + kept);
            head_.replace(at, kept, bytes + done, kept);
        }
        done += static_cast<std::size_t>(n);
        position_ += static_cast<std::uint64_t>(n);
        size_ = std::max(size_, position_);
    }
    return done;
}

bool TakeFile::put_head()
{
    const std::string head = head_.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(head_.size(), size_)));
    const std::uint64_t at = std::exchange(position_, 0);
    const bool whole = put(head.data(), head.size()) == head.size();
    position_ = at;
    if (whole)
        head_pending_ = false;
    head_put_last_ = true;
    return whole;
}

sf_count_t TakeFile::tell(void* self)
{
    return static_cast<sf_count_t>(static_cast<TakeFile*>(self)->position_);
}

}  // namespace take_file
