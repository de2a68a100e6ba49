// The bandpass spectrum of one block as it rides in the block's AudioBlock.
// (The display that smooths and draws it belongs to the player panel.)
#pragma once

#include <nlohmann/json.hpp>

#include <vector>

namespace spectrum_display {

struct BlockSpectrum {
    int zoom = 1;               // display zoom it was computed at (1, 2 or 4)
    std::vector<float> values;  // dB, centred on 0 Hz, lowest frequency first
};

// [zoom, values] with the values as a record_codec array.
nlohmann::ordered_json to_record(const BlockSpectrum& s);
// Throws std::invalid_argument (or the JSON type error) for another shape.
BlockSpectrum from_record(const nlohmann::ordered_json& r);

}  // namespace spectrum_display
