// Sizes of a carrier view's diversity data (levels of both channels and
// their phase difference per pixel).
#pragma once

namespace cv_diversity_store {

// Three planes of two bytes each, before compression.
inline constexpr int RAW_BYTES_PER_PIXEL = 6;
// What one pixel is reckoned to take in the compressed file.
inline constexpr int COMPRESSED_BYTES_PER_PIXEL = 6;

}  // namespace cv_diversity_store
