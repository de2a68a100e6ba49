#include "os/osapi_process.h"
#include "runtime/process_context.h"
#include "runtime/process_context_detail.h"
#include "runtime/queue_frame.h"
#include "runtime/record_codec.h"

#include "debug_output.h"
#include "raw_queue_writer.h"
#include "test_deadline.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <complex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

using process_context::Queue;
using process_context::Record;
using process_context::SharedSegment;
using process_context::WorkerRegistration;
using process_context::WorkerStart;

namespace {

process_context::Context& ctx()
{
    return process_context::get_context();
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::size_t depth_of(const Record& r)
{
    std::size_t depth = 0;
    for (const Record* at = &r; at->is_structured() && !at->empty(); at = &*at->begin())
        ++depth;
    return depth;
}

// queues[0] in, queues[1] out: echoes every record until {"stop": true}
const WorkerRegistration echo("test.echo", +[](WorkerStart& s) {
    for (;;) {
        Record r = s.queues[0].get();
        if (r.contains("stop"))
            return 0;
        s.queues[1].put(r);
    }
});

// puts `count` records of `bytes` blob bytes with sequence numbers, in
// batches of `batch` (one put each without it)
const WorkerRegistration writer("test.writer", +[](WorkerStart& s) {
    const int id = s.args["id"];
    const int count = s.args["count"];
    const std::size_t bytes = s.args["bytes"];
    const int batch = s.args.value("batch", 0);
    std::vector<Record> pending;
    for (int seq = 0; seq < count; ++seq) {
        std::vector<std::uint8_t> blob(bytes, static_cast<std::uint8_t>(id * 31 + seq));
        Record r{{"id", id}, {"seq", seq}, {"blob", Record::binary(std::move(blob))}};
        if (batch == 0) {
            s.queues[0].put(r);
            continue;
        }
        pending.push_back(std::move(r));
        if (static_cast<int>(pending.size()) == batch || seq + 1 == count) {
            s.queues[0].put_all(pending);
            pending.clear();
        }
    }
    return 0;
});

// puts a small record every 50 us for `seconds`, then one with "done"
const WorkerRegistration flood("test.flood", +[](WorkerStart& s) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(s.args["seconds"].get<double>());
    for (int seq = 0; std::chrono::steady_clock::now() < end; ++seq) {
        s.queues[0].put({{"id", 1}, {"seq", seq}, {"blob", Record::binary(std::vector<std::uint8_t>(100, 1))}});
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    s.queues[0].put({{"id", 1}, {"done", true}});
    return 0;
});

// puts one large record nobody reads yet, reports on queues[1], then waits to be killed
const WorkerRegistration stuck_writer("test.stuck_writer", +[](WorkerStart& s) {
    s.queues[0].put({{"id", 99}, {"blob", Record::binary(std::vector<std::uint8_t>(8 << 20, 7))}});
    // time for the feeder to fill the socket with the record's first part
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    s.queues[1].put({{"ready", true}});
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
});

// Under an address-space limit that holds no body of the largest length,
// reads frames announcing that length (one alone, one with its first bytes)
// beside a record of its own; ends with 0 once the record came.
const WorkerRegistration bare_lengths("test.bare_lengths", +[](WorkerStart&) -> int {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    const rlim_t room = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{512} << 20);
    const rlimit limit{room, room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        return 2;
    if (void* body = std::malloc(queue_frame::max_body)) {
        std::free(body);
        return 3;  // the limit would show nothing
    }
    Queue q = process_context::get_context().make_queue();
    std::vector<std::uint8_t> bare;
    append_le<std::uint64_t>(bare, queue_frame::max_body);
    std::vector<std::uint8_t> begun = bare;
    begun.resize(bare.size() + 100000, 0x91);
    const RawWriter alone(q.name()), with_bytes(q.name());
    if (!alone.send(as_own_writer(q, bare)) || !with_bytes.send(as_own_writer(q, begun)))
        return 4;
    q.put({{"after", true}});
    const auto r = q.get(30);
    return r && r->value("after", false) ? 0 : 5;
});

const WorkerRegistration sleeper("test.sleeper", +[](WorkerStart&) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
});

const WorkerRegistration exit_with("test.exit_with", +[](WorkerStart& s) -> int {
    if (s.args.contains("throw"))
        throw std::runtime_error("worker failed");
    if (s.args.contains("signal"))
        ::raise(s.args["signal"].get<int>());
    return s.args["code"];
});

// starts a sleeper, reports its pid, then sleeps itself
const WorkerRegistration middle("test.middle", +[](WorkerStart& s) {
    auto child = process_context::get_context().start_worker("test.sleeper");
    s.queues[0].put({{"pid", child.pid()}});
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
});

// opens a segment by name, adds 1 to its first word `count` times
const WorkerRegistration shm_adder("test.shm_adder", +[](WorkerStart& s) {
    auto seg = SharedSegment::open(s.args["name"]);
    for (int i = 0; i < s.args["count"].get<int>(); ++i)
        seg.atomic_at<std::int64_t>(0).fetch_add(1);
    s.queues[0].put({{"size", seg.size()}, {"byte", static_cast<int>(seg.data()[100])}});
    return 0;
});

// sets a priority with a second thread running, reports both threads' nice
const WorkerRegistration prioritised("test.priority", +[](WorkerStart& s) {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::thread other([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (tid == 0)
        std::this_thread::yield();
    Record report;
    try {
        osapi_process::set_priority(s.args["prio"]);
        report["main"] = ::getpriority(PRIO_PROCESS, 0);
        report["thread"] = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid.load()));
    } catch (const std::out_of_range&) {
        report["error"] = "out_of_range";
        report["main"] = ::getpriority(PRIO_PROCESS, 0);
    }
    done = true;
    other.join();
    s.queues[0].put(report);
    return 0;
});

// lowers its priority, loses the right to raise it, then asks for a raise;
// answers by exit status, as a queue would refuse it under another user
const WorkerRegistration refused_raise("test.priority_refused", +[](WorkerStart&) {
    osapi_process::set_priority(osapi_process::PRIO_IDLE);
    if (::geteuid() == 0 && ::setuid(65534) != 0)
        return 2;
    try {
        osapi_process::set_priority(osapi_process::PRIO_HIGH);
    } catch (const std::exception&) {
        return 3;
    }
    return ::getpriority(PRIO_PROCESS, 0) == 12 ? 0 : 4;
});

const WorkerRegistration fd_lister("test.fd_lister", +[](WorkerStart& s) {
    Record fds = Record::array();
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        fds.push_back(std::stoi(e.path().filename().string()));
    s.queues[0].put({{"fds", fds}, {"worker", process_context::is_worker_process()}});
    return 0;
});

bool process_gone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return true;
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace

TEST(ProcessContext, SameContextOnEveryCall)
{
    EXPECT_EQ(&process_context::get_context(), &process_context::get_context());
}

TEST(ProcessContext, EchoWorkerRoundTripsRecordsWithBlobsAndTimes)
{
    Queue in = ctx().make_queue();
    Queue out = ctx().make_queue();
    auto worker = ctx().start_worker("test.echo", {}, {in, out});
    const std::vector<std::complex<float>> iq = {{1.5f, -2.f}, {0.f, 3.25f}, {-1.f, 1e-7f}};
    const std::vector<double> grid = {1, 2, 3, 4, 5, 6};
    const record_codec::Time when{std::chrono::microseconds(1'700'000'000'123'456)};
    in.put({{"iq", record_codec::encode_array<std::complex<float>>(iq)},
            {"grid", record_codec::encode_array<double>(grid, {2, 3})},
            {"when", record_codec::encode_time(when)},
            {"text", "ünïcode"}});
    in.put({{"stop", true}});
    auto back = out.get(10);
    ASSERT_TRUE(back);
    EXPECT_EQ(record_codec::decode_array<std::complex<float>>((*back)["iq"]), iq);
    std::vector<std::size_t> shape;
    EXPECT_EQ(record_codec::decode_array<double>((*back)["grid"], &shape), grid);
    EXPECT_EQ(shape, (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(record_codec::decode_time((*back)["when"]), when);
    EXPECT_EQ((*back)["text"], "ünïcode");
    ASSERT_TRUE(worker.join(10));
    EXPECT_EQ(worker.exit_code(), 0);
}

TEST(Queue, BinaryValuesAnywhereInARecordRoundTrip)
{
    Queue q = ctx().make_queue();
    const Record records[] = {
        Record{{"empty", Record::binary({})}, {"typed", Record::binary({1, 2}, 42)}},
        Record{{"rows", Record::array({Record::binary({3}), 7, Record::array({Record::binary({4, 5}), nullptr})})},
               {"after", Record::binary({6})}},
        Record::binary({9, 9, 9}),
        Record{{"plain", 1.5}, {"text", "x"}},
        Record(),
    };
    for (const auto& r : records)
        q.put(r);
    for (const auto& r : records) {
        auto back = q.get(10);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, r) << r.dump();  // binary equality includes the subtype
    }
}

TEST(RecordCodec, RejectsMismatchedBlobs)
{
    const std::vector<float> v = {1, 2, 3};
    EXPECT_THROW(record_codec::encode_array<float>(v, {2, 2}), std::invalid_argument);
    Record r = record_codec::encode_array<float>(v);
    EXPECT_THROW(record_codec::decode_array<double>(r), std::runtime_error);
    r["shape"] = {4};
    EXPECT_THROW(record_codec::decode_array<float>(r), std::runtime_error);
    EXPECT_THROW(record_codec::decode_array<float>(Record{{"dtype", "f4"}}), std::runtime_error);
    EXPECT_THROW(record_codec::decode_time(Record("2024")), std::runtime_error);
    EXPECT_TRUE(record_codec::decode_array<float>(record_codec::encode_array<float>({})).empty());
}

TEST(RecordCodec, MessagePackNestedUpToTheLimitIsReadAndDeeperRefusedWithItsReason)
{
    struct Case {
        const char* what;
        std::size_t depth;
        bool maps;
    };
    const Case cases[] = {
        {"arrays at the limit", record_codec::MAX_DEPTH, false},
        {"arrays one level past it", record_codec::MAX_DEPTH + 1, false},
        {"maps at the limit", record_codec::MAX_DEPTH, true},
        {"maps one level past it", record_codec::MAX_DEPTH + 1, true},
        {"arrays 100 000 deep", 100000, false},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> bytes = nested_msgpack(c.depth, c.maps);
        if (c.depth <= record_codec::MAX_DEPTH) {
            EXPECT_EQ(depth_of(record_codec::from_msgpack(bytes)), c.depth) << c.what;
            continue;
        }
        try {
            (void)record_codec::from_msgpack(bytes);
            ADD_FAILURE() << c.what << " read";
        } catch (const record_codec::NestingTooDeep& e) {
            EXPECT_STREQ(e.what(), "record nested deeper than 2000 levels") << c.what;
        }
    }
    // the library's own faults are still its errors
    EXPECT_THROW(record_codec::from_msgpack(std::vector<std::uint8_t>{0x92, 0xc0}), nlohmann::json::parse_error);
}

// A frame of a writer of the queue that is no record (too deep, not
// MessagePack, a broken layout) is dropped with that writer's connection,
// and logged; the reader goes on taking the records of another writer.
TEST(Queue, AFrameThatIsNoRecordIsDroppedWithItsWritersConnectionOnly)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> frame;
        const char* reason;
    };
    const Case cases[] = {
        {"arrays 100 000 deep", frame_of(nested_msgpack(100000, false)), "record nested deeper than 2000 levels"},
        {"maps one level too deep", frame_of(nested_msgpack(record_codec::MAX_DEPTH + 1, true)),
         "record nested deeper than 2000 levels"},
        {"a byte no MessagePack value starts with", frame_of({0xc1}), "MessagePack"},
        {"a blob longer than the frame", frame_of({0xc4, 0x00}, {1000}), "corrupt queue record"},
    };
    DebugOutput debug_output;
    for (const Case& c : cases) {
        Queue q = ctx().make_queue();
        const RawWriter bad(q.name());
        testing::internal::CaptureStdout();
        const std::vector<std::uint8_t> bytes = as_own_writer(q, c.frame);
        Sending sending(bad, bytes);
        auto good = ctx().start_worker("test.writer", {{"id", 7}, {"count", 3}, {"bytes", 4}}, {q});
        for (int seq = 0; seq < 3; ++seq) {
            const auto r = q.get(30);
            ASSERT_TRUE(r) << c.what;
            EXPECT_EQ((*r)["id"], 7) << c.what;
            EXPECT_EQ((*r)["seq"], seq) << c.what;
        }
        // the get ends as soon as the reader has closed the connection
        const int wake[] = {bad.fd()};
        EXPECT_FALSE(q.get(30, wake)) << c.what;
        EXPECT_TRUE(sending.sent()) << c.what;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(bad.closed_by_reader()) << c.what;
        EXPECT_NE(out.find("Queue " + q.name() + ": a record that cannot be read"), std::string::npos) << out;
        EXPECT_NE(out.find(c.reason), std::string::npos) << c.what << ": " << out;
        ASSERT_TRUE(good.join(10));
        EXPECT_EQ(good.exit_code(), 0);
    }
}

// A writer without the queue's token (any process of the user may connect)
// is closed at its first frame: no record of its is handed out, well-formed
// ones neither, and the count stays as it was. Afterwards the count and a get
// that may not wait still see the record of the queue's own writer.
TEST(Queue, AWriterWithoutTheTokenIsNeverHeardAndLeavesTheCountAlone)
{
    const std::vector<std::uint8_t> record = queue_frame::encode({{"id", 1}, {"seq", 0}});
    std::vector<std::uint8_t> wrong_hello;
    queue_frame::append_hello(queue_frame::Token{}, wrong_hello);
    const auto joined = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool told;  // long enough to be judged: closed with a debug line
    };
    const Case cases[] = {
        {"a map", record, true},
        {"an array", queue_frame::encode(Record::array({"x"})), true},
        {"two records", joined(record, record), true},
        {"arrays 100 000 deep", frame_of(nested_msgpack(100000, false)), true},
        {"not MessagePack", frame_of({0xc1}), true},
        {"a length past the largest", [] {
             std::vector<std::uint8_t> bytes;
             append_le<std::uint64_t>(bytes, queue_frame::max_body + 1);
             return bytes;
         }(), true},
        {"a record cut short", std::vector<std::uint8_t>(record.begin(), record.end() - 3), true},
        {"a length cut short", std::vector<std::uint8_t>(record.begin(), record.begin() + 5), false},
        {"a hello with another token", joined(wrong_hello, record), true},
        {"a hello after a record", joined(record, wrong_hello), true},
    };
    DebugOutput debug_output;
    for (const Case& c : cases) {
        Queue q = ctx().make_queue();
        const RawWriter foreign(q.name());
        testing::internal::CaptureStdout();
        Sending sending(foreign, c.bytes, true);
        // the get ends as soon as the reader has closed the connection
        const int wake[] = {foreign.fd()};
        const bool heard = q.get(30, wake).has_value();
        const bool closed = foreign.closed_by_reader();
        (void)sending.sent();  // cut off, where the reader closed before the last byte went
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(heard) << c.what;
        EXPECT_TRUE(closed) << c.what;
        EXPECT_EQ(out.find("Queue " + q.name() + ": a writer without the queue's token is closed unread") !=
                      std::string::npos,
                  c.told)
            << c.what << ": " << out;
        EXPECT_EQ(q.qsize(), 0) << c.what;
        q.put({{"own", true}});
        process_context::flush_queues();
        EXPECT_EQ(q.qsize(), 1) << c.what;
        const auto own = q.get_nowait();
        ASSERT_TRUE(own) << c.what;
        EXPECT_EQ(*own, (Record{{"own", true}})) << c.what;
        EXPECT_EQ(q.qsize(), 0) << c.what;
    }
}

// A record of the queue's own writer that the reader refuses is taken off
// the count once, as it was counted once.
TEST(Queue, AnOwnRecordThatCannotBeReadIsTakenOffTheCountOnce)
{
    Record deep = nullptr;
    for (std::size_t i = 0; i <= record_codec::MAX_DEPTH; ++i)
        deep = Record::array({std::move(deep)});
    Queue q = ctx().make_queue();
    q.put(deep);
    EXPECT_EQ(q.qsize(), 1);
    const auto t0 = std::chrono::steady_clock::now();
    while (q.qsize() != 0 && seconds_since(t0) < 30)
        EXPECT_FALSE(q.get(0.05));
    EXPECT_EQ(q.qsize(), 0);
    q.put({{"own", true}});
    // written by the flush, read on the reader's own time
    process_context::flush_queues();
    const auto own = q.get(test_deadline::left_ms() / 1000.0);
    ASSERT_TRUE(own);
    EXPECT_EQ(*own, (Record{{"own", true}}));
    EXPECT_EQ(q.qsize(), 0);
}

// A frame's length reserves nothing before its bytes come: frames announcing
// the largest length cost a reader under an address-space limit far below
// it nothing (test.bare_lengths).
TEST(Queue, ALengthReservesNoMemoryBeforeItsBytesCome)
{
    auto w = ctx().start_worker("test.bare_lengths", {}, {});
    ASSERT_TRUE(w.join(60));
    EXPECT_EQ(w.exit_code(), 0);
}

// A record as deep as the reader takes travels, its blob at the bottom too.
TEST(Queue, RecordsNestedToTheLimitTravelWhole)
{
    Record sent = Record::binary({1, 2, 3});
    for (std::size_t i = 0; i < record_codec::MAX_DEPTH; ++i)
        sent = Record::array({std::move(sent)});
    Queue q = ctx().make_queue();
    q.put(sent);
    const auto back = q.get(30);
    ASSERT_TRUE(back);
    EXPECT_EQ(depth_of(*back), record_codec::MAX_DEPTH);
    EXPECT_EQ(*back, sent);
}

TEST(Queue, ManyWritersKeepEachWritersOrder)
{
    constexpr int writers = 8, count = 200;
    Queue q = ctx().make_queue();
    std::vector<process_context::WorkerHandle> handles;
    for (int id = 0; id < writers; ++id)
        handles.push_back(ctx().start_worker("test.writer", {{"id", id}, {"count", count}, {"bytes", 100}}, {q}));
    std::map<int, int> next;
    for (int i = 0; i < writers * count; ++i) {
        auto r = q.get(10);
        ASSERT_TRUE(r) << "after " << i << " records";
        const int id = (*r)["id"];
        EXPECT_EQ((*r)["seq"], next[id]++);
    }
    for (int id = 0; id < writers; ++id)
        EXPECT_EQ(next[id], count);
    EXPECT_FALSE(q.get_nowait());
    EXPECT_EQ(q.qsize(), 0);
    for (auto& h : handles) {
        ASSERT_TRUE(h.join(10));
        EXPECT_EQ(h.exit_code(), 0);
    }
}

TEST(Queue, RecordsPutTogetherArriveEachWholeInTheirOrderAndAreCountedEach)
{
    Queue q = ctx().make_queue();
    q.put({{"seq", -2}});
    q.put_all(std::vector<Record>{{{"seq", -1}}, {{"seq", 0}, {"blob", Record::binary({7, 8, 9})}}});
    q.put_all({});  // nothing put, nothing counted
    EXPECT_EQ(q.qsize(), 3);
    for (int seq = -2; seq <= 0; ++seq) {
        const auto r = q.get(10);
        ASSERT_TRUE(r);
        EXPECT_EQ((*r)["seq"], seq);
        EXPECT_EQ(q.qsize(), -seq);
    }
    EXPECT_FALSE(q.get_nowait());
    EXPECT_TRUE(q.empty());
}

// Batches of several records, the last one shorter, from two writers at
// once; large blobs, so a batch takes several sends.
TEST(Queue, BatchesOfSeveralWritersKeepEachWritersOrder)
{
    constexpr int count = 50;
    Queue q = ctx().make_queue();
    std::vector<process_context::WorkerHandle> handles;
    for (int id = 0; id < 2; ++id)
        handles.push_back(ctx().start_worker("test.writer",
                                             {{"id", id}, {"count", count}, {"bytes", 100000}, {"batch", 3 + id}}, {q}));
    std::map<int, int> next;
    for (int i = 0; i < 2 * count; ++i) {
        auto r = q.get(10);
        ASSERT_TRUE(r) << "after " << i << " records";
        const int id = (*r)["id"];
        const int seq = (*r)["seq"];
        EXPECT_EQ(seq, next[id]++);
        const auto& blob = (*r)["blob"].get_binary();
        ASSERT_EQ(blob.size(), 100000u);
        EXPECT_EQ(blob.front(), static_cast<std::uint8_t>(id * 31 + seq));
    }
    EXPECT_EQ(next[0], count);
    EXPECT_EQ(next[1], count);
    EXPECT_FALSE(q.get_nowait());
    EXPECT_EQ(q.qsize(), 0);
    for (auto& h : handles) {
        ASSERT_TRUE(h.join(10));
        EXPECT_EQ(h.exit_code(), 0);
    }
}

// While one writer keeps records ready for a reader that is never idle, the
// reader still asks for new writers now and then: a writer that joins is
// heard long before the busy one ends.
TEST(Queue, AWriterJoiningWhileAnotherFloodsIsHeardBeforeTheFloodEnds)
{
    Queue q = ctx().make_queue();
    auto busy = ctx().start_worker("test.flood", {{"seconds", 20}}, {q});
    ASSERT_TRUE(q.get(10));
    auto late = ctx().start_worker("test.writer", {{"id", 2}, {"count", 1}, {"bytes", 1}}, {q});
    bool heard = false;
    while (auto r = q.get(10)) {
        if ((*r)["id"] == 2) {
            heard = true;
            break;
        }
        ASSERT_FALSE(r->contains("done")) << "the busy writer ended before the late one was heard";
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // a reader with work to do
    }
    EXPECT_TRUE(heard);
    ASSERT_TRUE(late.join(10));
    EXPECT_EQ(late.exit_code(), 0);
    busy.kill();
    ASSERT_TRUE(busy.join(10));
}

// A get that may not wait never polls; it still asks the listener for a
// writer that connected since it last looked, so a record already sent is
// not left behind.
TEST(Queue, GetNowaitTakesTheRecordOfAWriterThatConnectedSinceItLastLooked)
{
    Queue q = ctx().make_queue();
    EXPECT_FALSE(q.get_nowait());  // looked just now
    q.put({{"id", 3}});            // this process connects as a writer
    process_context::flush_queues();
    const auto r = q.get_nowait();
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["id"], 3);
    EXPECT_FALSE(q.get_nowait());
}

