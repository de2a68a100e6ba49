#include "logbook/logbook_recordings.h"

#include "base/debug.h"
#include "base/json_writer.h"
#include "base/osapi_directories.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace logbook_recordings {

using logbook_container::plain_file_name;

namespace {

constexpr std::size_t kChunk = 1 << 20;

// Whether two files hold the same bytes.
bool same_bytes(const fs::path& a, const fs::path& b)
{
    std::error_code error;
    const auto size = fs::file_size(a, error);
    if (error || size != fs::file_size(b, error) || error)
        return false;
    std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
    std::vector<char> chunk_a(kChunk), chunk_b(kChunk);
    while (in_a && in_b) {
        in_a.read(chunk_a.data(), kChunk);
        in_b.read(chunk_b.data(), kChunk);
        if (in_a.gcount() != in_b.gcount() ||
            std::memcmp(chunk_a.data(), chunk_b.data(), static_cast<std::size_t>(in_a.gcount())) != 0)
            return false;
    }
    return in_a.eof() && in_b.eof();
}

// The content of source in a new file beside target, synced, renamed over
// target; on failure no file is left and the reason is answered.
std::optional<std::string> copy_atomically(const fs::path& source, const fs::path& target)
{
    std::ifstream in(source, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (!in && !in.eof())
        return std::string("The recording cannot be read.");
    try {
        json_writer::write_file_atomic(target, bytes);
    } catch (const std::system_error& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

} // namespace

fs::path logbook_recording_path(const std::string& name)
{
    return osapi_directories::get_logbook_recordings_path() / name;
}

std::optional<fs::path> unused_recording_file(const logbook_container::LogbookContainer& logbook,
                                              const std::string& recording, int leaving)
{
    if (recording.empty() || !plain_file_name(recording))
        return std::nullopt;
    if (logbook.recording_in_usage_count(recording) > leaving)
        return std::nullopt;
    const fs::path path = logbook_recording_path(recording);
    std::error_code ignored;
    return fs::is_regular_file(path, ignored) ? std::optional(path) : std::nullopt;
}

void delete_recording_file(const fs::path& path)
{
    std::error_code error;
    if (!fs::remove(path, error) || error)
        debug::debug_print("Deleting file " + path.string() + " failed.");
}

std::optional<std::string> copy_recording_to_logbook(const fs::path& source_path, const std::string& name,
                                                     const logbook_container::LogbookContainer& logbook)
{
    const fs::path target = logbook_recording_path(name);
    const auto failed = [&](const std::string& why) {
        return "Failed to copy\n" + source_path.string() + "\nto\n" + target.string() + "\n" + why;
    };
    if (!plain_file_name(name))
        return failed("The recording's name is no plain file name.");
    if (source_path == target)
        return std::nullopt;
    std::error_code error;
    if (!fs::is_regular_file(source_path, error))
        return failed("The recording does not exist.");
    if (fs::exists(target, error)) {
        if (same_bytes(source_path, target))
            return std::nullopt;
        if (logbook.recording_in_usage_count(name) > 0)
            return failed("Another log keeps a different recording of this name.");
    }
    if (auto why = copy_atomically(source_path, target))
        return failed(*why);
    return std::nullopt;
}

} // namespace logbook_recordings
