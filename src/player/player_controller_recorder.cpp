// The player controller's audio recorder: file names, the save with its
// format conversion, and the start, stop and naming of a recording.
#include "player/player_controller.h"
#include "player/player_controller_detail.h"

#include "base/atomic_file.h"
#include "base/constants.h"
#include "base/debug.h"
#include "base/helpers_dates.h"
#include "base/json_writer.h"
#include "base/user_text.h"
#include "ui/dialog_string_input.h"
#include "ui/gui_popup.h"
#include "ui/progress_popup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace player_controller {

using detail::stored_text;

// ---- audio recorder ----

std::string recording_file_name(double frequency_khz, helpers::DateTime date)
{
    std::string frequency;
    if (frequency_khz >= 30000)
        frequency = fmt::format("{:.6f}MHz", frequency_khz / 1000);
    else if (frequency_khz == std::trunc(frequency_khz))
        frequency = fmt::format("{:04}kHz", static_cast<long long>(frequency_khz));
    else
        frequency = json_writer::format_real(frequency_khz) + "kHz";
    // the calendar fields themselves: a time point formatted by fmt passes
    // through nanoseconds, which end in 2262
    const auto day = std::chrono::floor<std::chrono::days>(date);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::seconds>(date - day)};
    return fmt::format("{}__{:04d}{:02d}{:02d}_{:02d}{:02d}{:02d}.wav", frequency, static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

namespace {

// One character of UTF-8 text: its code point (a stray byte stands for itself) and length.
std::pair<char32_t, std::size_t> next_character(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0xc0 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    if (length == 1 || at + length > text.size())
        return {lead, 1};
    char32_t code = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xc0) != 0x80)
            return {lead, 1};
        code = (code << 6) | (next & 0x3f);
    }
    return {code, length};
}

// White space as Python's str.isspace sees it.
bool is_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::size_t character_count(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at += next_character(text, at).second)
        ++count;
    return count;
}

} // namespace

std::optional<std::string> selected_station_name(const std::optional<std::pair<double, std::string>>& station,
                                                 double recording_frequency_khz)
{
    if (!station || station->first != recording_frequency_khz)
        return std::nullopt;
    struct Character {
        std::string_view text;
        bool space;
    };
    std::vector<Character> characters;
    const std::string_view name = station->second;
    for (std::size_t at = 0; at < name.size();) {
        const auto [code, length] = next_character(name, at);
        characters.push_back({name.substr(at, length), is_space(code) || code < 32});
        at += length;
    }
    const auto first = std::find_if(characters.begin(), characters.end(), [](const Character& c) { return !c.space; });
    const auto last = std::find_if(characters.rbegin(), characters.rend(), [](const Character& c) { return !c.space; });
    std::string cleaned;
    for (auto c = first; c < last.base(); ++c) {
        const bool reserved = c->text.size() == 1 && std::string_view("<>:\"/\\|?*").find(c->text[0]) != std::string_view::npos;
        cleaned += c->space || reserved ? std::string_view("-") : c->text;
    }
    while (!cleaned.empty() && cleaned.back() == '.')
        cleaned.pop_back();
    if (cleaned.empty())
        return std::nullopt;
    return cleaned;
}

RecordingNameProposal propose_recording_name(const std::filesystem::path& recording_filepath,
                                             const std::optional<std::string>& station_name, std::size_t name_max,
                                             std::size_t parts)
{
    RecordingNameProposal proposal;
    const std::string file_name = recording_filepath.filename().string();
    proposal.name = file_name.substr(0, file_name.size() - std::min<std::size_t>(4, file_name.size()));
    std::size_t slot = proposal.name.find("kHz__");
    if (slot == std::string::npos)
        slot = proposal.name.find("MHz__");
    if (slot == std::string::npos)
        return proposal;
    slot += 4;
    const std::size_t slot_position = character_count(std::string_view(proposal.name).substr(0, slot));
    proposal.cursor = slot_position;
    if (station_name) {
        // the longest name a part is saved under: the last part's suffix, the longest extension
        const std::size_t longest_end = take_part_name("", std::max<std::size_t>(parts, 1) - 1).size() +
                                        std::string_view(".flac").size();
        const std::size_t room = name_max - std::min(name_max, proposal.name.size() + longest_end);
        const std::string station(user_text::whole_clusters(*station_name, room));
        proposal.name.insert(slot, station);
        proposal.cursor = slot_position + character_count(station);
        proposal.selection = std::make_pair(slot_position, proposal.cursor);
    }
    return proposal;
}

