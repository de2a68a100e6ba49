/*
 * Exercises the shared memory ring that carries samples between processes and the shared credit
 * counter that limits the blocks in flight. The worker functions run in second processes: a test
 * passes a descriptor in the arguments, the worker attaches by it, answers on a queue and exits.
 * The creating side unlinks the memory, after the worker has ended. Credit belongs to a
 * generation, so a reset must come before a reservation, and calls with an older generation have
 * no effect. Tests of blocking waits bound the elapsed time to tell a wake-up from a timeout.
 */
#include "os/osapi_process.h"
#include "runtime/process_context.h"
#include "runtime/record_codec.h"
#include "radio/radio_shm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <complex>
#include <filesystem>
#include <thread>
#include <vector>

using radio_shm::DType;
using radio_shm::PipelineCredit;
using radio_shm::SharedRing;
using Record = radio_shm::Record;

namespace {

bool in_dev_shm(const std::string& name)
{
    // The name has to bring its own leading slash, as a POSIX shared memory name does.
    return std::filesystem::exists("/dev/shm" + name);
}

// Sample i is (start + i, -i), so a read from a wrong slot or position shows: ramp(3, 7.5) gives
// (7.5, 0), (8.5, -1), (9.5, -2).
std::vector<std::complex<float>> ramp(std::size_t n, float start)
{
    std::vector<std::complex<float>> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = {start + float(i), -float(i)};
    return v;
}

// Attaches a ring by its descriptor and sends back the samples of one slot.
int ring_reader(process_context::WorkerStart& s)
{
    auto ring = SharedRing::attach(s.args.at("ring"));
    const auto copy = ring.read_copy<std::complex<float>>(s.args.at("slot").get<int>(),
                                                          s.args.at("length").get<std::int64_t>());
    // The descriptor sent is the attached ring's own, which lets the test compare it with the
    // creator's.
    s.queues.at(0).put(Record::array({ring.descriptor(), record_codec::encode_array<std::complex<float>>(copy)}));
    // Closes just this process's view; the test that created the ring unlinks the name.
    ring.close();
    return 0;
}

// Takes two credits and gives one back in another process.
int credit_user(process_context::WorkerStart& s)
{
    auto credit = PipelineCredit::attach(s.args.at("credit"));
    const std::int64_t g = s.args.at("generation").get<std::int64_t>();
    const bool a = credit.try_reserve(g);
    const bool b = credit.try_reserve(g);
    credit.release(g);
    s.queues.at(0).put(Record::array({a, b}));
    return 0;
}

// Waits for credit of generation 42 and answers whether it came.
int credit_waiter(process_context::WorkerStart& s)
{
    auto credit = PipelineCredit::attach(s.args.at("credit"));
    // Sent before the wait starts, so it tells the test that the worker is running, not that it is
    // already blocked.
    s.queues.at(0).put(Record::array({"waiting"}));
    s.queues.at(0).put(Record::array({credit.wait_available(42, 10.0)}));
    return 0;
}

// Waits twice for credit of generation 42 or a request, and answers how each
// wait ended: (credit came, request queue empty).
int credit_or_request_waiter(process_context::WorkerStart& s)
{
    auto credit = PipelineCredit::attach(s.args.at("credit"));
    auto& answers = s.queues.at(0);
    auto& requests = s.queues.at(1);
    for (int i = 0; i < 2; ++i) {
        answers.put(Record::array({"waiting"}));
        const bool got_credit = credit.wait_available(42, 10.0, requests);
        answers.put(Record::array({got_credit, requests.empty()}));
        // Takes out the request that ended the wait; left in the queue, it would end the second
        // wait at once too.
        if (!got_credit)
            requests.get(20.0);
    }
    return 0;
}

// These names are what the tests pass to start_worker, so a rename has to be made in both places.
const process_context::WorkerRegistration reg_reader("test.ringReader", &ring_reader);
const process_context::WorkerRegistration reg_credit("test.creditUser", &credit_user);
const process_context::WorkerRegistration reg_waiter("test.creditWaiter", &credit_waiter);
const process_context::WorkerRegistration reg_request_waiter("test.creditOrRequestWaiter", &credit_or_request_waiter);

}  // namespace

TEST(SharedRing, SlotsAreUsedInTurnAndOversizeBlocksRefused)
{
    auto ring = SharedRing::create(radio_shm::IF_RING_SLOTS, radio_shm::IF_RING_MAX_SAMPLES, DType::complex64);
    std::vector<int> slots;
    // There are sixteen slots: the 17th write wraps to slot 0 and overwrites the first block,
    // although nobody has read it.
    for (int i = 0; i < 17; ++i)
        slots.push_back(ring.write(ramp(10, float(i)))->first);
    EXPECT_EQ(slots, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0}));

    EXPECT_EQ(ring.write(ramp(36000, 0)), std::pair(1, std::int64_t(36000)));
    EXPECT_FALSE(ring.write(ramp(36001, 0)));
    EXPECT_EQ(ring.write_index(), 2);  // the refused block took no slot
    // An empty block is valid and takes a slot, unlike the oversize one.
    EXPECT_EQ(ring.write(ramp(0, 0)), std::pair(2, std::int64_t(0)));
    ring.close();
    ring.unlink();
}

