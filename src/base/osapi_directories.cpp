/*
 * Works out where the program keeps, finds and offers files on Windows, macOS and Linux. Data
 * files hang off get_program_directory, which builds on home_directory; resources and help hang
 * off the executable's folder, and temporary files off an Ostrela folder in the system's temporary
 * place. Many lookups take an error_code and fall back to another folder instead of throwing.
 * Nothing is cached, so a call asks the system afresh and may create the folder it names.
 */
#include "base/helpers_text.h"
#include "base/osapi_directories.h"

#include "base/json_writer.h"
#include "base/user_text.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <cstdint>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace osapi_directories {
namespace {

// Follows links; a path that is missing or cannot be examined counts as no folder instead of
// throwing.
bool is_dir(const fs::path& p)
{
    std::error_code ec;
    return fs::is_directory(p, ec);
}

fs::path data_file(const char* name) { return get_program_directory() / name; }

fs::path working_folder()
{
    // The lookup fails when, for instance, the working folder has been deleted; the root then
    // stands in.
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    return ec ? fs::path("/") : cwd;
}

// Absolute and normalised, without a trailing separator (as os.path.abspath).
fs::path abspath(const fs::path& p)
{
    if (p.empty())
        return working_folder();
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    if (ec)
        return p;
    a = a.lexically_normal();
    // Normalising keeps a trailing separator: "/a/b/" has an empty filename, and its parent is
    // "/a/b". The root has no filename either and must stay as it is.
    if (!a.has_filename() && a != a.root_path())
        a = a.parent_path();
    return a;
}

#ifndef _WIN32
// One level of the live temporary folder: made private, and refused when it is
// a link or belongs to someone else.
bool make_private_level(const fs::path& dir)
{
    // An existing entry is no failure here, because the checks below decide whether it may be
    // used. mkdir makes a single level, so the parent has to be there.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    // lstat looks at the entry itself; stat would follow a link and hide it from the next check.
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode))
        throw std::runtime_error(
            "Temporary folder " + user_text::isolated(dir.string()) + " is a symbolic link; refusing to use it.");
    if (!S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != ::geteuid())
        throw std::runtime_error(
            "Temporary folder " + user_text::isolated(dir.string()) + " belongs to another user; refusing to use it.");
    // Matters for a folder that was there before: 0755 & 077 leaves 055, so group and others lose
    // their access.
    if ((st.st_mode & 077) != 0)
        ::chmod(dir.c_str(), 0700);
    return true;
}
#endif

void linux_drives_into(std::vector<std::pair<std::string, std::string>>& out, const fs::path& place)
{
    if (!is_dir(place))
        return;
    std::error_code ec;
    // An error in opening or advancing the iterator ends the loop, and entries already added stay.
    fs::directory_iterator it(place, ec), end;
    // A mount place that cannot be listed adds nothing.
    for (; !ec && it != end; it.increment(ec)) {
        if (!is_dir(it->path()))
            continue;
        std::string p = (place / it->path().filename()).string();
        out.emplace_back(p, p);
    }
}

std::string trim_ws(const std::string& s)
{
    const char* ws = " \t\n\r\f\v";
    auto b = s.find_first_not_of(ws);
    // Text of blanks alone ends here, so the search from the back below is sure to find a
    // character.
    if (b == std::string::npos)
        return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

} // namespace

// Callers compare the answer with "Windows", "Linux" and "Darwin", the names uname gives the last
// two. When uname fails the empty answer matches none of them.
std::string platform_system()
{
#ifdef _WIN32
    return "Windows";
#else
    struct utsname u{};
    if (::uname(&u) != 0)
        return {};
    return u.sysname;
#endif
}

fs::path home_directory()
{
#ifdef _WIN32
    if (const wchar_t* profile = _wgetenv(L"USERPROFILE"))
        return fs::path(profile);
    return working_folder();
#else
    if (const char* home = std::getenv("HOME"))
        return fs::path(home);
    // The record lies in storage the C library may reuse, so its folder is copied into a path at
    // once.
    if (const passwd* pw = ::getpwuid(::getuid()))
        return fs::path(pw->pw_dir);
    return working_folder();
#endif
}

// Creates the folder on first use. When that fails the home directory itself is the answer, and
// the data files then lie directly in it.
fs::path get_program_directory()
{
    fs::path home = home_directory();
    fs::path candidate = home / (platform_system() == "Windows" ? "Ostrela" : ".ostrela");
    std::error_code ec;
    if (!fs::is_directory(candidate, ec))
        fs::create_directory(candidate, ec);
    // Another process may have made it meanwhile: what counts is that it is there.
    return is_dir(candidate) ? candidate : home;
}

