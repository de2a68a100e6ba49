// Shared helpers that need the GUI toolkit: text widths and unreadable store
// files. GUI thread.
#pragma once

#include <filesystem>
#include <string_view>

class QString;

namespace helpers {

// Width in pixels of "X" in the font (a family name or a font file) at
// `pixel_size` pixels.
int get_character_width(const QString& font_name, int pixel_size);
// Estimated printed width of `s` in centimetres, times `scaling`.
double estimate_text_width(std::string_view s, double scaling = 1.0);

// Moves an unreadable store file aside and tells the user.
void handle_corrupt_file(const std::filesystem::path& current_file_path);

} // namespace helpers
