// spectrum_dump RECORDING... -o OUT.png [options]
// Computes a level of a recording's Spectrum view (or a part of it) through
// the worker pool, as the view computes its tiles, and writes it as a PNG.
#include "spectrum/spectrum_geometry.h"
#include "spectrum/spectrum_tiles.h"
#include "spectrum/spectrum_worker.h"

#include "base/constants.h"
#include "base/helpers_colours.h"
#include "base/import_constants.h"
#include "overview/image_maker.h"
#include "recordings/sdr_wav_header.h"
#include "runtime/multiprocessing_pool.h"
#include "runtime/process_context.h"
#include "runtime/runtime_shutdown.h"

#include <QImage>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace spectrum_geometry;
using spectrum_worker::Record;

const char* const USAGE = R"(usage: spectrum_dump RECORDING... -o OUT.png [options]

Writes a level of the Spectrum view of a recording (its files in time order)
as a PNG: line 0 at the top, lower frequencies left; one image pixel per
level pixel and line. Values are dB above each line's noise baseline,
coloured with the default overview colours.

options:
  -o, --output PATH        the PNG to write (required)
  --level HZ,SECONDS       Hz per pixel and seconds per line (default: the base level)
  --zoom ZX,ZY             the level nearest to these zoom factors instead
  --columns FIRST:COUNT    pixel columns of the level (default: all)
  --lines FIRST:COUNT      lines of the level (default: all)
  --channels a|b|ab        channels read; ab draws both (default: ab for two-channel
                           recordings, else a)
  --weights RE,IM,RE,IM    the two channels combined as wa x A + wb x B (needs two channels)
  --contrast MIN,HIL,MAX   colour range in dB (default 0,25,40)
  --info                   print the geometry and the level, write nothing
  -h, --help               this text

The exit code is 0 on success, 2 for wrong arguments, 1 for any other failure.
)";

// What parse() read from the command line. An empty optional means that run() picks the default,
// which often depends on the first file's header or on the geometry.
struct Options {
    std::vector<fs::path> recordings;
    // May be empty only together with `info`.
    fs::path output;
    // Wins over `zoom` when both are given.
    std::optional<std::pair<double, double>> level;
    std::optional<std::pair<double, double>> zoom;
    std::optional<std::pair<std::int64_t, std::int64_t>> columns;
    std::optional<std::pair<std::int64_t, std::int64_t>> lines;
    std::optional<std::string> channels;
    // When set, both channels are read whatever `channels` says, and the image has a single plane.
    std::optional<spectrum_worker::Weights> weights;
    info_data::Contrast contrast{0, 25, 40};
    bool info = false;
};

// Splits the text into exactly `count` finite numbers or throws, naming the option. The last
// number takes all the remaining text, so surplus parts are refused: "0,25,40,9" with a count of 3
// leaves "40,9" as the last part, of which stod uses only two characters.
std::vector<double> numbers(const std::string& text, char separator, std::size_t count, const std::string& option)
{
    std::vector<double> values;
    std::size_t at = 0;
    while (values.size() < count) {
        const std::size_t end = values.size() + 1 == count ? text.size() : text.find(separator, at);
        if (end == std::string::npos)
            break;
        const std::string part = text.substr(at, end - at);
        std::size_t used = 0;
        double value = 0;
        try {
            value = std::stod(part, &used);
        } catch (const std::exception&) {
            // Sends text that is no number, or one out of range, to the same refusal as half-read
            // text.
            used = 0;
        }
        // stod stops quietly at the first character it cannot use, so "12k" is caught by the
        // length. It also accepts "inf" and "nan", which isfinite refuses.
        if (used == 0 || used != part.size() || !std::isfinite(value))
            break;
        values.push_back(value);
        at = end + 1;
    }
    if (values.size() != count)
        throw std::invalid_argument(option + " takes " + std::to_string(count) + " numbers separated by '" + separator +
                                    "', not \"" + text + "\"");
    return values;
}

