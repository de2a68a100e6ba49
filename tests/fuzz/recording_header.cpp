// Recording headers and the first frames, and the import list's entry of the
// file: the input's first line is the file name (its ending picks the
// parser, its form the name rules), the rest is the file.
#include "fuzz_support.h"

#include "analysis/dialog_import_select.h"
#include "recordings/sdr_data_file.h"
#include "recordings/sdr_wav_header.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto file = fuzz::named_file(fuzz::text(data, size), fuzz::scratch() / "recordings");
    if (!file)
        return 0;
    const std::filesystem::path& path = *file;

    static const json_value::Json settings = {{"filenametime_mode", "UTC"},
                                                    {"ignore_wav_header_recording_length", false}};
    try {
        const sdr_wav_header::SdrWavHeader header(path, settings);
        if (header.format && header.frames && *header.frames > 0) {
            const auto reader = sdr_data_file::get_data_file(path, *header.format, settings);
            reader->seek(0);
            reader->read(std::min<std::int64_t>(*header.frames, 256), header.num_iq_channels == 2 ? "ab" : "a");
            reader->close();
        }
    } catch (const std::exception&) {
        // refusing a file is an answer; only crashes, hangs and undefined behaviour are findings
    }
    // The list entry never throws: every failure is a "Header read error" row.
    dialog_import_select::read_entry(path, settings);
    std::filesystem::remove(path);
    return 0;
}
