// An SDRplay API library of the tests (libsdrplay_api.so.3). Script words:
//   sdrplay_api version=<float> open=<error code>
//   sdrplay serial=<text> hw=<model code> valid=<0|1> duo_modes=<bits> block=<samples>
//           first_sample=<n> gap_after=<blocks>:<samples> removed_after_ms=<ms>
//           uninit_pending=<n> no_ack=1 paced=0 refuse=<call,...>
// Calls are named without the "sdrplay_api_" prefix in refuse= and in the
// log. A selected receiver is listed as not valid, except an RSPduo master,
// whose other tuner is then listed for a slave. Streaming delivers blocks of
// ramp samples numbered from first_sample, paced at the output rate of the
// parameters, both tuners alike in dual-tuner mode; an update of the gain,
// frequency or rate is acknowledged in the next block. The fake_sdrplay_*
// calls let a test deliver blocks and events itself.
#include "fake_script.h"
#include "fake_stream.h"

#include "SdrplayApi.hpp"

#include <cstring>
#include <memory>
#include <vector>

// Imitates the SDRplay API on top of a process-wide table with one entry for each script line.
// Listing hands out line numbers as handles, and selecting swaps the number for a pointer to a
// Selection, which the later calls take. So the order is GetDevices, SelectDevice, GetDeviceParams
// to edit the settings in place, Init to register callbacks and start the blocks, then Uninit and
// ReleaseDevice. Blocks from the receive thread and from a test both go through deliver, one at a
// time for each selection, and carry the acknowledgements that Update left behind.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

using namespace sdrplay;

