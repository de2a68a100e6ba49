// A recording File Monitor follows: the input's first line is the file name,
// the rest is the file. Its header facts, judgements and descriptions, the
// folder it lies in, and a source that opens it and reads its blocks.
#include "fuzz_support.h"

#include "devices/file_monitor.h"
#include "devices/radio_file_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path folder = fuzz::scratch() / "monitored";
    const auto file = fuzz::named_file(fuzz::text(data, size), folder);
    if (!file)
        return 0;
    const std::filesystem::path& path = *file;
    file_monitor::clear_cache();

    if (const auto info = file_monitor::read_info(path)) {
        file_monitor::unsupported_reason(*info);
        file_monitor::incompatibility(*info, *info);
        file_monitor::describe(*info);
        info->frames_now();
        info->duration_now();
        file_monitor::UtcTime date{};
        std::string description;
        file_monitor::file_details(path.string(), date, description);
    }
    file_monitor::summary(folder.string());
    for (const auto& target : {path, folder}) {
        double now = 0.0;
        try {
            const auto monitored = file_monitor::resolve(target.string(), false);
            const auto& newest = *monitored.newest();
            radio_file_source::FileMonitorSource source(
                {{"path", target.string()}, {"channels", json_value::Json(newest.channels())}},
                [&now] { return now; });
            source.open(static_cast<double>(newest.sampling_rate_hz),
                        static_cast<double>(newest.center_frequency_hz.value_or(0)));
            source.set_block_size(4);
            source.start();
            for (int i = 0; i < 8; ++i) {
                now += 2.0;
                source.read_block();
            }
            source.flush();
            source.latency_seconds();
            source.get_status();
            source.close();
        } catch (const std::exception&) {
            // refusing a recording is an answer; only crashes, hangs and undefined behaviour are findings
        }
    }
    std::filesystem::remove(path);
    return 0;
}
