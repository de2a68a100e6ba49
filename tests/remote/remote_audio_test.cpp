// Where the audio plays: the owner and listeners, what the radio is told,
// and the frames the audio thread sends to the owning tablet alone.
#include "remote/remote_audio.h"

#include "session_fakes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using remote_audio::RemoteAudio;
using session_fakes::FakeRadio;
using session_fakes::Json;
using session_fakes::RecordingClient;
using Told = std::pair<bool, bool>;

// What a client received, waiting up to 30 s for `count` items.
std::vector<Json> received(RecordingClient& c, std::size_t count)
{
    std::vector<Json> all;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (all.size() < count && std::chrono::steady_clock::now() < end) {
        for (auto& item : c.take())
            all.push_back(std::move(item));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return all;
}

remote_protocol::Frame frame_of(const Json& item) { return remote_protocol::decode_frame(item.at("binary").get<std::string>()); }

// Waits until the audio thread is done with every block put so far.
void drained(const FakeRadio& radio)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!radio.handled() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// How many threads of this process have the name.
int threads_named(const std::string& name)
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            ++count;
    }
    return count;
}

TEST(RemoteAudio, OwnerAndListenersDecideWhatTheRadioIsTold)
{
    FakeRadio radio;
    RemoteAudio audio(radio);
    RecordingClient t("aaaa"), u("bbbb");
    // a new object: the PC owns, nobody listens, the radio is told nothing
    EXPECT_EQ(audio.owner(), "pc");
    EXPECT_EQ(audio.listeners(), 0);
    EXPECT_FALSE(audio.owned_by_tablet());
    EXPECT_EQ(audio.owning_client(), nullptr);
    EXPECT_EQ(radio.told_count(), 0u);

    const struct {
        const char* step;
        std::function<void()> act;
        Told told;
        std::string owner;
        int listeners;
    } steps[] = {
        {"T starts, not listening", [&] { audio.started_by(t.client); }, {false, true}, "aaaa", 0},
        {"U listens", [&] { audio.listen(u.client, true); }, {false, true}, "aaaa", 1},
        {"T listens", [&] { audio.listen(t.client, true); }, {true, true}, "aaaa", 2},
        {"U leaves", [&] { EXPECT_FALSE(audio.client_left(u.client)); }, {true, true}, "aaaa", 1},
        {"T stops listening", [&] { audio.listen(t.client, false); }, {false, true}, "aaaa", 0},
        {"stop listening again", [&] { audio.listen(t.client, false); }, {false, true}, "aaaa", 0},
        {"the PC starts", [&] { audio.started_by(nullptr); }, {false, false}, "pc", 0},
        {"T starts again", [&] { audio.started_by(t.client); }, {false, true}, "aaaa", 0},
        {"T leaves", [&] { EXPECT_TRUE(audio.client_left(t.client)); }, {false, true}, "nobody", 0},
    };
    for (const auto& s : steps) {
        s.act();
        EXPECT_EQ(radio.last(), s.told) << s.step;
        EXPECT_EQ(audio.owner(), s.owner) << s.step;
        EXPECT_EQ(audio.listeners(), s.listeners) << s.step;
    }
    // a tablet that has gone still counts as the owner of what plays
    EXPECT_TRUE(audio.owned_by_tablet());
    EXPECT_EQ(audio.owning_client(), nullptr);
    audio.stop();
    EXPECT_EQ(radio.last(), Told(false, false));
    EXPECT_EQ(audio.owner(), "pc");
    // nothing reaches the radio after the stop
    const auto count = radio.told_count();
    audio.client_left(t.client);
    EXPECT_EQ(radio.told_count(), count);
}

