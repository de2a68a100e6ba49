// Files of downloaded station lists: a download is written to a unique
// temporary file beside the list, synced and renamed over it, so a list is
// never replaced by a half or a foreign file and two writers never mix one.
// Also the readability wait after writing, the file's age and date text,
// and the clock and sleep that tests replace.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace list_file {

using TimePoint = std::chrono::system_clock::time_point;

// The present time and a pause; tests put their own in place (empty: the
// real ones). Set them before a download starts, not during one.
void set_now(std::function<TimePoint()> now);
void set_sleep(std::function<void(double seconds)> sleep);
TimePoint now();
void sleep(double seconds);

class TempFile {
public:
    // A new, locked file in the destination's folder
    // (temporary_files::create_beside); std::system_error on failure.
    explicit TempFile(std::filesystem::path destination);
    // Removes the file unless it was committed.
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // std::system_error on failure.
    void write(std::string_view bytes);
    void set_permissions(std::filesystem::perms permissions);
    // Syncs the file, renames it over the destination and syncs the folder;
    // std::system_error on failure (the destination then stays as it was).
    void commit();

private:
    std::filesystem::path destination_;
    std::filesystem::path path_;
    int fd_ = -1;
    bool committed_ = false;
};

// Tries to open the file for reading 21 times, 0.25 s apart, the first time
// 0.25 s from now: none once it opens, else the last failure's text.
std::optional<std::string> wait_readable(const std::filesystem::path& path);

// The modification time of a regular file; none for anything else.
std::optional<TimePoint> modification_time(const std::filesystem::path& path);
// "never" without a regular file, else its modification time in local time
// as "2025-03-07 06:05".
std::string date_text(const std::filesystem::path& path);
// Whether a list file must be downloaded: missing, or older than max_age.
enum class Age { MISSING, TOO_OLD, CURRENT };
Age age(const std::filesystem::path& path, std::chrono::seconds max_age);

} // namespace list_file
