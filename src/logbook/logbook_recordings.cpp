#include "logbook/logbook_recordings.h"

#include "base/atomic_file.h"
#include "base/debug.h"
#include "base/helpers_text.h"
#include "base/osapi_directories.h"

#include <cstring>
#include <system_error>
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

std::optional<std::string> copy_recording_to_logbook(const file_access::OpenedFile& source, const std::string& name,
                                                     const logbook_container::LogbookContainer& logbook)
{
    const fs::path target = logbook_recording_path(name);
    if (!plain_file_name(name))
        return copy_failed(source.path(), target, "The recording's name is no plain file name.");
    std::optional<file_access::OpenedFile> present;
    try {
        present.emplace(file_access::open_for_reading(target, file_access::Links::refuse));
    } catch (const file_access::Refused& refused) {
        if (refused.why() != file_access::Refused::Why::missing)
            return copy_failed(source.path(), target, refused.what());
    }
    if (present) {
        // the copy itself, chosen again
        if (present->status().st_dev == source.status().st_dev && present->status().st_ino == source.status().st_ino)
            return std::nullopt;
        if (present->regular() && same_bytes(source, *present))
            return std::nullopt;
        if (logbook.recording_in_usage_count(name) > 0)
            return copy_failed(source.path(), target, "Another log keeps a different recording of this name.");
    }
    try {
        atomic_file::copy(source, target);
    } catch (const std::exception& e) {
        return copy_failed(source.path(), target, e.what());
    }
    return std::nullopt;
}

std::optional<std::string> copy_recording_to_logbook(const fs::path& source_path, const std::string& name,
                                                     const logbook_container::LogbookContainer& logbook)
{
    try {
        return copy_recording_to_logbook(open_recording(source_path), name, logbook);
    } catch (const file_access::Refused& refused) {
        return copy_failed(source_path, logbook_recording_path(name), refused.what());
    }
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
