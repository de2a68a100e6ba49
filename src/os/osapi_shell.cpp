/*
 * Hands a path to the platform's own opener, chosen by the platform name at run time. Arguments
 * are passed as a list on POSIX and as one quoted command line on Windows, so no shell splits
 * them. The two open functions turn exceptions into false; true says that the opener was launched,
 * not that it managed to show anything.
 */
#include "os/osapi_shell.h"

#include "base/osapi_directories.h"

#include <cerrno>
#include <filesystem>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace osapi_shell {
namespace {

#ifdef _WIN32
std::wstring widen(const std::string& utf8)
{
    // MultiByteToWideChar treats a zero length as an error, so empty text returns early.
    if (utf8.empty())
        return {};
    // This call only measures; the second one fills the buffer.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}
#endif

} // namespace

namespace detail {

std::string not_an_option(const std::string& path)
{
    if (!path.empty() && path.front() == '-')
        return "./" + path;
    return path;
}

std::wstring quote_windows_argument(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');  // before the closing quote
    quoted += L'"';
    return quoted;
}

bool start_detached(const std::string& program, const std::vector<std::string>& arguments)
{
#ifdef _WIN32
    std::wstring command = quote_windows_argument(widen(program));
    for (const auto& a : arguments)
        command += L" " + quote_windows_argument(widen(a));
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return false;
    // Closing the handles does not end the new process; keeping them would leak them.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
#else
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // argv points into the strings of args, so args must be complete before this and unchanged
    // until the spawn.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns an error number rather than setting errno.
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    // Reaped by a waiting thread so no zombie stays; nobody waits for it.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
#endif
}

} // namespace detail

bool open_generic(const std::string& path)
{
    try {
        const std::string system = osapi_directories::platform_system();
        if (system == "Windows") {
#ifdef _WIN32
            // ShellExecuteW hands the path to its associated program; no
            // command interpreter ever parses it.
            const std::wstring wide = widen(path);
            auto result = reinterpret_cast<INT_PTR>(
                ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
            // ShellExecuteW reports failure with values up to 32.
            return result > 32;
#endif
        }
        if (system == "Linux")
            return detail::start_detached("xdg-open", {detail::not_an_option(path)});
        if (system == "Darwin")
            return detail::start_detached("open", {detail::not_an_option(path)});
    } catch (...) {
    }
    return false;
}

bool open_file_browser(const std::string& path)
{
    try {
        const std::string system = osapi_directories::platform_system();
        // For "/a/b.txt" this is "/a". The Windows branch passes the full path instead, so that
        // Explorer can select the file.
        const std::string folder = std::filesystem::path(path).parent_path().string();
        if (system == "Windows")
            return detail::start_detached("explorer.exe", {"/select,", path});
        if (system == "Linux")
            return detail::start_detached("xdg-open", {detail::not_an_option(folder)});
        if (system == "Darwin")
            return detail::start_detached("open", {"-R", detail::not_an_option(folder)});
    } catch (...) {
    }
    return false;
}

} // namespace osapi_shell
