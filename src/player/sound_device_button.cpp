/*
 * Locks the button while a request for the device lists runs, then unlocks it before either
 * opening the popup or showing the problem text; an empty problem string means success.
 */
#include "player/sound_device_button.h"

#include "radio/sound_device_enumerator.h"
#include "ui/query_dialog.h"

#include <QPushButton>

namespace sound_device_button {

void ask_then(QPushButton* button, std::function<void()> open_popup)
{
    button->setEnabled(false);
    sound_device_enumerator::request(
        [button, open_popup = std::move(open_popup)](const std::string& problem) {
            button->setEnabled(true);
            if (problem.empty())
                open_popup();
            else
                query_dialog::dialog_ok("Sound Device", problem);
        },
        button);
}

}  // namespace sound_device_button
