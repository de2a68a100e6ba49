// What an object of many members costs to read and merge, the program's
// every dynamic value being a json_value::Json: JSON text read by
// json_writer::loads (the stores, the logbook, a paired device's command
// goes through the same object type), MessagePack read as a queue's reader
// reads it, and one object merged into another (update()). Each is set
// against the same work on an array of N objects of one member each, which
// holds the same bytes and as many members but no large object
// ("vs_small_objects": near 1 when an object's cost grows as its members,
// not as their square). At N = 10000 the JSON library's own ordered object
// type, which looks each new member up one by one, is measured beside it
// ("vs_ordered_map_peer": how much longer that type takes). An object whose
// keys are aimed at the standard library's fixed-seed string hash is read
// beside one of random keys of the same length ("vs_random_keys": near 1
// when no one can choose keys that crowd the index).
#include "base/json_value.h"
#include "base/json_writer.h"
#include "crafted_keys.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace {

using json_value::Json;
using Clock = std::chrono::steady_clock;

std::string key(int i) { return "k" + std::to_string(i); }

// {"k0": 0, "k1": 1, ...} and [{"k0": 0}, {"k1": 1}, ...]
std::string one_object(int n)
{
    std::string text = "{";
    for (int i = 0; i < n; ++i)
        text += (i ? ", \"" : "\"") + key(i) + "\": " + std::to_string(i);
    return text + "}";
}
std::string small_objects(int n)
{
    std::string text = "[";
    for (int i = 0; i < n; ++i)
        text += (i ? ", {\"" : "{\"") + key(i) + "\": " + std::to_string(i) + "}";
    return text + "]";
}

template <class Work>
double seconds_of(Work&& work)
{
    const auto t0 = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void report(benchmark::State& state, double object_s, double small_s)
{
    state.counters["object_ms"] = object_s * 1e3;
    state.counters["small_objects_ms"] = small_s * 1e3;
    state.counters["vs_small_objects"] = object_s / small_s;
}

void JsonText(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string object = one_object(n), small = small_objects(n);
    double object_s = 0, small_s = 0;
    for (auto _ : state) {
        object_s += seconds_of([&] { benchmark::DoNotOptimize(json_writer::loads(object)); });
        small_s += seconds_of([&] { benchmark::DoNotOptimize(json_writer::loads(small)); });
    }
    report(state, object_s, small_s);
}

void MessagePack(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<std::uint8_t> object = Json::to_msgpack(json_writer::loads(one_object(n)));
    const std::vector<std::uint8_t> small = Json::to_msgpack(json_writer::loads(small_objects(n)));
    double object_s = 0, small_s = 0;
    for (auto _ : state) {
        object_s += seconds_of([&] { benchmark::DoNotOptimize(Json::from_msgpack(object)); });
        small_s += seconds_of([&] { benchmark::DoNotOptimize(Json::from_msgpack(small)); });
    }
    report(state, object_s, small_s);
}

void Merge(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const Json object = json_writer::loads(one_object(n)), small = json_writer::loads(small_objects(n));
    double object_s = 0, small_s = 0;
    for (auto _ : state) {
        Json into = Json::object();
        object_s += seconds_of([&] { into.update(object); });
        Json each = Json::array();
        small_s += seconds_of([&] {
            for (const Json& one : small) {
                Json member = Json::object();
                member.update(one);
                each.push_back(std::move(member));
            }
        });
        benchmark::DoNotOptimize(into);
        benchmark::DoNotOptimize(each);
    }
    report(state, object_s, small_s);
}

// The library's ordered type beside the program's, on the same object.
void OrderedMapPeer(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string object = one_object(n);
    double ours_s = 0, peer_s = 0;
    for (auto _ : state) {
        ours_s += seconds_of([&] { benchmark::DoNotOptimize(Json::parse(object)); });
        peer_s += seconds_of([&] { benchmark::DoNotOptimize(nlohmann::ordered_json::parse(object)); });
    }
    state.counters["ours_ms"] = ours_s * 1e3;
    state.counters["ordered_map_ms"] = peer_s * 1e3;
    state.counters["vs_ordered_map_peer"] = peer_s / ours_s;
}

void AimedKeys(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::string aimed = crafted_keys::object_text(crafted_keys::aimed_keys(n));
    const std::string random = crafted_keys::object_text(crafted_keys::random_keys(n));
    double aimed_s = 0, random_s = 0;
    for (auto _ : state) {
        aimed_s += seconds_of([&] { benchmark::DoNotOptimize(json_writer::loads(aimed)); });
        random_s += seconds_of([&] { benchmark::DoNotOptimize(json_writer::loads(random)); });
    }
    state.counters["aimed_ms"] = aimed_s * 1e3;
    state.counters["random_ms"] = random_s * 1e3;
    state.counters["vs_random_keys"] = aimed_s / random_s;
}

} // namespace

BENCHMARK(AimedKeys)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(JsonText)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(MessagePack)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Merge)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(OrderedMapPeer)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