fs::path get_debug_log_directory() { return data_file("debug_logs"); }

// Tries the folder by creating a file in it, which also catches a read-only or full file system
// that permission bits would not show. The answer is the system's error text, or nothing when the
// write worked.
std::optional<std::string> program_directory_unwritable()
{
    const fs::path folder = get_program_directory();
    // The clock's count gives each attempt its own name, and the exclusive flag below refuses an
    // existing file, so the removal at the end hits just the file made here.
    const fs::path probe =
        folder / (".write-test." + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
#ifdef _WIN32
    const int fd = ::_open(probe.string().c_str(), _O_CREAT | _O_EXCL | _O_WRONLY, _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
#endif
    if (fd < 0)
        return std::error_code(errno, std::generic_category()).message();
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
    std::error_code ignored;
    fs::remove(probe, ignored);
    return std::nullopt;
}

fs::path get_preferences_path() { return data_file("preferences.json"); }
fs::path get_betatest_path() { return data_file("ostr_betatest.json"); }
fs::path get_live_presets_path() { return data_file("live_presets.json"); }
fs::path get_turtle_path() { return data_file("turtle.txt"); }
fs::path get_fmlist_path(const std::string& list_type) { return get_program_directory() / ("fmlist_" + helpers::lower(list_type) + ".csv"); }
fs::path get_ilgradio_path(const std::string& list_type) { return get_program_directory() / ("ilgradio_" + helpers::lower(list_type) + ".csv"); }
fs::path get_aoki_path() { return data_file("aoki_schedule.txt"); }
fs::path get_eibi_path() { return data_file("eibi_schedule.csv"); }
fs::path get_eibi_codes_path() { return data_file("eibi_codes.txt"); }
fs::path get_qth_list_path() { return data_file("qth.json"); }
fs::path get_player_parameters_path() { return data_file("player_parameters.json"); }

// An empty name means the logbook in use; "old" gives logbook_old.json beside it.
fs::path get_logbook_path(const std::string& backup_filename)
{
    if (backup_filename.empty())
        return data_file("logbook.json");
    return get_program_directory() / ("logbook_" + backup_filename + ".json");
}

// When the subfolder cannot be made, recordings go into the program directory itself.
fs::path get_logbook_recordings_path()
{
    fs::path data = get_program_directory();
    fs::path folder = data / kLogbookRecordingsFolder;
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        fs::create_directory(folder, ec);
    return is_dir(folder) ? folder : data;
}

fs::path get_remote_tls_directory()
{
    fs::path folder = get_program_directory() / "remote_tls";
    // Unlike the other folders this one has no fallback: without an error_code a failure throws
    // fs::filesystem_error.
    fs::create_directories(folder);
    return folder;
}

namespace {

fs::path temp_base()
{
    // The lookup also fails when the folder the environment names does not exist.
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : base;
}

}  // namespace

// Outside Windows this throws std::runtime_error when the folder is a link or another user's.
fs::path get_private_temp_directory()
{
    fs::path top = temp_base() / "Ostrela";
#ifdef _WIN32
    std::error_code ec;
    fs::create_directories(top, ec);
#else
    make_private_level(top);
#endif
    return top;
}

fs::path get_live_temp_directory()
{
    fs::path top = temp_base() / "Ostrela";
    fs::path live = top / "live";
#ifdef _WIN32
    std::error_code ec;
    fs::create_directories(live, ec);
#else
    // The parent comes first: live can be made only inside it, and a private parent keeps other
    // users from replacing live afterwards.
    if (make_private_level(top))
        make_private_level(live);
#endif
    return live;
}

// Answers a descriptor the caller must close, or -1 with errno set. O_NOFOLLOW refuses a link as
// the last part of the path only; the no-inherit flags keep the descriptor from programs started
// later, and _O_BINARY stops line-end translation. The mode counts only when flags ask for
// creation.
int open_temp_file(const fs::path& path, int flags, unsigned mode)
{
#ifdef _WIN32
    return ::_wopen(path.c_str(), flags | _O_NOINHERIT | _O_BINARY, static_cast<int>(mode));
#else
    return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
#endif
}

fs::path get_installation_directory()
{
    std::error_code ec;
#if defined(_WIN32)
    std::wstring buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A path that does not fit is cut and reported with the full buffer size, so n must stay below
    // it.
    if (n > 0 && n < buffer.size())
        return fs::path(buffer.substr(0, n)).parent_path();
#elif defined(__APPLE__)
    uint32_t size = 0;
    // This first call, with no buffer, only fills in the size needed, terminating NUL included.
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) == 0) {
        // Resolves links, so resources are looked for beside the real executable; c_str() drops
        // the NUL padding.
        fs::path exe = fs::canonical(buffer.c_str(), ec);
        if (!ec)
            return exe.parent_path();
    }
#else
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        return exe.parent_path();
#endif
    return working_folder();
}

