#include "radio/take_file.h"

#include "base/temporary_files.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

namespace take_file {

namespace {

void nothing() {}

} // namespace

void (*first_flush_woken)() = &nothing;

std::unique_ptr<TakeFile> TakeFile::create(int take_folder, std::string& path, std::chrono::milliseconds flush_period)
{
    const std::filesystem::path asked(path);
    file_access::Fd folder(::fcntl(take_folder, F_DUPFD_CLOEXEC, 0));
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
            if (flush_period > std::chrono::milliseconds::zero()) {
                // before the first flush nothing is durable that a header could count too much of
                take->head_at_once_ = take->first_block_ == 0;
                take->flusher_ = std::thread(&TakeFile::flush_every, take.get(), flush_period);
            }
        } catch (const std::system_error&) {
            // no thread to be had: flushed at its end only, its header put then
            take->head_at_once_ = false;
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
    if (::fstatfs(fd_.get(), &kind) == 0 && kind.f_type == fuse_magic &&
        !rewrites_kept(folder_.get(), std::filesystem::path(path_).filename().string(), path_))
        first_block_ = kMisplacedBlock;
}

TakeFile::~TakeFile() { stop_flushing(); }

bool TakeFile::rewrites_kept(int folder, const std::string& name, const std::string& shown)
{
    // written whole, its first half written again: what the drive keeps once it is closed
    const std::string whole(kHeadBytes, 'w'), again(kHeadBytes / 2, 'r');
    std::string tried;
    try {
        temporary_files::Created made = temporary_files::create_at(folder, name, shown, 0600);
        const bool written = ::pwrite(made.fd.get(), whole.data(), whole.size(), 0) == std::ssize(whole) &&
                             ::pwrite(made.fd.get(), again.data(), again.size(), 0) == std::ssize(again);
        made.fd.reset();
        if (written) {
            const file_access::Fd back(::openat(folder, made.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            tried.assign(kHeadBytes + 1, '\0');
            const ssize_t n = back ? ::pread(back.get(), tried.data(), tried.size(), 0) : -1;
            tried.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        }
        ::unlinkat(folder, made.name.c_str(), 0);
    } catch (const std::system_error&) {
        return false;  // not known: as a drive that misplaces them
    }
    return tried == again + whole.substr(again.size());
}

Gone TakeFile::gone() const
{
    struct stat status {};
    if (::fstat(fd_.get(), &status) != 0 || status.st_nlink > 0)
        return Gone::no;
    return ::fstat(folder_.get(), &status) == 0 && status.st_nlink == 0 ? Gone::folder : Gone::file;
}

void TakeFile::flush_every(std::chrono::milliseconds period)
{
    bool named = false;
    std::unique_lock lock(flush_mutex_);
    // the first flush once a header counts samples, so the name and that header are on the drive at once
    flush_wake_.wait(lock, [this] { return flushing_ended_ || samples_counted_; });
    while (!flushing_ended_) {
        lock.unlock();
        if (flush() && !std::exchange(named, true))
            temporary_files::file_system_calls.sync(folder_.get());  // the name made for it, as at the end
        found_gone_ = gone();
        lock.lock();
        flush_wake_.wait_for(lock, period, [this] { return flushing_ended_; });
    }
}

bool TakeFile::flush()
{
    std::string head;
    {
        const std::lock_guard hold(state_mutex_);
        head_at_once_ = false;  // a rewrite from now on may count samples this flush does not hold
        head = head_.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(head_.size(), size_)));
    }
    // FUSE's own flush, which a descriptor's close asks for: fusefat, which
    // answers no fsync, puts the file's length on its drive only then
    if (const int copy = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0); copy >= 0)
        ::close(copy);
    // what this flush makes durable holds every sample `head` counts
    if (temporary_files::file_system_calls.sync(fd_.get()) != 0) {
        // told once by the system: kept for the end's answer
        int none = 0;
        flush_error_.compare_exchange_strong(none, errno);
        return false;
    }
    const std::lock_guard hold(state_mutex_);
    flushed_head_ = std::move(head);
    return true;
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
    // the header counting every sample: at the end a rewrite follows no other
    if (!put_head(head_))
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
        // a rewrite of the first bytes (libsndfile's header): kept for the
        // next flush, which makes what it counts durable first, and the end;
        // before the first flush it goes to the file too
        const auto at = static_cast<std::size_t>(file.position_);
        bool at_once = false;
        {
            const std::lock_guard hold(file.state_mutex_);
            if (file.head_.size() < end)
                file.head_.resize(static_cast<std::size_t>(end));
            file.head_.replace(at, n, bytes, n);
            at_once = file.head_at_once_;
        }
        file.position_ = end;
        if (at_once && !file.put_head(file.head_))
            return 0;
        // libsndfile rewrites its header after the samples it counts
        if (file.samples_started_ && !std::exchange(file.first_flush_woken_, true))
            file.wake_first_flush();
        return count;
    }
    return static_cast<sf_count_t>(file.put_samples(bytes, n));
}

std::size_t TakeFile::put_samples(const char* bytes, std::size_t count)
{
    std::optional<std::string> flushed;
    {
        const std::lock_guard hold(state_mutex_);
        flushed.swap(flushed_head_);
    }
    // not where the drive would misplace it; the next flush keeps another
    if (flushed && size_ > first_block_ && !put_head(*flushed))
        return 0;
    const std::uint64_t at = position_;
    const std::size_t done = put_at(at, bytes, count);
    position_ = at + done;
    // what lands among the first bytes is kept as the file has it
    if (at < kHeadBytes && done > 0) {
        const std::size_t kept = std::min<std::size_t>(done, kHeadBytes - static_cast<std::size_t>(at));
        const std::lock_guard hold(state_mutex_);
        if (head_.size() < at + kept)
            head_.resize(static_cast<std::size_t>(at + kept));
        head_.replace(static_cast<std::size_t>(at), kept, bytes, kept);
    }
    if (done > 0 && at > 0)
        samples_started_ = true;
    return done;
}

void TakeFile::wake_first_flush()
{
    {
        const std::lock_guard hold(flush_mutex_);
        samples_counted_ = true;
        flush_wake_.notify_all();
    }
    first_flush_woken();
}

std::size_t TakeFile::put_at(std::uint64_t at, const char* bytes, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd_.get(), bytes + done, count - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            break;
        }
        const std::uint64_t from = at + done;
        if (from < kHeadBytes) {
            const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(n), kHeadBytes - static_cast<std::size_t>(from));
            if (drive_head_.size() < from + kept)
                drive_head_.resize(static_cast<std::size_t>(from + kept));
            drive_head_.replace(static_cast<std::size_t>(from), kept, bytes + done, kept);
        }
        done += static_cast<std::size_t>(n);
        if (at + done > size_) {
            const std::lock_guard hold(state_mutex_);
            size_ = at + done;
        }
    }
    return done;
}

bool TakeFile::put_head(const std::string& head)
{
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), size_));
    if (drive_head_.compare(0, n, head, 0, n) == 0)
        return true;
    return put_at(0, head.data(), n) == n;
}

sf_count_t TakeFile::tell(void* self)
{
    return static_cast<sf_count_t>(static_cast<TakeFile*>(self)->position_);
}

}  // namespace take_file
