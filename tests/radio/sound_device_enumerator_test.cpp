#include "radio/sound_device_enumerator.h"

#include "held_lister.h"
#include "listing_workers.h"
#include "runtime/clock.h"

#include <gtest/gtest.h>

#include <QObject>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

namespace sde = sound_device_enumerator;
namespace sdl = sound_device_listing;

namespace {

const sde::DeviceEntry CARD{"Card (ALSA)", "Card", "ALSA"};
const sde::DeviceEntry HALF_RATE{"Old (ALSA)", "Old", "ALSA"};  // plays 48000 Hz only

class SoundDeviceEnumerator : public testing::Test {
protected:
    void SetUp() override { sde::forget(); }
    void TearDown() override
    {
        held.release();
        sde::forget();
        sdl::set_lister({});
    }
    // Runs the clock's posted calls until no request waits any more.
    void settle()
    {
        while (sde::is_waiting()) {
            clock.advance(0);
            std::this_thread::yield();
        }
    }
    // Asks, and keeps what `done` is told.
    void ask(const QObject* receiver = nullptr)
    {
        sde::request([this](const std::string& problem) { told.push_back(problem); }, receiver);
    }

    ManualClock clock;
    HeldLister held{sdl::Lists{{CARD}, {CARD, HALF_RATE}}};
    std::vector<std::string> told;
};

TEST_F(SoundDeviceEnumerator, FirstEntriesWithoutListing)
{
    EXPECT_EQ(sde::get_default_name(), "Default Device");
    EXPECT_EQ(sde::get_disabled(), (sde::DeviceEntry{"Disabled", "", std::string()}));
    EXPECT_FALSE(sde::is_initialized());
    EXPECT_TRUE(sde::get_compatible_device_list().empty());  // nothing is listed to answer
}

TEST_F(SoundDeviceEnumerator, AnAnswerBuildsBothListsAfterTheirFirstEntriesOnce)
{
    sdl::set_lister(held.lister());
    held.release();
    ask();
    ask();  // waits for the same asking
    settle();
    EXPECT_EQ(told, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(held.calls(), 1);
    EXPECT_EQ(sde::get_compatible_device_list(),
              (std::vector<sde::DeviceEntry>{{"Default Device", "", std::nullopt}, CARD}));
    EXPECT_EQ(sde::get_compatible_device_list_aux(), (std::vector<sde::DeviceEntry>{sde::get_disabled(), CARD, HALF_RATE}));
    ask();  // built: answered at once, nothing asked
    EXPECT_EQ(told.size(), 3u);
    EXPECT_EQ(held.calls(), 1);
}

TEST_F(SoundDeviceEnumerator, AnErrorOfTheListingIsToldAndTheNextRequestAsksAgain)
{
    int calls = 0;
    sdl::set_lister([&calls](std::stop_token) -> std::optional<sdl::Lists> {
        if (++calls == 1)
            throw std::runtime_error("the sound device listing ended without an answer");  // its worker died
        return sdl::Lists{{CARD}, {}};
    });
    ask();
    settle();
    EXPECT_EQ(told, std::vector<std::string>{
                        "The sound devices could not be listed: the sound device listing ended without an answer."});
    EXPECT_FALSE(sde::is_initialized());
    EXPECT_TRUE(sde::get_compatible_device_list().empty());

    ask();
    settle();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(told.back(), "");
    EXPECT_EQ(sde::get_compatible_device_list(),
              (std::vector<sde::DeviceEntry>{{"Default Device", "", std::nullopt}, CARD}));
}

TEST_F(SoundDeviceEnumerator, AWorkerThatDoesNotAnswerIsEndedAtTheWaitsEnd)
{
    const auto before = listing_workers::running();
    sdl::set_lister(sdl::worker_lister(listing_workers::HOLDS, 0.5));
    ask();
    ASSERT_TRUE(listing_workers::wait_started(before));
    settle();
    EXPECT_EQ(told, std::vector<std::string>{sound_process::no_answer_text(0.5)});
    sde::forget();  // after the listings have ended
    EXPECT_TRUE(listing_workers::running_beyond(before).empty());
}

TEST_F(SoundDeviceEnumerator, RequestsThatGetNoAnswerLeaveNoDescriptorOrThread)
{
    const auto count = [](const char* folder) {
        return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
    };
    sdl::set_lister(sdl::worker_lister(listing_workers::HOLDS, 0.1));
    const auto press = [&] {
        ask();
        settle();
    };
    press();  // what the first one starts for good (the worker spawner, the queues' sender), and itself
    const auto descriptors = count("/proc/self/fd"), threads = count("/proc/self/task");
    for (int i = 0; i < 10; ++i)
        press();  // each lets go of the one before
    // what a listing let go of the queues' sender closes in its own time:
    // ten presses that each left one would never come back to it
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((count("/proc/self/fd") > descriptors || count("/proc/self/task") > threads) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LE(count("/proc/self/fd"), descriptors);
    EXPECT_LE(count("/proc/self/task"), threads);
    EXPECT_EQ(told.size(), 11u);
}

TEST_F(SoundDeviceEnumerator, NoAnswerIsToldAfterTheWaitAndTheNextRequestAsksAgain)
{
    sdl::set_lister(held.lister());
    ask();
    clock.advance(60);  // the window's clock bounds nothing
    EXPECT_TRUE(told.empty());
    EXPECT_TRUE(sde::is_waiting());
    held.give_up();  // the sound process's bound ends the asking
    settle();
    EXPECT_EQ(told, std::vector<std::string>{sound_process::no_answer_text()});
    EXPECT_FALSE(sde::is_waiting());
    EXPECT_FALSE(sde::is_initialized());  // the lists keep what they had
    ASSERT_TRUE(held.wait_ended(1));

    held.release();  // the sound system answers again
    ask();
    settle();
    EXPECT_EQ(held.calls(), 2);
    EXPECT_EQ(told.back(), "");
    EXPECT_EQ(sde::get_compatible_device_list().size(), 2u);
}

TEST_F(SoundDeviceEnumerator, ARequestIsDroppedWithItsReceiver)
{
    sdl::set_lister(held.lister());
    auto receiver = std::make_unique<QObject>();
    ask(receiver.get());
    receiver.reset();
    held.give_up();
    ASSERT_TRUE(held.wait_ended(1));
    clock.advance(0);
    EXPECT_TRUE(told.empty());
}

}  // namespace