fs::path get_resources_path() { return get_installation_directory() / "resources"; }
fs::path get_help_path() { return get_installation_directory() / "help"; }

// Pairs of the path to open and the text to show for it.
std::vector<std::pair<std::string, std::string>> get_os_drives()
{
    std::vector<std::pair<std::string, std::string>> drives;
    const std::string system = platform_system();
    if (system == "Windows") {
#ifdef _WIN32
        DWORD mask = GetLogicalDrives();
        // Bit 0 stands for A, so a mask of binary 1100 yields C and D.
        for (char letter = 'A'; letter <= 'Z'; ++letter, mask >>= 1) {
            if (!(mask & 1))
                continue;
            wchar_t name[64] = {0};
            std::wstring root = {wchar_t(letter), L':', L'\\'};
            GetVolumeInformationW(root.c_str(), name, 64, nullptr, nullptr, nullptr, nullptr, 0);
            std::string drive = {letter, ':'};
            if (!is_dir(fs::path(drive)))
                continue;
            const int n = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
            // With length -1 the count includes the terminating NUL. A failed conversion gets size
            // 1, so the resize below does not go under zero.
            std::string label(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
            if (n > 0)
                WideCharToMultiByte(CP_UTF8, 0, name, -1, label.data(), n, nullptr, nullptr);
            label.resize(label.size() - 1);  // the terminating NUL
            drives.emplace_back(drive, drive + "\\ (" + label + ")");
        }
#endif
    } else if (system == "Linux") {
        drives.emplace_back("/", "/");
        std::string home = home_directory().string();
        drives.emplace_back(home, home);
        linux_drives_into(drives, "/mnt");
        linux_drives_into(drives, "/media");
    } else if (system == "Darwin") {
        std::string home = home_directory().string();
        drives.emplace_back(home, home);
        fs::path volumes = "/Volumes";
        if (is_dir(volumes)) {
            std::error_code ec;
            fs::directory_iterator it(volumes, ec), end;
            for (; !ec && it != end; it.increment(ec))
                if (is_dir(it->path()))
                    drives.emplace_back((volumes / it->path().filename()).string(), it->path().filename().string());
        }
    }
    return drives;
}

fs::path get_valid_path(const std::optional<fs::path>& path)
{
    if (!path)
        return abspath(working_folder());
    return get_valid_path(*path);
}

// Climbs to the nearest existing folder: for "/a/b/c.txt" with only "/a" present it tries "/a/b",
// then answers "/a". A folder that exists is returned as given, not made absolute.
fs::path get_valid_path(const fs::path& path)
{
    fs::path p = path;
    int budget = 100;
    while (!is_dir(p)) {
        fs::path remembered = p;
        // A bare "c.txt" has an empty parent, which abspath turns into the working folder.
        p = abspath(p.parent_path());
        // The root is its own parent, so an unchanged path means there is nothing left to climb.
        if (p == remembered)
            return abspath(working_folder());
        if (--budget <= 0)
            return abspath(working_folder());
    }
    return p;
}

// Strips one pair of matching quotes, as around a pasted path: on Darwin " '/a b' " becomes "/a
// b". Text without such a pair comes back untouched, outer blanks included. A given system
// replaces the detected one.
std::string clean_entered_path(const std::string& path, const std::optional<std::string>& system)
{
    const std::string sys = system ? *system : platform_system();
    std::string quotes;
    if (sys == "Windows")
        quotes = "\"";
    else if (sys == "Darwin")
        quotes = "'\"";
    std::string t = trim_ws(path);
    // The size check keeps a lone quote from counting as both ends of a pair.
    if (t.size() >= 2 && quotes.find(t.front()) != std::string::npos && t.back() == t.front())
        return t.substr(1, t.size() - 2);
    return path;
}

} // namespace osapi_directories