TEST(Queue, RecordsOfSeveralMegabytesArriveWhole)
{
    constexpr int writers = 3, count = 3;
    constexpr std::size_t bytes = 5 << 20;
    Queue q = ctx().make_queue();
    std::vector<process_context::WorkerHandle> handles;
    for (int id = 0; id < writers; ++id)
        handles.push_back(ctx().start_worker("test.writer", {{"id", id}, {"count", count}, {"bytes", bytes}}, {q}));
    for (int i = 0; i < writers * count; ++i) {
        auto r = q.get(20);
        ASSERT_TRUE(r);
        const auto& blob = (*r)["blob"].get_binary();
        const auto expected = static_cast<std::uint8_t>((*r)["id"].get<int>() * 31 + (*r)["seq"].get<int>());
        ASSERT_EQ(blob.size(), bytes);
        EXPECT_EQ(blob.front(), expected);
        EXPECT_EQ(blob.back(), expected);
        EXPECT_EQ(std::count(blob.begin(), blob.end(), expected), static_cast<long>(bytes));
    }
    for (auto& h : handles)
        EXPECT_TRUE(h.join(10));
}

// A queue keeps the storage of its longest frame for the next long one, up
// to a bound: the storage of a longer frame goes with its record.
TEST(Queue, TheStorageKeptForTheNextLongFrameIsBounded)
{
    namespace detail = process_context::detail;
    Queue q = ctx().make_queue();
    const detail::QueueCore& core = *process_context::QueueAccess::core(q);
    const auto of_bytes = [](std::size_t n) { return Record{{"blob", Record::binary(std::vector<std::uint8_t>(n, 7))}}; };
    const auto through = [&](std::size_t n) {
        q.put(of_bytes(n));
        const auto r = q.get(20);
        return r && (*r)["blob"].get_binary().size() == n;
    };
    ASSERT_TRUE(through(std::size_t{1} << 20));
    EXPECT_GT(core.spare.capacity, std::size_t{1} << 20);
    EXPECT_LE(core.spare.capacity, detail::max_spare);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(through(2 * detail::max_spare));
        EXPECT_EQ(core.spare.capacity, 0u) << i;
    }
    ASSERT_TRUE(through(std::size_t{1} << 20));
    EXPECT_GT(core.spare.capacity, std::size_t{1} << 20);
}

