// Records as a writer that holds a queue sends them, to the readers of the
// stages' requests (the carrier analyzer's and the processing stage's
// loops themselves among them), the pool's replies, the background tasks' outcomes and
// the carrier view's jobs, results and drawn parts, the import's results:
// the input is the record's MessagePack. Each reader takes the record or
// drops it as one of the wrong shape; nothing else may come out of it, and
// what it takes keeps its bounds (the carrier analyzer's spectrum length, a
// reply's worker, a job's geometry) or stores (an import result in its
// document).
#include "fuzz_support.h"
#include "stage_rig.h"

#include "analysis/import_generator.h"
#include "base/import_constants.h"

#include "carrierview/cv_generator.h"
#include "carrierview/cv_generator_mp.h"
#include "carrierview/cv_tiles.h"
#include "radio/radioCarrierAnalyzer.h"
#include "radio/radio_messages.h"
#include "radio/spectrum_display.h"
#include "runtime/background_task_scheduler.h"
#include "runtime/multiprocessing_pool.h"
#include "runtime/process_context.h"
#include "runtime/record_codec.h"
#include "runtime/record_reader.h"

#include <optional>
#include <string>

namespace {

namespace rm = radio_messages;
using Record = json_value::Json;

// An analyzer whose auxiliary output finds no device.
radioCarrierAnalyzer::CarrierAnalyzer& analyzer()
{
    static radioCarrierAnalyzer::CarrierAnalyzer a = [] {
        aux_output::Devices devices;
        devices.find_or_refresh = [](const std::string&, const std::string&) -> std::optional<int> {
            return std::nullopt;
        };
        devices.refresh = [] {};
        devices.open = [](int, int, double, unsigned long, sound_output_device::StreamCallback) {
            return std::unique_ptr<sound_output_device::OutputStream>();
        };
        devices.is_lost = [](const sound_output_device::OutputStream&) { return true; };
        devices.now = [] { return 0.0; };
        auto& context = process_context::get_context();
        return radioCarrierAnalyzer::CarrierAnalyzer(context.make_queue(), context.make_queue(), std::move(devices));
    }();
    return a;
}

// The processing stage's queues its outputs go to, emptied.
void drain(stage_rig::StageRig& rig)
{
    for (process_context::Queue* q : {&rig.out, &rig.info, &rig.carrier})
        while (q->get_nowait()) {
        }
}

// A dual MW Carriers import of 48 kHz at 1 MHz (three channels a grid) and
// its one recording.
struct ImportRun {
    Record parameters;
    import_generator::FileList files;
};

const ImportRun& import_run()
{
    static const ImportRun run = [] {
        ImportRun r;
        r.parameters = import_constants::parameters_for("fmwc");
        r.parameters["iq_channel_selection"] = "ab";
        r.parameters["advanced_settings"] = import_constants::import_advanced_settings();
        if (!import_generator::build_geometry(r.parameters, 48000, 1000000, 2, "IQ").first)
            __builtin_trap();
        r.files = {Record{{"path", "/r/a.raw"}, {"name", "a.raw"}, {"date", 1710525600000000LL},
                          {"duration_seconds", 60.0}, {"sampling_rate_hz", 48000}, {"center_frequency_hz", 1000000},
                          {"num_frames", 2880000}, {"time_gap_seconds", 0}}};
        return r;
    }();
    return run;
}

// Runs `read` as a reader does: a record of the wrong shape is dropped,
// anything else that comes out of it ends the run.
template <class Read>
bool taken(Read&& read)
{
    try {
        read();
        return true;
    } catch (const record_reader::WrongShape&) {
    } catch (const nlohmann::json::type_error&) {
    } catch (const nlohmann::json::out_of_range&) {
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Record record;
    try {
        record = record_codec::from_msgpack({data, size});
    } catch (const std::exception&) {
        return 0;  // no record: the queue's reader ends the connection
    }

    taken([&] { rm::from_record<rm::ConfigUpdate>(record); });
    taken([&] { rm::from_record<rm::DataBlock>(record); });
    taken([&] { rm::from_record<rm::CarrierBlock>(record); });
    taken([&] { rm::from_record<rm::ServerBlock>(record); });
    taken([&] { rm::from_record<rm::RdsBlock>(record); });
    taken([&] { rm::from_record<rm::AuxAudioBlock>(record); });
    taken([&] { spectrum_display::from_record(record); });

    // the analyzer's loop; a server's port is none of a harness's to open
    auto& a = analyzer();
    if (rm::tag_of(record) != "server-config" && rm::tag_of(record) != rm::TAG_END) {
        a.log = [](std::string_view) {};
        a.aux.log = a.log;
        a.handle(record);
        while (a.queue_info.get_nowait()) {
        }
        if (a.fft_size && (*a.fft_size < 1 || *a.fft_size > a.MAX_FFT_LENGTH))
            __builtin_trap();
    }

    // the processing stage's loop, set up for AM as a playback start sets
    // it; its end is none of a harness's
    static stage_rig::StageRig processing;
    static const bool configured = (processing.config(stage_rig::settings("AM")), true);
    (void)configured;
    if (rm::tag_of(record) != rm::TAG_END) {
        processing.stage.handle(record);
        drain(processing);
    }

    constexpr std::size_t workers = 4;
    std::optional<std::uint64_t> id;
    taken([&] {
        const auto reply = multiprocessing_pool::detail::read_reply(record, workers, id);
        if (reply.worker >= workers || reply.id != *id)
            __builtin_trap();
    });
    taken([&] { background_task_scheduler::detail::read_outcome(record); });

    const cv_generator_mp::Geometry geometry{48000, 2};
    taken([&] {
        cv_generator_mp::check_job(record, geometry);
        if (record.at("sample_num_input") != geometry.job_samples || record.at("frequencies_hz").size() != geometry.rows)
            __builtin_trap();
    });
    std::optional<std::size_t> width;
    taken([&] {
        cv_generator::check_result(record, geometry.rows, 2, width);
        if (!width || *width == 0)
            __builtin_trap();
    });
    taken([&] { cv_tiles::drawn_of(record); });

    // an import result it takes is stored: its document is made and written out
    const ImportRun& run = import_run();
    if (taken([&] { import_generator::check_result(record, run.parameters); }))
        import_generator::dump_orl_json(import_generator::build_orl_document(run.parameters, run.files, {record}));
    return 0;
}
