#include "radio/sound_process.h"

#include "listing_workers.h"
#include "sound_workers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace sp = sound_process;
namespace sw = sound_workers;
using process_context::Record;
using process_context::WorkerRegistration;
using process_context::WorkerStart;

namespace {

const WorkerRegistration holds(sw::HOLDS, +[](WorkerStart&) {
    // pause() returns after a handled signal, so the loop is what keeps the worker alive. It never
    // reads its queues, and every request stays open.
    for (;;)
        ::pause();
    // Not reached; it gives the lambda the int result type its function pointer needs.
    return 0;
});

const WorkerRegistration gated(sw::GATED, +[](WorkerStart& s) {
    // Only the first request skips the gate. Each later one opens the FIFO afresh and so needs a
    // writer of its own.
    for (bool first = true;; first = false) {
        const Record request = s.queues.at(0).get();
        if (!first) {
            const int gate = ::open(sw::gate_path().c_str(), O_RDONLY | O_CLOEXEC);  // until the test writes
            char byte = 0;
            [[maybe_unused]] const auto n = ::read(gate, &byte, 1);
            ::close(gate);
        }
        // The reply carries the request's first element back, then the status and a null result,
        // which is what call() returns in the tests below.
        s.queues.at(1).put(Record::array({request.at(0), "ok", nullptr}));
        process_context::flush_queues();
    }
    return 0;
});

// Waits, far beyond any start, until `pid` has ended.
bool ended(pid_t pid)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 2 ms; false means the process still ran after 30 s.
    while (listing_workers::runs(pid))
        if (std::chrono::steady_clock::now() > until)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
}

void nothing(float*, unsigned long, const sound_output_device::TimeInfo*, const unsigned long*) {}

}  // namespace

TEST(SoundProcess, ACallWithoutAnswerEndsItsProcessAndTheNextStartsANewOne)
{
    auto process = std::make_shared<sp::SoundProcess>(sw::HOLDS, sp::Bounds{0.1, 0.3});
    int slow = 0;
    process->on_slow = [&] { ++slow; };
    for (int round = 1; round <= 2; ++round) {
        process->prepare();
        // Taken before the failing call, since the process is gone afterwards.
        const pid_t pid = process->pid();
        try {
            process->open_stream(std::nullopt, 2, 48000, 2400, nothing);
            FAIL() << "opened";
        } catch (const sp::NoAnswer& e) {
            EXPECT_EQ(e.what(), sp::no_answer_text(0.3));
        }
        // what it would open late goes with it
        EXPECT_FALSE(process->running());
        EXPECT_TRUE(ended(pid));
        EXPECT_EQ(process->started(), round);  // each try asks a process of its own
        EXPECT_EQ(slow, round);                // told slow once per process
    }
}

TEST(SoundProcess, ASlowAnswerIsTakenWhenItComesAfterTellingSoOnce)
{
    // A FIFO left by an earlier run would make mkfifo fail.
    std::filesystem::remove(sw::gate_path());
    ASSERT_EQ(::mkfifo(sw::gate_path().c_str(), 0600), 0);
    // Slow after 0.1 s, but given up only after 600 s, so a loaded machine cannot end the worker
    // in mid-test.
    sp::SoundProcess process(sw::GATED, sp::Bounds{0.1, 600});
    int slow = 0;
    process.on_slow = [&] {
        ++slow;
        // the sound system answers only once the caller was told it is slow
        const int gate = ::open(sw::gate_path().c_str(), O_WRONLY | O_CLOEXEC);
        [[maybe_unused]] const auto n = ::write(gate, "x", 1);
        ::close(gate);
    };
    EXPECT_TRUE(process.call(Record::array({"refresh"})).is_null());
    EXPECT_EQ(slow, 1);
    EXPECT_TRUE(process.running());
    EXPECT_EQ(process.started(), 1);
    std::thread answer_again([] {  // a second slow answer is not told again
        const int gate = ::open(sw::gate_path().c_str(), O_WRONLY | O_CLOEXEC);
        // The open above returns once the worker waits at the gate, so the 300 ms count from there
        // and pass the 0.1 s bound again. on_slow stays silent this time, so this thread has to
        // release the worker.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        [[maybe_unused]] const auto n = ::write(gate, "x", 1);
        ::close(gate);
    });
    EXPECT_TRUE(process.call(Record::array({"refresh"})).is_null());
    answer_again.join();
    EXPECT_EQ(slow, 1);
    std::filesystem::remove(sw::gate_path());
}