// glibc keeps the memory of a long record in its heap once the record is
// let go: after one, the next two gets that find the queue idle give the
// allocator's free pages back; gets while a frame is coming in, and gets
// after short records, do not.
TEST(Queue, TheTwoIdleGetsAfterALongRecordGiveTheAllocatorsFreePagesBack)
{
    static int given_back;
    given_back = 0;
    Queue q = ctx().make_queue();
    process_context::detail::QueueCore& core = *process_context::QueueAccess::core(q);
    core.give_back = [] { ++given_back; };
    const auto of_bytes = [](std::size_t n) { return Record{{"blob", Record::binary(std::vector<std::uint8_t>(n, 7))}}; };
    q.put(of_bytes(1000));
    ASSERT_TRUE(q.get(20));
    EXPECT_FALSE(q.get_nowait());
    EXPECT_EQ(given_back, 0);

    // a writer that sent the start of a long frame keeps the queue busy
    const RawWriter started(q.name());
    std::vector<std::uint8_t> frame = queue_frame::encode(of_bytes(std::size_t{1} << 20));
    frame.resize(queue_frame::header + 1000);
    ASSERT_TRUE(started.send(as_own_writer(q, frame)));
    while (!core.receiving() && !test_deadline::passed())
        EXPECT_FALSE(q.get(0.05));
    ASSERT_TRUE(core.receiving());
    q.put(of_bytes(std::size_t{1} << 20));
    ASSERT_TRUE(q.get(20));
    EXPECT_FALSE(q.get_nowait());
    EXPECT_EQ(given_back, 0);

    // its end drops the frame: the queue is idle
    ::shutdown(started.fd(), SHUT_WR);
    while (core.receiving() && !test_deadline::passed())
        EXPECT_FALSE(q.get(0.05));
    EXPECT_EQ(given_back, 1);
    EXPECT_FALSE(q.get_nowait());
    EXPECT_EQ(given_back, 2);
    EXPECT_FALSE(q.get_nowait());
    EXPECT_EQ(given_back, 2);
}

