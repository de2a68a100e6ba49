// When the radio's first playback block after a start was reported: the
// player keeps its own poll, the benchmark notes the moment on the way.
#pragma once

#include "player/player_controller.h"
#include "radio/ostrelaRadio.h"
#include "radio/radio_constants.h"

#include <cstdint>
#include <optional>
#include <string>

inline double seconds_now() { return ostrelaRadio::ostrelaRadio::steady_seconds(); }

// Sets `first_block_at` at the first PLAYBACK_INFO of the radio's current
// request (reset it before each start), and passes every message on to the player.
inline void watch_first_block(ostrelaRadio::ostrelaRadio& radio, player_controller::PlayerController& player,
                              std::optional<double>& first_block_at)
{
    radio.set_poll_callback(
        [&radio, &player, &first_block_at](const std::string& type, std::int64_t id,
                                           const player_controller::Record& payload) {
            if (type == radio_constants::PLAYBACK_INFO && id == radio.request_id && !first_block_at)
                first_block_at = seconds_now();
            player.poll_radio_callback(type, id, payload);
        });
}