TEST(SoundProcess, ACallSentWithoutWaitingNeverHoldsAndEndsItsProcessPastTheBound)
{
    sp::SoundProcess process(sw::HOLDS, sp::Bounds{0.1, 0.2});
    process.prepare();
    const pid_t pid = process.pid();
    process.send(Record::array({"stop", 1}));  // returns at once: nothing answers
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // After 300 ms the 0.2 s bound has passed: the first check reports the ended process, the
    // second has nothing left to report.
    EXPECT_TRUE(process.check());
    EXPECT_FALSE(process.running());
    EXPECT_TRUE(ended(pid));
    EXPECT_FALSE(process.check());
}

TEST(SoundProcess, AStreamPlaysTheOwnersBuffersAheadOfTheDeviceWithTheirTimes)
{
    if (!sw::PrivateAlsaDefault::possible())
        GTEST_SKIP() << "no HOME of the test's own";
    // Declared before the process, so the configuration file is there when the device opens and is
    // removed last.
    const sw::PrivateAlsaDefault null_default("{ type null }");
    auto process = std::make_shared<sp::SoundProcess>();
    // Atomic because the callback may run on another thread, and declared before the stream that
    // refers to them.
    std::atomic<int> calls = 0, timed = 0;
    auto stream = process->open_stream(std::nullopt, 2, 48000, 480,
                                       [&](float* out, unsigned long frames, const sound_output_device::TimeInfo* t,
                                           const unsigned long*) {
                                           // Two interleaved channels: 480 frames are 960 floats.
                                           std::fill(out, out + 2 * frames, 0.25f);
                                           if (t && t->output_buffer_dac_time > t->current_time)
                                               ++timed;
                                           ++calls;
                                       });
    stream->start();
    EXPECT_GE(calls.load(), 1);  // the first buffer is filled before the device starts
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (timed < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GE(timed.load(), 3);  // each later one with the time it will be heard at
    EXPECT_TRUE(stream->active());
    EXPECT_FALSE(stream->stalled());
    sound_output_device::close(*stream);
    EXPECT_TRUE(process->running());
    // Closing the stream leaves the process able to answer; an unknown device name gives null.
    EXPECT_EQ(process->call(Record::array({"find", "no such device at all", nullptr})), Record(nullptr));
}

TEST(SoundProcess, AStreamWhoseDeviceStopsTakingSoundIsStalledAndItsProcessEnded)
{
    if (!sw::PrivateAlsaDefault::possible())
        GTEST_SKIP() << "no HOME of the test's own";
    // ALSA's default writes into a FIFO whose reader never reads: once the
    // pipe is full the device's callback waits in write() for good
    const auto fifo = sw::gate_path().parent_path() / "sound-process-fifo";
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // O_NONBLOCK lets the read end open before there is a writer. It stays open to the end, as a
    // writer without a reader would fail instead of waiting.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const sw::PrivateAlsaDefault into_fifo("{ type file slave.pcm \"null\" file \"" + fifo.string() +
                                           "\" format \"raw\" }");
    auto process = std::make_shared<sp::SoundProcess>(sp::WORKER_KIND, sp::Bounds{0.5, 5});
    auto stream = process->open_stream(std::nullopt, 2, 48000, 480, nothing);
    stream->start();
    // Read while the process still runs; the stall ends it.
    const pid_t pid = process->pid();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool stalled = false;
    while (!(stalled = stream->stalled()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(stalled);
    EXPECT_FALSE(process->running());  // its stop would wait on that write
    EXPECT_TRUE(ended(pid));
    sound_output_device::close(*stream);  // asks nothing of a process that is gone
    ::close(reader);
    std::filesystem::remove(fifo);
}