// A queue made for records of at most some bytes: a frame of its own writer
// announced longer is refused by its length before a byte of it is read
// (its connection closed, nothing of it kept, the other writers' records
// read), and a put of a longer record throws.
TEST(Queue, ARecordLongerThanItsQueueCarriesIsRefusedByItsLength)
{
    DebugOutput debug_output;
    Queue q = ctx().make_queue(4096);
    testing::internal::CaptureStdout();
    const RawWriter long_one(q.name());
    std::vector<std::uint8_t> announced = queue_frame::encode(Record::array({std::string(8000, 'x')}));
    const std::size_t body = announced.size() - queue_frame::header;
    announced.resize(queue_frame::header + 100);  // the rest never comes
    ASSERT_TRUE(long_one.send(as_own_writer(q, announced)));
    q.put(Record::array({"after"}));
    const auto r = q.get(30);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Record::array({"after"}));
    const int wake[] = {long_one.fd()};
    EXPECT_FALSE(q.get(30, wake));
    EXPECT_TRUE(long_one.closed_by_reader());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Queue " + q.name() + ": a record of " + std::to_string(body) +
                       " bytes, longer than any the queue carries, closes its writer's connection unread"),
              std::string::npos)
        << out;
    EXPECT_FALSE(process_context::QueueAccess::core(q)->receiving());
    EXPECT_THROW(q.put(Record::array({std::string(5000, 'x')})), std::length_error);
    EXPECT_EQ(q.qsize(), 0);
}

