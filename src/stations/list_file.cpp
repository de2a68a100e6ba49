/*
 * Answers questions about a list file on disk: whether it opens yet, when it was written and
 * whether it is too old. The time and the pauses come from now() and sleep(), which use a
 * replacement function when one is set and the real clock otherwise. date_text() and age() both
 * rest on modification_time(), so something that is not a regular file counts as missing for both.
 */
#include "stations/list_file.h"

#include "base/helpers_dates.h"
#include "base/user_text.h"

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

std::optional<std::string> wait_readable(const fs::path& path)
{
    // The counter runs from 20 down to 0, so up to 21 tries are made, each after its pause: a file
    // that never opens costs about 5.25 s.
    for (int counter = 20;; --counter) {
        sleep(0.25);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (counter <= 0)
            return std::system_error(errno, std::generic_category(), user_text::isolated(path.string())).what();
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
    // tm counts years from 1900 and months from 0, hence the two corrections.
    const std::chrono::local_days day{std::chrono::year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday};
    return helpers::date_to_string_m(helpers::LocalDateTime(day) + std::chrono::hours(local.tm_hour)
                                     + std::chrono::minutes(local.tm_min));
}

Age age(const fs::path& path, std::chrono::seconds max_age)
{
    const auto written = modification_time(path);
    if (!written)
        return Age::MISSING;
    // An age of exactly max_age is still current, and so is a file dated in the future, whose age
    // is negative.
    return now() - *written > max_age ? Age::TOO_OLD : Age::CURRENT;
}

} // namespace list_file