// Throws invalid_argument for anything it cannot accept; main answers that with the usage text and
// exit code 2. Arguments without a leading dash are recordings, in the order given, and a repeated
// option replaces its earlier value.
Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves the loop's own index past it. That argument may begin
        // with a dash, which negative numbers need, as in "--weights 1,0,-1,0". `arg` is a copy,
        // so messages still name the option after the index has moved.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "-o" || arg == "--output")
            o.output = value();
        else if (arg == "--level") {
            const auto v = numbers(value(), ',', 2, arg);
            if (!(v[0] > 0 && v[1] > 0))
                throw std::invalid_argument("--level needs resolutions above 0");
            o.level = std::pair{v[0], v[1]};
        } else if (arg == "--zoom") {
            const auto v = numbers(value(), ',', 2, arg);
            o.zoom = std::pair{v[0], v[1]};
        } else if (arg == "--columns" || arg == "--lines") {
            const auto v = numbers(value(), ':', 2, arg);
            // The numbers arrive as doubles, so "0:2.5" has to be refused here, before the cast
            // would cut it to 2.
            if (v[1] < 1 || v[0] != std::floor(v[0]) || v[1] != std::floor(v[1]))
                throw std::invalid_argument(arg + " needs whole numbers and a count of at least 1");
            (arg == "--columns" ? o.columns : o.lines) =
                std::pair{static_cast<std::int64_t>(v[0]), static_cast<std::int64_t>(v[1])};
        } else if (arg == "--channels") {
            o.channels = value();
            if (*o.channels != "a" && *o.channels != "b" && *o.channels != "ab")
                throw std::invalid_argument("--channels is a, b or ab");
        } else if (arg == "--weights") {
            const auto v = numbers(value(), ',', 4, arg);
            o.weights = spectrum_worker::Weights{{v[0], v[1]}, {v[2], v[3]}};
        } else if (arg == "--contrast") {
            const auto v = numbers(value(), ',', 3, arg);
            o.contrast = {v[0], v[1], v[2]};
        } else if (arg == "--info")
            o.info = true;
        else if (!arg.empty() && arg[0] == '-')
            throw std::invalid_argument("unknown option " + arg);
        else
            o.recordings.emplace_back(arg);
    }
    if (o.recordings.empty())
        throw std::invalid_argument("no recording given");
    if (o.output.empty() && !o.info)
        throw std::invalid_argument("no output given (-o OUT.png)");
    return o;
}

// Written beside its final name and renamed, so no half file is left behind.
void save(const QImage& image, const fs::path& path)
{
    const fs::path part = path.string() + ".part";
    if (!image.save(QString::fromStdString(part.string()), "PNG")) {
        // The error_code form does not throw, so a failed removal cannot hide the message about
        // the write.
        std::error_code ec;
        fs::remove(part, ec);
        throw std::runtime_error("cannot write " + path.string());
    }
    fs::rename(part, path);
}

