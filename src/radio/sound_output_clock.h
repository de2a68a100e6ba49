// A stand-in for a sound device stream: calls the callback on a thread of its
// own at the pace of the sample rate, with a buffer that is played nowhere.
// Used while a tablet owns the audio and where no sound device exists.
#pragma once

#include "radio/sound_output_device.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace sound_output_clock {

class TimerOutputStream : public sound_output_device::OutputStream {
public:
    static constexpr double MAX_LAG_SECONDS = 0.5;

    // blocksize 0: 20 ms of frames (at least 1). paced false calls the
    // callback back to back (a developer run as fast as the audio arrives).
    TimerOutputStream(sound_output_device::StreamCallback callback, unsigned long blocksize, double samplerate,
                      int channels = 2, bool paced = true);
    ~TimerOutputStream() override;

    void start() override;
    void stop() override;
    void abort() override { stop(); }
    void close() override;
    bool active() const override;
    double latency() const override { return 0.0; }
    bool is_timer() const override { return true; }

    unsigned long blocksize;
    double samplerate;
    int channels;

private:
    // One run of the pacing thread; a run outliving stop() keeps its own flag.
    struct Run {
        std::mutex lock;
        std::condition_variable wake;
        bool stop = false;
        bool running = true;
    };
    static void run(std::shared_ptr<Run> state, std::shared_ptr<std::mutex> call_lock,
                    sound_output_device::StreamCallback callback, unsigned long blocksize, double samplerate,
                    int channels, bool paced);

    sound_output_device::StreamCallback callback_;
    bool paced_;
    std::shared_ptr<std::mutex> call_lock_ = std::make_shared<std::mutex>();
    std::shared_ptr<Run> run_;
    std::thread thread_;
};

}  // namespace sound_output_clock
