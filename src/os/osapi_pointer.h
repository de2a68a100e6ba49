// The user's pointer settings: double-click time and drag distance.
#pragma once

#include <utility>

namespace osapi_pointer {

inline constexpr int DEFAULT_DOUBLE_CLICK_MS = 500;
inline constexpr int DEFAULT_DRAG_PIXELS = 4;
inline constexpr int SM_CXDRAG = 68;
inline constexpr int SM_CYDRAG = 69;

// Longest time from one press to the next of a double click, ms.
int double_click_ms();
// Pixels the pointer may move to either side (x, y) before a press is a
// drag, in the process's current DPI awareness; asked anew at each call.
std::pair<int, int> drag_pixels();

} // namespace osapi_pointer