// Reads the headers, derives the geometry and the level, lets the pool compute the lines in
// strips, and colours the assembled values into one picture. Each failure is thrown and ends in
// main as exit code 1.
int run(const Options& o)
{
    const Record settings = import_constants::import_advanced_settings();
    std::vector<recording_files::FileEntry> entries;
    std::optional<sdr_wav_header::SdrWavHeader> first;
    // The first file named sets the format, rate and channel count that the others must share. It
    // also supplies the start time and the centre frequency of the whole view.
    for (const fs::path& path : o.recordings) {
        sdr_wav_header::SdrWavHeader h(path, settings);
        if (!h.format || !h.sampling_rate_hz || !h.center_frequency_hz || !h.datetimeutc || !h.frames)
            throw std::runtime_error(path.string() + ": not a recording of a known kind");
        if (first && (h.format != first->format || h.sampling_rate_hz != first->sampling_rate_hz ||
                      h.num_iq_channels != first->num_iq_channels))
            throw std::runtime_error(path.string() + ": another kind, rate or channel count than the first file");
        entries.push_back({path.string(), *h.datetimeutc, *h.frames, true});
        if (!first)
            first = std::move(h);
    }
    const double rate = static_cast<double>(*first->sampling_rate_hz);
    const DateTime t0 = *first->datetimeutc;
    const Recording recording = Recording::of_files(entries, t0, rate);
    const ViewGeometry geometry(static_cast<double>(*first->center_frequency_hz), rate, t0, recording.end_s());
    // Exact resolutions come before zoom factors, and the base level serves when neither was
    // given.
    const Level level = o.level  ? geometry.level_of(o.level->first, o.level->second)
                        : o.zoom ? geometry.level(o.zoom->first, o.zoom->second)
                                 : geometry.base();
    const auto [u0, width] = o.columns.value_or(std::pair{std::int64_t{0}, level.columns});
    const auto line_range = o.lines.value_or(std::pair{std::int64_t{0}, level.lines});
    const std::int64_t j0 = line_range.first, height = line_range.second;
    // Weights need both channels and so overrule --channels. Without either option the first
    // file's channel count decides.
    const std::string read_mode = o.weights ? "ab" : o.channels.value_or(first->num_iq_channels == 2 ? "ab" : "a");
    // With one channel only "a" can be read; "b", "ab" and weights all end here.
    if (read_mode != "a" && first->num_iq_channels != 2)
        throw std::runtime_error("the recording has one channel: --channels a only, and no --weights");

    // Stands before the size limit, so the column and line counts can be looked up even for a
    // level too large to draw whole.
    if (o.info) {
        std::printf("band %.0f .. %.0f Hz, %.3f s; r0 %g Hz, s0 %g s, f0 %.0f Hz\n", geometry.f_low(), geometry.f_high(),
                    geometry.duration_s(), geometry.r0(), geometry.s0(), geometry.f0());
        std::printf("level %g Hz x %g s: %lld columns, %lld lines, %lld x %lld tiles, FFT %lld, %d FFTs a line\n",
                    level.hz_per_pixel, level.seconds_per_line, static_cast<long long>(level.columns),
                    static_cast<long long>(level.lines), static_cast<long long>(level.tiles_x()),
                    static_cast<long long>(level.tiles_y()),
                    static_cast<long long>(fft_frames(rate, level.hz_per_pixel)),
                    ffts_per_line(level.seconds_per_line, fft_frames(rate, level.hz_per_pixel), rate));
        return 0;
    }
    // 16384 x 16384 pixels are just allowed. At that size two planes of floats already take 2 GiB.
    if (width * height > std::int64_t{1} << 28)
        throw std::runtime_error("the rectangle is larger than 2^28 pixels: narrow it with --columns and --lines");

    // Holds what all the strips have in common; submit() copies it and adds the lines and the key.
    spectrum_worker::StripJob base;
    base.file_format = *first->format;
    base.advanced_settings = settings;
    base.read_mode = read_mode;
    base.sampling_rate_hz = rate;
    base.center_hz = geometry.center_hz();
    base.frames = fft_frames(rate, level.hz_per_pixel);
    base.f0 = geometry.f0();
    base.hz_per_pixel = level.hz_per_pixel;
    base.u0 = u0;
    base.width = width;
    base.weights = o.weights;

    multiprocessing_pool::Pool& pool = multiprocessing_pool::get_pool();
    // Each pending answer is kept with the first line of its strip, since strips may finish in any
    // order.
    std::deque<std::pair<std::int64_t, multiprocessing_pool::AsyncResult>> running;
    spectrum_tiles::Composed image;
    // Weights merge the two channels into one plane, although the read mode is then "ab".
    image.channels = o.weights ? 1 : read_mode == "ab" ? 2 : 1;
    image.height = height;
    image.width = width;
    // Stored plane by plane, then line by line. A pixel stays NaN until the answer of its strip
    // overwrites it.
    image.values.assign(static_cast<std::size_t>(image.channels * height * width), NAN);
    const std::int64_t lines_per_job = TILE_LINES;
    std::int64_t next = j0;
    // Sends the next strip to the pool and moves `next` past it. The last strip may be shorter:
    // with j0 = 100, height = 50 and next = 140, at most 10 lines are left.
    const auto submit = [&] {
        spectrum_worker::StripJob job = base;
        const std::int64_t count = std::min(lines_per_job, j0 + height - next);
        for (std::int64_t j = next; j < next + count; ++j)
            job.lines.push_back(line_measurements(geometry, recording, level, j));
        job.key = next;
        running.emplace_back(next, pool.submit({spectrum_worker::STRIP_JOB, job.to_record()}));
        next += count;
    };
    // Twice as many strips as processes, so that a process which finishes one can find another
    // waiting. The bound also limits how many answers are held at a time, and it is 2 when the
    // pool reports no processes.
    const std::size_t in_flight = static_cast<std::size_t>(2 * std::max(1, pool.processes()));
    // Goes on until every line is submitted and every answer collected; either condition alone
    // would drop strips.
    while (next < j0 + height || !running.empty()) {
        while (next < j0 + height && running.size() < in_flight)
            submit();
        for (auto it = running.begin(); it != running.end();) {
            // Does not block, so a slow strip at the front does not hold up the finished ones
            // behind it.
            const std::optional<Record> answer = it->second.get_nowait();
            if (!answer) {
                ++it;
                continue;
            }
            const spectrum_worker::StripResult r = spectrum_worker::StripResult::from_record(*answer);
            for (int c = 0; c < r.channels; ++c)
                for (std::int64_t line = 0; line < r.lines; ++line) {
                    // The answer holds its channels one after another, each with r.lines rows of
                    // r.width values.
                    const spectrum_worker::Half* src = r.values.data() + (c * r.lines + line) * r.width;
                    float* dst = image.plane(c) + (it->first - j0 + line) * width;
                    for (std::int64_t u = 0; u < width; ++u)
                        dst[u] = static_cast<float>(src[u]);
                }
            // erase() returns the element that follows, so the iterator is not advanced in this
            // branch. It also invalidates the old one, hence the copying above is finished first.
            it = running.erase(it);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    const bool dual = image.channels == 2;
    // A weighted image has one plane, so it takes the colours of mode "a" and not those of the
    // "ab" it was read with.
    const image_maker::ColorLut lut = image_maker::pixel_colors(constants::analysis_color_scheme, o.contrast, dual,
                                                                o.weights ? "a" : read_mode);
    const helpers::OutputColor bg = helpers::get_analysis_background_color(constants::analysis_color_scheme);
    const spectrum_tiles::Rgb background{static_cast<std::uint8_t>(bg[0]), static_cast<std::uint8_t>(bg[1]),
                                         static_cast<std::uint8_t>(bg[2])};
    const std::vector<std::uint8_t> rgb = spectrum_tiles::colorize(image, lut, o.contrast, dual, background);
    // QImage pads each row to a multiple of four bytes while `rgb` has no gaps, so rows are copied
    // one at a time: at a width of 5, a row of 15 bytes occupies 16 in the picture.
    QImage picture(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB888);
    for (std::int64_t y = 0; y < height; ++y)
        std::copy_n(rgb.data() + y * width * 3, width * 3, picture.scanLine(static_cast<int>(y)));
    save(picture, o.output);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    process_context::dispatch_worker(argc, argv);
    const runtime_shutdown::AtEnd runtime;
    // Looked for anywhere on the line before parsing, so help appears even if the other arguments
    // are wrong or absent. It goes to standard output, unlike the usage text after an error.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "-h" || std::string(argv[i]) == "--help") {
            std::cout << USAGE;
            return 0;
        }
    // Parsing has its own try block because only its errors earn the usage text and exit code 2.
    // An invalid_argument thrown inside run() is caught by the second block and gives 1.
    Options options;
    try {
        options = parse(argc, argv);
    } catch (const std::invalid_argument& e) {
        std::cerr << "spectrum_dump: " << e.what() << "\n" << USAGE;
        return 2;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::cerr << "spectrum_dump: " << e.what() << "\n";
        return 1;
    }
}