TEST(SharedRing, CopiesAreOwnAndWidenExactly)
{
    auto ring = SharedRing::create(4, 100, DType::complex64);
    const auto block = ramp(50, 0.25f);
    const auto [slot, length] = *ring.write(block);
    const auto narrow = ring.read_copy<std::complex<float>>(slot, length);
    const auto wide = ring.read_copy<std::complex<double>>(slot, length);
    // The block is in slot 0, so these writes fill slots 1, 2, 3 and then 0 again. A copy that
    // still pointed into the ring would now read values from 1000 up.
    for (int i = 0; i < 4; ++i)
        ring.write(ramp(50, 1000.0f));  // laps the slot
    EXPECT_EQ(narrow, block);
    ASSERT_EQ(wide.size(), block.size());
    for (std::size_t i = 0; i < block.size(); ++i)
        EXPECT_EQ(wide[i], std::complex<double>(block[i]));
    EXPECT_EQ(ring.read_copy<std::complex<float>>(0, 1000).size(), 100u);  // at most the slot
    EXPECT_THROW(ring.read_copy<std::complex<float>>(4, 1), std::out_of_range);
    ring.close();
    ring.unlink();
}

TEST(SharedRing, SecondProcessReadsTheSameSamples)
{
    auto ring = SharedRing::create(radio_shm::IF_RING_SLOTS, radio_shm::IF_RING_MAX_SAMPLES, DType::complex64);
    // Moves the real block to slot 1, so a reader that ignored the slot number would return the
    // wrong samples.
    ring.write(ramp(10, 0));
    const auto block = ramp(30000, 7.5f);
    const auto [slot, length] = *ring.write(block);

    auto& ctx = process_context::get_context();
    auto answers = ctx.make_queue();
    Record args{{"ring", ring.descriptor()}, {"slot", slot}, {"length", length}};
    auto worker = ctx.start_worker("test.ringReader", args, {answers});
    const auto answer = answers.get(20.0);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(worker.join(20.0));
    EXPECT_EQ(worker.exit_code(), 0);
    EXPECT_EQ(answer->at(0), ring.descriptor());
    EXPECT_EQ(record_codec::decode_array<std::complex<float>>(answer->at(1)), block);

    // Copied now because the name is needed after close and unlink, to check that the entry is
    // gone.
    const std::string name = ring.name();
    EXPECT_TRUE(in_dev_shm(name));
    ring.close();
    ring.unlink();
    ring.unlink();  // a second unlink is harmless
    EXPECT_FALSE(in_dev_shm(name));
}

TEST(SharedRing, AttachRefusesBadDescriptors)
{
    EXPECT_THROW(SharedRing::attach(Record::array({"/x", 1, 2})), std::invalid_argument);
    EXPECT_THROW(radio_shm::dtype_from_code("<f4"), std::invalid_argument);
}

TEST(PipelineCredit, ReserveReleaseAndGenerations)
{
    auto credit = PipelineCredit::create(3);
    // A new credit has generation -1, which matches no request here, so nothing can be reserved
    // before the first reset.
    EXPECT_EQ(credit.generation(), -1);
    EXPECT_FALSE(credit.available(0));
    EXPECT_FALSE(credit.try_reserve(0));

    credit.reset(7);
    EXPECT_TRUE(credit.try_reserve(7));
    EXPECT_TRUE(credit.try_reserve(7));
    EXPECT_TRUE(credit.try_reserve(7));
    EXPECT_FALSE(credit.try_reserve(7));
    EXPECT_FALSE(credit.available(7));
    credit.release(7);
    EXPECT_TRUE(credit.available(7));

    // Starts generation 8 with nothing in flight, though two blocks of generation 7 were never
    // given back.
    credit.reset(8);
    credit.release(7);  // late release of an ended request
    EXPECT_EQ(credit.in_flight(), 0);
    EXPECT_FALSE(credit.try_reserve(7));
    EXPECT_FALSE(credit.available(7));
    credit.release(8);  // nothing in flight: stays 0
    EXPECT_EQ(credit.in_flight(), 0);
    EXPECT_EQ(credit.generation(), 8);

    credit.reset(999999);  // the highest request id fits
    EXPECT_EQ(credit.generation(), 999999);
    credit.close();
    credit.unlink();
}

