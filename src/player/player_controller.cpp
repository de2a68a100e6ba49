#include "player/player_controller.h"

#include "base/helpers.h"
#include "base/json_writer.h"
#include "base/osapi_directories.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string_view>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace player_controller {

std::string player_parameters_key(double frequency_khz) { return fmt::format("{:.1f}", frequency_khz); }

std::shared_ptr<PlayerParameters::Entry>& PlayerParameters::slot(const std::string& key)
{
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
    if (found != entries_.end())
        return found->second;
    return entries_.emplace_back(key, std::make_shared<Entry>(Entry::object())).second;
}

std::shared_ptr<PlayerParameters::Entry> PlayerParameters::entry(double frequency_khz)
{
    return slot(player_parameters_key(frequency_khz));
}

PlayerParameters PlayerParameters::from_json(const nlohmann::ordered_json& document)
{
    if (!document.is_object())
        throw std::invalid_argument("player parameters are not a JSON object");
    PlayerParameters result;
    for (auto it = document.begin(); it != document.end(); ++it) {
        if (!it.value().is_object())
            throw std::invalid_argument(fmt::format("player parameters of \"{}\" are not a JSON object", it.key()));
        *result.slot(it.key()) = it.value();  // a repeated key: the last value counts
    }
    return result;
}

nlohmann::ordered_json PlayerParameters::to_json() const
{
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (const auto& [key, entry] : entries_)
        document[key] = *entry;
    return document;
}

LoadedPlayerParameters load_player_parameters()
{
    const auto path = osapi_directories::get_player_parameters_path();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return {};
    try {
        return {PlayerParameters::from_json(json_writer::load_file(path)), std::nullopt};
    } catch (const std::system_error&) {
    } catch (const json_writer::JsonParseError&) {
    } catch (const std::invalid_argument&) {
    }
    const auto aside = helpers::corrupted_file_name(path);
    std::filesystem::rename(path, aside, ec);
    if (ec)
        throw std::system_error(ec, fmt::format("cannot move the damaged file {} aside", path.string()));
    return {PlayerParameters{}, aside};
}

void save_player_parameters(const PlayerParameters& player_parameters)
{
    json_writer::write_file_atomic(osapi_directories::get_player_parameters_path(),
                                   json_writer::dumps(player_parameters.to_json()));
}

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
    return fmt::format("{}__{:%Y%m%d_%H%M%S}.wav", frequency, std::chrono::floor<std::chrono::seconds>(date));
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
                                             const std::optional<std::string>& station_name)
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
        proposal.name.insert(slot, *station_name);
        proposal.cursor = slot_position + character_count(*station_name);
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

// Writes the samples of the WAV at `source` to `target` as FLAC (16-bit, the
// library's defaults) or MP3 (variable bit rate, compression level 0.4).
bool convert_recording(const std::filesystem::path& source, const std::filesystem::path& target,
                       RecorderFormat format)
{
    SF_INFO in_info{};
    const SoundFile in(sf_open(source.c_str(), SFM_READ, &in_info), &sf_close);
    if (!in)
        return false;
    SF_INFO out_info{};
    out_info.samplerate = in_info.samplerate;
    out_info.channels = in_info.channels;
    out_info.format = format == RecorderFormat::MP3 ? SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III
                                                    : SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    if (!sf_format_check(&out_info))
        return false;
    SoundFile out(sf_open(target.c_str(), SFM_WRITE, &out_info), &sf_close);
    if (!out)
        return false;
    if (format == RecorderFormat::MP3) {
        int mode = SF_BITRATE_MODE_VARIABLE;
        double level = 0.4;
        // Setting the mode reports no success of its own: read it back.
        sf_command(out.get(), SFC_SET_BITRATE_MODE, &mode, sizeof mode);
        if (sf_command(out.get(), SFC_GET_BITRATE_MODE, nullptr, 0) != mode ||
            sf_command(out.get(), SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) != SF_TRUE)
            return false;
    }
    constexpr sf_count_t block_frames = 4096;
    std::vector<int> block(static_cast<std::size_t>(block_frames * in_info.channels));
    for (sf_count_t n; (n = sf_readf_int(in.get(), block.data(), block_frames)) > 0;)
        if (sf_writef_int(out.get(), block.data(), n) != n)
            return false;
    return sf_error(in.get()) == SF_ERR_NO_ERROR && sf_close(out.release()) == 0;
}