namespace {

// What one selected tuner, or tuner pair, needs. Its address is the device handle and the
// parameter block points into it, so it must not move while selected.
struct Selection {
    bool active = false;
    bool slave = false;
    std::string serial;
    fake::Entry script;
    unsigned char hw = 0;
    sdrplay_api_TunerSelectT tuner = sdrplay_api_Tuner_A;
    sdrplay_api_RspDuoModeT mode = sdrplay_api_RspDuoMode_Unknown;
    double frequency = 0;
    sdrplay_api_DevParamsT dev{};
    sdrplay_api_RxChannelParamsT a{}, b{};
    sdrplay_api_DeviceParamsT block{};
    sdrplay_api_CallbackFnsT callbacks{};
    void* context = nullptr;
    // Acknowledgements waiting for a block: Update stores 1, and deliver takes and clears them.
    // Two updates of the same kind before the next block therefore show as one.
    std::atomic<int> gr{0}, rf{0}, fs{0};
    unsigned int sample = 0;
    long long blocks = 0;
    int uninit_pending = 0;
    // Held while a stream callback runs, so a callback must not call Uninit or deliver a block on
    // its own selection: the mutex is not recursive.
    std::mutex delivering;
    fake::ReceiveThread thread;
};

// One receiver a script line: its own selection and, for an RSPduo, the slave's.
struct Line {
    Selection primary, slave;
};

struct State {
    std::mutex lock;
    // Entries are added but not removed, and each is held by pointer, so handles stay valid when
    // the vector grows.
    std::vector<std::unique_ptr<Line>> lines;
};
State& state()
{
    static State* s = new State;  // never destroyed: module destructors may call in at exit
    return *s;
}

// Order matters: the position of an sdrplay entry is also its place in the table and, plus one,
// its handle before selection.
std::vector<fake::Entry> script_lines(const char* kind)
{
    std::vector<fake::Entry> out;
    for (auto& e : fake::parse(fake::script_from_environment()))
        if (e.kind == kind)
            out.push_back(e);
    return out;
}

// Commas around both the list and the name keep a call from matching part of a longer name.
bool refused(const fake::Entry& e, const char* call)
{
    const std::string list = "," + e.text("refuse") + ",";
    return list.find(std::string(",") + call + ",") != std::string::npos;
}

// Only the first sdrplay_api line counts. Without one the entry is empty and the callers'
// fallbacks apply: Open succeeds and the version is 3.15.
fake::Entry global() { return script_lines("sdrplay_api").empty() ? fake::Entry{} : script_lines("sdrplay_api")[0]; }

// Reads hw, mode, frequency and slave, so SelectDevice has to set those before calling it.
void defaults(Selection& s)
{
    const bool duo = s.hw == SDRPLAY_RSPduo_ID;
    // An RSPduo outside single-tuner mode runs at a low IF: its sample rate is the frequency given
    // on selection, with an IF of 2.048 MHz for 8000000 and 1.620 MHz otherwise. The rest start at
    // 2 MHz and zero IF.
    const bool low_if = duo && s.mode != sdrplay_api_RspDuoMode_Single_Tuner;
    s.dev = sdrplay_api_DevParamsT{};
    s.dev.fsFreq.fsHz = low_if ? s.frequency : 2000000;
    for (sdrplay_api_RxChannelParamsT* c : {&s.a, &s.b}) {
        *c = sdrplay_api_RxChannelParamsT{};
        c->tunerParams.bwType = sdrplay_api_BW_0_200;
        c->tunerParams.ifType = low_if ? (s.frequency == 8000000 ? sdrplay_api_IF_2_048 : sdrplay_api_IF_1_620)
                                       : sdrplay_api_IF_Zero;
        c->tunerParams.loMode = sdrplay_api_LO_Auto;
        c->tunerParams.gain.gRdB = 50;
        c->tunerParams.gain.minGr = sdrplay_api_NORMAL_MIN_GR;
        c->tunerParams.rfFreq.rfHz = 200000000;
        c->tunerParams.dcOffsetTuner.dcCal = 3;
        c->tunerParams.dcOffsetTuner.trackTime = 1;
        c->ctrlParams.dcOffset.DCenable = 1;
        c->ctrlParams.dcOffset.IQenable = 1;
        c->ctrlParams.decimation.decimationFactor = 1;
        c->rsp2TunerParams.antennaSel = sdrplay_api_Rsp2_ANTENNA_A;
    }
    // A slave gets a null devParams, so a caller has to check it before touching device-wide
    // settings such as the sample rate.
    s.block.devParams = s.slave ? nullptr : &s.dev;
    s.block.rxChannelA = &s.a;
    s.block.rxChannelB = duo ? &s.b : nullptr;
}

// Computed from the live parameters at each call, so a change made by the program alters the pace
// of a running stream.
double output_rate(const Selection& s)
{
    const sdrplay_api_RxChannelParamsT& c = s.tuner == sdrplay_api_Tuner_B ? s.b : s.a;
    // The condition covers both tests: a low IF or a slave gives 2 MHz whatever fsHz says. With
    // fsHz at 6000000, a low IF and decimation by 4 enabled, the result is 500000.
    const double before = c.tunerParams.ifType != sdrplay_api_IF_Zero || s.slave ? 2000000 : s.dev.fsFreq.fsHz;
    // A factor of 0 counts as 1, which keeps the division below valid.
    const unsigned factor = c.ctrlParams.decimation.enable && c.ctrlParams.decimation.decimationFactor
                                ? c.ctrlParams.decimation.decimationFactor
                                : 1;
    return before / factor;
}

// One block through the registered callbacks: tuner 1 to stream A, 2 to B.
void deliver(Selection& s, int tuner, unsigned int first, unsigned int count, const short* xi, const short* xq)
{
    // Keeps a test's own block from overlapping one of the thread's, and makes Uninit wait for a
    // callback in progress.
    std::lock_guard<std::mutex> l(s.delivering);
    std::vector<short> i, q;
    // If either pointer is null, both arrays are replaced by the ramp.
    if (!xi || !xq) {
        i.resize(count);
        q.resize(count);
        for (unsigned int k = 0; k < count; ++k) {
            // The ramp follows the sample number and wraps at 15 bits: first = 32766 with four
            // samples gives 32766, 32767, 0, 1, and each negative still fits a short.
            i[k] = static_cast<short>((first + k) & 0x7FFF);
            q[k] = static_cast<short>(-i[k]);
        }
        xi = i.data();
        xq = q.data();
    }
    // Each exchange reads a flag and clears it, so one block reports the change. In dual-tuner
    // mode that is the block for stream A, and the stream B block after it finds them cleared.
    sdrplay_api_StreamCbParamsT params{first, s.gr.exchange(0), s.rf.exchange(0), s.fs.exchange(0), count};
    sdrplay_api_StreamCallback_t fn = tuner == 2 ? s.callbacks.StreamBCbFn : s.callbacks.StreamACbFn;
    if (fn)
        fn(const_cast<short*>(xi), const_cast<short*>(xq), &params, count, 0, s.context);
}

// The type is stored as a power overload change whatever the id, and as a mode change too when the
// id says so. Nothing happens if no event callback is registered.
void event(Selection& s, sdrplay_api_EventT id, int type)
{
    sdrplay_api_EventParamsT params{};
    params.powerOverloadParams.powerOverloadChangeType = static_cast<sdrplay_api_PowerOverloadCbEventIdT>(type);
    if (id == sdrplay_api_RspDuoModeChange)
        params.rspDuoModeParams.modeChangeType = static_cast<sdrplay_api_RspDuoModeCbEventIdT>(type);
    if (s.callbacks.EventCbFn)
        s.callbacks.EventCbFn(id, s.tuner, &params, s.context);
}

void start_blocks(Selection& s)
{
    const auto count = static_cast<unsigned int>(s.script.number("block", 2048));
    // Numbering and the block count start afresh at each Init, unlike the acknowledgement flags.
    s.sample = static_cast<unsigned int>(s.script.number("first_sample", 0));
    s.blocks = 0;
    // Built once and copied into the closure, so each paced block holds the same values counting
    // from 0; only the sample number passed with it advances.
    std::vector<short> xi(count), xq(count);
    for (unsigned int k = 0; k < count; ++k) {
        xi[k] = static_cast<short>(k & 0x7FFF);
        xq[k] = static_cast<short>(-xi[k]);
    }
    const std::string gap = s.script.text("gap_after");
    // For gap_after=3:500 the conversion stops at the colon and gives 3, and the part after it
    // gives 500. Without the word, -1 matches no block, as counting starts at 0.
    const long long gap_block = gap.empty() ? -1 : std::strtoll(gap.c_str(), nullptr, 10);
    const unsigned int gap_samples =
        gap.find(':') == std::string::npos ? 0 : static_cast<unsigned int>(std::strtoul(gap.c_str() + gap.find(':') + 1, nullptr, 10));
    s.thread.start(
        [&s, count, xi, xq, gap_block, gap_samples] {
            // The old count is compared, so 3 means after three blocks. With 2048 samples a block
            // from 0, the first three start at 0, 2048 and 4096, and the fourth at 6644 instead of
            // 6144. The gap occurs once in a run.
            if (s.blocks++ == gap_block)
                s.sample += gap_samples;
            deliver(s, s.tuner == sdrplay_api_Tuner_B ? 2 : 1, s.sample, count, xi.data(), xq.data());
            // The second tuner's block goes out before the sample number advances, so both streams
            // carry the same numbering.
            if (s.mode == sdrplay_api_RspDuoMode_Dual_Tuner)
                deliver(s, 2, s.sample, count, xi.data(), xq.data());
            s.sample += count;
            return 0;
        },
        [&s] { return output_rate(s); }, count, s.script.number("removed_after_ms", -1), [&s] {
            // Runs at the scripted removal time; the program learns of it through its event
            // callback.
            fake::log("sdrplay removed");
            event(s, sdrplay_api_DeviceRemoved, 0);
        });
}

// Valid only for a handle set by SelectDevice; before that the field holds a small line number,
// not a pointer.
Selection* by_handle(HANDLE dev) { return static_cast<Selection*>(dev); }

// Looks at primary selections alone, so the test calls cannot reach a slave by its serial. The
// pointer stays usable after the lock is released because lines are not removed.
Selection* by_serial(const char* serial)
{
    std::lock_guard<std::mutex> l(state().lock);
    for (auto& line : state().lines)
        if (line->primary.active && line->primary.serial == serial)
            return &line->primary;
    return nullptr;
}

}  // namespace

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_Open()
{
    fake::log("sdrplay Open");
    return static_cast<sdrplay_api_ErrT>(global().number("open", 0));
}

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_Close()
{
    fake::log("sdrplay Close");
    return sdrplay_api_Success;
}

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_ApiVersion(float* version)
{
    const fake::Entry g = global();
    if (refused(g, "ApiVersion"))
        return sdrplay_api_Fail;
    *version = std::strtof(g.text("version", "3.15").c_str(), nullptr);
    return sdrplay_api_Success;
}

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_LockDeviceApi()
{
    // Locking is logged but excludes nobody.
    fake::log("sdrplay LockDeviceApi");
    return sdrplay_api_Success;
}

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_UnlockDeviceApi()
{
    fake::log("sdrplay UnlockDeviceApi");
    return sdrplay_api_Success;
}

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_GetDevices(sdrplay_api_DeviceT* devices, unsigned int* count, unsigned int max)
{
    const auto entries = script_lines("sdrplay");
    std::lock_guard<std::mutex> l(state().lock);
    // Creates the table entries SelectDevice needs, so a listing has to come first. Existing
    // entries keep their selections when receivers are listed again.
    while (state().lines.size() < entries.size())
        state().lines.push_back(std::make_unique<Line>());
    unsigned int n = 0;
    for (size_t i = 0; i < entries.size() && n < max; ++i) {
        const fake::Entry& e = entries[i];
        const Line& line = *state().lines[i];
        sdrplay_api_DeviceT d{};
        std::snprintf(d.SerNo, sizeof d.SerNo, "%s", e.text("serial").c_str());
        d.hwVer = static_cast<unsigned char>(e.number("hw", SDRPLAY_RSP1A_ID));
        d.valid = static_cast<unsigned char>(e.number("valid", 1));
        d.tuner = sdrplay_api_Tuner_A;
        if (d.hwVer == SDRPLAY_RSPduo_ID) {
            d.tuner = sdrplay_api_Tuner_Both;
            d.rspDuoMode = static_cast<sdrplay_api_RspDuoModeT>(e.number("duo_modes", 7));
        }
        if (line.primary.active) {
            d.valid = 0;
            // A master with no slave yet leaves its other tuner open: a master on tuner A is
            // listed as tuner B in slave mode, with the master's sample frequency. Once the slave
            // is selected too, the line is not valid.
            if (line.primary.mode == sdrplay_api_RspDuoMode_Master && !line.slave.active) {
                d.valid = 1;
                d.rspDuoMode = sdrplay_api_RspDuoMode_Slave;
                d.tuner = line.primary.tuner == sdrplay_api_Tuner_A ? sdrplay_api_Tuner_B : sdrplay_api_Tuner_A;
                d.rspDuoSampleFreq = line.primary.frequency;
            }
        }
        // One is added so that the first receiver does not get a null handle, which SelectDevice
        // rejects.
        d.dev = reinterpret_cast<HANDLE>(i + 1);
        devices[n++] = d;
    }
    *count = n;
    return sdrplay_api_Success;
}

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_SelectDevice(sdrplay_api_DeviceT* d)
{
    const auto entries = script_lines("sdrplay");
    const auto index = reinterpret_cast<uintptr_t>(d->dev);
    fake::log("sdrplay SelectDevice %s line=%zu tuner=%d mode=%d freq=%.0f", d->SerNo, static_cast<size_t>(index),
              d->tuner, d->rspDuoMode, d->rspDuoSampleFreq);
    std::lock_guard<std::mutex> l(state().lock);
    // The bounds are tested before the entry is indexed. A struct that was already selected holds
    // a pointer here, which is far above the number of lines and fails too.
    if (index == 0 || index > entries.size() || index > state().lines.size() || refused(entries[index - 1], "SelectDevice"))
        return sdrplay_api_Fail;
    Line& line = *state().lines[index - 1];
    // The mode picks the slot, so a master and its slave on one RSPduo hold separate selections,
    // callbacks and threads.
    const bool slave = d->rspDuoMode == sdrplay_api_RspDuoMode_Slave;
    Selection& s = slave ? line.slave : line.primary;
    if (s.active)
        return sdrplay_api_Fail;
    s.active = true;
    s.slave = slave;
    s.serial = d->SerNo;
    // A copy, so later edits of the script do not change a selected receiver.
    s.script = entries[index - 1];
    s.hw = d->hwVer;
    s.tuner = d->tuner;
    s.mode = d->rspDuoMode;
    s.frequency = d->rspDuoSampleFreq;
    s.uninit_pending = static_cast<int>(s.script.number("uninit_pending", 0));
    defaults(s);
    // From here the handle is the selection itself. Releasing does not put the line number back,
    // so selecting again needs a fresh listing.
    d->dev = &s;
    return sdrplay_api_Success;
}

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_ReleaseDevice(sdrplay_api_DeviceT* d)
{
    Selection* s = by_handle(d->dev);
    fake::log("sdrplay ReleaseDevice %s", d->SerNo);
    // A refused release leaves the receiver selected and its blocks running.
    if (refused(s->script, "ReleaseDevice"))
        return sdrplay_api_Fail;
    s->thread.stop();
    s->active = false;
    return sdrplay_api_Success;
}