TEST(PipelineCredit, SharedWithAnotherProcess)
{
    auto credit = PipelineCredit::create(3);
    credit.reset(42);
    // One of three is taken here, so the worker's two reservations just fit. A counter that was
    // not shared would grant them as well, but would still read 1 here at the end.
    EXPECT_TRUE(credit.try_reserve(42));
    auto& ctx = process_context::get_context();
    auto answers = ctx.make_queue();
    auto worker = ctx.start_worker("test.creditUser", Record{{"credit", credit.descriptor()}, {"generation", 42}},
                                   {answers});
    const auto answer = answers.get(20.0);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(worker.join(20.0));
    EXPECT_EQ(*answer, Record::array({true, true}));
    EXPECT_EQ(credit.in_flight(), 2);  // 1 here + 2 there - 1 given back
    const std::string name = credit.name();
    credit.close();
    credit.unlink();
    EXPECT_FALSE(in_dev_shm(name));
}

TEST(PipelineCredit, WaitEndsWithCreditOrItsTimeout)
{
    using Clock = std::chrono::steady_clock;
    auto credit = PipelineCredit::create(1);
    credit.reset(5);
    EXPECT_TRUE(credit.wait_available(5, 10.0));  // credit there: at once
    ASSERT_TRUE(credit.try_reserve(5));

    // nobody gives the block back: the timeout ends the wait
    const auto before = Clock::now();
    EXPECT_FALSE(credit.wait_available(5, 0.05));
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(50));
    EXPECT_FALSE(credit.wait_available(6, 0.0));  // another generation has none

    // a release from another thread wakes the waiter long before its timeout
    std::thread releaser([&] {
        // Gives the main thread time to block first. If the release comes earlier, the wait
        // returns at once and the test still passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        credit.release(5);
    });
    const auto woken = Clock::now();
    EXPECT_TRUE(credit.wait_available(5, 10.0));
    EXPECT_LT(Clock::now() - woken, std::chrono::seconds(5));
    // The thread uses credit by reference, so it has to end before the close.
    releaser.join();
    credit.close();
    credit.unlink();
}

TEST(PipelineCredit, ReleaseInOneProcessWakesAWaitInAnother)
{
    auto credit = PipelineCredit::create(1);
    credit.reset(42);
    ASSERT_TRUE(credit.try_reserve(42));
    auto& ctx = process_context::get_context();
    auto answers = ctx.make_queue();
    auto worker = ctx.start_worker("test.creditWaiter", Record{{"credit", credit.descriptor()}}, {answers});
    ASSERT_TRUE(answers.get(20.0));  // the waiter is about to wait
    // The worker reported just before its wait; the pause lets it block, so that the release has
    // to wake it instead of being found on entry.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto released = std::chrono::steady_clock::now();
    credit.release(42);
    const auto answer = answers.get(20.0);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, Record::array({true}));
    EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::seconds(5));  // not its 10 s timeout
    EXPECT_TRUE(worker.join(20.0));
    credit.close();
    credit.unlink();
}

TEST(PipelineCredit, APutOnTheRequestQueueEndsAWaitInAnotherProcess)
{
    if (!PipelineCredit::waits_for_requests())
        GTEST_SKIP() << "this system cannot wait on two words at once";
    using Clock = std::chrono::steady_clock;
    auto credit = PipelineCredit::create(1);
    credit.reset(42);
    ASSERT_TRUE(credit.try_reserve(42));
    auto& ctx = process_context::get_context();

    // a request already waiting ends the wait at once
    auto waiting = ctx.make_queue();
    waiting.put(Record::array({"tune"}));
    // The credit is used up, so an early false means that the request ended the wait. The wait
    // leaves the request in the queue, as the get below shows.
    EXPECT_FALSE(credit.wait_available(42, 10.0, waiting));
    ASSERT_TRUE(waiting.get(20.0));

    auto answers = ctx.make_queue();
    auto requests = ctx.make_queue();
    auto worker =
        ctx.start_worker("test.creditOrRequestWaiter", Record{{"credit", credit.descriptor()}}, {answers, requests});
    ASSERT_TRUE(answers.get(20.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto sent = Clock::now();
    requests.put(Record::array({"tune"}));
    auto answer = answers.get(20.0);
    ASSERT_TRUE(answer);
    // No credit came and the request is still queued: the wait notices it without taking it, and
    // the worker removes it afterwards.
    EXPECT_EQ(*answer, Record::array({false, false}));
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(5));  // not its 10 s timeout

    // the credit still ends it
    ASSERT_TRUE(answers.get(20.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sent = Clock::now();
    credit.release(42);
    answer = answers.get(20.0);
    ASSERT_TRUE(answer);
    // Second round: the credit came, and the queue is empty because the worker removed the request
    // after the first.
    EXPECT_EQ(*answer, Record::array({true, true}));
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(5));
    EXPECT_TRUE(worker.join(20.0));
    credit.close();
    credit.unlink();
}
