/*
 * Loads the SDRplay shared library on first use and looks up its functions by name into one table.
 * The result, good or bad, is kept for the life of the process, so a failed load is not repeated.
 * calls() hands out the table only when every function was found; otherwise it returns null and
 * load_error() has the reason.
 */
#include "SdrplayApi.hpp"

#include <dlfcn.h>

#include <type_traits>

namespace sdrplay {

namespace {

struct Binding {
    Calls calls{};
    bool bound = false;
    std::string error;
};

const Binding& binding()
{
    static const Binding b = [] {
        Binding out;
        // The handle is never closed, because the table's pointers lead into the library.
        void* library = dlopen("libsdrplay_api.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            out.error = why ? why : "libsdrplay_api.so.3 cannot be loaded";
            return out;
        }
        bool complete = true;
        auto bind = [&](auto& slot, const char* name) {
            void* entry = dlsym(library, name);
            // Only the first missing name is reported; later lookups still run but leave the
            // message alone.
            if (!entry && complete) {
                out.error = std::string("libsdrplay_api.so.3 has no ") + name;
                complete = false;
            }
            // decltype(slot) is a reference, which has to be stripped to get the function pointer
            // type for the cast.
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(entry);
        };
        Calls& c = out.calls;
        bind(c.Open, "sdrplay_api_Open");
        bind(c.Close, "sdrplay_api_Close");
        bind(c.ApiVersion, "sdrplay_api_ApiVersion");
        bind(c.LockDeviceApi, "sdrplay_api_LockDeviceApi");
        bind(c.UnlockDeviceApi, "sdrplay_api_UnlockDeviceApi");
        bind(c.GetDevices, "sdrplay_api_GetDevices");
        bind(c.SelectDevice, "sdrplay_api_SelectDevice");
        bind(c.ReleaseDevice, "sdrplay_api_ReleaseDevice");
        bind(c.GetErrorString, "sdrplay_api_GetErrorString");
        bind(c.DebugEnable, "sdrplay_api_DebugEnable");
        bind(c.GetDeviceParams, "sdrplay_api_GetDeviceParams");
        bind(c.Init, "sdrplay_api_Init");
        bind(c.Uninit, "sdrplay_api_Uninit");
        bind(c.Update, "sdrplay_api_Update");
        bind(c.SwapRspDuoActiveTuner, "sdrplay_api_SwapRspDuoActiveTuner");
        out.bound = complete;
        return out;
    }();
    return b;
}

}  // namespace

const Calls* calls() { return binding().bound ? &binding().calls : nullptr; }
const std::string& load_error() { return binding().error; }

}  // namespace sdrplay
