// An input stage with queues, ring and credit of its own, for tests that
// drive the stage object directly.
#pragma once

#include "radio/radioInputStage.h"
#include "radio/radio_constants.h"
#include "radio/radio_messages.h"

#include <vector>

using radioInputStage::RadioInputStage;
using radio_messages::DataBlock;

// A stage with queues, ring and credit of its own; nothing runs.
struct StageRig {
    process_context::Queue in = process_context::get_context().make_queue();
    process_context::Queue data = process_context::get_context().make_queue();
    process_context::Queue info = process_context::get_context().make_queue();
    radio_shm::SharedRing ring =
        radio_shm::SharedRing::create(radio_shm::IF_RING_SLOTS, radio_shm::IF_RING_MAX_SAMPLES, radio_shm::DType::complex64);
    radio_shm::PipelineCredit credit = radio_shm::PipelineCredit::create(RadioInputStage::pipeline_depth);
    RadioInputStage stage;
    double wall = 1000.0;

    explicit StageRig(bool with_ring = true, int combine_mode = RadioInputStage::CM_PREMIX)
        : stage(in, data, info, with_ring ? &ring : nullptr, &credit, combine_mode)
    {
        stage.wall_clock = [this] { return wall; };
    }
    ~StageRig()
    {
        stage.close_current_file();
        ring.close();
        ring.unlink();
        credit.close();
        credit.unlink();
    }

    // Every record put so far, read while it is sent: a flush first would wait
    // for ever on blocks larger than the socket holds.
    static std::vector<json_value::Json> drain(process_context::Queue& q)
    {
        std::vector<json_value::Json> out;
        while (q.qsize() > 0) {
            auto r = q.get(5.0);
            if (!r)
                break;
            out.push_back(std::move(*r));
        }
        return out;
    }
    std::vector<json_value::Json> data_out() { return drain(data); }
    // The reports, without stall reports: those say how long the machine took
    // to read and filter a block, which a loaded machine makes happen anywhere.
    std::vector<json_value::Json> info_out()
    {
        auto out = drain(info);
        std::erase_if(out, [](const auto& m) { return m.at(0) == radio_constants::PLAYBACK_STALL; });
        return out;
    }
    // Every report, stall reports too (for tests that make the stalls).
    std::vector<json_value::Json> info_with_stalls() { return drain(info); }
    // the data blocks among what went to the processing stage
    std::vector<DataBlock> blocks()
    {
        std::vector<DataBlock> out;
        for (const auto& r : data_out())
            if (r.at(0) == radio_messages::TAG_DATA)
                out.push_back(radio_messages::from_record<DataBlock>(r));
        return out;
    }
};

