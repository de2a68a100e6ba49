// The program's entry in the desktop's start menu (Linux; elsewhere there
// is none to make and every answer is true).
#pragma once

#include <filesystem>
#include <string>

namespace start_menu {

namespace fs = std::filesystem;

// ~/.local/share/applications/ostrela.desktop
fs::path entry_path();
// The desktop entry's lines for an installation in `installation`.
std::string desktop_entry_text(const fs::path& installation);
bool is_installed();
// Writes the desktop entry (its folder made when missing, the file replaced
// in one step); false on a failure, whose reason goes to `why`.
bool install(std::string* why = nullptr);
bool remove();

} // namespace start_menu
