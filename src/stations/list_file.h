// Files of downloaded station lists (written whole or not at all through
// atomic_file): the readability wait after writing, the file's age and date
// text, and the clock and sleep that tests replace.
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
