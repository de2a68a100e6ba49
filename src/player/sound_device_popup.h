// The popup of a setup page's device button: the sound devices to choose
// from, as a scrolled column of buttons.
#pragma once

#include "radio/sound_device_listing.h"

#include <cstddef>
#include <functional>
#include <vector>

class QFont;
class QObject;

namespace gui {
class Popup;
}

namespace sound_device_popup {

// The most devices the popup lists: more than a person reads through. The
// rest are told as a count; the marked device is listed wherever it stands.
inline constexpr std::size_t kMostShown = 100;

// Opens "Select sound device" with a button per device (kMostShown at most)
// in `font`, the one of devices[marked] checked, each name on one line
// within the popup's width (gui::ElidedButton). A click calls `chosen`
// with the index of its entry (a choice is its entry, never its text read
// back) after dismissing the popup; `chosen` is dropped with `owner`.
gui::Popup* open(const std::vector<sound_device_listing::DeviceEntry>& devices, std::size_t marked, const QFont& font,
                 QObject* owner, std::function<void(std::size_t index)> chosen);

}  // namespace sound_device_popup
