/*
 * Plays recordings from a list of files: each call reads one block of I/Q frames, shifts and
 * resamples it, and cuts the result into records for dataset_buffer. prepare_data_file picks a
 * read from one file or across two, and read_guarded turns the reader's exceptions into a wait or
 * an end of playback. The samples then pass through split_channels and mix_and_resample into
 * downsample_buffer, from which store_block takes full blocks. file_list_index, file_offset and
 * file_frame_count together are the position. Samples are changed in place in the reader's array,
 * so a block must be processed before the next read.
 */
#include "radio/radioInputStage.h"

#include "base/debug.h"
#include "base/user_text.h"
#include "native/ostrela_lib.h"
#include "radio/radio_constants.h"
#include "recordings/radio_iq_ram.h"
#include "recordings/sdr_wav_header.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace radioInputStage {

namespace {

namespace rc = radio_constants;
using radio_messages::info_message;
using sdr_data_file::Samples;

// A reader could not be made or could not open its file.
struct FileOpenFailed {
    // Names the file that really failed. In a split read that can be the second file, while
    // read_guarded is given the path of the first.
    std::string path;
};

// The reader's seek, which opens the file on the first call.
void seek_opening(sdr_data_file::SampleReader& reader, const std::string& path, std::int64_t frame_pos)
{
    // Translated here because the reader's own exception, caught in read_guarded, would be
    // reported under the first file's path.
    try {
        reader.seek(frame_pos);
    } catch (const sdr_data_file::OSTRFileOpenFailedException&) {
        throw FileOpenFailed{path};
    }
}

// "2000000" for a whole rate, else as it is
std::string rate_text(double hz)
{
    // 2000000.0 passes the test and prints as an integer; 250000.5 differs from its floor and
    // keeps its fraction.
    return hz == std::floor(hz) ? fmt::format("{}", static_cast<long long>(hz)) : fmt::format("{}", hz);
}

}  // namespace

// ------------------------------------------------------------------ reading

bool RadioInputStage::end_playback(const char* type, const std::string& text)
{
    // The result is false in every case, so a caller can end playback and leave its own function
    // in one return statement.
    reset();
    queue_info.put(info_message(type, request_id, text));
    return false;
}

// Reading past the end may only mean that the recording is still being written, so
// wait_for_recording is asked first. If it says to wait, false goes back without a message, and
// since prepare_data_file has not advanced its position, the next call tries the same block again.
bool RadioInputStage::read_guarded(const std::function<void()>& read, const std::string& file_path)
{
    try {
        read();
        return true;
    } catch (const sdr_data_file::OSTRSeekBeyondFileEndException&) {
        if (wait_for_recording())
            return false;
        return end_playback(rc::PLAYBACK_STATUS, "Playback reached end of recording.");
    } catch (const sdr_data_file::OSTRReadBeyondFileEndException&) {
        if (wait_for_recording())
            return false;
        return end_playback(rc::PLAYBACK_STATUS, "Playback reached end of recording.");
    } catch (const FileOpenFailed& e) {
        return end_playback(rc::PLAYBACK_ERROR, "Failed to open file " + user_text::isolated(e.path));
    } catch (const sdr_data_file::OSTRFileOpenFailedException&) {
        return end_playback(rc::PLAYBACK_ERROR, "Failed to open file " + user_text::isolated(file_path));
    } catch (const sdr_data_file::OSTRFileReadFailedException& e) {
        // The exception may carry no path; the caller's path then stands in for it.
        return end_playback(rc::PLAYBACK_ERROR, "Playback stopped: the recording\n" +
                                                    (e.path().empty() ? file_path : e.path()) +
                                                    "\ncould not be read: " + e.why() + ".");
    }
}

