/*
 * Keeps a set of named reasons and switches the platform's sleep hold on when the set gains its
 * first entry and off when it loses its last. Changes go to an installed hook if there is one,
 * otherwise to the Windows or macOS code. The set, the hook and the macOS assertion live in one
 * State without a lock, so callers must keep to one thread.
 */
#include "os/osapi_hibernation_inhibit.h"

#include "base/osapi_directories.h"

#include <set>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif
#ifdef __APPLE__
#include <dlfcn.h>
#endif

namespace osapi_hibernation_inhibit {
namespace {

struct State {
    std::set<std::string> reasons;
    std::function<void(bool)> hook;
#ifdef __APPLE__
    bool mac_assertion_held = false;
    std::uint32_t mac_assertion_id = 0;
#endif
};

State& state()
{
    static State s;
    return s;
}

#ifdef _WIN32
void _set_execution_state_windows(bool inhibit)
{
    if (inhibit) {
        // A result of 0 means the request was refused, as it can be where away mode is
        // unavailable, so the plain hold is tried next.
        if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED) == 0)
            SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    } else {
        // ES_CONTINUOUS alone clears the flags an earlier continuous call left set.
        SetThreadExecutionState(ES_CONTINUOUS);
    }
}
#endif

#ifdef __APPLE__
void* load_framework(const char* name)
{
    const std::string path = std::string("/System/Library/Frameworks/") + name + ".framework/" + name;
    void* handle = dlopen(path.c_str(), RTLD_LAZY);
    if (!handle)
        throw std::runtime_error(std::string("Cannot load ") + name + ": " + dlerror());
    return handle;
}

// F must match the C function's real signature, since the cast checks nothing.
template <class F>
F symbol(void* library, const char* name)
{
    void* s = dlsym(library, name);
    if (!s)
        throw std::runtime_error(std::string("Missing function ") + name);
    return reinterpret_cast<F>(s);
}

void _set_execution_state_mac(bool inhibit)
{
    State& s = state();
    void* iokit = load_framework("IOKit");
    if (!inhibit) {
        // Covers a hold that was never granted: there is no valid id to release then.
        if (!s.mac_assertion_held)
            return;
        auto release = symbol<std::int32_t (*)(std::uint32_t)>(iokit, "IOPMAssertionRelease");
        release(s.mac_assertion_id);
        s.mac_assertion_held = false;
        return;
    }
    if (s.mac_assertion_held)
        return;
    void* cf = load_framework("CoreFoundation");
    auto create_string = symbol<void* (*)(void*, const char*, std::uint32_t)>(cf, "CFStringCreateWithCString");
    auto cf_release = symbol<void (*)(void*)>(cf, "CFRelease");
    auto create = symbol<std::int32_t (*)(void*, std::uint32_t, void*, std::uint32_t*)>(iokit, "IOPMAssertionCreateWithName");
    constexpr std::uint32_t kCFStringEncodingUTF8 = 0x08000100;
    constexpr std::uint32_t kIOPMAssertionLevelOn = 255;
    void* type = create_string(nullptr, "PreventUserIdleSystemSleep", kCFStringEncodingUTF8);
    void* name = create_string(nullptr, "ostrela analysis running", kCFStringEncodingUTF8);
    std::uint32_t id = 0;
    std::int32_t result = create(type, kIOPMAssertionLevelOn, name, &id);
    // The assertion call does not take over these strings, so they are released whether it
    // succeeded or not.
    cf_release(type);
    cf_release(name);
    if (result == 0) {
        s.mac_assertion_id = id;
        s.mac_assertion_held = true;
    }
}
#endif

void _set_execution_state(bool inhibit)
{
    if (state().hook) {
        state().hook(inhibit);
        return;
    }
    const std::string system = osapi_directories::platform_system();
#ifdef _WIN32
    if (system == "Windows")
        _set_execution_state_windows(inhibit);
#endif
#ifdef __APPLE__
    if (system == "Darwin")
        _set_execution_state_mac(inhibit);
#endif
    (void)system;  // Linux and others: no platform hold
}

} // namespace

void enable(const std::string& reason)
{
    auto& reasons = state().reasons;
    // Reasons are not counted: after enable("a") twice, a single disable("a") drops the hold.
    if (!reasons.insert(reason).second)
        return;
    if (reasons.size() == 1)
        _set_execution_state(true);
}

void disable(const std::string& reason)
{
    auto& reasons = state().reasons;
    // Without this return, an unknown reason on an empty set would release a hold that nobody has.
    if (reasons.erase(reason) == 0)
        return;
    if (reasons.empty())
        _set_execution_state(false);
}

bool is_inhibited() { return !state().reasons.empty(); }

namespace detail {
void set_execution_state_hook(std::function<void(bool)> hook) { state().hook = std::move(hook); }
} // namespace detail

} // namespace osapi_hibernation_inhibit
