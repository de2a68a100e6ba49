#include "radio/sound_device_enumerator.h"

#include "base/debug.h"
#include "radio/sound_process.h"
#include "runtime/clock.h"

#include <QPointer>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace sound_device_enumerator {

namespace {

namespace sdl = sound_device_listing;

struct Waiter {
    QPointer<QObject> receiver;
    bool has_receiver = false;
    std::function<void(const std::string&)> done;
};

// One listing and the requests waiting for it.
struct Attempt {
    std::vector<Waiter> waiters;
};

// What a listing ended with: lists, an error, or neither once stopped; the
// line for the user when the sound system gave no answer.
struct Outcome {
    std::optional<sdl::Lists> lists;
    std::optional<std::string> error;
    std::optional<std::string> no_answer;
};

struct Listing {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> ended;
};

struct State {
    // The real clock outlives the listings that post to it.
    State() { static_cast<void>(Clock::instance()); }

    std::vector<DeviceEntry> main;
    std::vector<DeviceEntry> aux;
    std::shared_ptr<Attempt> waiting;  // the listing requests wait for
    std::uint64_t generation = 0;      // listings of an earlier one are forgotten
    std::vector<Listing> listings;     // the threads still asking or just ended
};

State& state()
{
    static State s;
    return s;
}

void notify(Attempt& attempt, const std::string& problem)
{
    for (auto& w : attempt.waiters)
        if (!w.has_receiver || w.receiver)
            w.done(problem);
}

// The lists of an answer, a late one too; an error leaves them as they were
// (logged), so that the next request asks again.
void adopt(const Outcome& outcome)
{
    auto& s = state();
    if (outcome.error)
        debug::debug_print("sound_device_enumerator: cannot list the sound devices: " + *outcome.error);
    if (is_initialized() || !outcome.lists)
        return;
    s.main = {{get_default_name(), "", std::nullopt}};
    s.aux = {get_disabled()};
    s.main.insert(s.main.end(), outcome.lists->main.begin(), outcome.lists->main.end());
    s.aux.insert(s.aux.end(), outcome.lists->aux.begin(), outcome.lists->aux.end());
}

void finish(const std::shared_ptr<Attempt>& attempt, const Outcome& outcome, std::uint64_t generation)
{
    auto& s = state();
    if (generation != s.generation)
        return;
    adopt(outcome);
    if (s.waiting != attempt)
        return;
    s.waiting.reset();
    if (outcome.no_answer)
        notify(*attempt, *outcome.no_answer);
    else
        notify(*attempt, outcome.error ? "The sound devices could not be listed: " + *outcome.error + "." : "");
}

void start()
{
    auto& s = state();
    std::erase_if(s.listings, [](const Listing& l) { return l.ended->load(); });
    auto attempt = std::make_shared<Attempt>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    Clock& clock = Clock::instance();
    std::jthread thread([lister = sdl::current_lister(), attempt, ended, &clock,
                         generation = s.generation](std::stop_token stop) mutable {
        Outcome outcome;
        try {
            outcome.lists = lister(stop);
        } catch (const sound_process::NoAnswer& e) {
            outcome.no_answer = e.what();
        } catch (const std::exception& e) {
            outcome.error = e.what();
        }
        // the attempt is let go on the GUI thread only
        clock.post([attempt = std::move(attempt), outcome = std::move(outcome), generation] {
            finish(attempt, outcome, generation);
        });
        ended->store(true);
    });
    s.listings.push_back({std::move(thread), std::move(ended)});
    s.waiting = std::move(attempt);
}

}  // namespace

std::string get_default_name()
{
#ifdef _WIN32
    return "Windows Default Device";
#else
    return "Default Device";
#endif
}

DeviceEntry get_disabled() { return {"Disabled", "", ""}; }

bool is_initialized() { return !state().main.empty(); }

bool is_waiting() { return state().waiting != nullptr; }

void request(std::function<void(const std::string& problem)> done, const QObject* receiver)
{
    if (is_initialized()) {
        done("");
        return;
    }
    auto& s = state();
    if (!s.waiting)
        start();
    s.waiting->waiters.push_back({QPointer<QObject>(const_cast<QObject*>(receiver)), receiver != nullptr, std::move(done)});
}

const std::vector<DeviceEntry>& get_compatible_device_list() { return state().main; }

const std::vector<DeviceEntry>& get_compatible_device_list_aux() { return state().aux; }

void forget()
{
    auto& s = state();
    for (auto& l : s.listings)
        l.thread.request_stop();
    s.listings.clear();
    s.waiting.reset();
    ++s.generation;
    s.main.clear();
    s.aux.clear();
}

}  // namespace sound_device_enumerator