// Returns true once a block has been processed, false while waiting or after playback was ended. A
// block lies wholly in the current file, straddles it and the next one, or starts in the next one
// because nothing is left here.
bool RadioInputStage::prepare_data_file()
{
    recording_extended();
    const auto n_files = static_cast<std::int64_t>(file_list.size());
    const std::int64_t i = file_list_index;
    // An empty count marks an entry not yet visited. The index and the path are checked only here,
    // and the code below dereferences that entry unchecked, so whoever changes file_list_index
    // must reset the count too.
    if (!file_frame_count) {
        if (i < 0 || i >= n_files || !file_list[std::size_t(i)].path)
            return end_playback(rc::PLAYBACK_STATUS, "Playback reached end of recording.");
        const PlaybackFile& entry = file_list[std::size_t(i)];
        if (!radio_iq_ram::path_exists(*entry.path))
            return end_playback(rc::PLAYBACK_ERROR, "File " + *entry.path + " not found.");
        file_frame_count = entry.frames;
        current_file_date = entry.date;
    }
    // The larger count wins, so a live figure that lags behind the listed one cannot shorten the
    // file.
    if (const auto live = live_recording_frames())
        file_frame_count = std::max(*file_frame_count, *live);
    const std::string path = *file_list[std::size_t(i)].path;
    // Date of the block's first frame, from the current file_offset: offset 1000000 at 2000000 Hz
    // adds 500000 µs. It has to be called before the offset moves on.
    const auto block_date = [&] {
        const long double us = static_cast<long double>(file_offset) * 1000000.0L / sample_rate_hf;
        return current_file_date + std::chrono::microseconds{static_cast<std::int64_t>(us)};
    };

    if (file_offset + samples_per_block_hf <= *file_frame_count) {
        const Date date = block_date();
        Samples data;
        if (!read_guarded([&] { data = read_block_normal(path, file_offset, samples_per_block_hf); }, path))
            return false;
        process_datablock(split_channels(data), date);
        // Advanced only after the block went through, so a read that failed or has to wait leaves
        // the position as it was.
        file_offset += samples_per_block_hf;
        if (file_offset == *file_frame_count) {
            ++file_list_index;
            file_offset = 0;
            file_frame_count.reset();
        }
        return true;
    }

    // Fewer frames than a block are left and no file follows. They are not played: either more
    // frames arrive while waiting, or playback ends here.
    if (i + 1 >= n_files || !file_list[std::size_t(i + 1)].path) {
        if (wait_for_recording())
            return false;
        return end_playback(rc::PLAYBACK_STATUS, "Playback reached end of recording.");
    }
    const std::int64_t rest = *file_frame_count - file_offset;
    // An offset of 500 in a file of 300 frames gives -200, which must not reach the reader as a
    // frame count.
    if (rest < 0)
        return end_playback(rc::PLAYBACK_ERROR, "file_offset exceeds frame count");
    const std::string next_path = *file_list[std::size_t(i + 1)].path;
    if (!radio_iq_ram::path_exists(next_path))
        return end_playback(rc::PLAYBACK_ERROR, "File " + user_text::isolated(next_path) + " not found.");
    if (rest == 0) {
        // nothing of the block is left here: it starts at the next file's first frame
        ++file_list_index;
        file_offset = 0;
        file_frame_count.reset();
        // The repeated call loads the count and date of the next entry. An entry with zero frames
        // again has a rest of 0 and is passed over the same way, one nested call for each.
        return prepare_data_file();
    }
    const Date date = block_date();
    Samples data;
    // With 1000 frames in the file, a block of 400 and offset 800, rest is 200: 200 frames come
    // from here and 200 from the next file, where the following block starts at offset 200.
    if (!read_guarded([&] { data = read_block_split(path, next_path, file_offset, rest, samples_per_block_hf - rest); },
                      path))
        return false;
    process_datablock(split_channels(data), date);
    ++file_list_index;
    file_offset = samples_per_block_hf - rest;
    file_frame_count.reset();
    return true;
}

// Covers failures while the reader is made: file, header or file system, all reported as one kind
// with this path. A file that is opened later, by the first seek, is covered by seek_opening.
std::unique_ptr<sdr_data_file::SampleReader> RadioInputStage::open_data_file(const std::string& file_path)
{
    std::unique_ptr<sdr_data_file::SampleReader> reader;
    try {
        reader = sdr_data_file::get_data_file(file_path, file_format, advanced_settings, prefetch_data_size, true,
                                              PREFETCH_BUFFER_COUNT, PREFETCH_MAX_BYTES);
    } catch (const sdr_data_file::OSTRFileOpenFailedException&) {
        throw FileOpenFailed{file_path};
    } catch (const sdr_wav_header::HeaderError&) {
        throw FileOpenFailed{file_path};
    } catch (const std::filesystem::filesystem_error&) {
        throw FileOpenFailed{file_path};
    }
    report_prefetch_cushion(*reader);
    return reader;
}

