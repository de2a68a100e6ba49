#include "base/error_report.h"

#include <boost/stacktrace/safe_dump_to.hpp>

#include <boost/core/demangle.hpp>
#include <cxxabi.h>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <memory>
#include <mutex>
#include <typeinfo>

// Every throw of our code passes through __cxa_throw, defined here: it takes
// the stack at the throw and keeps it with the exception object until the
// C++ runtime destroys that object (its destructor is wrapped). The call
// chain is thereby known for any exception, whoever catches it later.

namespace {

constexpr std::size_t kMaxFrames = 64;

struct ThrowSite {
    std::array<const void*, kMaxFrames> frames{};
    std::size_t count = 0;
    void (*destroy)(void*) = nullptr;
};

std::mutex& sites_mutex()
{
    static auto* m = new std::mutex; // never destroyed: throws may come late at exit
    return *m;
}

std::map<void*, ThrowSite>& sites()
{
    static auto* map = new std::map<void*, ThrowSite>;
    return *map;
}

thread_local bool t_in_hook = false;

void destroy_hook(void* object)
{
    void (*destroy)(void*) = nullptr;
    {
        std::lock_guard lock(sites_mutex());
        auto it = sites().find(object);
        if (it != sites().end()) {
            destroy = it->second.destroy;
            sites().erase(it);
        }
    }
    if (destroy)
        destroy(object);
}

// GCC declares __cxa_throw itself with a void* type; clang takes the
// declaration of <cxxabi.h>. The definition below must match the one in force.
#ifdef __clang__
using ThrownType = std::type_info;
#else
using ThrownType = void;
#endif
using cxa_throw_fn = void (*)(void*, ThrownType*, void (*)(void*));

cxa_throw_fn real_cxa_throw()
{
    static const auto fn = reinterpret_cast<cxa_throw_fn>(dlsym(RTLD_NEXT, "__cxa_throw"));
    return fn;
}

std::string fmt_address(std::uintptr_t address)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
    return text;
}

// The thrown object an exception_ptr refers to (libstdc++ keeps exactly that).
void* exception_object(const std::exception_ptr& error)
{
#ifdef __GLIBCXX__
    static_assert(sizeof(std::exception_ptr) == sizeof(void*));
    void* object = nullptr;
    std::memcpy(&object, &error, sizeof object);
    return object;
#else
    (void)error;
    return nullptr;
#endif
}

// Output of addr2line for the given offsets in one module: function and
// "file:line" per offset; empty when it cannot be run.
std::vector<std::string> addr2line(const std::string& module, const std::vector<std::uintptr_t>& offsets)
{
    std::vector<std::string> args{"addr2line", "-f", "-C", "-e", module};
    for (auto offset : offsets) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(offset));
        args.emplace_back(hex);
    }
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "addr2line", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                text.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close(out[0]);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (lines.size() != 2 * offsets.size())
        return {};
    return lines;
}

// One line per frame, outermost first: "function at file:line", or what is
// known without debug information.
std::vector<std::string> describe_frames(const ThrowSite& site)
{
    struct Frame {
        const void* address = nullptr;
        std::string module;
        std::uintptr_t offset = 0;
        std::string symbol;
    };
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < site.count; ++i) {
        if (!site.frames[i])
            continue;
        Frame f;
        f.address = site.frames[i];
        // a return address: the call itself lies one byte before it
        const auto address = reinterpret_cast<std::uintptr_t>(f.address) - (i > 0 ? 1 : 0);
        Dl_info info{};
        if (dladdr(f.address, &info) && info.dli_fname) {
            f.module = info.dli_fname;
            f.offset = address - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
            if (info.dli_sname)
                f.symbol = boost::core::demangle(info.dli_sname);
        }
        frames.push_back(std::move(f));
    }
    std::map<std::string, std::vector<std::size_t>> by_module;
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (!frames[i].module.empty())
            by_module[frames[i].module].push_back(i);
    std::vector<std::string> lines(frames.size());
    for (const auto& [module, indices] : by_module) {
        std::vector<std::uintptr_t> offsets;
        for (auto i : indices)
            offsets.push_back(frames[i].offset);
        const auto resolved = addr2line(module, offsets);
        for (std::size_t k = 0; k < indices.size(); ++k) {
            const Frame& f = frames[indices[k]];
            std::string function = resolved.empty() ? "??" : resolved[2 * k];
            std::string where = resolved.empty() ? "??:0" : resolved[2 * k + 1];
            if (function == "??" && !f.symbol.empty())
                function = f.symbol;
            std::string line = function == "??" ? fmt_address(f.offset) : function;
            if (where.rfind("??", 0) != 0) {
                const auto colon = where.rfind(':');
                const std::string file = where.substr(0, colon);
                line += " at " + std::filesystem::path(file).lexically_normal().string() +
                        (colon == std::string::npos ? "" : where.substr(colon));
            }
            else
                line += " in " + f.module;
            lines[indices[k]] = std::move(line);
        }
    }
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (lines[i].empty())
            lines[i] = fmt_address(reinterpret_cast<std::uintptr_t>(frames[i].address));
    std::reverse(lines.begin(), lines.end());
    return lines;
}

} // namespace

// The GNU attribute: a standard [[noreturn]] would have to be on the first declaration.
extern "C" __attribute__((noreturn)) void __cxa_throw(void* object, ThrownType* type, void (*destroy)(void*))
{
    auto real = real_cxa_throw();
    if (!real)
        std::abort();
    if (t_in_hook) // an allocation failure while recording: throw unrecorded
        real(object, type, destroy);
    t_in_hook = true;
    try {
        ThrowSite site;
        site.count = boost::stacktrace::safe_dump_to(1, site.frames.data(), sizeof(site.frames));
        site.destroy = destroy;
        std::lock_guard lock(sites_mutex());
        sites()[object] = site;
        destroy = destroy_hook;
    } catch (...) {
    }
    t_in_hook = false;
    real(object, type, destroy);
    std::abort(); // not reached
}

namespace error_report {

std::string format(std::exception_ptr error)
{
    if (!error)
        return {};
    std::string kind = "unknown exception";
    if (const std::type_info* type = error.__cxa_exception_type())
        kind = boost::core::demangle(type->name());
    std::string message;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
    }

    ThrowSite site;
    bool found = false;
    if (void* object = exception_object(error)) {
        std::lock_guard lock(sites_mutex());
        auto it = sites().find(object);
        if (it != sites().end()) {
            site = it->second;
            found = true;
        }
    }
    std::string text = "Traceback (most recent call last):\n";
    if (found)
        for (const auto& line : describe_frames(site))
            text += "  " + line + "\n";
    text += kind;
    if (!message.empty())
        text += ": " + message;
    text += "\n";
    return text;
}

} // namespace error_report