RecorderFormat recorder_format(std::string_view file_format)
{
    if (file_format == "FLAC")
        return RecorderFormat::FLAC;
    if (file_format == "MP3")
        return RecorderFormat::MP3;
    return RecorderFormat::WAV;
}

namespace {

using SoundFile = std::unique_ptr<SNDFILE, decltype(&sf_close)>;

// How a save into a name went; `other`: the file moved was not the take's,
// and it went back.
enum class Written { yes, taken, failed, other };

file_access::Fd duplicate(const file_access::Fd& fd)
{
    return file_access::Fd(fd ? ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0) : -1);
}

// A file by its folder, held open (or opened by the path it was asked by),
// and its name there: what is done to it is done in that folder, wherever
// its path leads by now.
struct Place {
    file_access::Fd folder;
    std::string name;
    std::filesystem::path asked;
    int error = 0;  // why the folder could not be opened

    // Where it is now: its name in its folder as the kernel names that
    // folder (the path it was asked by where that cannot be told).
    std::filesystem::path shown() const
    {
        return folder ? file_access::real_path_of(folder.get(), asked.parent_path()) / name : asked;
    }
    bool exists() const
    {
        struct stat there {};
        return folder && ::fstatat(folder.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
    }
    // Whether `other` is this name in this folder.
    bool same_as(const Place& other) const
    {
        struct stat one {}, two {};
        return name == other.name && folder && other.folder && ::fstat(folder.get(), &one) == 0 &&
               ::fstat(other.folder.get(), &two) == 0 && one.st_dev == two.st_dev && one.st_ino == two.st_ino;
    }
};

Place place_of(const std::filesystem::path& path)
{
    file_access::Fd folder = file_access::open_folder(path.parent_path());
    const int error = folder ? 0 : errno;
    return {std::move(folder), path.filename().string(), path, error};
}

Place place_of(const TakePart& part)
{
    if (!part.folder)
        return place_of(part.path);
    return {duplicate(part.folder), part.path.filename().string(), part.path};
}

// Where a save under `save_file_name` puts the take's file at `take`: in
// `save_folder`, or the take's own folder when that is empty.
Place save_target(const Place& take, const std::filesystem::path& save_folder, const std::string& save_file_name,
                  RecorderFormat format)
{
    const char* extension = format == RecorderFormat::MP3 ? ".mp3" : format == RecorderFormat::FLAC ? ".flac" : ".wav";
    const std::string name = save_file_name + extension;
    if (save_folder.empty())
        return {duplicate(take.folder), name, take.asked.parent_path() / name, take.error};
    return place_of(save_folder / name);
}

// The file `name` in the folder open at `folder`, opened for reading (no
// link followed, never waiting); none when it cannot be.
file_access::Fd open_in(const Place& place)
{
    return file_access::Fd(place.folder ? ::openat(place.folder.get(), place.name.c_str(),
                                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                                        : -1);
}

bool reads_back(const file_access::Fd& fd, const SoundShape& take, RecorderFormat format)
{
    SF_INFO info{};
    const SoundFile file(fd ? sf_open_fd(fd.get(), SFM_READ, &info, SF_FALSE) : nullptr, &sf_close);
    if (!file || info.samplerate != take.sample_rate || info.channels != take.channels)
        return false;
    std::vector<int> block(static_cast<std::size_t>(4096 * info.channels));
    sf_count_t decoded = 0;
    for (sf_count_t n; (n = sf_readf_int(file.get(), block.data(), 4096)) > 0;)
        decoded += n;
    const sf_count_t slack = format == RecorderFormat::MP3 ? 1152 : 0;
    const auto near = [&](sf_count_t frames) { return frames >= take.frames - slack && frames <= take.frames + slack; };
    return sf_error(file.get()) == SF_ERR_NO_ERROR && near(info.frames) && near(decoded);
}

} // namespace

bool reads_back_as(const std::filesystem::path& path, const SoundShape& take, RecorderFormat format)
{
    return reads_back(file_access::Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)), take, format);
}

