#include "logbook/logbook_recordings.h"

#include "base/atomic_file.h"
#include "base/debug.h"
#include "base/helpers_text.h"
#include "base/osapi_directories.h"
#include "runtime/clock.h"

#include <fmt/format.h>
#include <sys/statvfs.h>

#include <cstring>
#include <iterator>
#include <set>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

namespace logbook_recordings {

using logbook_container::plain_file_name;

namespace {

constexpr std::size_t kChunk = 1 << 20;

enum class Type { none, wav, mp3, flac };

Type type_of_name(const fs::path& path)
{
    const std::string extension = helpers::lower(path.extension().string());
    if (extension == ".wav")
        return Type::wav;
    if (extension == ".mp3")
        return Type::mp3;
    if (extension == ".flac")
        return Type::flac;
    return Type::none;
}

bool starts_as(Type type, std::string_view head)
{
    switch (type) {
    case Type::wav:
        return head.size() >= 12 && (head.starts_with("RIFF") || head.starts_with("RF64") || head.starts_with("BW64")) &&
               head.substr(8, 4) == "WAVE";
    case Type::mp3: {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
        return head.starts_with("ID3") || (head.size() >= 2 && byte(0) == 0xFF && (byte(1) & 0xE0) == 0xE0);
    }
    case Type::flac: return head.starts_with("fLaC");
    case Type::none: break;
    }
    return false;
}

// Whether the two open files hold the same bytes.
bool same_bytes(const file_access::OpenedFile& a, const file_access::OpenedFile& b)
{
    if (a.size() != b.size())
        return false;
    std::vector<char> piece_a(kChunk), piece_b(kChunk);
    for (std::uint64_t offset = 0; offset < a.size();) {
        const std::size_t n = a.read_into(offset, piece_a.data(), kChunk);
        if (n == 0 || b.read_into(offset, piece_b.data(), n) != n || std::memcmp(piece_a.data(), piece_b.data(), n) != 0)
            return false;
        offset += n;
    }
    return true;
}

std::string copy_failed(const fs::path& source, const fs::path& target, const std::string& why)
{
    return "Failed to copy\n" + source.string() + "\nto\n" + target.string() + "\n" + why;
}

} // namespace

std::optional<std::string> not_a_recording(const file_access::OpenedFile& file)
{
    const std::string shown = file.path().string();
    if (!file.regular())
        return shown + " is " + std::string(file_access::kind_name(file.kind())) + ", not " +
               std::string(RECORDING_KIND) + ".";
    const Type named = type_of_name(file.path());
    if (named == Type::none)
        return shown + " is not " + std::string(RECORDING_KIND) + ".";
    const fs::path real = file.real_path();
    if (type_of_name(real) != named)
        return shown + " leads to " + real.string() + ", which is not " + std::string(RECORDING_KIND) + ".";
    if (!starts_as(named, file.read_at(0, 12)))
        return shown + " does not hold " + std::string(RECORDING_KIND) + ".";
    return std::nullopt;
}

file_access::OpenedFile open_recording(const fs::path& path)
{
    file_access::OpenedFile file = file_access::open_for_reading(path);
    if (const auto why = not_a_recording(file))
        throw file_access::Refused(
            file.regular() ? file_access::Refused::Why::wrong_type : file_access::Refused::Why::not_regular, *why);
    return file;
}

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
    return fs::is_regular_file(fs::symlink_status(path, ignored)) ? std::optional(path) : std::nullopt;
}

void delete_recording_file(const fs::path& path)
{
    std::error_code error;
    if (!fs::remove(path, error) || error)
        debug::debug_print("Deleting file " + path.string() + " failed.");
}

