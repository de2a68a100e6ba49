/*
 * Reads recorded I/Q as float samples, from disk or from the RAM analysis buffer, through two
 * interfaces: a sequential one (seek, then read) and one that serves the windows of a plan by
 * index. get_data_file and get_planned_data_file pick the reader from the path and the format. A
 * reader turns frame positions into byte positions and refuses ranges past the end of the
 * recording before it reads. The decoded values then go through shared shaping, which picks the
 * I/Q channels, or straight into the caller's arrays. With buffer reuse, returned samples may lie
 * in a Scratch that the next read overwrites.
 */
#include "recordings/sdr_data_file.h"

#include "base/user_text.h"
#include "native/ostrela_lib.h"
#include "recordings/radio_iq_ram.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <system_error>

namespace sdr_data_file {

namespace {

using std::int64_t;

bool starts_with(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }
bool ends_with(const std::string& s, std::string_view p)
{
    // The size test comes first so that the subtraction cannot wrap when the string is shorter
    // than the suffix.
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}
bool is_linrad18(const std::string& format) { return starts_with(format, "Linrad") && ends_with(format, "_L18"); }
bool is_rxw(const std::string& format) { return starts_with(format, "WiNRADIO-RXW-"); }

// Byte position base + frames × bytes_per_frame, or nullopt when it passes 64 bits.
std::optional<int64_t> byte_pos(int64_t base, int64_t frames, int64_t bytes_per_frame)
{
    int64_t product, sum;
    // The builtins report overflow instead of wrapping, and callers treat nullopt like a position
    // past the file end. Base 41 with 10 frames of 8 bytes gives 121.
    if (__builtin_mul_overflow(frames, bytes_per_frame, &product) || __builtin_add_overflow(base, product, &sum))
        return std::nullopt;
    return sum;
}

void refuse_negative(int64_t value, const char* what)
{
    if (value < 0) throw std::invalid_argument(std::string(what) + " must not be negative");
}

// Leaves the values uninitialised, since a read fills them. At least one element is allocated, so
// a read of zero frames still has an array behind its pointer.
std::shared_ptr<float[]> new_array(std::size_t count)
{
    return std::make_shared_for_overwrite<float[]>(std::max<std::size_t>(count, 1));
}

// What a failed read means to the user.
std::string why_unreadable(const std::exception& e)
{
    if (const auto* library = dynamic_cast<const ostrela_lib::OstrelaLibError*>(&e)) {
        const std::uint32_t code = library->code();
        if (code == ostrela_lib::READ_ERR_SHORT_READ || code == ostrela_lib::READ_ERR_PAST_EOF)
            return "it ends before the part being played; it may have been cut short or still be being written";
        if (code == ostrela_lib::READ_ERR_NO_MEMORY || code == ostrela_lib::READ_ERR_NO_BUFFER)
            return "there was not enough memory to read it";
        // Lower codes are taken as operating-system error numbers and worded by the system; the
        // library's own codes named above have to be tested before this range.
        if (code < ostrela_lib::READ_ERR_ARGUMENT)
            return std::error_code(static_cast<int>(code), std::system_category()).message();
        return "its samples could not be read";
    }
    if (const auto* system = dynamic_cast<const std::system_error*>(&e))
        return system->code().message();
    return "its samples could not be read";
}

// Rethrows the error of a failed read as OSTRFileReadFailedException with the
// path in front and the error as its cause.
[[noreturn]] void read_failed(const std::filesystem::path& path, const std::exception& e, std::string why = {})
{
    // throw_with_nested captures the exception being handled at this moment, so this function must
    // be called from inside a catch block or the cause is lost.
    std::throw_with_nested(OSTRFileReadFailedException(user_text::isolated(path.string()) + ": " +
        e.what(), path.string(),
                                                       why.empty() ? why_unreadable(e) : std::move(why)));
}

// Once this returns, format, data_start_pos and bytes_per_datavalue are set and there are one or
// two I/Q channels, so the constructors dereference those fields without a test. The frame count
// may still be absent; they take it as 0.
sdr_wav_header::SdrWavHeader recognised_header(const std::filesystem::path& path, const json_value::Json& settings)
{
    sdr_wav_header::SdrWavHeader header(path, settings);
    if (!header.format || !header.data_start_pos || !header.bytes_per_datavalue) throw OSTRFileOpenFailedException();
    if (header.num_iq_channels < 1 || header.num_iq_channels > 2) throw OSTRFileOpenFailedException();
    return header;
}

}  // namespace

// ---- shaping and helpers -------------------------------------------------------------

Samples _shape_channels(const float* values, std::size_t count, std::shared_ptr<const float[]> owner,
                        int num_iq_channels, int num_datavalues_per_frame, std::string_view dual_channel_mode)
{
    Samples s;
    const auto frames = static_cast<int64_t>(count / static_cast<std::size_t>(num_datavalues_per_frame));
    // Nothing to pick out: the result is a view of the caller's values, with no copy. A null owner
    // means the memory belongs to a reused Scratch and the view lasts only until its next use.
    if (num_iq_channels == 1 || dual_channel_mode == "ab") {
        s.owner = std::move(owner);
        s.data = values;
        s.rows = frames;
        s.columns = num_datavalues_per_frame;
        return s;
    }
    // Any mode other than "a" and "ab" selects the second channel. Rows of a two-channel file are
    // I0 Q0 I1 Q1, so "b" starts at value 2 and takes values 2 and 3, then 6 and 7.
    const int offset = dual_channel_mode == "a" ? 0 : 2;
    auto out = new_array(static_cast<std::size_t>(frames) * 2);
    float* dst = out.get();
    const float* src = values + offset;
    for (int64_t f = 0; f < frames; ++f) {
        dst[2 * f] = src[f * num_datavalues_per_frame];
        dst[2 * f + 1] = src[f * num_datavalues_per_frame + 1];
    }
    // The picked channel has been copied into an array of its own, so unlike the view above it
    // survives the next read. The pointer is taken before the move empties out.
    s.data = out.get();
    s.owner = std::move(out);
    s.rows = frames;
    s.columns = 2;
    s.flat = true;
    return s;
}

// Expects frames with all their columns, as read returns them for "ab"; a channel already picked
// out has two columns and would be treated as a single-channel file. For single-channel frames the
// mode is ignored and exactly one output array is required.
int64_t split_channels(const Samples& frames, ChannelArrays out, std::string_view dual_channel_mode)
{
    const bool dual = frames.columns == 4;
    const std::size_t first = dual && dual_channel_mode == "b" ? 1 : 0;
    const std::size_t channels = dual && dual_channel_mode == "ab" ? 2 : 1;
    if (out.size() != channels) throw std::length_error("channel arrays do not fit the read");
    // All arrays are checked before the first sample is written, so a refusal leaves every one of
    // them untouched. Longer arrays are accepted and keep their tail.
    for (const auto& array : out)
        if (static_cast<int64_t>(array.size()) < frames.rows) throw std::length_error("channel arrays do not fit the read");
    const auto stride = static_cast<std::size_t>(frames.columns);
    const auto rows = static_cast<std::size_t>(frames.rows);
    for (std::size_t c = 0; c < channels; ++c) {
        // Each channel takes two neighbouring columns. For channel 1 of a four-column read, in
        // starts at value 2 and sample 1 comes from in[4] and in[5], which are values 6 and 7.
        const float* in = frames.data + 2 * (first + c);
        std::complex<float>* dst = out[c].data();
        for (std::size_t n = 0; n < rows; ++n)
            dst[n] = {in[n * stride], in[n * stride + 1]};
    }
    return frames.rows;
}

// Reads with "ab" whatever mode is asked for: split_channels needs all columns, and picking the
// channel there saves the intermediate copy _shape_channels would make.
int64_t SampleReader::read_into(int64_t frame_count, ChannelArrays out, std::string_view dual_channel_mode)
{
    return split_channels(read(frame_count, "ab"), out, dual_channel_mode);
}

int64_t WindowReader::read_into(std::size_t index, ChannelArrays out, std::string_view dual_channel_mode)
{
    return split_channels(read(index, "ab"), out, dual_channel_mode);
}

int64_t cap_prefetch_frames(int64_t prefetch_frame_count, int64_t prefetch_max_bytes, int buffer_count,
                            int64_t bytes_per_frame)
{
    // A cap of zero or less means no cap, and a frame count of zero or less is passed through
    // because there is no read-ahead to limit.
    if (prefetch_max_bytes <= 0 || prefetch_frame_count <= 0) return prefetch_frame_count;
    // The cap covers all buffers together. With 8,000,000 bytes, 4 buffers and 4 bytes per frame,
    // each buffer gets at most 500,000 frames. The floor of 1 keeps a tiny cap from giving 0,
    // which would switch read-ahead off.
    const int64_t per_buffer = std::max<int64_t>(1, prefetch_max_bytes / (std::max(buffer_count, 1) * bytes_per_frame));
    return std::min(prefetch_frame_count, per_buffer);
}

int value_type_for(const std::optional<std::string>& subtype)
{
    if (subtype == "PCM_U8") return 1;
    if (subtype == "FLOAT") return 2;
    if (subtype == "DOUBLE") return 3;
    // Every other subtype, and a missing one, ends here; the width of a value is passed to the
    // library separately, so it plays no part in this code.
    return 0;
}

// A plan needs each frame at a fixed number of bytes from the data start. RXW files break their
// data into blocks, and in packed 18-bit files a single-channel frame takes four and a half bytes,
// so neither can be planned.
bool supports_planned_read(const std::string& file_format)
{
    return !is_rxw(file_format) && !is_linrad18(file_format);
}

std::unique_ptr<SampleReader> get_data_file(const std::filesystem::path& file_path, const std::string& file_format,
                                            const json_value::Json& advanced_settings,
                                            std::optional<int64_t> prefetch_sample_count, bool reuse_buffer,
                                            int buffer_count, int64_t prefetch_max_bytes)
{
    // RAM files of the analysis buffer are read from memory whatever the format says
    if (radio_iq_ram::is_ram_path(file_path)) return std::make_unique<detail::RamDataFile>(file_path, advanced_settings);
    if (is_rxw(file_format)) return std::make_unique<detail::WinradioDataFile>(file_format, file_path);
    if (is_linrad18(file_format))
        return std::make_unique<detail::OSTRDataFile_Linrad18>(file_path, prefetch_sample_count, reuse_buffer, buffer_count);
    // Without a prefetch count the reader gets 0 and works synchronously; buffer count and byte
    // cap then have no effect, so they are not passed.
    if (!prefetch_sample_count) return std::make_unique<detail::OSTRDataFile>(file_path, advanced_settings, 0, reuse_buffer);
    return std::make_unique<detail::OSTRDataFile>(file_path, advanced_settings, *prefetch_sample_count, reuse_buffer,
                                                  buffer_count, prefetch_max_bytes);
}

std::unique_ptr<WindowReader> get_planned_data_file(const std::filesystem::path& file_path, const std::string& file_format,
                                                    const json_value::Json& advanced_settings,
                                                    const std::vector<Window>& plan_frames, int depth, bool reuse_buffer,
                                                    std::shared_ptr<Scratch> scratch)
{
    // A null result is not an error: it tells the caller that this format has no planned reader
    // and has to be read through get_data_file.
    if (!supports_planned_read(file_format)) return nullptr;
    if (radio_iq_ram::is_ram_path(file_path))
        return std::make_unique<detail::RamPlannedDataFile>(file_path, advanced_settings, plan_frames);
    return std::make_unique<PlannedDataFile>(file_path, advanced_settings, plan_frames, depth, reuse_buffer,
                                             std::move(scratch));
}

std::pair<float*, std::shared_ptr<const float[]>> Scratch::get(std::size_t count)
{
    // Without reuse each call hands out a new array together with its owner, so the samples live
    // as long as the caller keeps them.
    if (!reuse_) {
        auto a = new_array(count);
        return {a.get(), a};
    }
    // The shared buffer only grows. Growing replaces it without keeping the old contents, which is
    // fine because a read overwrites them anyway.
    if (!data_ || capacity_ < count) {
        data_ = new_array(count);
        capacity_ = count;
    }
    // The null owner marks borrowed memory: the pointer is valid until the next get on this
    // Scratch, or until the Scratch goes away.
    return {data_.get(), nullptr};
}

namespace detail {

// A native reader of one file: read-ahead when prefetch_units > 0, else
// synchronous. Units are the stored units the library reads (values, or
// 9-byte groups of packed 18-bit data).
struct NativeHandle {
    // After open exactly one of the two handles is set, and the methods below choose their library
    // calls by testing asyncio.
    ostrela_lib::IoFileHandle io;
    ostrela_lib::AsyncioFileHandle asyncio;