namespace {

// Writes the samples of the WAV at `source` to `target` as FLAC (16-bit, the
// library's defaults) or MP3 (variable bit rate, compression level 0.4), as
// one AtomicFile that never replaces a file there. A file put in place that
// does not read back whole (a drive that misplaces the encoder's late
// rewrites of its header, as FUSE FAT does) is no copy of the take: it goes
// again, and the conversion failed. The take is read through `source`,
// its file as judged; `frames` are those it was written with (its header's
// count when they are not known).
Written convert_recording(const file_access::Fd& source, const Place& target, RecorderFormat format,
                          std::optional<std::int64_t> frames, const SaveProgress& progress)
{
    SF_INFO in_info{};
    const SoundFile in(sf_open_fd(source.get(), SFM_READ, &in_info, SF_FALSE), &sf_close);
    if (!in)
        return Written::failed;
    SF_INFO out_info{};
    out_info.samplerate = in_info.samplerate;
    out_info.channels = in_info.channels;
    out_info.format = format == RecorderFormat::MP3 ? SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III
                                                    : SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    if (!sf_format_check(&out_info))
        return Written::failed;
    try {
        atomic_file::AtomicFile file(target.folder, target.name, {.existing = atomic_file::Existing::keep});
        SoundFile out(sf_open_fd(file.temporary_fd(), SFM_WRITE, &out_info, SF_FALSE), &sf_close);
        if (!out)
            return Written::failed;
        if (format == RecorderFormat::MP3) {
            int mode = SF_BITRATE_MODE_VARIABLE;
            double level = 0.4;
            // Setting the mode reports no success of its own: read it back.
            sf_command(out.get(), SFC_SET_BITRATE_MODE, &mode, sizeof mode);
            if (sf_command(out.get(), SFC_GET_BITRATE_MODE, nullptr, 0) != mode ||
                sf_command(out.get(), SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) != SF_TRUE)
                return Written::failed;
        }
        constexpr sf_count_t block_frames = 4096;
        std::vector<int> block(static_cast<std::size_t>(block_frames * in_info.channels));
        sf_count_t converted = 0;
        for (sf_count_t n; (n = sf_readf_int(in.get(), block.data(), block_frames)) > 0;) {
            if (sf_writef_int(out.get(), block.data(), n) != n)
                return Written::failed;
            converted += n;
            if (progress && in_info.frames > 0)
                progress(static_cast<double>(converted) / static_cast<double>(in_info.frames));
        }
        if (sf_error(in.get()) != SF_ERR_NO_ERROR || sf_close(out.release()) != 0)
            return Written::failed;
        struct stat made {};
        if (::fstat(file.temporary_fd(), &made) != 0)
            return Written::failed;
        if (!file.commit())
            return Written::taken;
        if (reads_back(open_in(target), {in_info.samplerate, in_info.channels, frames.value_or(in_info.frames)}, format))
            return Written::yes;
        struct stat there {};
        if (::fstatat(target.folder.get(), target.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            there.st_dev == made.st_dev && there.st_ino == made.st_ino)
            ::unlinkat(target.folder.get(), target.name.c_str(), 0);
        debug::debug_print("recorder: " + target.shown().string() + " did not read back whole: removed, the take kept");
        return Written::failed;
    } catch (const std::system_error& e) {
        debug::debug_print("recorder: cannot convert into " + target.shown().string() + ": " + e.what());
        return Written::failed;
    }
}

// Moves the recording, copying it when the target is on another volume,
// never over a file; `why` may say why it failed.
Written move_recording(const Place& source, const Place& target, std::string& why)
{
    try {
        if (!target.folder)
            throw std::system_error(target.error, std::generic_category(),
                                    "cannot move " + source.shown().string() + " to " +
                                        user_text::isolated(target.shown().string()));
        return atomic_file::move_at(source.folder, source.name, target.folder, target.name,
                                    atomic_file::Existing::keep, source.shown(), target.shown())
                   ? Written::yes
                   : Written::taken;
    } catch (const std::system_error& e) {
        debug::debug_print("recorder: cannot move " + source.shown().string() + ": " + e.what());
        why = e.what();
        return Written::failed;
    }
}

// Moves the take's file, open at `judged`, from `source` as move_recording
// does. The file found at `target` then (renamed), or the one gone from
// `source` (copied), must be the judged one: a file put at `source` in its
// place after the judgement goes back there.
Written move_take(const Place& source, const file_access::Fd& judged, const Place& target, std::string& why)
{
    const Written written = move_recording(source, target, why);
    if (written != Written::yes)
        return written;
    struct stat take {};
    struct stat there {};
    if (::fstat(judged.get(), &take) == 0 &&
        (take.st_nlink == 0 ||
         (::fstatat(target.folder.get(), target.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
          there.st_dev == take.st_dev && there.st_ino == take.st_ino)))
        return Written::yes;
    debug::debug_print("recorder: " + source.shown().string() + " was no longer the take's file: moved back");
    std::string back;
    if (move_recording(target, source, back) != Written::yes)
        why = source.shown().string() + " was moved there and could not go back. " + back;
    return Written::other;
}

RecorderProblem could_not_save(const std::filesystem::path& target, const std::string& why,
                               const std::filesystem::path& kept)
{
    return {"Error",
            "Could not save audio file to " + user_text::quoted(target.string()) + "." + (why.empty() ? "" : "\n" + why) +
                "\nThe recording is kept as " + user_text::quoted(kept.string()) + ".",
            false};
}

RecorderProblem not_the_take(const std::filesystem::path& target, const std::filesystem::path& path,
                             const std::string& why)
{
    return {"Error",
            "Could not save audio file to " + user_text::quoted(target.string()) + ".\n" +
                user_text::quoted(path.string()) + " is no longer the recording: it is left as it is." +
                (why.empty() ? "" : "\n" + why),
            false};
}

RecorderProblem could_not_delete(const std::filesystem::path& path)
{
    return {"Error", "Could not delete file " + user_text::quoted(path.string()) + ".", false};
}

RecorderProblem too_long(const std::filesystem::path& path)
{
    return {"Recording name too long",
            "The file name " + user_text::isolated(path.filename().string()) +
                " is too long for its folder.\nTry again with a shorter name.",
            true};
}

// The longest file name `folder` takes, in bytes.
std::size_t longest_file_name(const std::filesystem::path& folder)
{
    const long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return name_max > 0 ? static_cast<std::size_t>(name_max) : 255;
}

// The same for the folder held by `place`.
std::size_t longest_file_name(const Place& place)
{
    const long name_max = place.folder ? ::fpathconf(place.folder.get(), _PC_NAME_MAX) : -1;
    return name_max > 0 ? static_cast<std::size_t>(name_max) : 255;
}

RecorderProblem already_exists(const std::filesystem::path& path)
{
    return {"Recording already exists",
            "The recording " + user_text::isolated(path.string()) + " already exists.\nTry again with a different name.", true};
}

// The file at `place` opened for reading when it is the inode the take was
// made as; `status` what it holds.
file_access::Fd open_take(const Place& place, const RecordingFileId& take, struct stat& status)
{
    file_access::Fd fd = open_in(place);
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_dev) != take.device || static_cast<std::uint64_t>(status.st_ino) != take.inode)
        return {};
    return fd;
}

// The take's own file at `place`, opened, when it is still there: the inode
// it was made as, holding the size and first bytes the take wrote. Before
// the take's end is known no file is taken for it.
file_access::Fd judged_take(const Place& place, const std::optional<RecordingFileId>& take)
{
    if (!take || !take->written)
        return {};
    struct stat status {};
    file_access::Fd fd = open_take(place, *take, status);
    if (!fd || static_cast<std::uint64_t>(status.st_size) != take->size)
        return {};
    std::string head(take->head.size(), '\0');
    if (::pread(fd.get(), head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) || head != take->head)
        return {};
    return fd;
}

bool take_is_at(const Place& place, const std::optional<RecordingFileId>& take)
{
    return static_cast<bool>(judged_take(place, take));
}

// Removes the take's file at `place`; whether it went. Another file there stays.
bool remove_take(const Place& place, const std::optional<RecordingFileId>& take)
{
    if (!take_is_at(place, take)) {
        debug::debug_print("recorder: " + place.shown().string() + " is not the take's file: left as it is");
        return false;
    }
    return ::unlinkat(place.folder.get(), place.name.c_str(), 0) == 0;
}

SaveRecordingOutcome save_recording_at(const Place& take_place, const std::optional<RecordingFileId>& take,
                                       const std::filesystem::path& save_folder,
                                       const std::optional<std::string>& save_file_name, RecorderFormat format,
                                       const SaveProgress& progress)
{
    if (!save_file_name) {
        if (!remove_take(take_place, take))
            return {could_not_delete(take_place.shown()), std::nullopt};
        return {};
    }
    const Place target = save_target(take_place, save_folder, *save_file_name, format);
    const bool same = target.same_as(take_place);
    if (!same && target.exists())
        return {already_exists(target.shown()), std::nullopt};
    // what is saved is the take's own file, as a discard removes only that
    const file_access::Fd judged = judged_take(take_place, take);
    if (!judged)
        return {not_the_take(target.shown(), take_place.shown(), ""), std::nullopt};
    // kept under the proposed name: still the last recording the log editor offers
    if (same)
        return {std::nullopt, target.name};
    std::string why;
    const Written written = format == RecorderFormat::WAV
                                ? move_take(take_place, judged, target, why)
                                : convert_recording(judged, target, format, take ? take->frames : std::nullopt, progress);
    // a name that was taken meanwhile, by a file or a folder, is as one taken before
    if (written == Written::taken)
        return {already_exists(target.shown()), std::nullopt};
    if (written == Written::failed)
        return {could_not_save(target.shown(), why, take_place.shown()), std::nullopt};
    if (written == Written::other)
        return {not_the_take(target.shown(), take_place.shown(), why), std::nullopt};
    SaveRecordingOutcome outcome{std::nullopt, target.name};
    // a moved recording is gone already
    if (format != RecorderFormat::WAV && !remove_take(take_place, take))
        outcome.problem = could_not_delete(take_place.shown());
    return outcome;
}

} // namespace

