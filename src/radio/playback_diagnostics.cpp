// The measurement: configuration, probe, regions, the six phases, the run
// and its worker. The verdict, the report and the machine's description are
// in playback_diagnostics_report.cpp.
#include "radio/playback_diagnostics.h"

#include "analysis/data_container.h"
#include "base/error_report.h"
#include "base/file_access.h"
#include "base/user_text.h"
#include "os/osapi_process.h"
#include "recordings/sdr_wav_header.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <system_error>
#include <thread>

namespace playback_diagnostics {

namespace {

// Binary megabyte, 1024 * 1024 bytes. Sizes and rates divided by it count in these units, so
// 8,000,000 bytes come out as about 7.63.
constexpr double MB = 1048576.0;

// An unset event means that nobody can cancel; it is tested first because calling an empty
// std::function throws.
bool is_cancelled(const CancelEvent& cancel_event) { return cancel_event && cancel_event(); }

// Channel argument for SampleReader::read. The phases that read through the reader take it from
// here, so they ask for the same channels of a dual-channel file.
const char* read_mode(const MeasurementConfig& config) { return config.is_dual_channel ? "ab" : "-"; }

// Closes a reader on every way out of a phase.
struct Closing {
    // Borrowed, not owned. Declare the Closing after the unique_ptr that owns the reader: locals
    // are destroyed in reverse order, so close() runs while the reader still exists.
    sdr_data_file::SampleReader* reader;
    ~Closing()
    {
        if (reader)
            reader->close();
    }
};

// RawFile on plain POSIX calls, without the prefetching reader in between. Failures of seek and
// read are thrown as std::system_error carrying errno and the path.
class PosixFile final : public RawFile {
public:
    // opened once, never waited on: anything but a regular file is refused
    explicit PosixFile(const std::string& path) : path_(path), file_(file_access::open_regular(path)) {}

