// WiNRADiO tests: the fake API library of a model reached by name, as the
// plug-in reaches it, for the calls a test makes in the vendor's place.
#pragma once

#include "driver_fixture.h"
#include "wr_api.h"

#include <dlfcn.h>

#include <string>

struct WinradioFake {
    explicit WinradioFake(const char* library) : handle(dlopen(library, RTLD_NOW))
    {
        EXPECT_NE(handle, nullptr) << dlerror();
        deliver = reinterpret_cast<decltype(deliver)>(dlsym(handle, "fake_winradio_deliver"));
        playback = reinterpret_cast<decltype(playback)>(dlsym(handle, "fake_winradio_playback"));
    }
    // Delivers `count` sample sets of `bits` to the stream callback of the
    // receiver opened first, as the vendor's thread would.
    void (*deliver)(int32_t receiver, const void* buffer, uint32_t count, uint32_t bits) = nullptr;
    int (*playback)(int32_t receiver, void* buffer, uint32_t count, uint32_t bits) = nullptr;
    void* handle;
};

// A copy of a model row that loads another library under the same binding.
inline wr_model model_with_library(uint32_t id, const char* library)
{
    wr_model m = *wr_model_by_id(id);
    m.api_library = library;
    return m;
}