void RadioInputStage::report_prefetch_cushion(const sdr_data_file::SampleReader& reader)
{
    const std::int64_t frames = reader.prefetch_frame_count();
    if (frames == 0 || sample_rate_hf == 0)
        return;
    // One buffer is left out of the sum: 5 buffers of 1000000 frames at 2000000 Hz count as 4 ×
    // 0.5 = 2.0 s.
    const double achieved = double(frames) * (PREFETCH_BUFFER_COUNT - 1) / sample_rate_hf;
    const double requested = prefetch_cushion_requested_seconds;
    // Up to 5 % less than requested passes, 9.5 s for 10 s. Forgetting the last report lets a
    // later shortfall be told again, even one with the same figures.
    if (achieved >= 0.95 * requested) {
        prefetch_cushion_reported.reset();
        return;
    }
    // Compared in tenths of a second, so opening file after file with the same shortfall prints
    // one line, not one per file.
    const std::pair state{std::round(achieved * 10) / 10, std::round(requested * 10) / 10};
    if (prefetch_cushion_reported == state)
        return;
    prefetch_cushion_reported = state;
    debug::debug_print(fmt::format("prefetch cushion {:.1f} s, not the {:.0f} s requested: {} MB cap at {} Hz", achieved,
                                   requested, PREFETCH_MAX_BYTES / 1048576, rate_text(sample_rate_hf)));
}

// Keeps one reader open across the blocks of a file. If the open throws, the path is already set
// but the handle is still empty, so the next call tries to open again.
void RadioInputStage::use_current_file(const std::string& file_path)
{
    if (current_file_path != file_path && current_file_handle)
        close_playback_file();
    if (!current_file_handle) {
        set_current_file_path(file_path);
        stall_reopened = true;
        current_file_handle = open_data_file(file_path);
    }
}

// The time measured includes opening the file when this block is its first. A read that throws
// leaves the previous stall_read_ms in place.
Samples RadioInputStage::read_block_normal(const std::string& file_path, std::int64_t offset, std::int64_t num_frames)
{
    const double start = monotonic_clock();
    use_current_file(file_path);
    seek_opening(*current_file_handle, file_path, offset);
    Samples data = current_file_handle->read(num_frames, is_dual_channel ? "ab" : "-");
    stall_read_ms = (monotonic_clock() - start) * 1000.0;
    return data;
}

Samples RadioInputStage::read_block_split(const std::string& file_path1, const std::string& file_path2,
                                          std::int64_t offset1, std::int64_t num_frames1, std::int64_t num_frames2)
{
    const double start = monotonic_clock();
    use_current_file(file_path1);
    // a failure below drops the second reader; the first stays the open one
    auto second = open_data_file(file_path2);
    seek_opening(*second, file_path2, 0);
    const char* mode = is_dual_channel ? "ab" : "-";
    seek_opening(*current_file_handle, file_path1, offset1);
    // each reader keeps its own array, so the first part stays valid
    const Samples part1 = current_file_handle->read(num_frames1, mode);
    const Samples part2 = second->read(num_frames2, mode);
    // Allocated and copied in floats, while rows below counts frames.
    std::shared_ptr<float[]> joined(new float[part1.size() + part2.size()]);
    std::copy_n(part1.data, part1.size(), joined.get());
    std::copy_n(part2.data, part2.size(), joined.get() + part1.size());
    // part1 still points into the first reader's array, so that reader may go only after both
    // parts are copied.
    current_file_handle->close();
    current_file_handle = std::move(second);
    set_current_file_path(file_path2);
    stall_read_ms = (monotonic_clock() - start) * 1000.0;
    Samples data;
    data.rows = part1.rows + part2.rows;
    data.columns = part1.columns;
    data.data = joined.get();
    // Moving joined empties it, so data.data is taken from it first. The owner keeps the array
    // alive as long as the Samples are held.
    data.owner = std::move(joined);
    return data;
}