// A record counted whose frame does not come whole (its writer stopped in
// the middle) is no record ready: a reader that asks before its other work
// goes on, and takes the record once it is whole.
TEST(Queue, ARecordThatHasNotComeWholeIsNoneReady)
{
    Queue q = ctx().make_queue();
    EXPECT_FALSE(q.record_ready());
    const RawWriter halting(q.name());
    const std::vector<std::uint8_t> frame = queue_frame::encode(Record::array({"late", std::string(100000, 'x')}));
    const std::vector<std::uint8_t> first(frame.begin(), frame.begin() + 70000);
    ASSERT_TRUE(halting.send(as_own_writer(q, first)));
    EXPECT_EQ(q.qsize(), 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(q.record_ready());
    ASSERT_TRUE(halting.send(std::vector<std::uint8_t>(frame.begin() + 70000, frame.end())));
    const auto whole = [&] { return q.record_ready(); };
    while (!whole() && !test_deadline::passed())
        std::this_thread::yield();
    ASSERT_TRUE(q.record_ready());
    EXPECT_EQ((*q.get_nowait())[0], "late");
    EXPECT_FALSE(q.record_ready());
}

TEST(Queue, WriterKilledMidRecordBreaksOnlyItsOwnConnection)
{
    Queue q = ctx().make_queue();
    Queue control = ctx().make_queue();
    auto stuck = ctx().start_worker("test.stuck_writer", {}, {q, control});
    auto first = ctx().start_worker("test.writer", {{"id", 1}, {"count", 50}, {"bytes", 1000}}, {q});
    ASSERT_TRUE(control.get(10));  // its 8 MB record is now half in the socket
    stuck.kill();
    ASSERT_TRUE(stuck.join(10));
    EXPECT_EQ(stuck.exit_code(), -SIGKILL);
    auto second = ctx().start_worker("test.writer", {{"id", 2}, {"count", 50}, {"bytes", 1000}}, {q});
    std::map<int, int> seen;
    for (int i = 0; i < 100; ++i) {
        auto r = q.get(10);
        ASSERT_TRUE(r);
        EXPECT_NE((*r)["id"], 99);
        ++seen[(*r)["id"].get<int>()];
    }
    EXPECT_EQ(seen[1], 50);
    EXPECT_EQ(seen[2], 50);
    EXPECT_FALSE(q.get(0.1));
    EXPECT_EQ(q.qsize(), 0);  // the torn record was uncounted when dropped
}

TEST(Queue, GetTimesOutAndGetNowaitReturnsAtOnce)
{
    Queue q = ctx().make_queue();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(q.get(0.2));
    EXPECT_GE(seconds_since(t0), 0.19);
    EXPECT_FALSE(q.get_nowait());
    EXPECT_TRUE(q.empty());
}

TEST(Queue, ApproximateSizeIsSharedBetweenProcesses)
{
    Queue q = ctx().make_queue();
    q.put({{"own", 1}});
    EXPECT_EQ(q.qsize(), 1);  // counted at put, before the feeder sends it
    auto w = ctx().start_worker("test.writer", {{"id", 5}, {"count", 3}, {"bytes", 1}}, {q});
    ASSERT_TRUE(w.join(10));  // a worker sends everything before it ends
    EXPECT_EQ(q.qsize(), 4);
    EXPECT_FALSE(q.empty());
    int taken = 0;
    while (q.get(5) && ++taken < 4)
        EXPECT_EQ(q.qsize(), 4 - taken);
    EXPECT_EQ(taken, 4);
    EXPECT_TRUE(q.empty());
}

TEST(Queue, RefusesWritersOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    Queue q = ctx().make_queue();
    const std::string name = q.name();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setuid(65534) != 0)
            ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0)
            ::_exit(3);
        const unsigned char frame[] = {1, 0, 0, 0, 0, 0, 0, 0, 0xc0};  // msgpack nil
        ::send(fd, frame, sizeof frame, MSG_NOSIGNAL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(q.get(0.3));
}

