/*
 * Asks Windows for the user's pointer settings, with fixed defaults elsewhere.
 */
#include "os/osapi_pointer.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace osapi_pointer {

int double_click_ms()
{
#ifdef _WIN32
    const UINT ms = GetDoubleClickTime();
    if (ms > 0)
        return static_cast<int>(ms);
#endif
    return DEFAULT_DOUBLE_CLICK_MS;
}

std::pair<int, int> drag_pixels()
{
#ifdef _WIN32
    const int x = GetSystemMetrics(SM_CXDRAG);
    const int y = GetSystemMetrics(SM_CYDRAG);
    // If either figure is unusable, both are replaced by the default.
    if (x > 0 && y > 0)
        return {x, y};
#endif
    return {DEFAULT_DRAG_PIXELS, DEFAULT_DRAG_PIXELS};
}

} // namespace osapi_pointer
