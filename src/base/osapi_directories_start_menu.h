// The start-menu part of osapi_directories: the program's entry in the
// desktop's start menu (Linux; elsewhere there is none to make and every
// answer is true). A file of its own, above the atomic writer that writes
// the entry, while the data folder's paths stay below it.
#pragma once

#include <filesystem>
#include <string>

namespace osapi_directories {

namespace fs = std::filesystem;

// ~/.local/share/applications/ostrela.desktop
fs::path _get_applications_path();
// The desktop entry's lines for an installation in `installation`.
std::string desktop_entry_text(const fs::path& installation);
bool is_app_in_start_menu();
// Writes the desktop entry (its folder made when missing, the file replaced
// in one step); false on a failure, whose reason goes to `why`.
bool install_app_in_start_menu(std::string* why = nullptr);
bool remove_app_from_start_menu();

} // namespace osapi_directories