SaveRecordingOutcome save_recording(const std::filesystem::path& recording_filepath,
                                    const std::optional<RecordingFileId>& take,
                                    const std::filesystem::path& save_folder,
                                    const std::optional<std::string>& save_file_name, RecorderFormat format,
                                    const SaveProgress& progress)
{
    return save_recording_at(place_of(recording_filepath), take, save_folder, save_file_name, format, progress);
}

std::string take_part_name(const std::string& name, std::size_t index)
{
    return index == 0 ? name : name + "_" + std::to_string(index + 1);
}

std::optional<RecorderProblem> take_names_problem(std::span<const TakePart> parts,
                                                  const std::filesystem::path& save_folder,
                                                  const std::string& save_file_name, RecorderFormat format)
{
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Place part = place_of(parts[i]);
        const Place target = save_target(part, save_folder, take_part_name(save_file_name, i), format);
        if (target.same_as(part))
            continue;
        if (target.exists())
            return already_exists(target.shown());
        if (target.name.size() > longest_file_name(target))
            return too_long(target.shown());
    }
    return std::nullopt;
}

SaveRecordingOutcome save_take(std::span<const TakePart> parts, const std::filesystem::path& save_folder,
                               const std::optional<std::string>& save_file_name, RecorderFormat format,
                               const SaveProgress& progress)
{
    const auto name_of = [&](std::size_t i) {
        return save_file_name ? std::optional(take_part_name(*save_file_name, i)) : std::nullopt;
    };
    // nothing moves while one of the take's names is taken or too long
    if (save_file_name)
        if (auto problem = take_names_problem(parts, save_folder, *save_file_name, format))
            return {std::move(problem), std::nullopt};
    SaveRecordingOutcome outcome;
    std::string problems;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto part_progress = [&](double fraction) {
            if (progress)
                progress((static_cast<double>(i) + fraction) / static_cast<double>(parts.size()));
        };
        const Place part = place_of(parts[i]);
        auto one = save_recording_at(part, parts[i].id, save_folder, name_of(i), format, part_progress);
        part_progress(1);  // a move tells its end only
        if (i == 0)
            outcome.saved_file_name = one.saved_file_name;
        if (!one.problem)
            continue;
        // the first part's name taken meanwhile: nothing moved, the take is asked again
        if (one.problem->exists && i == 0)
            return one;
        const std::string text =
            one.problem->exists
                ? could_not_save(save_target(part, save_folder, *name_of(i), format).shown(), "", part.shown()).text
                : one.problem->text;
        problems += (problems.empty() ? "" : "\n") + text;
    }
    if (!problems.empty())
        outcome.problem = RecorderProblem{"Error", problems, false};
    return outcome;
}