TEST(Worker, ExitCodesForReturnExceptionAndSignals)
{
    struct Case {
        Record args;
        int code;
    };
    const Case cases[] = {
        {{{"code", 0}}, 0},
        {{{"code", 3}}, 3},
        {{{"throw", true}}, 1},
        {{{"signal", SIGSEGV}}, -SIGSEGV},
        {{{"signal", SIGABRT}}, -SIGABRT},
    };
    for (const auto& c : cases) {
        auto w = ctx().start_worker("test.exit_with", c.args);
        ASSERT_TRUE(w.join(10)) << c.args.dump();
        EXPECT_EQ(w.exit_code(), c.code) << c.args.dump();
        EXPECT_FALSE(w.is_alive());
    }
}

TEST(Worker, JoinTimesOutThenTerminateAndKillEndIt)
{
    auto a = ctx().start_worker("test.sleeper");
    auto b = ctx().start_worker("test.sleeper");
    EXPECT_FALSE(a.join(0.1));
    EXPECT_TRUE(a.is_alive());
    EXPECT_FALSE(a.exit_code());
    a.terminate();
    b.kill();
    ASSERT_TRUE(a.join(10));
    ASSERT_TRUE(b.join(10));
    EXPECT_EQ(a.exit_code(), -SIGTERM);
    EXPECT_EQ(b.exit_code(), -SIGKILL);
}

