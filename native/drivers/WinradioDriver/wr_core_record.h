// The record behind a wr_core handle and the request protocol of its
// control thread, shared by wr_core.cpp and wr_ring.cpp.
#pragma once

#include "wr_core.h"

#include "SampleRing.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

typedef int32_t (*wr_thunk)(wr_core* core, void* first, void* second);

// The one request in flight: the caller's arguments stay in its frame, and
// the result, the errno of its failing vendor call and completion go to the
// caller's own places, so no caller can take another's result.
struct wr_request {
    wr_thunk thunk = nullptr;
    void* first = nullptr;
    void* second = nullptr;
    int32_t busy = 0;
    int32_t* result = nullptr;
    int64_t* os_error = nullptr;
    bool* done = nullptr;
};

struct wr_core {
    const wr_model* model = nullptr;
    wr_api* api = nullptr;
    uint32_t caps = 0;
    int32_t handle = -1;
    uint32_t ddc = 0;
    wr_device_info info{};
    wr_ddc_type* ddc_types = nullptr;
    uint64_t ddc_type_count = 0;
    uint64_t ddc_index = 0;
    uint32_t native_bits = 0;
    uint64_t sample_set_bytes = 0;
    uint64_t front_end = 0;
    SampleRing ring;
    wr_callbacks callbacks{};

    std::thread thread;
    int32_t started = 0;
    std::mutex control_lock;
    std::condition_variable request_posted;
    std::condition_variable request_done;
    wr_request request;
    int32_t quit = 0;

    std::mutex ring_lock;
    std::condition_variable ring_condition;

    wr_playback_fill playback_fill = nullptr;
    void* playback_user = nullptr;

    std::atomic<int32_t> streaming{0};
    std::atomic<int32_t> overflow{0};

    std::atomic<uint64_t> samples_read{0};
    std::atomic<uint64_t> samples_dropped{0};
    std::atomic<uint64_t> buffers_dropped{0};
    std::atomic<uint64_t> ring_peak{0};
};

// Runs `thunk` on the control thread and waits for its result.
int32_t wr_core_post(wr_core* core, wr_thunk thunk, void* first, void* second);

void wr_stream_callback(const void* buffer, uint32_t count, uint32_t bits, void* core);
int wr_playback_callback(void* buffer, uint32_t count, uint32_t bits, void* core);
