// Shared helpers that need the GUI toolkit: character widths and unreadable
// store files. GUI thread.
#pragma once

#include <filesystem>

class QString;

namespace helpers {

// Width in pixels of "X" in the font (a family name or a font file) at
// `pixel_size` pixels.
int get_character_width(const QString& font_name, int pixel_size);

// Moves an unreadable file aside and tells the user in message boxes.
void handle_corrupt_file(const std::filesystem::path& current_file_path);

} // namespace helpers