// ---- audio recorder

// A take's save on its thread, with what the question knew of the take, so
// that a take whose first name was taken meanwhile waits again as it was.
struct PlayerController::TakeSave {
    std::filesystem::path filepath;
    std::optional<std::filesystem::path> save_folder;
    std::optional<std::string> failure;
    std::vector<std::filesystem::path> files;
    SaveDone done;
    std::shared_ptr<std::atomic<double>> progress = std::make_shared<std::atomic<double>>(0);
    std::shared_ptr<progress_popup::Progress> popup;
    ClockEvent ticks;
    int ticks_seen = 0;
    std::thread worker;

    TakeSave() = default;
    TakeSave(const TakeSave&) = delete;
    TakeSave& operator=(const TakeSave&) = delete;
    // a controller that goes (the window closed) waits for the files
    ~TakeSave()
    {
        ticks.cancel();
        if (worker.joinable())
            worker.join();
        if (popup)
            popup->dismiss();
    }
};

std::tuple<double, std::optional<Date>, std::string> PlayerController::get_last_recording() const
{
    return {recording_last_frequency_khz, recording_last_date, recording_last_filename};
}

bool PlayerController::recorder(bool recorder_on_)
{
    if (!recorder_on_) {
        if (!recorder_on)
            return false;
        recorder_on = false;
        recording_complete_flag = false;
        radio.stop_recording(false);
        recorder_wait_rounds_ = 0;
        recorder_forced_ = false;
        recorder_wait_remote_ = recorder_remote;
        recorder_wait_round();
        if (!shut_down_ && !recording_complete_flag && !recorder_wait_.is_pending())
            recorder_wait_ = Clock::instance().schedule_interval([this](double) { recorder_wait_round(); }, 0.1);
        return false;
    }
    // a stop still completing keeps its file until it is named
    if (recorder_wait_.is_pending())
        return false;
    if (saving_) {
        _recorder_problem("Error: Can not start recording", "The last recording is still being saved.");
        return false;
    }
    // live listening has no position in an analysis: its channel and the
    // live edge the playback reports name the file
    const auto frequency_khz = player_frequency_khz();
    const auto date = window.coordinates_player().date();
    if (!frequency_khz || !date || !radio.is_radio_playing())
        return false;
    const bool user_path = stored_text("recorder", "path_selection") == constants::RecordPathSelection::USER;
    const std::filesystem::path folder = user_path ? std::filesystem::path(stored_text("recorder", "user_path"))
                                                   : window.analysis_dir();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        _recorder_problem("Error: Can not save recording",
                          "Recording path " + user_text::isolated(folder.string()) + " does not exist.");
        return false;
    }
    if (::access(folder.c_str(), W_OK) != 0) {
        _recorder_problem("Error: Can not save recording",
                          "No write access to " + user_text::isolated(folder.string()));
        return false;
    }
    recording_last_frequency_khz = *frequency_khz;
    recording_last_date = date;
    // the name asked for: the output stage takes the next free one where it is taken
    recording_filepath = folder / recording_file_name(recording_last_frequency_khz, *recording_last_date);
    recording_parts.clear();
    recording_failure.reset();
    recording_folder = folder;
    recording_save_folder.reset();  // the take's own folder
    recording_unsaved = true;
    recorder_on = true;
    radio.start_recording(recording_filepath->string());
    return true;
}

