// The local I/Q stream "rds-bridge-iq/1": a WebSocket server on 127.0.0.1
// that hands the I/Q blocks of the channel being played to decoders on the
// same computer. Each connection gets a hello, a stream message before the
// first frame and whenever rate or frequency change, and one binary frame of
// 16-bit I/Q per block. Every connection has its own queue of blocks, so
// each client receives the whole stream. Lives in the carrier analyzer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace data_server {

inline constexpr int IQ16 = 2;                        // frame type of 16-bit I/Q
inline constexpr int MAX_QUEUED_BLOCKS = 60;          // per connection; more are dropped
inline constexpr std::size_t MAX_CLIENT_MESSAGE = 64 * 1024;
inline constexpr std::size_t MAX_LOGGED_TEXT = 200;   // characters of a client text written to the log
inline constexpr double SEND_TIMEOUT_S = 2.0;         // a send that takes longer ends its connection
inline constexpr double HALT_WAIT_S = 3.0;            // halt_server waits at most this long for connections

// One block as the carrier analyzer hands it over.
struct IqBlock {
    std::int64_t request_id = 0;
    std::int64_t sample_rate_hz = 0;
    double playback_frequency_hz = 0.0;
    std::vector<std::int16_t> samples;  // I, Q, I, Q, ...
};
using Entry = std::shared_ptr<const IqBlock>;

// Thread-safe first-in-first-out queue of blocks.
class DataQueue {
public:
    void put(Entry entry);
    // The oldest entry, waiting at most timeout_s; none when none came.
    std::optional<Entry> get(double timeout_s);
    std::size_t size() const;
    // Takes every waiting entry; answers how many.
    std::size_t clear();

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Entry> entries_;
};

// The frame type (16-bit little-endian) followed by the payload.
std::string tagged(int frame_type, std::string_view payload);
// Each value as a signed 16-bit little-endian integer, in order.
std::string iq_to_bytes(std::span<const std::int16_t> interleaved_int16);
// The JSON texts of the protocol.
std::string hello_message();
std::string stream_message(std::int64_t sample_rate, double centre_hz);

// Answer to an opening handshake for the server on `port`: 101 (accepted),
// 403 (an Origin other than http://127.0.0.1:port or http://localhost:port)
// or 400 (no WebSocket upgrade, or not a readable request).
int handshake_status(std::string_view request, int port);
// The debug line of a client's text message (cut to MAX_LOGGED_TEXT characters).
std::string control_line(std::string_view text);

// Starts the server on 127.0.0.1:port reading `data_queue`, which must
// outlive it; std::system_error when the port cannot be opened (a running
// server is halted first by the caller).
void start_server(int port, DataQueue& data_queue);
// Stops a running server: every connection is closed (1001) and ended
// within HALT_WAIT_S, then whatever is left is cut off. Nothing without one.
void halt_server();
bool is_running();
// Connections open now (tests).
std::size_t connection_count();

}  // namespace data_server
