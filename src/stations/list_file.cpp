#include "stations/list_file.h"

#include "base/helpers.h"
#include "base/temporary_files.h"

#include <cerrno>
#include <ctime>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace list_file {

namespace fs = std::filesystem;

namespace {

std::function<TimePoint()>& now_source()
{
    static std::function<TimePoint()> source;
    return source;
}

std::function<void(double)>& sleep_source()
{
    static std::function<void(double)> source;
    return source;
}

[[noreturn]] void fail(const fs::path& path)
{
    throw std::system_error(errno, std::generic_category(), path.string());
}

void sync_folder(const fs::path& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

void set_now(std::function<TimePoint()> now) { now_source() = std::move(now); }
void set_sleep(std::function<void(double)> sleep) { sleep_source() = std::move(sleep); }

TimePoint now() { return now_source() ? now_source()() : std::chrono::system_clock::now(); }

void sleep(double seconds)
{
    if (sleep_source())
        sleep_source()(seconds);
    else
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

TempFile::TempFile(fs::path destination) : destination_(std::move(destination))
{
    const temporary_files::Created created = temporary_files::create_beside(destination_, 0666);
    path_ = created.path;
    fd_ = created.fd;
}

TempFile::~TempFile()
{
    if (!committed_)
        ::unlink(path_.c_str());
    if (fd_ >= 0)
        ::close(fd_);
}

void TempFile::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(destination_);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void TempFile::set_permissions(fs::perms permissions)
{
    if (::fchmod(fd_, static_cast<mode_t>(permissions & fs::perms::mask)) != 0)
        fail(destination_);
}

void TempFile::commit()
{
    if (::fsync(fd_) != 0)
        fail(destination_);
    // renamed while open: its lock keeps a sweep away until then
    if (::rename(path_.c_str(), destination_.c_str()) != 0)
        fail(destination_);
    committed_ = true;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        fail(destination_);
    sync_folder(destination_.parent_path());
}

std::optional<std::string> wait_readable(const fs::path& path)
{
    for (int counter = 20;; --counter) {
        sleep(0.25);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (counter <= 0)
            return std::system_error(errno, std::generic_category(), path.string()).what();
    }
}

std::optional<TimePoint> modification_time(const fs::path& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(st.st_mtim.tv_sec)
                                                                     + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

std::string date_text(const fs::path& path)
{
    const auto written = modification_time(path);
    if (!written)
        return "never";
    const std::time_t t = std::chrono::system_clock::to_time_t(*written);
    std::tm local{};
    localtime_r(&t, &local);
    const std::chrono::local_days day{std::chrono::year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday};
    return helpers::date_to_string_m(helpers::LocalDateTime(day) + std::chrono::hours(local.tm_hour)
                                     + std::chrono::minutes(local.tm_min));
}

Age age(const fs::path& path, std::chrono::seconds max_age)
{
    const auto written = modification_time(path);
    if (!written)
        return Age::MISSING;
    return now() - *written > max_age ? Age::TOO_OLD : Age::CURRENT;
}

} // namespace list_file