FAKE_EXPORT const char* sdrplay_api_GetErrorString(sdrplay_api_ErrT err)
{
    switch (err) {
    case sdrplay_api_Success: return "sdrplay_api_Success";
    case sdrplay_api_Fail: return "sdrplay_api_Fail";
    case sdrplay_api_InvalidParam: return "sdrplay_api_InvalidParam";
    case sdrplay_api_ServiceNotResponding: return "sdrplay_api_ServiceNotResponding";
    case sdrplay_api_StopPending: return "sdrplay_api_StopPending";
    default: return "sdrplay_api_Error";
    }
}

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_DebugEnable(HANDLE, sdrplay_api_DbgLvl_t) { return sdrplay_api_Success; }

// Hands out the live block rather than a copy: what the program writes there is what output_rate
// and fake_sdrplay_params see, with or without an Update.
FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_GetDeviceParams(HANDLE dev, sdrplay_api_DeviceParamsT** params)
{
    Selection* s = by_handle(dev);
    if (refused(s->script, "GetDeviceParams"))
        return sdrplay_api_Fail;
    *params = &s->block;
    return sdrplay_api_Success;
}

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_Init(HANDLE dev, sdrplay_api_CallbackFnsT* callbacks, void* context)
{
    Selection* s = by_handle(dev);
    fake::log("sdrplay Init %s", s->serial.c_str());
    if (refused(s->script, "Init"))
        return sdrplay_api_Fail;
    // Stored before the blocks start, as the first one may use them at once.
    s->callbacks = *callbacks;
    s->context = context;
    // With paced=0 no thread is started and blocks come only from fake_sdrplay_deliver.
    if (s->script.number("paced", 1))
        start_blocks(*s);
    return sdrplay_api_Success;
}

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_Uninit(HANDLE dev)
{
    Selection* s = by_handle(dev);
    fake::log("sdrplay Uninit %s", s->serial.c_str());
    // With uninit_pending=2 the first two calls return StopPending and leave the stream running;
    // the third one stops it. The count is set again at the next selection.
    if (s->uninit_pending > 0) {
        --s->uninit_pending;
        return sdrplay_api_StopPending;
    }
    // The thread is stopped before the mutex is taken, since a block under way needs that mutex to
    // finish. The lock then waits out a block a test is delivering.
    s->thread.stop();
    std::lock_guard<std::mutex> l(s->delivering);
    // With the callbacks cleared, later blocks and events for this selection call nothing.
    s->callbacks = sdrplay_api_CallbackFnsT{};
    return sdrplay_api_Success;
}

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_Update(HANDLE dev, sdrplay_api_TunerSelectT tuner,
                                                sdrplay_api_ReasonForUpdateT reasons,
                                                sdrplay_api_ReasonForUpdateExtension1T extension)
{
    Selection* s = by_handle(dev);
    fake::log("sdrplay Update tuner=%d reasons=%08x ext=%08x", tuner, static_cast<unsigned>(reasons),
              static_cast<unsigned>(extension));
    if (refused(s->script, "Update"))
        return sdrplay_api_Fail;
    // With no_ack=1 the update still succeeds but no block confirms it, which lets a test see how
    // the program copes with a missing acknowledgement.
    if (!s->script.number("no_ack", 0)) {
        // Reasons are bits, so one call can raise several flags. Other reasons are logged and need
        // no acknowledgement.
        if (reasons & sdrplay_api_Update_Tuner_Gr)
            s->gr.store(1);
        if (reasons & sdrplay_api_Update_Tuner_Frf)
            s->rf.store(1);
        if (reasons & sdrplay_api_Update_Dev_Fs)
            s->fs.store(1);
    }
    return sdrplay_api_Success;
}

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_SwapRspDuoActiveTuner(HANDLE dev, sdrplay_api_TunerSelectT* tuner,
                                                               sdrplay_api_RspDuo_AmPortSelectT port)
{
    Selection* s = by_handle(dev);
    fake::log("sdrplay SwapRspDuoActiveTuner from=%d port=%d", *tuner, port);
    if (refused(s->script, "SwapRspDuoActiveTuner"))
        return sdrplay_api_Fail;
    *tuner = *tuner == sdrplay_api_Tuner_A ? sdrplay_api_Tuner_B : sdrplay_api_Tuner_A;
    // The running closures read this field, so the next blocks use the other tuner's stream and
    // channel settings. The port is only logged.
    s->tuner = *tuner;
    return sdrplay_api_Success;
}

// A block of `count` samples numbered from `first` to tuner 1 or 2 of the
// selected receiver `serial`; null samples give the ramp.
FAKE_EXPORT void fake_sdrplay_deliver(const char* serial, int tuner, unsigned int first, unsigned int count,
                                      const short* xi, const short* xq)
{
    // An unknown or unselected serial is ignored. Before Init there are no callbacks, so the block
    // goes nowhere.
    if (Selection* s = by_serial(serial))
        deliver(*s, tuner, first, count, xi, xq);
}

FAKE_EXPORT void fake_sdrplay_event(const char* serial, int id, int type)
{
    if (Selection* s = by_serial(serial))
        event(*s, static_cast<sdrplay_api_EventT>(id), type);
}

// Lets a test read the settings the program wrote, or null when no primary selection has that
// serial.
FAKE_EXPORT sdrplay_api_DeviceParamsT* fake_sdrplay_params(const char* serial)
{
    Selection* s = by_serial(serial);
    return s ? &s->block : nullptr;
}