// One round of the stop hand-shake: poll the radio, then check for the
// output stage's confirmation; 5 rounds, a forced stop, 20 rounds more.
void PlayerController::recorder_wait_round()
{
    poll_radio_data(0);
    if (shut_down_) {
        recorder_wait_.cancel();
        return;
    }
    if (recording_complete_flag) {
        recorder_wait_.cancel();
        const auto remote = std::exchange(recorder_wait_remote_, nullptr);
        // a take that ended gone from its folder has nothing to name
        if (recording_unsaved)
            recording_stopped(remote);
        end_recorder_wait();
        return;
    }
    ++recorder_wait_rounds_;
    if (!recorder_forced_ && recorder_wait_rounds_ == 5) {
        radio.stop_recording(true);
        recorder_forced_ = true;
        recorder_wait_rounds_ = 0;
    } else if (recorder_forced_ && recorder_wait_rounds_ == 20) {
        recorder_wait_.cancel();
        recorder_problem_to(std::exchange(recorder_wait_remote_, nullptr), "Internal Error",
                            "Recording did not complete.");
        end_recorder_wait();
    }
}

void PlayerController::when_recorder_stopped(std::function<void()> done)
{
    if (!recorder_wait_.is_pending())
        return done();
    recorder_stopped_.push_back(std::move(done));
}

void PlayerController::end_recorder_wait()
{
    for (const auto& done : std::exchange(recorder_stopped_, {}))
        done();
}

void PlayerController::recording_stopped(const std::shared_ptr<Record>& remote)
{
    const std::size_t name_max = recording_save_folder || recording_parts.empty()
                                     ? longest_file_name(recording_save_folder.value_or(recording_filepath->parent_path()))
                                     : longest_file_name(place_of(recording_parts.front()));
    const auto proposal = propose_recording_name(*recording_filepath, station_name_for(remote), name_max,
                                                 recording_parts.size());
    const bool has_slot = proposal.name.find("kHz__") != std::string::npos ||
                          proposal.name.find("MHz__") != std::string::npos;
    if (!remote) {
        std::optional<int> cursor;
        if (!proposal.selection && has_slot)
            cursor = static_cast<int>(proposal.cursor);
        std::optional<std::pair<int, int>> selection;
        if (proposal.selection)
            selection = std::pair{static_cast<int>(proposal.selection->first),
                                  static_cast<int>(proposal.selection->second)};
        show_save_dialog(proposal.name, cursor, selection);
        return;
    }
    Record selection = nullptr;
    if (proposal.selection)
        selection = Record::array({proposal.selection->first, proposal.selection->second});
    else if (has_slot)
        selection = Record::array({proposal.cursor, proposal.cursor});
    (*remote)["name"] = Record::array({proposal.name, selection});
}

