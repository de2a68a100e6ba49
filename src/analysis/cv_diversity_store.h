// The carrier views' diversity data folder beside a companion file: one
// ".orcd" file per view made with diversity data.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cv_diversity_store {

inline constexpr const char* DATA_FILE_SUFFIX = ".orcd";

// Three planes of two bytes each per pixel (levels of both channels and
// their phase difference), before compression.
inline constexpr int RAW_BYTES_PER_PIXEL = 6;
// What one pixel is reckoned to take in the compressed file.
inline constexpr int COMPRESSED_BYTES_PER_PIXEL = 6;

// Deletes every ".orcd" file in data_dir not named in used_names, then the
// folder when it is empty; errors of single files are ignored. Nothing
// happens when data_dir is none or no folder.
void remove_unused(const std::optional<std::string>& data_dir, const std::vector<std::string>& used_names);

} // namespace cv_diversity_store
