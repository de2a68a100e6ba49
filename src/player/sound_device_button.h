// The device button of a setup page: asking for the sound device lists
// without waiting on the sound system.
#pragma once

#include <functional>

class QPushButton;

namespace sound_device_button {

// Disables `button` until the device lists are built, then calls
// `open_popup`; when the sound system does not answer, a "Sound Device" box
// tells so instead. Dropped with the button.
void ask_then(QPushButton* button, std::function<void()> open_popup);

}  // namespace sound_device_button
