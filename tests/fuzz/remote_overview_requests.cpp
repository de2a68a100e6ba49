// Any overview request a tablet can make once the session has checked its
// types, drawn by the real model and tile worker: tiles and scale pieces lie
// inside their pictures, the ack counts the frames sent, and a tablet's
// numbers never reach a multiplication unchecked (UBSan in a campaign).
#include "fuzz_support.h"

#include "../overview/overview_fixture.h"
#include "../remote/session_fakes.h"
#include "remote/remote_overview.h"
#include "remote/remote_protocol.h"

#include <QGuiApplication>

namespace proto = remote_protocol;
namespace ro = remote_overview;
using Json = proto::Json;

namespace {

long long integer(const Json& v)
{
    if (v.is_number_integer())
        return v.get<long long>();
    return 0;
}

std::shared_ptr<const data_container::DataContainer> grid(int count, int channels, int iq_channels)
{
    std::vector<overview_fixture::RowSpec> rows;
    for (int i = 0; i < count; ++i) {
        overview_fixture::RowSpec r{overview_fixture::at("10:00:00") + std::chrono::minutes(3 * i), {}};
        for (int c = 0; c < channels; ++c) {
            r.snr.push_back(static_cast<float>((i * 7 + c * 13) % 41));
            r.snr_b.push_back(static_cast<float>((i * 3 + c) % 29));
        }
        r.new_block = i % 97 == 50;
        rows.push_back(std::move(r));
    }
    return overview_fixture::container(rows, 530, iq_channels, {540, 1800});
}

struct World {
    // the scratch home and the offscreen platform, before the application
    bool scratch = !fuzz::scratch().empty();
    int argc = 1;
    char name[8] = "fuzz";
    char* argv[1] = {name};
    QGuiApplication app{argc, argv};
    std::shared_ptr<ro::TileWorker> worker = ro::TileWorker::start();
    std::vector<remote_parts::ModelPtr> models;
    session_fakes::RecordingClient tablet;
    World()
    {
        for (const auto& [dc, selection] :
             {std::pair{grid(300, 140, 1), "a"}, std::pair{grid(3, 2, 2), "ab"}, std::pair{grid(0, 1, 1), "a"}})
            models.push_back(std::make_shared<ro::OverviewModel>(dc, "analysis_10k", selection, nullptr, nullptr,
                                                                 std::nullopt));
    }
};

// never destroyed: the worker's thread and Qt's fonts outlive the last input
World* world_ = nullptr;

} // namespace

// The world is made before the first input, so no input pays for it.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    world_ = new World;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    World& world = *world_;
    std::optional<Json> request;
    try {
        request = proto::parse_json(fuzz::text(data, size));
    } catch (const proto::NestingTooDeep&) {
        return 0;
    }
    if (!request || !request->is_object())
        return 0;
    const Json& r = *request;
    const auto& model = world.models[static_cast<std::size_t>(integer(r.value("grid", Json(0))) & 3) % world.models.size()];
    const auto& mine = static_cast<const ro::OverviewModel&>(*model);
    const std::string op = r.value("op", Json("")).is_string() ? r.value("op", "") : "";
    const Json tiles = r.value("tiles", Json::array());
    remote_parts::Work work;
    if (op == "tiles") {
        std::vector<std::pair<long long, long long>> pairs;
        for (const auto& t : tiles)
            if (t.is_array() && t.size() == 2 && pairs.size() < 256)
                pairs.emplace_back(integer(t[0]), integer(t[1]));
        const Json kind = r.value("kind", Json("wide"));
        work = world.worker->tiles(model, world.tablet.client, integer(r.value("zoom", Json(8))),
                                   kind.is_string() ? kind.get<std::string>() : "wide", pairs);
    } else if (op == "scale") {
        std::vector<long long> indices;
        for (const auto& t : tiles)
            if (indices.size() < 256)
                indices.push_back(integer(t));
        const Json side_value = r.value("side", Json("left"));
        const std::string side = side_value.is_string() ? side_value.get<std::string>() : "left";
        // what the session lets through: a level with a time side, a factor of
        // the state's zoom_x with a frequency side, a density of 1 to 3
        std::vector<double> zooms;
        if (side == "left" || side == "right")
            for (const long long z : model->levels())
                zooms.push_back(static_cast<double>(z));
        else if (side == "top" || side == "bottom") {
            // the state is a value: held here while its zoom_x is read
            const Json state = model->state();
            for (const auto& z : state["zoom_x"])
                zooms.push_back(z.get<double>());
        }
        if (zooms.empty())
            return 0;
        const auto pick = static_cast<std::size_t>(integer(r.value("zoom", Json(0))) & 0xff) % zooms.size();
        work = world.worker->scale(model, world.tablet.client, side, zooms[pick],
                                   1 + (integer(r.value("density", Json(1))) & 0xff) % ro::MAX_DENSITY, indices);
    } else if (op == "axis") {
        work = world.worker->time_axis(model, integer(r.value("from_line", Json(0))) & 0x7fffffffffffffffLL);
    } else {
        return 0;
    }
    world.tablet.take();
    const Json result = work(*world.worker).value;
    long long frames = 0;
    for (const auto& item : world.tablet.take()) {
        const auto frame = proto::decode_frame(item["binary"].get<std::string>());
        const Json& meta = frame.meta;
        if (frame.sequence != frames++ || meta["width"].get<long long>() <= 0 || meta["height"].get<long long>() <= 0)
            std::abort();
        if (frame.frame_type == ro::FRAME_TILE) {
            const auto* level = mine.level(meta["zoom"].get<long long>());
            const long long cell = meta["kind"] == "wide" ? 7 : 3;
            if (!level || meta["y"].get<long long>() + meta["height"].get<long long>() > level->lines ||
                meta["x"].get<long long>() + meta["width"].get<long long>() > cell * mine.num_channels())
                std::abort();
        } else if (meta["x"].get<long long>() + meta["width"].get<long long>() > meta["total_width"].get<long long>() ||
                   meta["y"].get<long long>() + meta["height"].get<long long>() > meta["total_height"].get<long long>()) {
            std::abort();
        }
    }
    if (op != "axis" && result["sent"].get<long long>() != frames)
        std::abort();
    return 0;
}