TEST(Worker, UnknownKindIsRefusedBeforeAnyProcessStarts)
{
    EXPECT_THROW(ctx().start_worker("test.no_such_kind"), std::invalid_argument);
}

TEST(Worker, StartsFreshWithOnlyTheStartChannelsDescriptors)
{
    Queue q = ctx().make_queue();
    const int stray = ::open("/dev/null", O_RDONLY);  // not close-on-exec
    auto w = ctx().start_worker("test.fd_lister", {}, {q});
    auto r = q.get(10);
    ::close(stray);
    ASSERT_TRUE(r);
    EXPECT_TRUE((*r)["worker"].get<bool>());
    EXPECT_FALSE(process_context::is_worker_process());
    // stdin/out/err, the queue's two handles, and at most a few of its own
    for (int fd : (*r)["fds"])
        EXPECT_NE(fd, stray == 3 ? -1 : stray) << "inherited a stray descriptor";
    EXPECT_TRUE(w.join(10));
}

TEST(Worker, EndsWhenItsParentDies)
{
    Queue q = ctx().make_queue();
    auto mid = ctx().start_worker("test.middle", {}, {q});
    auto r = q.get(10);
    ASSERT_TRUE(r);
    const pid_t grandchild = (*r)["pid"];
    EXPECT_FALSE(process_gone(grandchild));
    mid.kill();
    ASSERT_TRUE(mid.join(10));
    const auto t0 = std::chrono::steady_clock::now();
    while (!process_gone(grandchild) && seconds_since(t0) < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(process_gone(grandchild));
}

TEST(SharedSegment, SharedWithAWorkerAndUnlinkedByItsOwner)
{
    std::string path;
    {
        SharedSegment seg = ctx().make_segment(4096 * 3);
        ASSERT_TRUE(seg.is_owner());
        path = "/dev/shm" + seg.name();
        EXPECT_TRUE(std::filesystem::exists(path));
        seg.data()[100] = std::byte{42};
        Queue q = ctx().make_queue();
        std::vector<process_context::WorkerHandle> workers;
        for (int i = 0; i < 4; ++i)
            workers.push_back(ctx().start_worker("test.shm_adder", {{"name", seg.name()}, {"count", 10000}}, {q}));
        for (int i = 0; i < 4; ++i) {
            auto r = q.get(10);
            ASSERT_TRUE(r);
            EXPECT_EQ((*r)["size"], 4096 * 3);
            EXPECT_EQ((*r)["byte"], 42);
        }
        for (auto& w : workers)
            ASSERT_TRUE(w.join(10));
        EXPECT_EQ(seg.atomic_at<std::int64_t>(0).load(), 40000);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SharedSegment, UnlinkedAfterAFailedStart)
{
    std::string path;
    try {
        SharedSegment seg = ctx().make_segment(4096);
        path = "/dev/shm" + seg.name();
        ctx().start_worker("test.no_such_kind", {{"name", seg.name()}});
        FAIL() << "start should fail";
    } catch (const std::invalid_argument&) {
    }
    ASSERT_FALSE(path.empty());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SharedSegment, FullSharedMemoryIsAClearError)
{
    struct statvfs vfs{};
    ASSERT_EQ(::statvfs("/dev/shm", &vfs), 0);
    const double capacity = double(vfs.f_blocks) * double(vfs.f_frsize);
    if (capacity <= 0 || capacity > 1e15)
        GTEST_SKIP() << "/dev/shm has no size limit";
    const std::string ours = "ostrela-shm-" + std::to_string(::getpid()) + "-";
    const auto our_segments = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator("/dev/shm"))
            n += e.path().filename().string().rfind(ours, 0) == 0;
        return n;
    };
    const int before = our_segments();
    try {
        ctx().make_segment(static_cast<std::size_t>(capacity * 2));
        FAIL() << "a segment larger than /dev/shm was made";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Not enough shared memory"), std::string::npos) << e.what();
    }
    EXPECT_EQ(our_segments(), before);  // the failed segment was unlinked
}