std::optional<std::uint64_t> free_bytes(const fs::path& folder)
{
    struct statvfs room {};
    if (::statvfs(folder.c_str(), &room) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
}

namespace {

// "512 bytes", "3.25 MB", "1.07 GB", "200 GB": three figures of SI units.
std::string size_text(std::uint64_t bytes)
{
    if (bytes < 1000)
        return std::to_string(bytes) + " bytes";
    static const char* const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    while (value >= 999.5 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    const int decimals = value < 9.995 ? 2 : value < 99.95 ? 1 : 0;
    return fmt::format("{:.{}f} {}", value, decimals, units[unit]);
}

// Why `needed` bytes do not fit into `folder`; none when they fit or the
// room cannot be told (the copy then finds out itself).
std::optional<std::string> no_room(std::uint64_t needed, const fs::path& folder, const RoomReader& room)
{
    const std::optional<std::uint64_t> free = room(folder);
    if (!free || needed <= *free)
        return std::nullopt;
    std::string need = size_text(needed), have = size_text(*free);
    if (need == have) {
        need = std::to_string(needed) + " bytes";
        have = std::to_string(*free) + " bytes";
    }
    return "Not enough room: " + need + " needed, " + have + " free on " + folder.string() + ".";
}

// The copy itself, in the calling thread: the folder's room checked, then
// the copy to `target`, the path of `name` there; the answer's failure is
// none when the folder holds the recording now. `named`: a log names `name`
// (a different file there is kept).
Copied copy_recording_to_logbook(const file_access::OpenedFile& source, const std::string& name,
                                 const fs::path& target, bool named, const RoomReader& room)
{
    Copied copied{name, std::nullopt, false};
    const auto failed = [&](const std::string& why) {
        copied.failure = copy_failed(source.path(), target, why);
        return copied;
    };
    if (!plain_file_name(name))
        return failed("The recording's name is no plain file name.");
    std::optional<file_access::OpenedFile> present;
    try {
        present.emplace(file_access::open_for_reading(target, file_access::Links::refuse));
    } catch (const file_access::Refused& refused) {
        if (refused.why() != file_access::Refused::Why::missing)
            return failed(refused.what());
    }
    if (present) {
        // the copy itself, chosen again
        if (present->status().st_dev == source.status().st_dev && present->status().st_ino == source.status().st_ino)
            return copied;
        if (present->regular() && same_bytes(source, *present))
            return copied;
        if (named)
            return failed("Another log keeps a different recording of this name.");
    }
    if (const auto why = no_room(source.size(), target.parent_path(), room))
        return failed(*why);
    try {
        // a file that came meanwhile is another's: kept
        const atomic_file::Existing existing = present ? atomic_file::Existing::replace : atomic_file::Existing::keep;
        if (!atomic_file::copy(source, target, {.existing = existing}))
            return failed("Another file of this name came into the folder meanwhile.");
    } catch (const std::exception& e) {
        return failed(e.what());
    }
    copied.fresh = !present;
    return copied;
}

// The names copy_in_background is copying into (GUI thread).
std::set<std::string>& running()
{
    static std::set<std::string> names;
    return names;
}

} // namespace

void copy_in_background(file_access::OpenedFile source, const std::string& name,
                        const logbook_container::LogbookContainer& logbook, CopyDone done, RoomReader room)
{
    Clock& clock = Clock::instance();
    const fs::path target = logbook_recording_path(name);
    if (running().contains(name)) {
        Copied busy{name, copy_failed(source.path(), target, "The recording is being copied into the folder already."),
                    false};
        clock.post([busy = std::move(busy), done = std::move(done)] { done(busy); });
        return;
    }
    running().insert(name);
    const bool named = logbook.recording_in_usage_count(name) > 0;
    std::thread([source = std::move(source), name, target, named, done = std::move(done), room = std::move(room),
                 &clock]() mutable {
        Copied copied = copy_recording_to_logbook(source, name, target, named, room);
        clock.post([copied = std::move(copied), done = std::move(done)] {
            running().erase(copied.name);
            done(copied);
        });
    }).detach();
}

void copy_in_background(const fs::path& source_path, const std::string& name,
                        const logbook_container::LogbookContainer& logbook, CopyDone done, RoomReader room)
{
    std::optional<file_access::OpenedFile> source;
    try {
        source.emplace(open_recording(source_path));
    } catch (const file_access::Refused& refused) {
        Copied refusal{name, copy_failed(source_path, logbook_recording_path(name), refused.what()), false};
        Clock::instance().post([refusal = std::move(refusal), done = std::move(done)] { done(refusal); });
        return;
    }
    copy_in_background(std::move(*source), name, logbook, std::move(done), std::move(room));
}

std::size_t copies_running() { return running().size(); }

void undo_copy(const Copied& copied, const logbook_container::LogbookContainer& logbook)
{
    if (!copied.fresh)
        return;
    if (const auto path = unused_recording_file(logbook, copied.name))
        delete_recording_file(*path);
}

namespace {

// The imported recording opened, or why it is not taken.
std::variant<file_access::OpenedFile, Imported> open_imported(int folder, const fs::path& shown, const std::string& name)
{
    const fs::path path = shown / name;
    try {
        file_access::OpenedFile source = file_access::open_regular_at(folder, name, path);
        if (auto why = not_a_recording(source))
            return Imported{Imported::Outcome::left_out, *why};
        return source;
    } catch (const file_access::Refused& refused) {
        switch (refused.why()) {
        case file_access::Refused::Why::missing: return Imported{};
        case file_access::Refused::Why::link:
            return Imported{Imported::Outcome::left_out, path.string() + " is a link, not a file of that folder."};
        default: return Imported{Imported::Outcome::left_out, refused.what()};
        }
    }
}

} // namespace

Imported find_imported_recording(int folder, const fs::path& shown, const std::string& name)
{
    auto opened = open_imported(folder, shown, name);
    if (auto* refused = std::get_if<Imported>(&opened))
        return std::move(*refused);
    return {Imported::Outcome::found, {}};
}

Imported import_recording(int folder, const fs::path& shown, const std::string& name, const fs::path& destination)
{
    auto opened = open_imported(folder, shown, name);
    if (auto* refused = std::get_if<Imported>(&opened))
        return std::move(*refused);
    try {
        const bool copied = atomic_file::copy(std::get<file_access::OpenedFile>(opened), destination,
                                              {.source_mode = true, .existing = atomic_file::Existing::keep});
        return {copied ? Imported::Outcome::copied : Imported::Outcome::present, {}};
    } catch (const std::exception& e) {
        return {Imported::Outcome::failed, e.what()};
    }
}

} // namespace logbook_recordings