// Moves a file, copying it when the target is on another volume; true when
// the target holds the file (the source may still exist after a copy).
bool move_or_copy(const std::filesystem::path& source, const std::filesystem::path& target)
{
    std::error_code ec;
    std::filesystem::rename(source, target, ec);
    if (!ec)
        return true;
    if (ec != std::errc::cross_device_link)
        return false;
    if (std::filesystem::copy_file(source, target, ec))
        return true;
    if (ec != std::errc::file_exists)
        std::filesystem::remove(target, ec);
    return false;
}

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

RecorderProblem could_not_delete(const std::filesystem::path& path)
{
    return {"Error", "Could not delete file " + quoted(path) + ".", false};
}

} // namespace

SaveRecordingOutcome save_recording(const std::filesystem::path& recording_filepath,
                                    const std::filesystem::path& save_folder,
                                    const std::optional<std::string>& save_file_name, RecorderFormat format)
{
    std::error_code ec;
    if (!save_file_name) {
        if (!std::filesystem::remove(recording_filepath, ec))
            return {could_not_delete(recording_filepath), std::nullopt};
        return {};
    }
    const char* extension = format == RecorderFormat::MP3 ? ".mp3" : format == RecorderFormat::FLAC ? ".flac" : ".wav";
    const auto folder = save_folder.empty() ? recording_filepath.parent_path() : save_folder;
    const auto new_path = folder / (*save_file_name + extension);
    if (new_path == recording_filepath)
        return {};
    if (std::filesystem::exists(std::filesystem::symlink_status(new_path, ec)))
        return {RecorderProblem{"Recording already exists",
                                "The recording " + new_path.string() + " already exists.\nTry again with a different name.",
                                true},
                std::nullopt};
    const bool written = format == RecorderFormat::WAV ? move_or_copy(recording_filepath, new_path)
                                                       : convert_recording(recording_filepath, new_path, format);
    if (!written) {
        if (format != RecorderFormat::WAV)
            std::filesystem::remove(new_path, ec);
        return {RecorderProblem{"Error",
                                "Could not save audio file to " + quoted(new_path) + ".\nThe recording is kept as " +
                                    quoted(recording_filepath) + ".",
                                false},
                std::nullopt};
    }
    SaveRecordingOutcome outcome{std::nullopt, new_path.filename().string()};
    std::filesystem::remove(recording_filepath, ec);  // a moved recording is gone already
    if (ec)
        outcome.problem = could_not_delete(recording_filepath);
    return outcome;
}

// ---- diversity measurements ----

std::optional<helpers::DateTime> diversity_measurement_date(const data_container::DataContainer* dc,
                                                            bool playback_is_live,
                                                            std::optional<helpers::DateTime> date, double seconds)
{
    if (!dc || !dc->sampling_rate_hz || *dc->sampling_rate_hz == 0)
        return std::nullopt;
    // The loaded list ends with a terminator entry (no name) dated at the recording's end.
    auto files_end = dc->file_list.end();
    if (files_end != dc->file_list.begin() && !std::prev(files_end)->name)
        --files_end;
    if (files_end == dc->file_list.begin())
        return std::nullopt;
    const auto margin = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::duration<double>(seconds + MEASUREMENT_MARGIN_SECONDS));
    const helpers::DateTime latest = std::prev(files_end)->date - margin;
    if (latest < dc->file_list.front().date)
        return std::nullopt;
    if (!date || playback_is_live)
        return latest;
    return std::min(*date, latest);
}

} // namespace player_controller