    static std::unique_ptr<NativeHandle> open(const std::filesystem::path& path, int64_t file_pos,
                                              int value_size, int value_type, int64_t prefetch_units,
                                              int buffer_count)
    {
        auto h = std::make_unique<NativeHandle>();
        const auto size = static_cast<std::uint8_t>(value_size);
        const auto type = static_cast<std::uint8_t>(value_type);
        // Only the read-ahead reader is given the start position, as it begins fetching there. The
        // synchronous one is told its position with each read.
        if (prefetch_units > 0)
            h->asyncio = ostrela_lib::asyncio_file_open(path, static_cast<std::uint64_t>(file_pos), size, type,
                                                        static_cast<std::size_t>(prefetch_units),
                                                        static_cast<unsigned>(buffer_count));
        else
            h->io = ostrela_lib::io_file_open(path, size, type);
        if (!h->asyncio && !h->io) throw OSTRFileOpenFailedException();
        return h;
    }

    // Only the read-ahead reader keeps a position of its own.
    void seek(int64_t file_pos)
    {
        // Does nothing for a synchronous reader, so callers need not know which kind they hold.
        if (asyncio) ostrela_lib::asyncio_file_seek(asyncio, static_cast<std::uint64_t>(file_pos));
    }

    // Reads `units` stored units at file_pos; they fill all of `out`.
    void read(int64_t file_pos, std::size_t units, std::span<float> out)
    {
        const auto pos = static_cast<std::uint64_t>(file_pos);
        if (asyncio)
            ostrela_lib::asyncio_file_read(asyncio, pos, units, out, out.size());
        else
            ostrela_lib::io_file_read(io, pos, units, out, out.size());
    }

