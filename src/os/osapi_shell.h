// Hands files, folders and web addresses to the platform's viewers. Never
// through a command interpreter; never waits for what it started.
#pragma once

#include "base/version.h"

#include <string>
#include <vector>

namespace osapi_shell {

// Address of the product's home page.
inline const std::string OSTRELA_HOMEPAGE = std::string("https://") + version::maker_web_host + "/";

// Opens a file or web address with the program the user associated with it;
// false when the opener could not be started or the platform has none.
bool open_generic(const std::string& path);
// Shows the folder that holds the file in the platform's file manager.
bool open_file_browser(const std::string& path);
// Opens OSTRELA_HOMEPAGE; takes and ignores any arguments (button actions).
template <class... Args>
void open_ostrela_homepage(Args&&...)
{
    open_generic(OSTRELA_HOMEPAGE);
}

namespace detail {
// Starts `program` with `arguments` (searched on PATH), not waiting for it.
bool start_detached(const std::string& program, const std::vector<std::string>& arguments);
// A file path that could pass for an option is made explicit ("./-x").
std::string not_an_option(const std::string& path);
// Windows command-line quoting of one argument (CommandLineToArgvW rules).
std::wstring quote_windows_argument(const std::wstring& argument);
} // namespace detail

} // namespace osapi_shell
