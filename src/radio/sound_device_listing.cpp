#include "radio/sound_device_listing.h"

#include "base/file_access.h"
#include "runtime/process_context.h"

#include <portaudio.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sound_device_listing {

namespace {

using Record = process_context::Record;

const char* const WORKER_KIND = "sound_device_listing";

Record encode(const std::vector<DeviceEntry>& list)
{
    Record out = Record::array();
    for (const auto& e : list)
        out.push_back(Record::array({e.display_name, e.name, e.api ? Record(*e.api) : Record(nullptr)}));
    return out;
}

std::vector<DeviceEntry> decode(const Record& list)
{
    std::vector<DeviceEntry> out;
    for (const auto& e : list)
        out.push_back({e.at(0).get<std::string>(), e.at(1).get<std::string>(),
                       e.at(2).is_null() ? std::nullopt : std::optional(e.at(2).get<std::string>())});
    return out;
}

// The worker: one answer on its queue, then it ends.
int listing_worker(process_context::WorkerStart& start)
{
    Record answer;
    try {
        const Lists lists = list_here(start.args.value("walk", true));
        answer = Record{{"main", encode(lists.main)}, {"aux", encode(lists.aux)}};
    } catch (const std::exception& e) {
        answer = Record{{"error", e.what()}};
    }
    start.queues.at(0).put(answer);
    process_context::flush_queues();
    return 0;
}

const process_context::WorkerRegistration registration(WORKER_KIND, &listing_worker);

Lists answer_of(const Record& answer)
{
    if (const auto e = answer.find("error"); e != answer.end())
        throw std::runtime_error(e->get<std::string>());
    return {decode(answer.at("main")), decode(answer.at("aux"))};
}

std::optional<Lists> list_in_worker(bool walk, std::stop_token stop)
{
    auto& context = process_context::get_context();
    auto queue = context.make_queue();
    auto worker = context.start_worker(WORKER_KIND, Record{{"walk", walk}}, {queue});
    const file_access::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0)
        throw std::runtime_error("cannot wait for the sound system");
    const std::stop_callback on_stop(stop, [&wake] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake.get(), &one, sizeof one);
    });
    std::vector<int> wakes{wake.get()};
    if (worker.wait_fd() >= 0)
        wakes.push_back(worker.wait_fd());
    for (;;) {
        if (auto answer = queue.get(60.0, wakes)) {
            worker.join(ANSWER_SECONDS);
            return answer_of(*answer);
        }
        if (stop.stop_requested()) {
            worker.kill();
            worker.join(ANSWER_SECONDS);
            return std::nullopt;
        }
        if (worker.join(0.0)) {
            if (auto answer = queue.get(0.0))
                return answer_of(*answer);
            throw std::runtime_error("the sound device listing ended without an answer");
        }
    }
}

struct Seam {
    std::mutex mutex;
    Lister lister;
    double answer_seconds = ANSWER_SECONDS;
};

Seam& seam()
{
    static Seam s;
    return s;
}

bool plays_stereo_at(PaDeviceIndex index, const PaDeviceInfo& info, double rate)
{
    PaStreamParameters out{};
    out.device = index;
    out.channelCount = 2;
    out.sampleFormat = paFloat32;
    out.suggestedLatency = info.defaultHighOutputLatency;
    return Pa_IsFormatSupported(nullptr, &out, rate) == paFormatIsSupported;
}

void walk_devices(Lists& lists)
{
#ifdef _WIN32
    const std::optional<std::string> only_api = "Windows DirectSound";
#else
    const std::optional<std::string> only_api;
#endif
    const PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0)
        throw std::runtime_error(Pa_GetErrorText(count));
    for (PaDeviceIndex d = 0; d < count; ++d) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
        if (!info || info->maxOutputChannels < 2)
            continue;
        const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
        const std::string api = host ? host->name : "";
        if (only_api && api != *only_api)
            continue;
        const DeviceEntry entry{std::string(info->name) + " (" + api + ")", info->name, api};
        const bool at_48k = plays_stereo_at(d, *info, 48000);
        if (at_48k && plays_stereo_at(d, *info, 24000))
            lists.main.push_back(entry);
        if (at_48k)
            lists.aux.push_back(entry);
    }
}

}  // namespace

Lister current_lister()
{
    auto& s = seam();
    std::lock_guard lock(s.mutex);
    return s.lister ? s.lister : Lister(&list_in_worker);
}

void set_lister(Lister lister, double answer_seconds)
{
    auto& s = seam();
    std::lock_guard lock(s.mutex);
    s.lister = std::move(lister);
    s.answer_seconds = answer_seconds;
}

bool answers()
{
    const Lister lister = current_lister();
    double seconds = ANSWER_SECONDS;
    {
        auto& s = seam();
        std::lock_guard lock(s.mutex);
        seconds = s.answer_seconds;
    }
    struct Wait {
        std::mutex mutex;
        std::condition_variable changed;
        bool answered = false;
    } wait;
    std::jthread asking([&](std::stop_token stop) {
        try {
            lister(false, stop);
        } catch (const std::exception&) {
        }
        std::lock_guard lock(wait.mutex);
        wait.answered = !stop.stop_requested();
        wait.changed.notify_all();
    });
    std::unique_lock lock(wait.mutex);
    const bool in_time =
        wait.changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return wait.answered; });
    lock.unlock();
    if (!in_time)
        asking.request_stop();  // the asking ends soon after; the jthread joins it
    return in_time;
}

std::string no_answer_text()
{
    const std::string jack_env = "/dev/shm/jack_db-" + std::to_string(::getuid());
    std::error_code error;
    if (std::filesystem::exists(jack_env, error))
        return "The sound system does not answer: a sound program that was killed may have left " + jack_env +
               " locked; remove that folder, then try again.";
    return "The sound system does not answer: another program may hold it; close that program, then try again.";
}

Lists list_here(bool walk)
{
    if (const PaError e = Pa_Initialize(); e < 0)
        throw std::runtime_error(Pa_GetErrorText(e));
    Lists lists;
    try {
        if (walk)
            walk_devices(lists);
    } catch (...) {
        Pa_Terminate();
        throw;
    }
    Pa_Terminate();
    return lists;
}

}  // namespace sound_device_listing