    void close()
    {
        if (asyncio)
            ostrela_lib::asyncio_file_close(asyncio);
        else
            ostrela_lib::io_file_close(io);
    }
};

// Holds the library's handle for one plan of windows. PlannedDataFile::close closes it through the
// library before dropping it.
struct PlanHandle {
    ostrela_lib::PlanioFileHandle planio;
};

// ---- generic reader -------------------------------------------------------------------------

OSTRDataFile::OSTRDataFile(const std::filesystem::path& path, const json_value::Json& advanced_settings,
                           int64_t prefetch_frame_count, bool reuse_buffer, int buffer_count_, int64_t prefetch_max_bytes)
    : scratch_(reuse_buffer)
{
    // Only the header is evaluated here. The native reader is opened by the first seek, so a read
    // before any seek throws OSTRFileNotOpenException.
    const auto header = recognised_header(path, advanced_settings);
    frames = header.frames.value_or(0);
    data_start_pos = *header.data_start_pos;
    bytes_per_datavalue = *header.bytes_per_datavalue;
    num_iq_channels = header.num_iq_channels;
    num_datavalues_per_frame = 2 * num_iq_channels;
    // For 16-bit values and two I/Q channels this is 2 × 4 = 8 bytes. All seeks and length checks
    // rest on this fixed size.
    bytes_per_frame = static_cast<int64_t>(bytes_per_datavalue) * num_datavalues_per_frame;
    // A negative prefetch count becomes 0 first, which later selects the synchronous reader.
    prefetch_frame_count_ = cap_prefetch_frames(std::max<int64_t>(prefetch_frame_count, 0), prefetch_max_bytes,
                                                buffer_count_, bytes_per_frame);
    buffer_count = std::max(buffer_count_, 1);
    file_size = header.file_size_bytes;
    file_path = path;
    value_type = value_type_for(header.subtype);
}

OSTRDataFile::~OSTRDataFile() { close(); }

void OSTRDataFile::seek(int64_t frame_pos)
{
    refuse_negative(frame_pos, "frame position");
    const auto p = byte_pos(data_start_pos, frame_pos, bytes_per_frame);
    // The position must lie on existing data, so a seek to the exact file end is refused although
    // a read may finish there.
    if (!p || *p >= file_size) throw OSTRSeekBeyondFileEndException();
    // A seek to where the last read ended leaves the native reader alone, so sequential playback
    // does not disturb its read-ahead.
    if (file_ && *p != file_pos) file_->seek(*p);
    file_pos = *p;
    // Opened late so that read-ahead starts at the first position really wanted. The library
    // counts in values, so 1000 frames of a single-channel file make 2000 units. After close, the
    // next seek opens the file again through this path.
    if (!file_)
        file_ = NativeHandle::open(file_path, file_pos, bytes_per_datavalue, value_type,
                                   prefetch_frame_count_ * num_datavalues_per_frame, buffer_count);
}

// Returns the byte position behind the requested frames without moving anything. Because the range
// is proven to fit in the file, callers can then multiply the frame count by the values per frame
// without overflow.
int64_t OSTRDataFile::checked_end(int64_t frame_count) const
{
    if (!file_) throw OSTRFileNotOpenException();
    refuse_negative(frame_count, "frame count");
    const auto end = byte_pos(file_pos, frame_count, bytes_per_frame);
    if (!end || *end > file_size) throw OSTRReadBeyondFileEndException();
    return *end;
}

void OSTRDataFile::read_values(int64_t end, std::size_t value_count, float* dst)
{
    if (value_count > 0) {
        try {
            file_->read(file_pos, value_count, std::span<float>(dst, value_count));
        } catch (const std::system_error& e) {
            read_failed(file_path, e);
        }
    }
    // Reached only after a successful read, so a failed one leaves the position where it was. A
    // read of zero frames skips the library and ends here too.
    file_pos = end;
}

Samples OSTRDataFile::read(int64_t frame_count, std::string_view dual_channel_mode)
{
    const int64_t end = checked_end(frame_count);
    const auto value_count = static_cast<std::size_t>(frame_count * num_datavalues_per_frame);
    // With a reusing Scratch the owner is null and the returned samples are overwritten by the
    // next read.
    auto [dst, owner] = scratch_.get(value_count);
    read_values(end, value_count, dst);
    return _shape_channels(dst, value_count, std::move(owner), num_iq_channels, num_datavalues_per_frame, dual_channel_mode);
}

int64_t OSTRDataFile::read_into(int64_t frame_count, ChannelArrays out, std::string_view dual_channel_mode)
{
    // Two channels need splitting, so they take the general route through read. One channel is
    // already laid out like the output and is decoded in place below.
    if (num_iq_channels != 1) return SampleReader::read_into(frame_count, out, dual_channel_mode);
    const int64_t end = checked_end(frame_count);
    // Checked before the read, so arrays that do not fit leave the file position unchanged.
    if (out.size() != 1 || static_cast<int64_t>(out[0].size()) < frame_count)
        throw std::length_error("channel arrays do not fit the read");
    // The standard lets an array of std::complex<float> be accessed as alternating real and
    // imaginary floats, which is the I, Q order of the file; no Scratch or copy is needed.
    read_values(end, static_cast<std::size_t>(frame_count) * 2, reinterpret_cast<float*>(out[0].data()));
    return frame_count;
}

void OSTRDataFile::close()
{
    if (!file_) return;
    file_->close();
    file_.reset();
}

// ---- Linrad packed 18-bit ----------------------------------------------------------------------

OSTRDataFile_Linrad18::OSTRDataFile_Linrad18(const std::filesystem::path& path, std::optional<int64_t> prefetch_frame_count,
                                             bool reuse_buffer, int buffer_count_)
    : scratch_(reuse_buffer)
{
    // Four 18-bit values share 9 bytes, so a single-channel frame may begin in the middle of a
    // byte. The reader therefore works in pairs of frames and hides the extra frame at either end.
    const auto header = recognised_header(path, nullptr);
    frames = header.frames.value_or(0);
    data_start_pos = *header.data_start_pos;
    num_iq_channels = header.num_iq_channels;
    num_datavalues_per_frame = 2 * num_iq_channels;
    prefetch_frame_count_ = std::max<int64_t>(prefetch_frame_count.value_or(0), 0);
    buffer_count = std::max(buffer_count_, 1);
    file_size = header.file_size_bytes;
    file_path = path;
}

OSTRDataFile_Linrad18::~OSTRDataFile_Linrad18() { close(); }

void OSTRDataFile_Linrad18::seek(int64_t frame_pos)
{
    refuse_negative(frame_pos, "frame position");
    overhead_frames_front = 0;
    overhead_frames_back = 0;
    // An odd frame is reached through the even one before it. For frame 5 of a single-channel file
    // the position becomes that of frame 4, two 9-byte groups or 18 bytes into the data, and one
    // leading frame is marked for dropping.
    if (frame_pos % 2 != 0) {
        frame_pos -= 1;
        overhead_frames_front = 1;
    }
    // bytes of an even frame count: frames × g × 9 ÷ 4
    const auto p = byte_pos(data_start_pos, frame_pos / 2, num_datavalues_per_frame * bytes_per_doubleframe / 2);
    if (!p || *p >= file_size) throw OSTRSeekBeyondFileEndException();
    if (file_ && *p != file_pos) file_->seek(*p);
    file_pos = *p;
    // Here the library's unit is a 9-byte group, rounded up: 1001 single-channel frames are 2002
    // values, and (2002 + 3) / 4 gives 501 groups.
    if (!file_)
        file_ = NativeHandle::open(file_path, file_pos, bytes_per_doubleframe, value_type,
                                   (prefetch_frame_count_ * num_datavalues_per_frame + 3) / 4, buffer_count);
}

Samples OSTRDataFile_Linrad18::read(int64_t frame_count, std::string_view dual_channel_mode)
{
    if (!file_) throw OSTRFileNotOpenException();
    refuse_negative(frame_count, "frame count");
    // The count grows to an even number that includes the leading extra frame. After a seek to
    // frame 5, a read of 4 has total 5, then back 1 and total 6: frames 4 to 9 are read as 12
    // values in 3 groups.
    int64_t total = frame_count + overhead_frames_front;
    const int back = static_cast<int>(total % 2);
    total += back;
    const int g = num_datavalues_per_frame;
    const int64_t values = total * g;
    // No remainder is possible: total is even and g is 2 or 4, so the number of values is a
    // multiple of four.
    const int64_t groups = values / 4;
    const auto end = byte_pos(file_pos, groups, bytes_per_doubleframe);
    if (!end || *end > file_size) throw OSTRReadBeyondFileEndException();
    overhead_frames_back = back;
    auto [dst, owner] = scratch_.get(static_cast<std::size_t>(values));
    if (groups > 0) {
        try {
            // each 9-byte group yields four values
            file_->read(file_pos, static_cast<std::size_t>(groups), std::span<float>(dst, static_cast<std::size_t>(values)));
        } catch (const std::system_error& e) {
            // The leading overhead and file_pos have not been changed yet, so after this reset the
            // same read can be tried again.
            overhead_frames_back = 0;
            read_failed(file_path, e);
        }
    }
    // trim the overhead frames (rows) before a channel is picked out
    const float* first = dst + static_cast<int64_t>(overhead_frames_front) * g;
    // In the example with frames 4 to 9 this keeps (6 - 1 - 1) × 2 = 8 values, which are frames 5
    // to 8.
    const auto kept = static_cast<std::size_t>((total - overhead_frames_front - overhead_frames_back) * g);
    Samples s = _shape_channels(first, kept, std::move(owner), num_iq_channels, g, dual_channel_mode);
    if (overhead_frames_back == 0) {
        file_pos = *end;
        overhead_frames_front = 0;
    } else {
        // The dropped last frame is the first one of the next read, so the position steps back by
        // one pair of frames: 9 bytes for one channel, 18 for two. In the example the next read
        // starts at frame 8 and drops it, continuing with frame 9.
        file_pos = *end - 2 * g * bytes_per_doubleframe / 4;
        overhead_frames_front = 1;
    }
    return s;
}

void OSTRDataFile_Linrad18::close()
{
    if (!file_) return;
    file_->close();
    file_.reset();
}

// ---- WiNRADiO RXW --------------------------------------------------------------------------------

namespace {

constexpr int64_t kRxwFileSuffixBytes = 88;

// Reads until count bytes are there or the file ends, so got below count on return means end of
// file. Errors are thrown, and an interrupted call is repeated. The descriptor's own offset is
// neither used nor moved.
void pread_all(int fd, void* dst, std::size_t count, int64_t offset, std::size_t& got)
{
    got = 0;
    auto* p = static_cast<char*>(dst);
    while (got < count) {
        const ssize_t n = ::pread(fd, p + got, count - got, static_cast<off_t>(offset + static_cast<int64_t>(got)));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "pread");
        }
        if (n == 0) return;
        got += static_cast<std::size_t>(n);
    }
}

// Puts the number together byte by byte, so it works on any host byte order and at unaligned
// addresses in the table.
std::uint32_t le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

WinradioDataFile::WinradioDataFile(const std::string& file_format, const std::filesystem::path& file_path)
    : path_(file_path)
{
    // The gap between blocks depends on the variant; it enters every block offset after the first.
    // Formats other than these two get 0.
    block_suffix_size = file_format == "WiNRADIO-RXW-G33" ? 104 : file_format == "WiNRADIO-RXW-G39" ? 108 : 0;
    file_.emplace(file_access::open_regular(file_path));
    try {
        load_block_list();
    } catch (...) {
        // The class destructor does not run when its constructor throws, so close is called here
        // before the error goes on.
        close();
        throw;
    }
}

WinradioDataFile::~WinradioDataFile() { close(); }

// Follows the file's chain of positions: the header names where the suffix lies, the suffix holds
// the block count, and the table behind it gives each block's frames and bytes. Each part must be
// read in full before its values are used.
void WinradioDataFile::load_block_list()
{
    unsigned char header[72];
    std::size_t got = 0;
    pread_all(file_->fd(), header, sizeof header, 0, got);
    if (got < sizeof header) throw OSTRFileOpenFailedException();
    std::uint64_t suffix_offset = 0;
    // Builds the little-endian 64-bit offset from its highest byte, header[71], down to
    // header[64].
    for (int i = 7; i >= 0; --i) suffix_offset = (suffix_offset << 8) | header[64 + i];
    const int64_t size = ::lseek(file_->fd(), 0, SEEK_END);
    if (size < 0) throw std::system_error(errno, std::generic_category(), path_.string());
    // The unsigned comparison has to come first: an offset above the 63-bit range would turn
    // negative in the cast and pass the second test.
    if (suffix_offset > static_cast<std::uint64_t>(size) || size - static_cast<int64_t>(suffix_offset) < kRxwFileSuffixBytes)
        throw OSTRFileOpenFailedException();
    unsigned char suffix[kRxwFileSuffixBytes];
    pread_all(file_->fd(), suffix, sizeof suffix, static_cast<int64_t>(suffix_offset), got);
    if (got < sizeof suffix) throw OSTRFileOpenFailedException();
    // The file stores the count less one, so there is at least one block and block_list[0] exists
    // once loading succeeds; seek relies on that.
    const int64_t block_count = static_cast<int64_t>(le32(suffix + 56)) + 1;
    const int64_t table_at = static_cast<int64_t>(suffix_offset) + kRxwFileSuffixBytes;
    // the table must lie in the file before anything is allocated for it
    if (block_count > (size - table_at) / 8) throw OSTRFileOpenFailedException();
    std::vector<unsigned char> table(static_cast<std::size_t>(block_count) * 8);
    pread_all(file_->fd(), table.data(), table.size(), table_at, got);
    if (got < table.size()) throw OSTRFileOpenFailedException();
    block_list.clear();
    block_list.reserve(static_cast<std::size_t>(block_count));
    // Offsets point at sample data, not at block starts. The first lies behind the file header and
    // one block prefix; each later one also skips the previous block's bytes, its suffix and the
    // next prefix.
    int64_t offset = file_header_size + block_prefix_size;
    frames = 0;
    for (int64_t i = 0; i < block_count; ++i) {
        const int64_t n = le32(&table[static_cast<std::size_t>(i) * 8]);
        const int64_t bytes = le32(&table[static_cast<std::size_t>(i) * 8 + 4]);
        // The frame count places the block on the recording's time line, and the byte count serves
        // only to find the next block.
        block_list.push_back({offset, frames, n});
        frames += n;
        offset += bytes + block_suffix_size + block_prefix_size;
    }
    current_block_index = 0;
    // Zero remaining frames means the end of block 0, so callers have to seek before the first
    // read.
    current_block_remaining_frames = 0;
}

void WinradioDataFile::seek(int64_t frame_pos)
{
    refuse_negative(frame_pos, "frame position");
    if (frame_pos >= frames) throw OSTRSeekBeyondFileEndException();
    // The end of a block counts as inside it. With two blocks of 100 frames, seeking to 100 while
    // in block 0 stays there with 0 frames remaining, and read then steps on to block 1 by itself.
    auto holds = [&](const Block& b) { return b.frame_pos <= frame_pos && frame_pos <= b.frame_pos + b.num_frames; };
    if (!holds(block_list[current_block_index])) {
        // The search walks from the current block, so short moves stay cheap in a long list. The
        // index tests keep it within the list.
        while (frame_pos > block_list[current_block_index].frame_pos + block_list[current_block_index].num_frames &&
               current_block_index + 1 < block_list.size())
            ++current_block_index;
        while (frame_pos < block_list[current_block_index].frame_pos && current_block_index > 0) --current_block_index;
    }
    const Block& b = block_list[current_block_index];
    const int64_t offset_in_block = frame_pos - b.frame_pos;
    pos_ = b.offset + offset_in_block * frame_size;
    current_block_remaining_frames = b.num_frames - offset_in_block;
}

Samples WinradioDataFile::read(int64_t num_frames, std::string_view)
{
    if (!file_) throw OSTRFileNotOpenException();
    refuse_negative(num_frames, "frame count");
    const Block& current = block_list[current_block_index];
    // The position is kept as frames left in the block. A block that starts at frame 100, holds
    // 100 frames and has 40 left puts it at frame 160.
    const int64_t current_frame = current.frame_pos + current.num_frames - current_block_remaining_frames;
    // This check also keeps the loop over blocks below within the list, because the blocks that
    // follow are known to hold enough frames.
    if (current_frame + num_frames > frames) throw OSTRReadBeyondFileEndException();

    const auto value_count = static_cast<std::size_t>(num_frames) * 2;
    // The integer buffer is kept between reads and only grows. The floats go into a new array each
    // time, so earlier results stay valid.
    if (ints_capacity_ < value_count) {
        ints_ = std::make_unique_for_overwrite<std::int32_t[]>(value_count);
        ints_capacity_ = value_count;
    }
    std::int32_t* ints = ints_.get();
    int64_t done = 0;
    // The position is worked on in local copies and stored after the last block, so an exception
    // during the read leaves the reader where it was.
    std::size_t index = current_block_index;
    int64_t remaining = current_block_remaining_frames;
    int64_t pos = pos_;
    bool short_block = false;
    auto take = [&](int64_t n) {
        std::size_t got = 0;
        try {
            pread_all(file_->fd(), ints + done * 2, static_cast<std::size_t>(n) * frame_size, pos, got);
        } catch (const std::system_error& e) {
            read_failed(path_, e);
        }
        if (got % frame_size != 0) {
            // Thrown and caught on the spot because read_failed can nest only an exception that is
            // being handled.
            try {
                throw std::system_error(EIO, std::generic_category(), "the file ends inside a frame");
            } catch (const std::system_error& e) {
                read_failed(path_, e, "it ends inside a sample; it may have been cut short");
            }
        }
        const auto whole = static_cast<int64_t>(got / frame_size);
        // Fewer frames than asked for means the file ended inside the block, so the loop below
        // must not go on to later blocks.
        if (whole < n) short_block = true;
        done += whole;
        pos += whole * frame_size;
        return whole;
    };
    int64_t wanted = num_frames;
    if (remaining > wanted) {
        take(wanted);
        remaining -= wanted;
        wanted = 0;
    } else {
        // Finishes the current block, then takes whole or partial blocks. With 40 frames left,
        // blocks of 100 and 150 wanted, it takes 40, 100 and 10 and leaves 90 in the third block.
        take(remaining);
        wanted -= remaining;
        remaining = 0;
        while (wanted > 0 && !short_block) {
            ++index;
            pos = block_list[index].offset;
            const int64_t n = std::min(wanted, block_list[index].num_frames);
            take(n);
            remaining = block_list[index].num_frames - n;
            wanted -= n;
        }
    }
    current_block_index = index;
    current_block_remaining_frames = remaining;
    pos_ = pos;

    // whole frames present: a truncated block gives fewer rows
    const auto n = static_cast<std::size_t>(done) * 2;
    auto out = new_array(n);
    float* dst = out.get();
    // Scales by 2 to the power of -31, so -2147483648 becomes -1.0 and 1073741824 becomes 0.5.
    constexpr float scale = 1.0f / 2147483648.0f;
    // groups of fixed length vectorise at -O2
    constexpr std::size_t group = 16;
    std::size_t i = 0;
    for (; i + group <= n; i += group)
        for (std::size_t k = 0; k < group; ++k) dst[i + k] = static_cast<float>(ints[i + k]) * scale;
    // Handles what does not fill a group: of 40 values, 32 go through the loop above and 8 through
    // this one.
    for (; i < n; ++i) dst[i] = static_cast<float>(ints[i]) * scale;
    Samples s;
    s.data = out.get();
    s.owner = std::move(out);
    s.rows = done;
    s.columns = 2;
    return s;
}

// The block list stays, but later reads are refused, and seek does not open the file again.
void WinradioDataFile::close() { file_.reset(); }

// ---- plan-driven reader ------------------------------------------------------------------------

PlannedDataFile::PlannedDataFile(const std::filesystem::path& path, const json_value::Json& advanced_settings,
                                 const std::vector<Window>& plan, int depth, bool reuse_buffer,
                                 std::shared_ptr<Scratch> scratch)
    : scratch_(scratch ? std::move(scratch) : std::make_shared<Scratch>(reuse_buffer))
{
    const auto header = recognised_header(path, advanced_settings);
    frames = header.frames.value_or(0);
    file_size = header.file_size_bytes;
    num_iq_channels = header.num_iq_channels;
    bytes_per_datavalue = *header.bytes_per_datavalue;
    num_datavalues_per_frame = 2 * num_iq_channels;
    bytes_per_frame = static_cast<int64_t>(bytes_per_datavalue) * num_datavalues_per_frame;
    file_path = path;
    value_type = value_type_for(header.subtype);
    plan_frames = plan;
    std::vector<ostrela_lib::PlanWindow> entries;
    entries.reserve(plan_frames.size());
    // The whole plan is checked before the native reader is opened, so one window outside the file
    // refuses the plan and later reads need only check the index.
    for (const Window& w : plan_frames) {
        refuse_negative(w.frame_pos, "window position");
        const auto b = byte_pos(*header.data_start_pos, w.frame_pos, bytes_per_frame);
        const auto end = b ? byte_pos(*b, w.frame_count, bytes_per_frame) : std::nullopt;
        // Empty windows are refused as well. The tests stop at the first failure, so b is
        // dereferenced below only when it holds a value.
        if (w.frame_count <= 0 || !end || *end > file_size) throw OSTRReadBeyondFileEndException();
        entries.emplace_back(static_cast<std::uint64_t>(*b), static_cast<std::uint64_t>(w.frame_count * num_datavalues_per_frame));
    }
    auto handle = std::make_unique<PlanHandle>();
    handle->planio = ostrela_lib::planio_file_open(file_path, static_cast<std::uint8_t>(bytes_per_datavalue),
                                                   static_cast<std::uint8_t>(value_type), entries,
                                                   static_cast<unsigned>(std::max(depth, 1)));
    if (!handle->planio) throw OSTRFileOpenFailedException();
    file_ = std::move(handle);
}

PlannedDataFile::~PlannedDataFile() { close(); }

// Relies on its callers to have checked the index and that the file is open, and on dst having
// room for the whole window.
std::size_t PlannedDataFile::read_values(std::size_t index, float* dst)
{
    const auto value_count = static_cast<std::size_t>(plan_frames[index].frame_count * num_datavalues_per_frame);
    try {
        ostrela_lib::planio_file_read(file_->planio, index, value_count, std::span<float>(dst, value_count));
    } catch (const std::system_error& e) {
        read_failed(file_path, e);
    }
    return value_count;
}

Samples PlannedDataFile::read(std::size_t index, std::string_view dual_channel_mode)
{
    if (!file_) throw OSTRFileNotOpenException();
    if (index >= plan_frames.size()) throw std::out_of_range("no window " + std::to_string(index) + " in the plan");
    const auto value_count = static_cast<std::size_t>(plan_frames[index].frame_count * num_datavalues_per_frame);
    // The Scratch may be shared with other readers; if it reuses its buffer, a read through any of
    // them overwrites these samples.
    auto [dst, owner] = scratch_->get(value_count);
    read_values(index, dst);
    return _shape_channels(dst, value_count, std::move(owner), num_iq_channels, num_datavalues_per_frame, dual_channel_mode);
}

int64_t PlannedDataFile::read_into(std::size_t index, ChannelArrays out, std::string_view dual_channel_mode)
{
    // As in OSTRDataFile, only a single channel can be decoded straight into the caller's array.
    if (num_iq_channels != 1) return WindowReader::read_into(index, out, dual_channel_mode);
    if (!file_) throw OSTRFileNotOpenException();
    if (index >= plan_frames.size()) throw std::out_of_range("no window " + std::to_string(index) + " in the plan");
    const int64_t frames_read = plan_frames[index].frame_count;
    if (out.size() != 1 || static_cast<int64_t>(out[0].size()) < frames_read)
        throw std::length_error("channel arrays do not fit the read");
    read_values(index, reinterpret_cast<float*>(out[0].data()));
    return frames_read;
}

// Harmless when repeated. Since only the constructor opens the plan, a closed reader stays closed.
void PlannedDataFile::close()
{
    if (!file_) return;
    ostrela_lib::planio_file_close(file_->planio);
    file_.reset();
}

// ---- files of the analysis buffer in RAM ----------------------------------------------

RamDataFile::RamDataFile(const std::filesystem::path& path, const json_value::Json& advanced_settings)
{
    const auto header = recognised_header(path, advanced_settings);
    file_path = path;
    frames = header.frames.value_or(0);
    data_start_pos = *header.data_start_pos;
    subtype = header.subtype.value_or("");
    num_iq_channels = header.num_iq_channels;
    num_datavalues_per_frame = 2 * num_iq_channels;
    bytes_per_frame = static_cast<int64_t>(*header.bytes_per_datavalue) * num_datavalues_per_frame;
    file_size = header.file_size_bytes;
}

void RamDataFile::seek(int64_t frame_pos)
{
    refuse_negative(frame_pos, "frame position");
    const auto position = byte_pos(data_start_pos, frame_pos, bytes_per_frame);
    if (!position || *position >= file_size) throw OSTRSeekBeyondFileEndException();
    // There is no handle to open. The first seek checks that the RAM file exists, and from then on
    // reads look it up by path.
    if (!open_) {
        if (!radio_iq_ram::exists(file_path)) throw OSTRFileOpenFailedException();
        open_ = true;
    }
    file_pos = *position;
}

Samples RamDataFile::read(int64_t frame_count, std::string_view dual_channel_mode)
{
    if (!open_) throw OSTRFileNotOpenException();
    refuse_negative(frame_count, "frame count");
    const auto end = byte_pos(file_pos, frame_count, bytes_per_frame);
    if (!end || *end > file_size) throw OSTRReadBeyondFileEndException();
    const auto value_count = frame_count * num_datavalues_per_frame;
    std::shared_ptr<float[]> values;
    try {
        values = radio_iq_ram::read_samples(file_path, file_pos, value_count, subtype);
    } catch (const std::system_error& e) {
        read_failed(file_path, e);
    }
    // Moved only once the samples are there, so a failed read can be repeated from the same place.
    file_pos = *end;
    // The pointer is taken beforehand because the order in which arguments are evaluated is not
    // fixed, and the move empties values.
    const float* data = values.get();
    return _shape_channels(data, static_cast<std::size_t>(value_count), std::move(values), num_iq_channels,
                           num_datavalues_per_frame, dual_channel_mode);
}

RamPlannedDataFile::RamPlannedDataFile(const std::filesystem::path& path, const json_value::Json& advanced_settings,
                                       const std::vector<Window>& plan)
    : file_path(path), plan_frames(plan), file_(path, advanced_settings)
{
    frames = file_.frames;
    // Applies the same limits as PlannedDataFile, so a plan is accepted or refused alike for disk
    // and RAM files.
    for (const Window& w : plan_frames) {
        refuse_negative(w.frame_pos, "window position");
        const auto b = byte_pos(file_.data_start_pos, w.frame_pos, file_.bytes_per_frame);
        const auto end = b ? byte_pos(*b, w.frame_count, file_.bytes_per_frame) : std::nullopt;
        if (w.frame_count <= 0 || !end || *end > file_.file_size) throw OSTRReadBeyondFileEndException();
    }
}

Samples RamPlannedDataFile::read(std::size_t index, std::string_view dual_channel_mode)
{
    if (index >= plan_frames.size()) throw std::out_of_range("no window " + std::to_string(index) + " in the plan");
    // Each window sets its own position, so windows can be read in any order and more than once.
    file_.seek(plan_frames[index].frame_pos);
    return file_.read(plan_frames[index].frame_count, dual_channel_mode);
}

}  // namespace detail

}  // namespace sdr_data_file