void PlayerController::recording_started(const std::string& path, const RecordingFileId& id,
                                         const std::string& where)
{
    if (!recording_unsaved)
        return;
    // the first file names the take; after a change of the audio rate its recording goes on in others
    if (recording_parts.empty())
        recording_filepath = path;
    // its folder: that of the take's earlier file, where the stage found it, or where its path leads;
    // none where another file stands there already
    const std::filesystem::path asked(path);
    std::vector<Place> folders;
    if (!recording_parts.empty())
        folders.push_back(place_of(recording_parts.back()));
    if (!where.empty())
        folders.push_back(place_of(std::filesystem::path(where).parent_path() / asked.filename()));
    folders.push_back(place_of(asked));
    for (Place& folder : folders) {
        folder.name = asked.filename().string();
        folder.asked = asked;
        struct stat status {};
        if (file_access::Fd held = open_take(folder, id, status)) {
            recording_parts.push_back({asked, id, std::move(held), std::move(folder.folder)});
            return;
        }
    }
    recording_parts.push_back({asked, id, {}, {}});
}

void PlayerController::recording_written(const std::string& path, std::uint64_t size, std::string head,
                                         std::int64_t frames)
{
    if (!recording_unsaved)
        return;
    const auto part = std::ranges::find_if(
        recording_parts, [&](const TakePart& p) { return p.path == path && !p.id.written; });
    if (part == recording_parts.end())
        return;
    part->id.written = true;
    part->id.size = size;
    part->id.head = std::move(head);
    part->id.frames = frames;
}

void PlayerController::recording_failed(const std::string& text)
{
    const std::string told = text + "\nThe recorder is off; playback goes on.";
    const auto holds_audio = [](const TakePart& p) { return take_is_at(place_of(p), p.id) && p.id.size > 0; };
    const bool kept = std::ranges::any_of(recording_parts, holds_audio);
    if (recorder_on) {
        // the output stage closed the file: what it holds can still be named
        recorder_on = false;
        widget().set_property("recorder", false);
        if (kept) {
            recording_failure = told;
            recording_stopped(recorder_remote);
        }
    }
    if (!kept && !recorder_on) {
        recording_unsaved = false;
        recording_parts.clear();
    }
    // on the PC, to the device whose stop waits for it, and through the
    // status line on every paired device
    if (const auto& remote = recorder_remote ? recorder_remote : recorder_wait_remote_)
        (*remote)["error"] = told;
    window.set_info_text("Recording stopped: " + text, true);
    window.dialog_ok("Error: Recording stopped", told);
}

void PlayerController::show_save_dialog(const std::string& name, std::optional<int> cursor,
                                        std::optional<std::pair<int, int>> selection)
{
    std::optional<std::pair<int, int>> cursor_pos;
    if (cursor)
        cursor_pos = std::pair{*cursor, 0};
    dialog_string_input::show_dialog(
        "Save recording", {"Discard", "Save"},
        [this](const std::optional<QString>& text) {
            on_save_recording(text ? std::optional<std::string>(text->toStdString()) : std::nullopt);
        },
        QString::fromStdString(name), false, cursor_pos, selection);
}

void PlayerController::_recorder_problem(const std::string& title, const std::string& text)
{
    recorder_problem_to(recorder_remote, title, text);
}

void PlayerController::recorder_problem_to(const std::shared_ptr<Record>& remote, const std::string& title,
                                           const std::string& text)
{
    if (remote)
        (*remote)["error"] = text;
    else
        window.dialog_ok(title, text);
}

void PlayerController::offer_failed_take(const std::shared_ptr<Record>& remote)
{
    if (!recording_failure || recorder_on || !recording_unsaved)
        return;
    (*remote)["error"] = *recording_failure;
    recording_stopped(remote);
}

std::optional<std::string> PlayerController::get_selected_station_name()
{
    return station_name_for(recorder_remote);
}

std::optional<std::string> PlayerController::station_name_for(const std::shared_ptr<Record>& remote)
{
    std::optional<std::pair<double, std::string>> station;
    if (remote) {
        const auto given = remote->value("station", Record(nullptr));
        if (given.is_array() && given.size() == 2)
            station = std::pair{given[0].get<double>(), given[1].get<std::string>()};
    } else if (window.has_database_widget()) {
        station = window.database_selected_station();
    }
    return selected_station_name(station, recording_last_frequency_khz);
}