    // The offset is absolute, counted from the first byte of the file including its header, not
    // from the start of the samples.
    void seek(std::int64_t offset) override
    {
        if (::lseek(file_.fd(), static_cast<off_t>(offset), SEEK_SET) < 0)
            throw std::system_error(errno, std::generic_category(), path_);
    }
    std::int64_t read(std::span<std::byte> into) override
    {
        // A signal that arrives before any byte was transferred makes read() fail with EINTR; the
        // loop repeats the call, so a signal does not end the measurement.
        for (;;) {
            // May deliver fewer bytes than asked for, and 0 at the end of the file. The caller has
            // to add up what really came.
            const ssize_t n = ::read(file_.fd(), into.data(), into.size());
            if (n >= 0)
                return n;
            if (errno != EINTR)
                throw std::system_error(errno, std::generic_category(), path_);
        }
    }

private:
    // Kept for the error messages only; the reads go through the descriptor.
    std::string path_;
    file_access::OpenedFile file_;
};

// Seconds on the monotonic clock. Its zero point is arbitrary, so only differences mean anything,
// but a change of the wall clock during a run cannot distort them.
double steady_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes a point in time on the scale of steady_now(), not a duration. A time already past returns
// at once.
void steady_sleep_until(double t)
{
    const double remaining = t - steady_now();
    if (remaining > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(remaining));
}

LocalDateTime local_now_whole_seconds()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // localtime_r fills a caller-owned struct, whereas localtime shares one static buffer between
    // threads.
    std::tm local{};
    localtime_r(&t, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections. The result is local
    // calendar time without a zone, and tm has no field for fractions of a second.
    const auto days = std::chrono::local_days{std::chrono::year{local.tm_year + 1900} /
                                              std::chrono::month(unsigned(local.tm_mon + 1)) /
                                              std::chrono::day(unsigned(local.tm_mday))};
    return LocalDateTime{days.time_since_epoch() + std::chrono::hours(local.tm_hour) +
                         std::chrono::minutes(local.tm_min) + std::chrono::seconds(local.tm_sec)};
}

// Gives back the stored number as a Record, so an integer stays an integer and a fraction a
// fraction. The fallback covers settings that are no object, a missing key and a value that is not
// a number.
Record number_or(const Record& settings, const char* key, Record fallback)
{
    const auto it = settings.is_object() ? settings.find(key) : settings.end();
    if (it != settings.end() && it->is_number())
        return *it;
    return fallback;
}

}  // namespace

// ------------------------------------------------------------------ configuration

const std::vector<std::pair<std::string, DiagnosisProfile>>& PROFILES()
{
    // A function-local static is built on the first call and then lives until the program ends, so
    // pointers to its entries stay valid. The values are positional and must follow the member
    // order of DiagnosisProfile.
    static const std::vector<std::pair<std::string, DiagnosisProfile>> profiles = {
        {"quick", {"Quick (about 1 minute)", 20, 5, 3, 96, 3, 5, 2, 3}},
        {"thorough", {"Thorough (about 3 minutes)", 90, 10, 5, 256, 5, 5, 5, 5}},
    };
    return profiles;
}

// Returns a pointer into the static table, which the caller must not free, or nullptr for an
// unknown name. The comparison is exact, including case.
const DiagnosisProfile* find_profile(const std::string& name)
{
    for (const auto& [key, profile] : PROFILES())
        if (key == name)
            return &profile;
    return nullptr;
}

// Counterpart of from_record: the keys here and there must stay the same. A new field has to be
// added to both, or it is lost on the way or makes from_record throw.
Record MeasurementConfig::to_record() const
{
    return {{"file_path", file_path},
            {"file_frames", file_frames},
            {"file_index", file_index},
            {"file_count", file_count},
            {"file_format", file_format},
            {"is_dual_channel", is_dual_channel},
            {"advanced_settings", advanced_settings},
            {"sampling_rate_hf_hz", sampling_rate_hf_hz},
            {"center_frequency_hz", center_frequency_hz},
            {"playback_frequency_hz", playback_frequency_hz},
            {"sampling_rate_if_hz", sampling_rate_if_hz},
            {"sampling_rate_af_hz", sampling_rate_af_hz},
            {"blocks_per_second", blocks_per_second},
            {"prefetch_cushion_seconds", prefetch_cushion_seconds},
            {"demodulator", demodulator},
            {"num_iq_channels", num_iq_channels},
            {"analysis_name", analysis_name},
            {"profile", profile}};
}

// Each key is fetched with at(), so a record that lacks one throws instead of giving a half-filled
// configuration.
MeasurementConfig MeasurementConfig::from_record(const Record& r)
{
    MeasurementConfig c;
    c.file_path = r.at("file_path").get<std::string>();
    c.file_frames = r.at("file_frames").get<std::int64_t>();
    c.file_index = r.at("file_index").get<std::int64_t>();
    c.file_count = r.at("file_count").get<std::int64_t>();
    c.file_format = r.at("file_format").get<std::string>();
    c.is_dual_channel = r.at("is_dual_channel").get<bool>();
    c.advanced_settings = r.at("advanced_settings");
    c.sampling_rate_hf_hz = r.at("sampling_rate_hf_hz").get<std::int64_t>();
    c.center_frequency_hz = r.at("center_frequency_hz").get<std::int64_t>();
    c.playback_frequency_hz = r.at("playback_frequency_hz").get<std::int64_t>();
    // These four stay Records and are taken over unconverted, so their number type survives the
    // round trip through to_record.
    c.sampling_rate_if_hz = r.at("sampling_rate_if_hz");
    c.sampling_rate_af_hz = r.at("sampling_rate_af_hz");
    c.blocks_per_second = r.at("blocks_per_second");
    c.prefetch_cushion_seconds = r.at("prefetch_cushion_seconds");
    c.demodulator = r.at("demodulator").get<std::string>();
    c.num_iq_channels = r.at("num_iq_channels").get<int>();
    c.analysis_name = r.at("analysis_name").get<std::string>();
    c.profile = r.at("profile").get<std::string>();
    return c;
}

// Prefers the requested file if its index is in range and it can be reached; otherwise falls back
// to the reachable file with the most frames. Returns nothing if no file can be reached.
std::optional<std::size_t> _choose_file(const data_container::DataContainer& dc, std::optional<std::int64_t> file_index)
{
    const auto reachable = [](const data_container::FileInfo& f) { return f.accessible && f.path && !f.path->empty(); };
    const auto n = static_cast<std::int64_t>(dc.file_list.size());
    if (file_index && *file_index >= 0 && *file_index < n && reachable(dc.file_list[std::size_t(*file_index)]))
        return std::size_t(*file_index);
    std::optional<std::size_t> kept;
    // The strict comparison keeps the earlier file on a tie: with reachable files of 100, 300 and
    // 300 frames, index 1 is chosen.
    for (std::size_t i = 0; i < dc.file_list.size(); ++i)
        if (reachable(dc.file_list[i]) && (!kept || dc.file_list[i].frames > dc.file_list[*kept].frames))
            kept = i;
    return kept;
}

// Returns either a configuration with an empty message, or no configuration and a sentence for the
// user. The checks come first because the code below dereferences the sampling rate and the chosen
// path unconditionally.
std::pair<std::optional<MeasurementConfig>, std::string> build_config(
    const data_container::DataContainer* dc, const Record& player_settings, const Record& blocks_per_second,
    const Record& prefetch_cushion_seconds, const std::string& profile_name, std::optional<std::int64_t> file_index,
    const std::string& analysis_name)
{
    if (!dc || dc->file_list.empty())
        return {std::nullopt, "No analysis is loaded."};
    if (!dc->sampling_rate_hz || *dc->sampling_rate_hz == 0)
        return {std::nullopt, "The loaded analysis has no sampling rate."};
    const auto index = _choose_file(*dc, file_index);
    if (!index)
        return {std::nullopt, "None of this analysis's I/Q files can be reached. Connect the drive the recording is on "
                              "and load the analysis again."};
    const auto& chosen = dc->file_list[*index];
    const double rate = *dc->sampling_rate_hz;
    // A recording without a known centre frequency is treated as centred on 0 Hz. The playback
    // frequency below is then just the offset itself.
    const double centre = dc->center_frequency_hz.value_or(0);

    MeasurementConfig c;
    c.file_path = *chosen.path;
    c.file_frames = chosen.frames;
    c.file_index = static_cast<std::int64_t>(*index);
    // Counts the list entries that have a name, which can be fewer than the list holds.
    // file_index, in contrast, is a position in the whole list.
    c.file_count = std::count_if(dc->file_list.begin(), dc->file_list.end(),
                                 [](const data_container::FileInfo& f) { return f.name.has_value(); });
    c.file_format = dc->file_list.front().file_format;
    c.is_dual_channel = c.file_format.size() >= 5 && c.file_format.ends_with("-dual");
    c.advanced_settings = dc->advanced_settings;
    c.sampling_rate_hf_hz = static_cast<std::int64_t>(rate);
    c.center_frequency_hz = static_cast<std::int64_t>(centre);
    // Tunes beside the centre, so the oscillator set up in _geometry has a frequency other than
    // zero. The offset is at most a quarter of the rate, half way to the band edge: 2,000,000 Hz
    // gives 500,000 Hz, 768,000 Hz gives 192,000 Hz.
    c.playback_frequency_hz = static_cast<std::int64_t>(centre + std::min(500000.0, std::floor(rate / 4)));
    // find() is tried on an object only; end() stands for "no such setting" otherwise, and a
    // missing or non-string demodulator becomes AM.
    const auto demodulator = player_settings.is_object() ? player_settings.find("demodulator") : player_settings.end();
    c.demodulator = demodulator != player_settings.end() && demodulator->is_string() && !demodulator->empty()
                        ? demodulator->get<std::string>()
                        : "AM";
    // FM gets wider default rates than the other demodulators. The defaults apply where the player
    // settings hold no number, so rates set there win.
    const bool fm = c.demodulator == "FM";
    c.sampling_rate_if_hz = number_or(player_settings, "sampling_rate_if_hz", fm ? 240000 : 48000);
    c.sampling_rate_af_hz = number_or(player_settings, "sampling_rate_af_hz", fm ? 48000 : 24000);
    c.blocks_per_second = blocks_per_second;
    c.prefetch_cushion_seconds = prefetch_cushion_seconds;
    c.num_iq_channels = dc->num_iq_channels;
    c.analysis_name = analysis_name;
    // An unknown name is replaced here, because measure() throws on a profile name it cannot find.
    c.profile = find_profile(profile_name) ? profile_name : DEFAULT_PROFILE;
    return {std::move(c), {}};
}

// ------------------------------------------------------------------ header and probe

Record Header::to_record() const
{
    // A value the header did not give is written as null, so the key is present either way and a
    // reader of the record can tell "unknown" from 0.
    const auto opt = [](const auto& v) { return v ? Record(*v) : Record(nullptr); };
    return {{"format", opt(format)},
            {"subtype", opt(subtype)},
            {"sampling_rate_hz", opt(sampling_rate_hz)},
            {"num_iq_channels", num_iq_channels},
            {"bytes_per_datavalue", opt(bytes_per_datavalue)},
            {"bytes_per_frame", bytes_per_frame()},
            {"frames", opt(frames)},
            {"data_start_pos", data_start_pos},
            {"file_size_bytes", file_size_bytes}};
}

// Copies what SdrWavHeader found. Missing values stay missing and are judged later by measure(),
// except the data start, which becomes 0: sample positions then count from the first byte of the
// file.
Header read_header(const std::string& file_path, const Record& advanced_settings)
{
    const sdr_wav_header::SdrWavHeader h(file_path, advanced_settings);
    Header header;
    header.format = h.format;
    header.subtype = h.subtype;
    header.sampling_rate_hz = h.sampling_rate_hz;
    header.num_iq_channels = h.num_iq_channels;
    header.bytes_per_datavalue = h.bytes_per_datavalue;
    header.frames = h.frames;
    header.data_start_pos = h.data_start_pos.value_or(0);
    header.file_size_bytes = h.file_size_bytes;
    return header;
}

Probe::Probe(radio_shm::SharedRing ring_, radio_shm::PipelineCredit credit_)
    : ring(std::move(ring_)), credit(std::move(credit_))
{
}

// The stage holds pointers to the ring and the credit, so it has to be destroyed before they are
// closed.
Probe::~Probe()
{
    stage.reset();
    ring.close();
    ring.unlink();
    credit.close();
    credit.unlink();
}

// Builds an input stage inside this process and lets its own player_setup() derive the block
// sizes, so the phases measure the geometry playback would use. The Probe sits on the heap because
// the stage keeps the addresses of its ring and credit: it must not move once the stage exists.
std::unique_ptr<Probe> _geometry(const MeasurementConfig& config)
{
    auto ring = radio_shm::SharedRing::create(radio_shm::IF_RING_SLOTS, radio_shm::IF_RING_MAX_SAMPLES,
                                              RadioInputStage::c_type);
    // the mapping is all the probe needs: no name is left behind, whatever
    // ends the worker
    ring.unlink();
    // Its name is removed at once for the same reason as the ring's.
    auto credit = radio_shm::PipelineCredit::create(3);
    credit.unlink();
    auto probe = std::make_unique<Probe>(std::move(ring), std::move(credit));
    auto& context = process_context::get_context();
    // queues no process reads: the stage's set-up sends its configuration downstream
    probe->stage = std::make_unique<RadioInputStage>(context.make_queue(), context.make_queue(), context.make_queue(),
                                                     &probe->ring, &probe->credit);
    RadioInputStage& stage = *probe->stage;
    // Must be complete before player_setup() runs, which works from these values.
    stage.player_settings = {{"sampling_rate_hf_hz", config.sampling_rate_hf_hz},
                             {"sampling_rate_if_hz", config.sampling_rate_if_hz},
                             {"sampling_rate_af_hz", config.sampling_rate_af_hz},
                             {"processing_blocks_per_second", config.blocks_per_second},
                             {"center_frequency_hz", config.center_frequency_hz},
                             {"playback_frequency_hz", config.playback_frequency_hz},
                             {"prefetch_cushion_seconds", config.prefetch_cushion_seconds}};
    stage.player_setup();
    // Takes the configuration message that player_setup() sent back off the queue, since no
    // processing stage is there to do it. The argument limits the wait.
    stage.queue_data_out.get(1.0);
    stage.is_dual_channel = config.is_dual_channel;
    // The oscillator moves the playback frequency to 0 Hz, hence centre minus playback, in radians
    // per sample. With centre 1,000,000, playback 1,500,000 and rate 2,000,000 the difference is
    // -500,000 Hz, which gives -pi/2 per sample.
    const double lo_frequency_hz = double(config.center_frequency_hz - config.playback_frequency_hz);
    stage.oscillator_frequency = lo_frequency_hz * 2 * std::numbers::pi / double(config.sampling_rate_hf_hz);
    // Starts the oscillator at phase zero, the complex value 1 + 0i.
    stage.oscillator_real = 1.0;
    stage.oscillator_imag = 0.0;
    return probe;
}

// A mode without a name here is shown as its number, so the report stays readable if a mode is
// added.
std::string _resample_mode_name(int mode)
{
    switch (mode) {
    case RadioInputStage::RM_STREAM: return "RM_STREAM";
    case RadioInputStage::RM_BLOCK_SOXR: return "RM_BLOCK_SOXR";
    case RadioInputStage::RM_BLOCK_POLYPHASE: return "RM_BLOCK_POLYPHASE";
    case RadioInputStage::RM_DUMMY: return "RM_DUMMY";
    default: return std::to_string(mode);
    }
}

// Puts the numbers the later phases and the report rely on into one record, combining the stage's
// block sizes with the frame size and rate of the real file. The header's rate must be positive,
// because it is a divisor here; measure() checks that beforehand.
Record _geometry_record(const RadioInputStage& stage, const Header& header)
{
    const std::int64_t block_frames = stage.samples_per_block_hf;
    const std::int64_t bytes_per_frame = header.bytes_per_frame();
    Record g = {{"block_frames", block_frames},
                {"block_seconds", double(block_frames) / header.rate()},
                {"block_bytes", block_frames * bytes_per_frame},
                {"prefetch_frames_per_buffer", stage.prefetch_data_size},
                {"prefetch_buffer_count", RadioInputStage::PREFETCH_BUFFER_COUNT},
                {"prefetch_max_bytes", RadioInputStage::PREFETCH_MAX_BYTES},
                {"cushion_requested_seconds", stage.prefetch_cushion_requested_seconds},
                {"resample_mode", _resample_mode_name(RadioInputStage::resample_mode)},
                {"data_resolution",
                 RadioInputStage::data_resolution == RadioInputStage::DR_DOUBLE ? "float64" : "float32"},
                {"samples_per_block_if", stage.samples_per_block_if},
                {"effective_sample_rate_hf", stage.effective_sample_rate_hf},
                {"effective_sample_rate_if", stage.effective_sample_rate_if}};
    // The requested buffer size may exceed the memory limit, so the size is capped for this file's
    // frame width. Both are recorded: the request above, the capped value below.
    const std::int64_t capped =
        sdr_data_file::cap_prefetch_frames(stage.prefetch_data_size, RadioInputStage::PREFETCH_MAX_BYTES,
                                           RadioInputStage::PREFETCH_BUFFER_COUNT, bytes_per_frame);
    g["prefetch_frames_capped"] = capped;
    // One buffer fewer than the ring has counts as cushion, while the byte total covers all of
    // them. With 4 buffers of 1,000,000 frames at 2,000,000 Hz and 4 bytes per frame, that is 1.5
    // s of cushion and 16,000,000 bytes.
    g["cushion_achieved_seconds"] = double(capped) * (RadioInputStage::PREFETCH_BUFFER_COUNT - 1) / header.rate();
    g["prefetch_total_bytes"] = capped * RadioInputStage::PREFETCH_BUFFER_COUNT * bytes_per_frame;
    return g;
}

// Passes on the uncapped buffer size together with the count and the byte limit, the same values
// from which _geometry_record computes the capped size. The caller has to close the reader, which
// the phases do through Closing.
std::unique_ptr<sdr_data_file::SampleReader> _open_reader(const MeasurementConfig& config,
                                                          const RadioInputStage& stage)
{
    return sdr_data_file::get_data_file(config.file_path, config.file_format, config.advanced_settings,
                                        stage.prefetch_data_size, true, RadioInputStage::PREFETCH_BUFFER_COUNT,
                                        RadioInputStage::PREFETCH_MAX_BYTES);
}

// Does the input stage's work on one block: separates the channels, then mixes and resamples them.
// What comes out is not used; callers time the call. The stage is not const, so blocks must go
// through it one after the other.
void _dsp_block(RadioInputStage& stage, const sdr_data_file::Samples& block)
{
    auto channels = stage.split_channels(block);
    stage.mix_and_resample(channels);
}

// The real clock, files and signal processing. The phases reach the outside through this table
// alone, so a caller can replace single entries. now and sleep_until must share one time base,
// because the deadlines given to sleep_until are computed from now.
MeasurementServices MeasurementServices::system()
{
    MeasurementServices s;
    s.now = &steady_now;
    s.sleep_until = &steady_sleep_until;
    s.local_now = &local_now_whole_seconds;
    s.read_header = &playback_diagnostics::read_header;
    s.make_probe = &_geometry;
    s.open_raw = [](const std::string& path) -> std::unique_ptr<RawFile> { return std::make_unique<PosixFile>(path); };
    s.open_reader = &_open_reader;
    s.dsp_block = &_dsp_block;
    s.system_info = [](const std::string& path) { return playback_diagnostics::system_info(path); };
    return s;
}

// ------------------------------------------------------------------ shared helpers

Record _stats(std::vector<double> values)
{
    // Needs at least one value: an empty list would make n - 1 wrap around and back() undefined,
    // so callers test for emptiness first. The list is passed by value, which leaves the caller's
    // order untouched by the sort.
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    double sum = 0;
    for (double v : values)
        sum += v;
    // An even count has no middle value, so the two in the middle are averaged: 1, 2, 4, 9 gives
    // 3.
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    // Picks an existing value without interpolating. Of 100 sorted values this is index 95; with
    // 20 values or fewer it is the last one, so p95 then equals the maximum.
    const std::size_t p95 = std::min(n - 1, static_cast<std::size_t>(std::floor(0.95 * double(n))));
    return {{"count", n},        {"mean", sum / double(n)}, {"median", median},
            {"p95", values[p95]}, {"max", values.back()},   {"min", values.front()}};
}

// Lays the paced, reposition and capacity stretches one behind the other from 20 % of the file. On
// a long enough file a phase then does not read again what an earlier one has already brought into
// the system's page cache, which would make the drive look faster than it is.
Record _regions(std::int64_t frames, std::int64_t block_frames, double sample_rate_hz, const DiagnosisProfile& profile)
{
    const std::int64_t F = frames, B = block_frames;
    const double r = sample_rate_hz;
    const auto paced_frames = static_cast<std::int64_t>(profile.paced_seconds * r);
    // Reckons with one round more than there are skips, each a settling time plus a jump. For 5
    // skips of 5 s with 2 s to settle that is 6 * 7 = 42 s of recording.
    const auto skip_frames = static_cast<std::int64_t>(double(profile.skip_count + 1) *
                                                       double(profile.skip_seconds + profile.settle_seconds) * r);
    const auto capacity_frames = static_cast<std::int64_t>(profile.capacity_seconds * r) * 4;
    const std::int64_t needed = paced_frames + skip_frames + capacity_frames;
    // 55 % of the file is the stretch between the paced start at 20 % and the raw read at 75 %. If
    // the phases need more, they run into other regions, and the flag records that the figures may
    // be affected. For a 60 s recording the limit is 33 s.
    const bool crowded = double(needed) > double(F) * 0.55;
    // No start lies later than one block before the end, so a whole block still fits there. On a
    // short file several starts can therefore coincide.
    const std::int64_t paced_start = std::min(F - B, static_cast<std::int64_t>(double(F) * 0.2));
    const std::int64_t skip_start = std::min(F - B, paced_start + paced_frames);
    const std::int64_t capacity_start = std::min(F - B, skip_start + skip_frames);
    // F - B is negative when the file is shorter than one block; the starts are then raised to
    // frame 0.
    return {{"paced_start_frame", std::max<std::int64_t>(0, paced_start)},
            {"skip_start_frame", std::max<std::int64_t>(0, skip_start)},
            {"capacity_start_frame", std::max<std::int64_t>(0, capacity_start)},
            {"crowded", crowded},
            {"file_frames", F}};
}

// Counts block times by the share of the budget they used, for instance 40 ms of a 50 ms budget as
// 0.8. Returned as an array of [label, count] pairs, which keeps the order of the bands and
// includes empty ones.
Record _histogram(const std::vector<double>& values, double budget_ms)
{
    constexpr std::size_t bands = std::size(_HISTOGRAM_LABELS);
    std::int64_t counts[bands] = {};
    for (double v : values) {
        // A zero budget would divide by zero; such values count as fraction 0.
        const double fraction = budget_ms == 0 ? 0 : v / budget_ms;
        std::size_t band = bands - 1;
        // The first edge above the fraction decides, so the edges must ascend, and a value exactly
        // on an edge belongs to the band after it. What no edge exceeds stays in the last band.
        for (std::size_t i = 0; i < std::size(_HISTOGRAM_EDGES); ++i)
            if (fraction < _HISTOGRAM_EDGES[i]) {
                band = i;
                break;
            }
        ++counts[band];
    }
    Record out = Record::array();
    for (std::size_t i = 0; i < bands; ++i)
        out.push_back(Record::array({_HISTOGRAM_LABELS[i], counts[i]}));
    return out;
}

// ------------------------------------------------------------------ phase 1 and 3: reading

Record _phase_raw_read(const MeasurementConfig& config, const Header& header, int megabytes,
                       const CancelEvent& cancel_event, const MeasurementServices& services)
{
    // Reads bytes directly from the file, past the prefetching reader, as a yardstick for what the
    // drive delivers. A failure to open or read becomes an "error" entry, so the remaining phases
    // still run.
    const std::int64_t bytes_per_frame = header.bytes_per_frame();
    std::int64_t start = header.data_start_pos +
                         static_cast<std::int64_t>(double(header.frame_count()) * double(bytes_per_frame) * 0.75);
    // Rounds down to a multiple of 64 KiB in the file, but not to before the samples. With data
    // from byte 44 and 1,000,000 frames of 4 bytes, 3,000,044 becomes 2,949,120. Frame boundaries
    // do not matter, as the bytes are not decoded.
    start = std::max(header.data_start_pos, start - start % 65536);
    // The header may promise more frames than the file holds; the start then lies behind the end,
    // and 0 bytes are available.
    const std::int64_t available = std::max<std::int64_t>(0, header.file_size_bytes - start);
    const std::int64_t total_wanted = std::min<std::int64_t>(std::int64_t(megabytes) * 1024 * 1024, available);
    // An eighth of the total, kept between 256 KiB and 4 MiB: 96 MiB gives 4 MiB chunks, 16 MiB
    // gives 2 MiB. The test below therefore fails exactly when less than 256 KiB can be read.
    const std::int64_t chunk_bytes = std::min<std::int64_t>(4194304, std::max<std::int64_t>(262144, total_wanted / 8));
    if (total_wanted < chunk_bytes)
        return {{"error", "the recording file is too short for a throughput measurement"}};

    std::vector<double> chunk_ms;
    std::int64_t done = 0;
    double elapsed = 0;
    try {
        // Allocated before the clock starts, and not zero-filled, because read() overwrites it.
        const std::unique_ptr<std::byte[]> buffer(new std::byte[std::size_t(chunk_bytes)]);
        auto file = services.open_raw(config.file_path);
        file->seek(start);
        const double t0 = services.now();
        while (done < total_wanted) {
            // Leaving the loop still returns figures for the part that was read. measure() asks
            // for cancellation again after the phase and then drops the whole result. The other
            // phases work the same way.
            if (is_cancelled(cancel_event))
                break;
            const double before = services.now();
            // The last chunk can be smaller, so the total never exceeds what was wanted. After a
            // short read the loop simply asks for the rest.
            const std::int64_t ask = std::min(chunk_bytes, total_wanted - done);
            const std::int64_t got = file->read({buffer.get(), std::size_t(ask)});
            chunk_ms.push_back((services.now() - before) * 1000);
            if (got <= 0)
                break;
            done += got;
        }
        elapsed = services.now() - t0;
    } catch (const std::exception& e) {
        return {{"error", e.what()}};
    }
    // Also guards the division by elapsed below, in case the clock did not advance.
    if (chunk_ms.empty() || elapsed <= 0)
        return {{"error", "no data could be read"}};
    const double read_mb = double(done) / MB;
    return {{"megabytes", read_mb},
            {"seconds", elapsed},
            {"mbytes_per_second", read_mb / elapsed},
            {"chunk_megabytes", double(chunk_bytes) / MB},
            {"chunk_ms", _stats(chunk_ms)}};
}

// Reads block after block through the playback reader without pausing, which shows how much faster
// than real time the recording can be supplied. Exceptions are not caught here; they end the run
// and reach run_worker.
Record _phase_capacity(const MeasurementConfig& config, const RadioInputStage& stage, const Header& header,
                       std::int64_t bytes_per_frame, std::int64_t start_frame, const DiagnosisProfile& profile,
                       const CancelEvent& cancel_event, const MeasurementServices& services)
{
    const std::int64_t block_frames = stage.samples_per_block_hf;
    const double rate = header.rate();
    const char* mode = read_mode(config);
    const auto wanted_frames = static_cast<std::int64_t>(profile.capacity_seconds * rate);
    auto reader = services.open_reader(config, stage);
    const Closing closing{reader.get()};
    std::int64_t position = start_frame;
    reader->seek(position);
    // The first block is read before the clock starts, so opening the reader and its first fill do
    // not count.
    reader->read(block_frames, mode);
    position += block_frames;
    std::int64_t frames_read = 0;
    const double t0 = services.now();
    while (frames_read < wanted_frames) {
        // Only whole blocks are read, as in playback; a remainder at the end of the file is left
        // out.
        if (is_cancelled(cancel_event) || position + block_frames > header.frame_count())
            break;
        reader->seek(position);
        reader->read(block_frames, mode);
        position += block_frames;
        frames_read += block_frames;
    }
    // Covers the cancellation checks and seeks too, which belong to the loop being measured.
    const double elapsed = services.now() - t0;
    if (frames_read == 0 || elapsed <= 0)
        return {{"error", "not enough of the file could be read"}};
    const double seconds_of_recording = double(frames_read) / rate;
    // A realtime_factor of 1 means reading just keeps pace: 20 s of recording read in 4 s gives 5,
    // a value below 1 means playback must run dry.
    return {{"seconds_of_recording", seconds_of_recording},
            {"seconds", elapsed},
            {"mbytes_per_second", double(frames_read * bytes_per_frame) / MB / elapsed},
            {"realtime_factor", seconds_of_recording / elapsed}};
}

// ------------------------------------------------------------------ phase 4: DSP on blocks in memory

Record _phase_dsp(const MeasurementConfig& config, RadioInputStage& stage, const Header& header,
                  const DiagnosisProfile& profile, const CancelEvent& cancel_event, const MeasurementServices& services)
{
    // Times the signal processing on generated blocks in memory, so the drive has no part in the
    // result. Comparing it with the reading phases shows which side is the bottleneck.
    const std::int64_t block_frames = stage.samples_per_block_hf;
    const int channel_count = config.is_dual_channel ? 2 : 1;
    const int values_per_frame = channel_count * 2;
    const double period = double(block_frames) / header.rate();
    // dsp_seconds is a span of recording, not of computing time: 4 s at 0.25 s per block gives 16
    // blocks. The lower bound on the period limits the count for tiny blocks, and at least three
    // are timed.
    const auto repeats =
        std::max<std::int64_t>(3, static_cast<std::int64_t>(profile.dsp_seconds / std::max(period, 0.001)));
    // Four bytes per value, because the pool holds 32-bit floats whatever the width in the file.
    const std::int64_t block_bytes = block_frames * values_per_frame * 4;
    // Rounds up, so the pool reaches the wanted size rather than just missing it: for blocks of 3
    // MB and a target of 10 MB it takes 4. An empty block size counts as 1 to avoid a division by
    // zero.
    const auto fitting = (DSP_POOL_BYTES + std::max<std::int64_t>(1, block_bytes) - 1) / std::max<std::int64_t>(1, block_bytes);
    // More blocks than are processed would be wasted memory, so the number of repeats is the upper
    // limit, but there are at least two.
    const std::int64_t pool_count = std::max<std::int64_t>(2, std::min(repeats, fitting));

    // the pool is larger than any last-level cache: every block comes from
    // main memory, as a block from the reader does
    const std::size_t block_values = std::size_t(block_frames) * std::size_t(values_per_frame);
    std::vector<float> pool(std::size_t(pool_count) * block_values);
    // The fixed seed gives the same noise in every run, so two runs differ by the machine and not
    // by the data.
    std::mt19937 generator(1);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (float& v : pool)
        v = normal(generator) * 0.1f;

    std::vector<double> times;
    for (std::int64_t index = 0; index < repeats; ++index) {
        if (is_cancelled(cancel_event))
            break;
        sdr_data_file::Samples block;
        // Points into the pool without copying. The index wraps around, so with 4 pool blocks the
        // fifth repeat uses the first again.
        block.data = pool.data() + std::size_t(index % pool_count) * block_values;
        block.rows = block_frames;
        block.columns = values_per_frame;
        const double before = services.now();
        services.dsp_block(stage, block);
        times.push_back((services.now() - before) * 1000);
    }
    // At least three repeats are planned, so no timing at all can only mean a cancellation before
    // the first block.
    if (times.empty())
        return {{"error", "cancelled"}};
    Record stats = _stats(times);
    // Taken out before stats is moved into the record below.
    const double mean = stats["mean"].get<double>();
    return {{"block_count", times.size()},
            {"budget_ms", period * 1000},
            {"block_ms", std::move(stats)},
            {"realtime_factor", mean > 0 ? period * 1000 / mean : 0.0},
            {"channels", channel_count},
            {"pool_megabytes", double(pool_count * block_bytes) / MB}};
}

// ------------------------------------------------------------------ phase 2: paced playback

Record _phase_paced(const MeasurementConfig& config, RadioInputStage& stage, const Header& header,
                    std::int64_t start_frame, const DiagnosisProfile& profile, const Progress& progress,
                    const CancelEvent& cancel_event, const MeasurementServices& services, std::int64_t buffer_frames)
{
    // Acts out playback: reads a block, processes it, then waits until the next one is due. The
    // pauses matter, as they give the reader's prefetching the same time to work ahead that it has
    // in real playback.
    const std::int64_t block_frames = stage.samples_per_block_hf;
    const double rate = header.rate();
    const double period = double(block_frames) / rate;
    // At least four blocks are planned, even where the period is long compared with paced_seconds.
    const auto block_count = std::max<std::int64_t>(4, static_cast<std::int64_t>(profile.paced_seconds / period));
    const char* mode = read_mode(config);

    // One block that missed its budget. second is its place in the simulated playback, counted
    // from the start of this phase.
    struct Late {
        double second, read_ms, dsp_ms, total_ms;
    };
    std::vector<double> reads, dsps, crossing, inside;
    std::vector<Late> late;
    std::optional<double> first_block_ms;
    {
        // The enclosing scope closes the reader before the figures are worked out.
        auto reader = services.open_reader(config, stage);
        const Closing closing{reader.get()};
        std::int64_t position = start_frame;
        double deadline = services.now();
        for (std::int64_t index = 0; index < block_count; ++index) {
            if (is_cancelled(cancel_event) || position + block_frames > header.frame_count())
                break;
            // True if the block lies in two prefetch buffers, with buffers taken to start at
            // multiples of buffer_frames. For 1000-frame buffers and 300-frame blocks, position
            // 900 crosses (0 and 1) and position 700 does not (it ends at 999). A size of 0
            // switches the test off.
            const bool crosses =
                buffer_frames != 0 && position / buffer_frames != (position + block_frames - 1) / buffer_frames;
            const double started = services.now();
            reader->seek(position);
            const auto block = reader->read(block_frames, mode);
            const double after_read = services.now();
            services.dsp_block(stage, block);
            const double after_dsp = services.now();
            position += block_frames;
            const double read = (after_read - started) * 1000;
            const double dsp = (after_dsp - after_read) * 1000;
            // The first block includes the reader's start-up, so it is reported on its own and
            // stays out of the statistics and the late count.
            if (index == 0) {
                first_block_ms = read + dsp;
            } else {
                reads.push_back(read);
                dsps.push_back(dsp);
                (crosses ? crossing : inside).push_back(read);
                // A block has as much time as it takes to play. If reading and processing together
                // exceed that, it counts as late.
                if (read + dsp > period * 1000)
                    late.push_back({double(index) * period, read, dsp, read + dsp});
            }
            // Every 40th block is enough to show progress without filling the queue.
            if (index != 0 && index % 40 == 0 && progress)
                progress(fmt::format("2/6  playback simulation, {} s of {} s...",
                                     static_cast<std::int64_t>(double(index) * period), profile.paced_seconds));
            // Each deadline follows from the one before, not from the present time, so small sleep
            // errors do not add up. After an overrun the schedule restarts from now: with a 50 ms
            // period and a block of 70 ms, the next is due 50 ms later, and no burst of unpaced
            // blocks follows to catch up.
            deadline += period;
            if (deadline - services.now() > 0)
                services.sleep_until(deadline);
            else
                deadline = services.now();
        }
    }
    // Empty also when a single block was played, as the first is not in reads. Past this point
    // first_block_ms is therefore set.
    if (reads.empty())
        return {{"error", "not enough of the file could be played"}};

    // reads and dsps are filled together, so equal indices belong to the same block.
    std::vector<double> totals(reads.size());
    for (std::size_t i = 0; i < reads.size(); ++i)
        totals[i] = reads[i] + dsps[i];
    // Sorts a copy, longest total first, and keeps ten for the report. The stable sort leaves
    // equal totals in playback order.
    std::vector<Late> worst = late;
    std::stable_sort(worst.begin(), worst.end(), [](const Late& a, const Late& b) { return a.total_ms > b.total_ms; });
    if (worst.size() > 10)
        worst.resize(10);
    Record late_worst = Record::array();
    for (const Late& l : worst)
        late_worst.push_back({{"second", l.second}, {"read_ms", l.read_ms}, {"dsp_ms", l.dsp_ms}, {"total_ms", l.total_ms}});
    // Counts the late blocks in which one part took more than the _DOMINANCE share of the total. A
    // block in which neither part did is in neither count, so the two need not add up to
    // late_count.
    const auto dominated = [&](auto part) {
        return std::count_if(late.begin(), late.end(), [&](const Late& l) { return part(l) > _DOMINANCE * l.total_ms; });
    };
    // The first block is added back here, whereas late_fraction refers to the blocks after it.
    return {{"block_count", reads.size() + 1},
            {"block_seconds", period},
            {"budget_ms", period * 1000},
            {"first_block_ms", *first_block_ms},
            {"read_ms", _stats(reads)},
            {"dsp_ms", _stats(dsps)},
            {"total_ms", _stats(totals)},
            {"late_count", late.size()},
            {"late_fraction", double(late.size()) / double(totals.size())},
            {"late_worst", std::move(late_worst)},
            {"late_read_dominated", dominated([](const Late& l) { return l.read_ms; })},
            {"late_dsp_dominated", dominated([](const Late& l) { return l.dsp_ms; })},
            {"histogram", _histogram(totals, period * 1000)},
            {"buffer_frames", buffer_frames},
            {"buffer_seconds", buffer_frames != 0 ? double(buffer_frames) / rate : 0.0},
            {"crossing_ms", crossing.empty() ? Record(nullptr) : _stats(crossing)},
            {"inside_ms", inside.empty() ? Record(nullptr) : _stats(inside)}};
}

// ------------------------------------------------------------------ phase 5: reposition

Record _phase_skips(const MeasurementConfig& config, const RadioInputStage& stage, const Header& header,
                    std::int64_t start_frame, const DiagnosisProfile& profile, const CancelEvent& cancel_event,
                    const MeasurementServices& services)
{
    // Imitates a listener jumping ahead: plays at normal pace for a while, jumps forward, and
    // times the first block at the new place. Playing first lets the reader build up its cushion,
    // which decides whether the jump can be met from memory.
    const std::int64_t block = stage.samples_per_block_hf;
    const double rate = header.rate();
    const double period = double(block) / rate;
    const char* mode = read_mode(config);
    const std::int64_t frames = header.frame_count();

    auto reader = services.open_reader(config, stage);
    const Closing closing{reader.get()};
    std::int64_t position = start_frame;
    // Plays from the shared position with the same pacing as _phase_paced and moves the position
    // along. Returns false when no further whole block fits, which ends the test.
    const auto play = [&](double seconds) {
        double deadline = services.now();
        const auto blocks = std::max<std::int64_t>(1, static_cast<std::int64_t>(seconds / period));
        for (std::int64_t i = 0; i < blocks; ++i) {
            if (position + block > frames)
                return false;
            reader->seek(position);
            reader->read(block, mode);
            position += block;
            deadline += period;
            if (deadline - services.now() > 0)
                services.sleep_until(deadline);
            else
                deadline = services.now();
        }
        return true;
    };

    std::vector<double> timings;
    // Untimed, so that the reader's start-up does not burden the first round.
    reader->seek(position);
    reader->read(block, mode);
    position += block;
    for (int repetition = 0; repetition < profile.skip_count; ++repetition) {
        if (is_cancelled(cancel_event) || !play(profile.settle_seconds))
            break;
        // Measured from the end of the last block played. A jump past the end stops the loop, and
        // the timings taken so far remain valid.
        position += static_cast<std::int64_t>(profile.skip_seconds * rate);
        if (position + block > frames)
            break;
        const double before = services.now();
        reader->seek(position);
        reader->read(block, mode);
        timings.push_back((services.now() - before) * 1000);
        position += block;
    }
    if (timings.empty())
        return {{"error", "the file is too short for the reposition test"}};
    // Judged by time alone: a block delivered in under 5 ms is taken to have come from prefetched
    // memory and not from the drive.
    const auto served = std::count_if(timings.begin(), timings.end(), [](double t) { return t < 5.0; });
    return {{"skip_seconds", profile.skip_seconds},
            {"timings_ms", timings},
            {"served_from_cushion", served},
            {"budget_ms", period * 1000}};
}

// ------------------------------------------------------------------ phase 6: file open

Record _phase_open(const MeasurementConfig& config, const RadioInputStage& stage, const Header& header,
                   std::int64_t bytes_per_frame, const DiagnosisProfile& profile, const CancelEvent& cancel_event,
                   const MeasurementServices& services)
{
    // Opens the file afresh for each attempt and times three steps: creating the reader, the seek,
    // and the first block. Together they are the delay before sound when playback moves to another
    // file.
    const std::int64_t block = stage.samples_per_block_hf;
    const char* mode = read_mode(config);
    const int count = profile.open_count.value_or(3);
    const std::int64_t frames = header.frame_count();
    std::vector<double> header_ms, ring_ms, first_read_ms, total_ms;
    Record attempts = Record::array();
    for (int i = 0; i < count; ++i) {
        if (is_cancelled(cancel_event))
            break;
        // Attempts go to 86 %, 88 %, 90 % and so on, so a later one does not start where an
        // earlier one has just loaded the data.
        const double fraction = 0.86 + 0.02 * i;
        const auto place = static_cast<std::int64_t>(double(frames) * fraction);
        // Rounds down to a block boundary: place 860,000 with blocks of 30,000 frames gives
        // 840,000.
        const std::int64_t position = block > 0 ? place / block * block : place;
        if (position + block > frames)
            break;
        // Declared outside the try block because the times are needed after the reader is gone.
        // Closing happens after done is taken and is not part of any figure.
        double t0 = 0, built = 0, sought = 0, done = 0;
        try {
            t0 = services.now();
            auto reader = services.open_reader(config, stage);
            const Closing closing{reader.get()};
            built = services.now();
            reader->seek(position);
            sought = services.now();
            reader->read(block, mode);
            done = services.now();
        } catch (const std::exception& e) {
            // A failed open ends the phase and discards the earlier attempts; the run itself goes
            // on.
            return {{"error", e.what()}};
        }
        // The time of the seek is filed as ring_ms, and total_ms is the sum of the three steps.
        header_ms.push_back((built - t0) * 1000);
        ring_ms.push_back((sought - built) * 1000);
        first_read_ms.push_back((done - sought) * 1000);
        total_ms.push_back((done - t0) * 1000);
        attempts.push_back({{"header_ms", header_ms.back()},
                            {"ring_ms", ring_ms.back()},
                            {"first_read_ms", first_read_ms.back()},
                            {"total_ms", total_ms.back()}});
    }
    if (attempts.empty())
        return {{"error", "the recording file is too short for an open measurement"}};
    // Same calculation as in _geometry_record, so both parts of the report name the same buffer
    // size.
    const std::int64_t capped =
        sdr_data_file::cap_prefetch_frames(stage.prefetch_data_size, RadioInputStage::PREFETCH_MAX_BYTES,
                                           RadioInputStage::PREFETCH_BUFFER_COUNT, bytes_per_frame);
    return {{"attempts", std::move(attempts)},
            {"total_ms", _stats(total_ms)},
            {"ring_ms", _stats(ring_ms)},
            {"first_read_ms", _stats(first_read_ms)},
            {"header_ms", _stats(header_ms)},
            {"ring_megabytes", double(capped * RadioInputStage::PREFETCH_BUFFER_COUNT * bytes_per_frame) / MB},
            {"buffer_megabytes", double(capped * bytes_per_frame) / MB}};
}

// ------------------------------------------------------------------ the run

std::optional<Record> measure(const MeasurementConfig& config, const Progress& progress,
                              const CancelEvent& cancel_event, const MeasurementServices& services)
{
    // Looks the profile up by the name in the configuration and hands over to the overload that
    // does the work. An unknown name throws.
    const DiagnosisProfile* profile = find_profile(config.profile);
    if (!profile)
        throw std::out_of_range("no diagnosis profile \"" + config.profile + "\"");
    return measure(config, *profile, progress, cancel_event, services);
}

// Runs the phases strictly one after the other, so they do not compete for the drive or the
// processor. Returns nothing when cancelled and throws when the header is unusable; a phase that
// cannot measure leaves an "error" entry under its key instead.
std::optional<Record> measure(const MeasurementConfig& config, const DiagnosisProfile& profile,
                              const Progress& progress, const CancelEvent& cancel_event,
                              const MeasurementServices& services)
{
    const auto say = [&](const std::string& text) {
        if (progress)
            progress(text);
    };
    Record result = {{"profile", config.profile},
                     {"profile_label", profile.label},
                     {"started", text::stamp(services.local_now())}};

    say("Reading the recording header...");
    const double before_header = services.now();
    const Header header = services.read_header(config.file_path, config.advanced_settings);
    result["header_open_ms"] = (services.now() - before_header) * 1000;
    // Builds the exception but leaves the throwing to the caller.
    const auto missing = [&](const char* what) {
        return std::runtime_error("The recording file " + user_text::isolated(config.file_path) +
                                  " cannot be measured: its header (format " +
                                  header.format.value_or("None") + ") gives no " + what + ".");
    };
    // Rate and value width are checked before anything else uses them: the rate is a divisor in
    // the geometry and in the phases, and a frame size of 0 would make every throughput 0.
    if (!header.sampling_rate_hz || *header.sampling_rate_hz <= 0)
        throw missing("sampling rate");
    if (!header.bytes_per_datavalue || *header.bytes_per_datavalue <= 0)
        throw missing("value width");
    const std::int64_t bytes_per_frame = header.bytes_per_frame();
    result["header"] = header.to_record();
    // The throughput playback needs: 2,000,000 frames per second of 4 bytes are about 7.63.
    result["required_mbytes_per_second"] = header.rate() * double(bytes_per_frame) / MB;
    result["system"] = services.system_info(config.file_path);

    say("Computing the playback block geometry...");
    auto probe = services.make_probe(config);
    // Belongs to the probe and is shared by all phases, so its state carries over from one to the
    // next.
    RadioInputStage& stage = *probe->stage;
    result["geometry"] = _geometry_record(stage, header);
    const std::int64_t buffer_frames = result["geometry"]["prefetch_frames_capped"].get<std::int64_t>();
    // The smaller of the two lengths, so the regions stay inside what both the header and the
    // analysis know. A length of 0 or less in the configuration means unknown, and the header's is
    // used.
    const std::int64_t usable = config.file_frames > 0 ? std::min(header.frame_count(), config.file_frames)
                                                       : header.frame_count();
    const Record regions = _regions(usable, stage.samples_per_block_hf, header.rate(), profile);
    result["regions"] = regions;
    const auto cancelled = [&] { return is_cancelled(cancel_event); };
    // Asked again after each phase, because a cancelled phase returns partial figures or an error
    // that must not reach the verdict.
    if (cancelled())
        return std::nullopt;

    say("1/6  raw sequential read from the drive...");
    result["raw"] = _phase_raw_read(config, header, profile.raw_megabytes, cancel_event, services);
    if (cancelled())
        return std::nullopt;
    say(fmt::format("2/6  playback simulation, {} s at real time...", profile.paced_seconds));
    result["paced"] = _phase_paced(config, stage, header, regions["paced_start_frame"].get<std::int64_t>(), profile,
                                   progress, cancel_event, services, buffer_frames);
    if (cancelled())
        return std::nullopt;
    say("3/6  read capacity, unpaced...");
    result["capacity"] = _phase_capacity(config, stage, header, bytes_per_frame,
                                         regions["capacity_start_frame"].get<std::int64_t>(), profile, cancel_event,
                                         services);
    if (cancelled())
        return std::nullopt;
    say("4/6  DSP capacity on blocks in memory...");
    result["dsp"] = _phase_dsp(config, stage, header, profile, cancel_event, services);
    if (cancelled())
        return std::nullopt;
    say("5/6  reposition cost...");
    result["skips"] = _phase_skips(config, stage, header, regions["skip_start_frame"].get<std::int64_t>(), profile,
                                   cancel_event, services);
    if (cancelled())
        return std::nullopt;
    say("6/6  file open cost...");
    result["opens"] = _phase_open(config, stage, header, bytes_per_frame, profile, cancel_event, services);
    if (cancelled())
        return std::nullopt;
    // Frees the shared memory and the stage before the evaluation. The reference stage is dangling
    // from here on.
    probe.reset();

    // Judges the finished record, so it has to come after the last phase has been entered.
    result["verdict"] = _verdict(result);
    result["finished"] = text::stamp(services.local_now());
    return result;
}

// ------------------------------------------------------------------ the worker

void run_worker(const MeasurementConfig& config, process_context::Queue& queue, const CancelEvent& cancelled,
                const DiagnosisProfile* profile, const MeasurementServices& services)
{
    // Reports over the queue: any number of PROGRESS messages, then a closing one, which is
    // CANCELLED, RESULT with report and headline, or ERROR with the failure's text. A receiver can
    // wait for one of these three to know that the run is over.
    try {
        // Set before the first measurement, so that all phases run at the same priority.
        osapi_process::set_priority(osapi_process::PRIO_BELOW_NORMAL);
    } catch (const std::exception&) {
        // measured at the priority the process has
    }
    try {
        const auto progress = [&](const std::string& line) { queue.put(Record::array({"PROGRESS", line})); };
        // A profile passed in takes precedence over the name in the configuration; with nullptr
        // the name is looked up.
        const auto result = profile ? measure(config, *profile, progress, cancelled, services)
                                    : measure(config, progress, cancelled, services);
        if (!result) {
            queue.put(Record::array({"CANCELLED"}));
        } else {
            // Formatted inside the try block, so a failure in the report also arrives as an ERROR
            // message.
            const std::string report = format_report(config, *result);
            std::string headline;
            // A verdict without a text headline is no failure: the message then carries an empty
            // string in its place.
            const auto verdict = result->find("verdict");
            if (verdict != result->end() && verdict->is_object() && verdict->contains("headline") &&
                (*verdict)["headline"].is_string())
                headline = (*verdict)["headline"].get<std::string>();
            queue.put(Record::array({"RESULT", report, headline}));
        }
    } catch (...) {
        // Catches whatever is thrown, also things that are not std::exception, since an exception
        // leaving this function would leave the receiver without a closing message.
        queue.put(Record::array({"ERROR", error_report::format(std::current_exception())}));
    }
    // the final message is out before the process ends
    process_context::flush_queues();
}

}  // namespace playback_diagnostics