// Segments whose owner has ended go; those of a running process, and names
// that are not the program's, stay.
TEST(SharedSegment, StaleSegmentsOfEndedOwnersAreRemoved)
{
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string stale = "/ostrela-shm-" + std::to_string(ended) + "-0-test";
    const std::string running = "/ostrela-shm-" + std::to_string(::getpid()) + "-999999-test";
    const std::string foreign = "/ostrela-other-" + std::to_string(ended) + "-0-test";
    for (const std::string& name : {stale, running, foreign}) {
        const int fd = ::shm_open(name.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
    process_context::remove_stale_segments();
    EXPECT_FALSE(std::filesystem::exists("/dev/shm" + stale));
    EXPECT_TRUE(std::filesystem::exists("/dev/shm" + running));
    EXPECT_TRUE(std::filesystem::exists("/dev/shm" + foreign));
    ::shm_unlink(running.c_str());
    ::shm_unlink(foreign.c_str());
}

TEST(SharedSegment, OpeningAMissingSegmentFails)
{
    EXPECT_THROW(SharedSegment::open("/ostrela-shm-no-such"), std::system_error);
}

TEST(Priority, NiceValuesOfTheLevelsOnAllThreads)
{
    struct Case {
        int prio;
        int nice;
    };
    const Case cases[] = {
        {osapi_process::PRIO_IDLE, 12},   {osapi_process::PRIO_BELOW_NORMAL, 4},
        {osapi_process::PRIO_NORMAL, 0},  {osapi_process::PRIO_ABOVE_NORMAL, 0},
        {osapi_process::PRIO_HIGH, 0},    {osapi_process::PRIO_REALTIME, 0},
    };
    const int base = ::getpriority(PRIO_PROCESS, 0);
    Queue q = ctx().make_queue();
    for (const auto& c : cases) {
        auto w = ctx().start_worker("test.priority", {{"prio", c.prio}}, {q});
        auto r = q.get(10);
        ASSERT_TRUE(r);
        // a raise above the start value is refused without rights, and tolerated
        const int expected = std::max(c.nice, ::geteuid() == 0 ? c.nice : base);
        EXPECT_EQ((*r)["main"], expected) << "level " << c.prio;
        EXPECT_EQ((*r)["thread"], expected) << "level " << c.prio;
        EXPECT_TRUE(w.join(10));
    }
    auto w = ctx().start_worker("test.priority", {{"prio", 6}}, {q});
    auto r = q.get(10);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["error"], "out_of_range");
    EXPECT_EQ((*r)["main"], base);
    EXPECT_TRUE(w.join(10));
}

TEST(Priority, ARefusedRaiseIsTolerated)
{
    auto w = ctx().start_worker("test.priority_refused");
    ASSERT_TRUE(w.join(10));
    EXPECT_EQ(w.exit_code(), 0) << "2: could not drop rights, 3: the refusal was thrown, 4: nice changed";
}

// The program dispatches before anything else: a worker start without its
// start channel ends at once with status 1, silently and without a window.
TEST(Worker, ProgramDispatchesWorkersBeforeItsOwnStart)
{
    QProcess program;
    program.start(OSTRELA_EXECUTABLE, {"--ostrela-worker=multiprocessing_pool.worker"});
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
}