std::optional<std::filesystem::path> PlayerController::unsaved_recording() const
{
    if (recorder_on || recording_unsaved)
        return recording_filepath;
    return std::nullopt;
}

std::vector<std::filesystem::path> PlayerController::unsaved_recording_files() const
{
    // those of a save still running too
    std::vector<std::filesystem::path> files = saving_ ? saving_->files : std::vector<std::filesystem::path>{};
    if (!recorder_on && !recording_unsaved)
        return files;
    for (const TakePart& part : recording_parts)
        files.push_back(part.path);
    // a take whose first file is not made yet: the name asked for it
    if (files.empty() && recording_filepath)
        files.push_back(*recording_filepath);
    return files;
}

void PlayerController::follow_recording_folder(const std::filesystem::path& old_folder,
                                               const std::filesystem::path& new_folder)
{
    const auto normal = [](const std::filesystem::path& p) {
        auto n = p.lexically_normal();
        return n.has_filename() ? n : n.parent_path();
    };
    const auto saved_in = recording_save_folder ? recording_save_folder : recording_folder;
    if (recording_unsaved && saved_in && normal(*saved_in) == normal(old_folder))
        recording_save_folder = new_folder;
}

void PlayerController::on_save_recording(const std::optional<std::string>& save_file_name)
{
    save_recording(save_file_name, [this, save_file_name](const std::optional<RecorderProblem>& problem) {
        if (!problem)
            return;
        if (problem->exists)
            show_save_dialog(*save_file_name, std::nullopt, std::nullopt);
        window.dialog_ok(problem->title, problem->text);
    });
}

void PlayerController::save_recording(const std::optional<std::string>& save_file_name, SaveDone done)
{
    if (recorder_on || recorder_wait_.is_pending())
        return done(RecorderProblem{"Error", "The recording is still being written.", false});
    if (!recording_unsaved || !recording_filepath)
        return done(std::nullopt);
    const std::filesystem::path folder = recording_save_folder.value_or("");
    const auto format = recorder_format(stored_text("recorder", "file_format"));
    if (save_file_name)
        if (const auto problem = take_names_problem(recording_parts, folder, *save_file_name, format))
            return done(problem);
    auto job = std::make_shared<TakeSave>();
    job->filepath = *recording_filepath;
    job->save_folder = recording_save_folder;
    job->failure = std::exchange(recording_failure, std::nullopt);
    for (const TakePart& part : recording_parts)
        job->files.push_back(part.path);
    job->done = std::move(done);
    auto parts = std::make_shared<std::vector<TakePart>>(std::exchange(recording_parts, {}));
    recording_unsaved = false;
    job->ticks = Clock::instance().schedule_interval([this](double) { show_save_progress(); }, 0.25);
    job->worker = std::thread([parts, folder, save_file_name, format, progress = job->progress,
                               alive = std::weak_ptr(alive_)] {
        auto outcome = std::make_shared<SaveRecordingOutcome>(save_take(
            *parts, folder, save_file_name, format, [&progress](double done) { progress->store(done); }));
        Clock::instance().post([alive, parts, outcome] {
            if (const auto player = alive.lock())
                (**player).save_ended(std::move(*outcome), std::move(*parts));
        });
    });
    saving_ = std::move(job);
}

void PlayerController::show_save_progress()
{
    const std::string text = fmt::format("Saving recording... {}%", static_cast<int>(saving_->progress->load() * 100));
    // a save done within a tick shows nothing
    if (saving_->popup)
        saving_->popup->set_text(QString::fromStdString(text));
    else if (++saving_->ticks_seen >= 2)
        saving_->popup = window.open_progress_popup(text);
}

void PlayerController::save_ended(SaveRecordingOutcome outcome, std::vector<TakePart> parts)
{
    auto job = std::exchange(saving_, nullptr);
    if (outcome.problem && outcome.problem->exists) {
        // its first name taken meanwhile: nothing moved, the take waits for a name again
        recording_parts = std::move(parts);
        recording_filepath = job->filepath;
        recording_save_folder = job->save_folder;
        recording_failure = job->failure;
        recording_unsaved = true;
    } else if (outcome.saved_file_name) {
        recording_last_filename = *outcome.saved_file_name;
    }
    const SaveDone done = std::move(job->done);
    job.reset();  // the thread joined, the popup gone
    done(outcome.problem);
}

} // namespace player_controller
