#include "base/osapi_directories_start_menu.h"

#include "base/atomic_file.h"
#include "base/osapi_directories.h"
#include "base/user_text.h"
#include "base/version.h"

#include <system_error>

namespace osapi_directories {

namespace {

// A value of a desktop entry key: backslash is its escape character.
std::string desktop_string(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

// A quoted argument of an Exec key: quote, backquote, dollar and backslash
// escaped inside the quotes, and % doubled (field codes).
std::string exec_quoted(const std::string& s)
{
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            q += '\\';
        if (c == '%')
            q += '%';
        q += c;
    }
    q += '"';
    return desktop_string(q);
}

} // namespace

fs::path _get_applications_path()
{
    return osapi_directories::home_directory() / ".local" / "share" / "applications" / "ostrela.desktop";
}

std::string desktop_entry_text(const fs::path& installation)
{
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Version=1.0\n";
    text += "Type=Application\n";
    text += "Name=Ostrela\n";
    text += "Icon=" + desktop_string((installation / "resources" / "icon.png").string()) + "\n";
    text += "Exec=" + exec_quoted((installation / "ostrela").string()) + " %f\n";
    // a comment of its own (the same text as Name draws a warning) and a
    // registered main category with the additional one for radio
    text += "Comment=" + desktop_string(version::program_note) + "\n";
    text += "Categories=AudioVideo;Audio;HamRadio;\n";
    text += "Terminal=false\n";
    return text;
}

bool is_app_in_start_menu()
{
    if (osapi_directories::platform_system() != "Linux")
        return true;
    std::error_code ec;
    return fs::is_regular_file(_get_applications_path(), ec);
}

bool install_app_in_start_menu(std::string* why)
{
    if (osapi_directories::platform_system() != "Linux")
        return true;
    const fs::path entry = _get_applications_path();
    try {
        // a fresh home has no applications folder yet
        std::error_code ec;
        fs::create_directories(entry.parent_path(), ec);
        if (ec)
            throw std::system_error(ec,
                "cannot create the folder " + user_text::isolated(entry.parent_path().string()));
        atomic_file::write(entry, desktop_entry_text(osapi_directories::get_installation_directory()));
        return true;
    } catch (const std::exception& e) {
        if (why)
            *why = e.what();
        return false;
    }
}

bool remove_app_from_start_menu()
{
    if (osapi_directories::platform_system() != "Linux")
        return true;
    std::error_code ec;
    const fs::path entry = _get_applications_path();
    if (fs::is_directory(entry, ec))
        return false;
    return fs::remove(entry, ec) && !ec;
}

} // namespace osapi_directories
