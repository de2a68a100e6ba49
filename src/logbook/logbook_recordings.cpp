#include "logbook/logbook_recordings.h"

#include "base/atomic_file.h"
#include "base/debug.h"
#include "base/helpers_text.h"
#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "base/user_text.h"
#include "runtime/clock.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/statvfs.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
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

// SHA-256 of bytes given piece by piece, as lower-case hex.
class Digest {
public:
    Digest() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free)
    {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }
    void add(std::string_view bytes)
    {
        if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }
    std::string hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1)
            throw std::runtime_error("SHA-256 is not available");
        std::string text;
        for (unsigned int i = 0; i < length; ++i)
            text += fmt::format("{:02x}", digest[i]);
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

std::string copy_failed(const fs::path& source, const fs::path& target, const std::string& why)
{
    return "Failed to copy\n" + source.string() + "\nto\n" + target.string() + "\n" + why;
}

} // namespace

std::optional<std::string> not_a_recording(const file_access::OpenedFile& file)
{
    const std::string shown = user_text::isolated(file.path().string());
    if (!file.regular())
        return shown + " is " + std::string(file_access::kind_name(file.kind())) + ", not " +
               std::string(RECORDING_KIND) + ".";
    const Type named = type_of_name(file.path());
    if (named == Type::none)
        return shown + " is not " + std::string(RECORDING_KIND) + ".";
    const fs::path real = file.real_path();
    if (type_of_name(real) != named)
        return shown + " leads to " + user_text::isolated(real.string()) + ", which is not " +
            std::string(RECORDING_KIND) + ".";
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

std::optional<fs::path> unused_recording_file(const logbook_container::Snapshot& logbook,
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

// The copies copy_in_background runs, by name, from their start on the GUI
// thread to their answer there; their threads read them too.
struct Running {
    std::atomic<bool> stop = false;
    // the bytes it will still write, from its room check on
    std::atomic<std::uint64_t> to_write = 0;
};
struct Copies {
    std::mutex lock;  // of `running`
    std::map<std::string, std::shared_ptr<Running>> running;
    std::vector<std::function<void()>> when_none;  // stop_copies' (GUI thread)
};
Copies& copies()
{
    static Copies all;
    return all;
}

// Why `needed` bytes do not fit into `folder` beside what the other copies
// running will still write; none when they fit or the room cannot be told
// (the copy then finds out itself). `self` counts them from the check on,
// and again not when they do not fit: of two copies checked at once, the
// later counts the earlier's bytes.
std::optional<std::string> no_room(std::uint64_t needed, const fs::path& folder, const RoomReader& room,
                                   Running& self)
{
    std::uint64_t others = 0;
    {
        std::lock_guard lock(copies().lock);
        self.to_write = needed;
        for (const auto& [name, copy] : copies().running)
            if (copy.get() != &self)
                others += copy->to_write;
    }
    // read after the others' bytes: what they write meanwhile is counted twice, never not at all
    const std::optional<std::uint64_t> free = room(folder);
    if (!free || (needed <= *free && others <= *free - needed))
        return std::nullopt;
    self.to_write = 0;
    const std::uint64_t left = *free > others ? *free - others : 0;
    std::string need = size_text(needed), have = size_text(left);
    if (need == have) {
        need = std::to_string(needed) + " bytes";
        have = std::to_string(left) + " bytes";
    }
    return "Not enough room: " + need + " needed, " + have + " free on " + user_text::isolated(folder.string()) +
           (others > 0 ? " once the copies running now have ended." : ".");
}

} // namespace

// A fresh copy's note, ".<pid>.<n>.ostrela-copy" beside it: the copy's name
// and what every file system keeps of its file (the size, the SHA-256 of
// the bytes written, the modification time), locked while it lives. Gone
// with settle() or the object; only a killed run leaves one, for the next
// start's judgement.
class CopyNote {
public:
    // Notes the file open at `copy`, holding the bytes of the digest
    // `sha256`, as the recording `name` in the folder open at `folder`.
    // Throws std::system_error naming `shown`.
    CopyNote(const file_access::Fd& folder, const std::string& name, int copy, const std::string& sha256,
             const fs::path& shown);
    CopyNote(const CopyNote&) = delete;
    CopyNote& operator=(const CopyNote&) = delete;
    ~CopyNote() { settle(); }

    // Removes the note (once).
    void settle();

private:
    file_access::Fd folder_;
    std::string note_name_;
    file_access::Fd fd_;
};

namespace {

constexpr std::string_view kNoteSuffix = ".ostrela-copy";
// A note is a few hundred bytes; anything longer is none.
constexpr std::uint64_t kNoteLimit = 4096;

bool is_note_name(std::string_view name) { return name.starts_with('.') && name.ends_with(kNoteSuffix); }

[[noreturn]] void note_failed(int error, const fs::path& shown)
{
    throw std::system_error(error, std::generic_category(), "cannot note the copy " + shown.string());
}

long long modified_ns(const struct stat& status)
{
    return static_cast<long long>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

} // namespace

CopyNote::CopyNote(const file_access::Fd& folder, const std::string& name, int copy, const std::string& sha256,
                   const fs::path& shown)
    : folder_(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0))
{
    struct stat status {};
    if (!folder_ || ::fstat(copy, &status) != 0)
        note_failed(errno, shown);
    const std::string text = json_writer::dumps({{"recording", name},
                                                 {"size", static_cast<std::uint64_t>(status.st_size)},
                                                 {"sha256", sha256},
                                                 {"modified_ns", modified_ns(status)}});
    static std::atomic<unsigned long long> serial{0};
    const std::string pid = std::to_string(::getpid());
    for (int attempt = 0; attempt < 100 && !fd_; ++attempt) {
        note_name_ = "." + pid + "." + std::to_string(serial++) + std::string(kNoteSuffix);
        fd_.reset(::openat(folder_.get(), note_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                           0600));
        if (!fd_ && errno != EEXIST)
            note_failed(errno, shown);
        // a start's sweep may take a note between its creation and its lock
        if (fd_ && (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0 ||
                    !file_access::still_at(fd_.get(), folder_.get(), note_name_)))
            fd_.reset();
    }
    if (!fd_)
        note_failed(EEXIST, shown);
    const int error = file_access::write_all(fd_.get(), text);
    if (error != 0 || ::fsync(fd_.get()) != 0) {
        const int reason = error != 0 ? error : errno;
        settle();
        note_failed(reason, shown);
    }
}

void CopyNote::settle()
{
    if (!fd_)
        return;
    ::unlinkat(folder_.get(), note_name_.c_str(), 0);
    fd_.reset();
}

namespace {

// The copy itself, in the calling thread: the folder's room checked, then
// the copy to `target`, the path of `name` there; the answer's failure is
// none when the folder holds the recording now. `named`: a log names `name`
// (a different file there is kept). `self` is the copy as copies() has it.
Copied copy_recording_to_logbook(const file_access::OpenedFile& source, const std::string& name,
                                 const fs::path& target, bool named, const RoomReader& room, Running& self)
{
    Copied copied;
    copied.name = name;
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
    if (const auto why = no_room(source.size(), target.parent_path(), room, self))
        return failed(*why);
    std::shared_ptr<CopyNote> note;
    try {
        // a file that came meanwhile is another's: kept
        const atomic_file::Existing existing = present ? atomic_file::Existing::replace : atomic_file::Existing::keep;
        atomic_file::AtomicFile file(target, {.existing = existing});
        std::vector<char> piece(kChunk);
        Digest written;
        for (std::uint64_t done = 0; done < source.size();) {
            if (self.stop) {
                copied.stopped = true;
                return failed(std::string(STOPPED_TEXT));
            }
            const std::size_t n = source.read_into(done, piece.data(), piece.size());
            if (n == 0)
                return failed(user_text::isolated(source.path().string()) + " was cut short while it was read.");
            file.write(std::string_view(piece.data(), n));
            written.add(std::string_view(piece.data(), n));
            done += n;
            self.to_write -= n;
        }
        if (!present)
            note = std::make_shared<CopyNote>(file_access::open_folder(target.parent_path()), name,
                                              file.temporary_fd(), written.hex(), target);
        if (!file.commit()) {
            if (note)
                note->settle();
            return failed("Another file of this name came into the folder meanwhile.");
        }
    } catch (const std::exception& e) {
        if (note)
            note->settle();
        return failed(e.what());
    }
    copied.fresh = !present;
    copied.note = std::move(note);
    return copied;
}

// The copy's answer on the GUI thread: its name free again, then `done`,
// then stop_copies' work once no copy runs.
void answer(const Copied& copied, const CopyDone& done)
{
    bool none_left = false;
    {
        std::lock_guard lock(copies().lock);
        copies().running.erase(copied.name);
        none_left = copies().running.empty();
    }
    done(copied);
    if (none_left)
        for (const auto& then : std::exchange(copies().when_none, {}))
            then();
}

} // namespace

void copy_in_background(file_access::OpenedFile source, const std::string& name,
                        const logbook_container::Snapshot& logbook, CopyDone done, RoomReader room)
{
    Clock& clock = Clock::instance();
    const fs::path target = logbook_recording_path(name);
    auto self = std::make_shared<Running>();
    bool busy = false;
    {
        std::lock_guard lock(copies().lock);
        busy = !copies().running.try_emplace(name, self).second;
    }
    if (busy) {
        Copied refused;
        refused.name = name;
        refused.failure = copy_failed(source.path(), target, "The recording is being copied into the folder already.");
        clock.post([refused = std::move(refused), done = std::move(done)] { done(refused); });
        return;
    }
    const bool named = logbook.recording_in_usage_count(name) > 0;
    std::thread([source = std::move(source), name, target, named, done = std::move(done), room = std::move(room),
                 self = std::move(self), &clock]() mutable {
        Copied copied = copy_recording_to_logbook(source, name, target, named, room, *self);
        self->to_write = 0;
        clock.post([copied = std::move(copied), done = std::move(done)] { answer(copied, done); });
    }).detach();
}

void copy_in_background(const fs::path& source_path, const std::string& name,
                        const logbook_container::Snapshot& logbook, CopyDone done, RoomReader room)
{
    std::optional<file_access::OpenedFile> source;
    try {
        source.emplace(open_recording(source_path));
    } catch (const file_access::Refused& refused) {
        Copied refusal;
        refusal.name = name;
        refusal.failure = copy_failed(source_path, logbook_recording_path(name), refused.what());
        Clock::instance().post([refusal = std::move(refusal), done = std::move(done)] { done(refusal); });
        return;
    }
    copy_in_background(std::move(*source), name, logbook, std::move(done), std::move(room));
}

std::size_t copies_running()
{
    std::lock_guard lock(copies().lock);
    return copies().running.size();
}

void stop_copies(std::function<void()> then)
{
    {
        std::lock_guard lock(copies().lock);
        if (!copies().running.empty()) {
            for (const auto& [name, copy] : copies().running)
                copy->stop = true;
            copies().when_none.push_back(std::move(then));
            return;
        }
    }
    then();
}

void settle_copy(const Copied& copied, const logbook_container::Snapshot& logbook)
{
    if (copied.fresh)
        if (const auto path = unused_recording_file(logbook, copied.name))
            delete_recording_file(*path);
    if (copied.note)
        copied.note->settle();
}

namespace {

// The time a drive keeps may stand up to a FAT drive's step of 2 s from
// the one the copy's file had when it was noted.
constexpr long long kTimeStepNs = 2'000'000'000;

// What the judgement of a copy's note finds of the file at its name.
enum class Found { the_copy, another, unjudged };

// Whether the file `name` in the folder open at `folder` is the copy the
// note tells of: a regular file of its size, its time at the drive's
// granularity and the digest of its bytes (what a remount or the drive's
// own clock leaves as it was); unjudged when it cannot be read.
Found judge_file(int folder, const std::string& name, std::uint64_t size, const std::string& sha256,
                 long long modified)
{
    std::optional<file_access::OpenedFile> file;
    try {
        file.emplace(file_access::open_regular_at(folder, name, name));
    } catch (const file_access::Refused& refused) {
        const auto why = refused.why();
        return why == file_access::Refused::Why::missing || why == file_access::Refused::Why::link ||
                       why == file_access::Refused::Why::not_regular
                   ? Found::another
                   : Found::unjudged;
    }
    const long long apart = modified_ns(file->status()) - modified;
    if (file->size() != size || apart > kTimeStepNs || apart < -kTimeStepNs)
        return Found::another;
    try {
        Digest digest;
        std::vector<char> piece(kChunk);
        for (std::uint64_t done = 0; done < size;) {
            const std::size_t n = file->read_into(done, piece.data(), piece.size());
            if (n == 0)
                return Found::another;  // shorter than it was at the open
            digest.add(std::string_view(piece.data(), n));
            done += n;
        }
        return digest.hex() == sha256 ? Found::the_copy : Found::another;
    } catch (const file_access::Refused&) {
        return Found::unjudged;
    }
}

// The note `note_name` in the folder open at `folder`, judged unless a
// running copy holds it: its copy removed when `logbook` does not name it
// and it is still the file noted, then the note; a note whose file could not
// be judged (unreadable, or its removal refused) stays for a later start.
// Whether a copy went.
bool judge_note(int folder, const std::string& note_name, const logbook_container::Snapshot& logbook)
{
    const file_access::Fd fd(::openat(folder, note_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !file_access::still_at(fd.get(), folder, note_name))
        return false;
    // read before it goes: a note cut short by a kill while it was written
    // names no copy in place
    std::string text;
    if (status.st_size > 0 && static_cast<std::uint64_t>(status.st_size) <= kNoteLimit) {
        text.resize(static_cast<std::size_t>(status.st_size));
        const ssize_t n = ::pread(fd.get(), text.data(), text.size(), 0);
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    json_value::Json note;
    try {
        note = json_writer::loads(text);
    } catch (const json_writer::JsonParseError&) {
    }
    const auto member = [&](const char* key) {
        const auto it = note.is_object() ? note.find(key) : note.end();
        return it == note.end() ? nullptr : &*it;
    };
    const auto* recording = member("recording");
    const auto* size = member("size");
    const auto* sha256 = member("sha256");
    const auto* modified = member("modified_ns");
    bool removed = false;
    if (recording && recording->is_string() && size && size->is_number_integer() && size->get<long long>() >= 0 &&
        sha256 && sha256->is_string() && modified && modified->is_number_integer()) {
        const std::string name = recording->get<std::string>();
        if (plain_file_name(name) && logbook.recording_in_usage_count(name) == 0) {
            switch (judge_file(folder, name, size->get<std::uint64_t>(), sha256->get<std::string>(),
                               modified->get<long long>())) {
            case Found::another: break;
            case Found::unjudged: return false;
            case Found::the_copy:
                removed = ::unlinkat(folder, name.c_str(), 0) == 0;
                if (!removed && errno != ENOENT)
                    return false;
                break;
            }
        }
    }
    ::unlinkat(folder, note_name.c_str(), 0);
    return removed;
}

} // namespace

int remove_unstored_copies(const logbook_container::LogbookContainer& logbook)
{
    if (!logbook.get_load_state().first)
        return 0;
    const file_access::Fd folder(
        ::open(osapi_directories::get_logbook_recordings_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return 0;
    int removed = 0;
    const auto stored = logbook.snapshot();
    for (const std::string& name : file_access::names_in(folder.get()))
        if (is_note_name(name))
            removed += judge_note(folder.get(), name, *stored);
    return removed;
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
            return Imported{Imported::Outcome::left_out, user_text::isolated(path.string()) +
                " is a link, not a file of that folder."};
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
