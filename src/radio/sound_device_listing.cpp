#include "radio/sound_device_listing.h"

#include "base/file_access.h"
#include "base/json_writer.h"
#include "base/user_text.h"
#include "runtime/process_context.h"

#include <portaudio.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace sound_device_listing {

namespace {

using Record = process_context::Record;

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
        const Lists lists = list_here();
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

// Ends the worker: what it does after its answer (or while it is given up)
// is of no use, and one that lingers would hold the sound system.
void end(process_context::WorkerHandle& worker)
{
    worker.kill();
    worker.join(ANSWER_SECONDS);
}

std::optional<Lists> list_in_worker(const std::string& kind, std::stop_token stop)
{
    auto& context = process_context::get_context();
    auto queue = context.make_queue();
    auto worker = context.start_worker(kind, Record::object(), {queue});
    const file_access::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0) {
        end(worker);
        throw std::runtime_error("cannot wait for the sound system");
    }
    const std::stop_callback on_stop(stop, [&wake] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake.get(), &one, sizeof one);
    });
    std::vector<int> wakes{wake.get()};
    if (worker.wait_fd() >= 0)
        wakes.push_back(worker.wait_fd());
    for (;;) {
        if (auto answer = queue.get(60.0, wakes)) {
            end(worker);
            return answer_of(*answer);
        }
        if (stop.stop_requested()) {
            end(worker);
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
        const DeviceEntry entry{display_name(info->name, api), info->name, api};
        const bool at_48k = plays_stereo_at(d, *info, 48000);
        if (at_48k && plays_stereo_at(d, *info, 24000))
            lists.main.push_back(entry);
        if (at_48k)
            lists.aux.push_back(entry);
    }
}

}  // namespace

Lister worker_lister(std::string kind)
{
    return [kind = std::move(kind)](std::stop_token stop) { return list_in_worker(kind, stop); };
}

Lister current_lister()
{
    auto& s = seam();
    std::lock_guard lock(s.mutex);
    return s.lister ? s.lister : worker_lister();
}

void set_lister(Lister lister)
{
    auto& s = seam();
    std::lock_guard lock(s.mutex);
    s.lister = std::move(lister);
}

std::string no_answer_text()
{
    return "The sound system does not answer: it gave no answer within " +
           std::to_string(static_cast<int>(ANSWER_SECONDS)) + " s; try again once it answers.";
}

std::string display_name(const std::string& name, const std::string& api)
{
    return user_text::in_line(name) + " (" + user_text::in_line(api) + ")";
}

std::string stored_name(const std::string& name)
{
    if (json_writer::is_utf8(name))
        return name;
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(1, '\0');
    for (const unsigned char c : name) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string name_of_stored(const std::string& stored)
{
    if (stored.empty() || stored[0] != '\0')
        return stored;
    const auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string out;
    for (std::size_t i = 1; i + 1 < stored.size(); i += 2)
        out += static_cast<char>(value(stored[i]) * 16 + value(stored[i + 1]));
    return out;
}

Lists list_here()
{
    if (const PaError e = Pa_Initialize(); e < 0)
        throw std::runtime_error(Pa_GetErrorText(e));
    Lists lists;
    try {
        walk_devices(lists);
    } catch (...) {
        Pa_Terminate();
        throw;
    }
    Pa_Terminate();
    return lists;
}

}  // namespace sound_device_listing
