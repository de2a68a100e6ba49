/*
 * Checks how a device listing made in a worker process ends: with an answer, by being given up, or
 * with an error, and how a device name is shown. The registrations below tie worker bodies to
 * names, and worker_lister() is given one of these names to choose how its worker behaves. Two of
 * the tests note the running workers first and compare afterwards, to see that none is left
 * behind.
 */
#include "radio/sound_device_listing.h"

#include "listing_workers.h"
#include "radio/sound_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace sdl = sound_device_listing;
namespace lw = listing_workers;
using process_context::Record;
using process_context::WorkerRegistration;
using process_context::WorkerStart;

namespace {

// pause() returns after a handled signal, so the loop goes back to sleep. This worker never
// answers and has to be ended from outside.
const WorkerRegistration holds(lw::HOLDS, +[](WorkerStart&) {
    for (;;)
        ::pause();
    return 0;
});

// Answers as a sound process does, its lists naming its process id, and lingers.
const WorkerRegistration lingers(lw::LINGERS, +[](WorkerStart& s) {
    const std::string pid = std::to_string(::getpid());
    for (;;) {
        // A request is an id followed by what is asked. The answer on the other queue repeats the
        // id, then "ok" and the value, which is null for anything but "list".
        const Record request = s.queues.at(0).get();
        const Record value = request.at(1) == "list"
                                 ? Record{{"main", Record::array({Record::array({pid, pid, "ALSA"})})},
                                          {"aux", Record::array({Record::array({"Card\xff (ALSA)", "Card\xff", "ALSA"})})}}
                                 : Record(nullptr);
        s.queues.at(1).put(Record::array({request.at(0), "ok", value}));
        process_context::flush_queues();
    }
    return 0;
});

// _Exit() skips destructors and exit handlers. The return type is spelled out because a body
// without a return statement would otherwise give void and not fit the function pointer.
const WorkerRegistration dies(lw::DIES, +[](WorkerStart&) -> int { std::_Exit(3); });

TEST(SoundDeviceListing, AWorkerThatAnsweredIsEndedAtOnce)
{
    const auto before = lw::running();
    const auto lists = sdl::worker_lister(lw::LINGERS)({});
    ASSERT_TRUE(lists);
    ASSERT_EQ(lists->main.size(), 1u);
    // Looked up as soon as the lister has returned, so the worker, which would loop on, must have
    // been ended before that.
    EXPECT_FALSE(lw::runs(std::stoi(lists->main[0].name)));
    EXPECT_EQ(lists->aux, (std::vector<sdl::DeviceEntry>{{"Card\xff (ALSA)", "Card\xff", "ALSA"}}));  // no UTF-8: as it is
    EXPECT_TRUE(lw::running_beyond(before).empty());
}

TEST(SoundDeviceListing, AWorkerGivenUpOnIsEnded)
{
    const auto before = lw::running();
    // Starts out filled, so that finding it empty later proves the lister returned no lists.
    std::optional<sdl::Lists> lists{sdl::Lists{}};
    std::jthread asking([&](std::stop_token stop) { lists = sdl::worker_lister(lw::HOLDS)(stop); });
    // Stopping before the worker runs would prove nothing about ending it. The join further down
    // makes `lists` readable here, as the other thread writes it.
    ASSERT_TRUE(lw::wait_started(before));
    asking.request_stop();
    asking.join();
    EXPECT_FALSE(lists);
    EXPECT_TRUE(lw::running_beyond(before).empty());
}

TEST(SoundDeviceListing, AWorkerThatEndsWithoutAnAnswerIsAnError)
{
    try {
        sdl::worker_lister(lw::DIES)({});
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the sound process ended without an answer");
    }
}

TEST(SoundDeviceListing, TheNoAnswerLineTellsWhatWasSeenOnOneLine)
{
    EXPECT_EQ(sound_process::no_answer_text(),
              "The sound system does not answer: it gave no answer within 9 s; try again once it answers.");
}

TEST(SoundDeviceListing, ADeviceShowsItsNameOnOneLineBeforeItsHostApi)
{
    struct Case {
        std::string name, shown;
    };
    // A line feed becomes its visible symbol. A name with a direction override is wrapped in an
    // isolate (U+2068 to U+2069), which keeps the override from reaching the text after it.
    const Case cases[] = {
        {"Card", "Card (ALSA)"},
        {"Two\nlines", "Two\u240Alines (ALSA)"},
        {"\u202E" "Card", "\u2068\u202E" "Card\u2069 (ALSA)"},  // the host API is not turned round
        {"Card\xff", "Card\xff (ALSA)"},                       // kept as it is
    };
    for (const auto& c : cases)
        EXPECT_EQ(sdl::display_name(c.name, "ALSA"), c.shown) << c.name;
}

}  // namespace