TEST(RemoteAudio, FramesGoToTheListeningOwnerAloneWithMarkersAndSequence)
{
    FakeRadio radio;
    RemoteAudio audio(radio);
    RecordingClient t("aaaa"), u("bbbb");
    const int before = threads_named("remote audio");
    audio.start();
    EXPECT_EQ(threads_named("remote audio"), before + 1);
    audio.listen(u.client, true);
    audio.started_by(t.client);
    radio.put(5);  // T does not listen yet: dropped, no number used
    drained(radio);
    audio.listen(t.client, true);
    radio.put(5, "\x01\x02\x03\x04", 12000);
    radio.put(5);
    auto frames = received(t, 2);
    ASSERT_EQ(frames.size(), 2u);
    const auto first = frame_of(frames[0]);
    EXPECT_EQ(first.frame_type, 257);
    EXPECT_EQ(first.flags, 1);
    EXPECT_EQ(first.stream, 0u);
    EXPECT_EQ(first.sequence, 1u);
    EXPECT_EQ(first.meta.dump(), R"({"rate":12000,"channels":2,"stream":5})");
    EXPECT_EQ(first.payload, "\x01\x02\x03\x04");
    EXPECT_EQ(frame_of(frames[1]).flags, 0);
    EXPECT_EQ(frame_of(frames[1]).sequence, 2u);

    // not listening: blocks are discarded; listening again with the same id
    // goes on without a marker and without a gap in the sequence
    audio.listen(t.client, false);
    radio.put(5);
    drained(radio);
    audio.listen(t.client, true);
    radio.put(5);
    frames = received(t, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frame_of(frames[0]).flags, 0);
    EXPECT_EQ(frame_of(frames[0]).sequence, 3u);
    // a new request id, and a new start with the same id, both open a stream
    radio.put(6);
    frames = received(t, 1);
    audio.started_by(t.client);
    radio.put(6);
    auto more = received(t, 1);
    ASSERT_EQ(frames.size() + more.size(), 2u);
    EXPECT_EQ(frame_of(frames[0]).flags, 1);
    EXPECT_EQ(frame_of(more[0]).flags, 1);
    EXPECT_EQ(frame_of(more[0]).sequence, 5u);
    EXPECT_TRUE(u.take().empty());  // a listener that does not own hears nothing
    EXPECT_EQ(audio.listeners(), 2);
    audio.stop();
}

TEST(RemoteAudio, WithoutAQueueOrWithABrokenOneTheRoutingGoesOn)
{
    for (const bool broken : {false, true}) {
        FakeRadio radio;
        radio.has_queue = !broken;
        if (broken)
            radio.break_queue();
        RemoteAudio audio(radio);
        RecordingClient t;
        audio.start();
        audio.started_by(t.client);
        audio.listen(t.client, true);
        EXPECT_EQ(radio.last(), Told(true, true));
        EXPECT_EQ(audio.owner(), "00000000000000aa");
        audio.stop();
    }
    // a welcome without a session id
    FakeRadio radio;
    RemoteAudio audio(radio);
    RecordingClient t;
    t.client->welcome = Json::object();
    audio.started_by(t.client);
    EXPECT_EQ(audio.owner(), "");
}

TEST(RemoteAudio, TheRadioEndsOnTheRoutingOfTheLastChange)
{
    // a tablet leaving on its connection thread while the PC starts playback
    // again and again: whatever the interleaving, the last word the radio
    // hears is the routing in force
    for (int round = 0; round < 20; ++round) {
        FakeRadio radio;
        RemoteAudio audio(radio);
        RecordingClient t;
        audio.listen(t.client, true);
        audio.started_by(t.client);
        std::thread leaving([&] {
            for (int i = 0; i < 200; ++i)
                audio.client_left(t.client);
        });
        for (int i = 0; i < 200; ++i)
            audio.started_by(i % 2 ? nullptr : t.client);
        leaving.join();
        const bool pc = audio.owner() == "pc";
        EXPECT_EQ(radio.last(), Told(false, !pc)) << round;
    }
}

TEST(RemoteAudio, StartsAreNumberedSoOnlyTheLatestCounts)
{
    FakeRadio radio;
    RemoteAudio audio(radio);
    RecordingClient t;
    const auto first = audio.started_by(t.client);
    const auto second = audio.started_by(t.client);
    EXPECT_FALSE(audio.is_latest_start(first));
    EXPECT_TRUE(audio.is_latest_start(second));
}

} // namespace