// Reuses the buffers while channel and frame counts stay the same. The spans point into
// split_storage_, so both have to be rebuilt together.
std::vector<std::span<Sample>>& RadioInputStage::split_destination(std::size_t frame_count)
{
    const std::size_t count = is_dual_channel ? 2 : 1;
    if (!split_buffers || split_buffers->size() != count || split_buffers->front().size() != frame_count) {
        split_storage_.assign(count, std::vector<Sample>(frame_count));
        split_buffers.emplace();
        for (auto& s : split_storage_)
            split_buffers->push_back(std::span<Sample>(s));
    }
    return *split_buffers;
}

std::vector<std::span<Sample>> RadioInputStage::split_channels(const Samples& data_array)
{
    const auto frames = static_cast<std::size_t>(data_array.rows);
    // the reader's array (or the joined one) is this stage's until the next read
    auto* values = reinterpret_cast<Sample*>(const_cast<float*>(data_array.data));
    // A single channel is not copied: the span lies over the reader's own array, and mixing
    // overwrites it there.
    if (!is_dual_channel)
        return {std::span<Sample>(values, frames)};
    auto& out = split_destination(frames);
    Sample* a = out[0].data();
    Sample* b = out[1].data();
    // A row holds A then B, so frame 1 takes its A sample from values[2] and its B sample from
    // values[3].
    for (std::size_t n = 0; n < frames; ++n) {
        a[n] = values[2 * n];
        b[n] = values[2 * n + 1];
    }
    return out;
}

// ------------------------------------------------------------------ mix-down

void RadioInputStage::process_datablock(std::vector<std::span<Sample>> channels, Date date)
{
    const double start = monotonic_clock();
    struct Timer {
        RadioInputStage& stage;
        double start;
        // Written by the destructor, so the time is also recorded when processing throws.
        ~Timer() { stage.stall_dsp_ms = (stage.monotonic_clock() - start) * 1000.0; }
    } timer{*this, start};
    process_datablock_inner(channels, date);
}

// Premix adds B to A first and then needs one mixer and one resampler pass; otherwise each channel
// gets its own passes and the sum is made at the lower stage.
std::vector<Sample> RadioInputStage::mix_and_resample(std::vector<std::span<Sample>>& channels)
{
    std::span<Sample> a = channels.at(0);
    const bool dual = is_dual_channel && channels.size() > 1;
    std::span<Sample> b = dual ? channels[1] : std::span<Sample>{};
    const bool premix = dual && combine_mode == CM_PREMIX;

    if (premix) {
        // A × balance_a + B × rotation × balance_b, the product written out so it vectorises
        const float wa = static_cast<float>(balance_a);
        const std::complex<double> wbd = phase_rotation * balance_b;
        const float wr = static_cast<float>(wbd.real());
        const float wi = static_cast<float>(wbd.imag());
        float* pa = reinterpret_cast<float*>(a.data());
        const float* pb = reinterpret_cast<const float*>(b.data());
        const std::size_t n = a.size();
        for (std::size_t k = 0; k < n; ++k) {
            const float br = pb[2 * k];
            const float bi = pb[2 * k + 1];
            // A complex product: with rotation i and balance_b 1, wr is 0 and wi is 1, so a B
            // sample of 1 + 0i adds 0 + 1i to A.
            pa[2 * k] = pa[2 * k] * wa + (br * wr - bi * wi);
            pa[2 * k + 1] = pa[2 * k + 1] * wa + (br * wi + bi * wr);
        }
    }

    const auto next = ostrela_lib::mixer32(a, oscillator_frequency, oscillator_real, oscillator_imag);
    if (dual && !premix) {
        // B starts from the oscillator value A started with, turned by the rotation. The members
        // are therefore updated only after this, to carry the phase into the next block.
        const std::complex<double> start_b = std::complex<double>(oscillator_real, oscillator_imag) * phase_rotation;
        ostrela_lib::mixer32(b, oscillator_frequency, start_b.real(), start_b.imag());
    }
    oscillator_real = next.osc_real;
    oscillator_imag = next.osc_imag;

    std::vector<Sample> if_a = resample_stream(a, *resampler_a);
    if (dual && !premix) {
        const std::vector<Sample> if_b = resample_stream(b, *resampler_b);
        // both resamplers saw the same lengths, so they give the same count
        const std::size_t n = std::min(if_a.size(), if_b.size());
        if_a.resize(n);
        const float wa = static_cast<float>(balance_a);
        const float wb = static_cast<float>(balance_b);
        float* pa = reinterpret_cast<float*>(if_a.data());
        const float* pb = reinterpret_cast<const float*>(if_b.data());
        // The weights are real, so real and imaginary parts are scaled alike and the n samples can
        // be run through as 2n floats.
        for (std::size_t k = 0; k < 2 * n; ++k)
            pa[k] = pa[k] * wa + pb[k] * wb;
    }
    return if_a;
}

void RadioInputStage::process_datablock_inner(std::vector<std::span<Sample>>& channels, Date date)
{
    std::vector<Sample> if_a = mix_and_resample(channels);
    downsample_buffer.append(std::move(if_a));
    // Belongs to the oldest sample held. Once set, it advances by whole blocks below, and the
    // dates of later input are not used.
    if (!downsample_head_date)
        downsample_head_date = date;

    const auto advance_us = std::chrono::microseconds{static_cast<std::int64_t>(
        std::nearbyint(double(samples_per_block_if) * 1000000.0 / sample_rate_if))};
    // each block straight from the held arrays into its ring slot, nothing joined
    const auto full = std::size_t(samples_per_block_if_full);
    // A block takes samples_per_block_if_full samples but drops only samples_per_block_if. With
    // 1200 and 1000, one block covers samples 0 to 1199 and the next 1000 to 2199. A full length
    // of 0 makes no blocks.
    while (full > 0 && downsample_buffer.chunk_count() > 0 && downsample_buffer.length() >= full) {
        block_parts_.clear();
        std::size_t wanted = full;
        for (const auto& chunk : downsample_buffer.chunks()) {
            if (wanted == 0)
                break;
            // For 1200 wanted samples over chunks of 700 and 900, the parts are 700 and 500.
            const std::size_t k = std::min(wanted, chunk.size());
            block_parts_.push_back(chunk.span().first(k));
            wanted -= k;
        }
        auto [slot, length, payload] = store_block(block_parts_);
        // The parts are views into the held chunks, so they must be stored before anything is
        // dropped.
        downsample_buffer.drop(std::size_t(samples_per_block_if));
        const Date block_date = *downsample_head_date;
        *downsample_head_date += advance_us;
        radio_messages::DataBlock record;
        record.request_id = request_id;
        record.block_count = block_count;
        record.date = block_date;
        record.slot = slot;
        record.length = length;
        record.data = std::move(payload);
        record.retune = retune_pending;
        dataset_buffer.push_back(std::move(record));
        // A retune is announced with the first block made after it and with no later one.
        retune_pending.reset();
        ++block_count;
    }
}

std::vector<Sample> RadioInputStage::resample_stream(std::span<const Sample> data_iq_shift,
                                                     soxr_resampler::IqResampler& resampler)
{
    std::vector<Sample> out(resampler.max_output(data_iq_shift.size()));
    // The output is first made as long as the resampler could need, then cut to the count it
    // really gave.
    out.resize(resampler.process(data_iq_shift, out));
    return out;
}

std::tuple<std::int64_t, std::int64_t, std::optional<std::vector<Sample>>> RadioInputStage::store_block(
    std::span<const std::span<const Sample>> parts)
{
    // A ring write yields slot and length without a payload. With no ring, or when the write
    // returns nothing, slot -1 tells the receiver that the samples travel in the record itself.
    if (data_ring)
        if (const auto written = data_ring->write(parts))
            return {written->first, written->second, std::nullopt};
    std::vector<Sample> joined;
    for (const auto& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    const auto length = static_cast<std::int64_t>(joined.size());
    return {-1, length, std::move(joined)};
}
}  // namespace radioInputStage
