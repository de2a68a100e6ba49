// JSON text and the preferences store: the input is a preferences file. The
// store answers its typed readers and writes the document to save; then the
// main window (built offscreen with its player panel before the first input)
// takes from it what it takes at its start, and the settings the player
// hands the radio at its start are read and given to the radio's checks, so
// no stored value can make the window's start fail.
#include "fuzz_support.h"

#include "base/json_writer.h"
#include "base/preferences.h"
#include "player/player_controller.h"
#include "radio/ostrelaRadio.h"
#include "window/ostrelaWindow.h"

#include <limits>

namespace {

// One application and its main window for the process, with a radio
// controller that is never started: nothing here reaches the radio's
// processes.
struct Program {
    ostrelaRadio::ostrelaRadio radio;
    ostrelaWindow::OstrelaApp& app;
    ostrelaWindow::OstrelaWindow& window;

    Program() : app(make_app()), window(build(app, radio)) {}

    static ostrelaWindow::OstrelaApp& make_app()
    {
        fuzz::scratch();                        // HOME and the offscreen platform first
        return *new ostrelaWindow::OstrelaApp;  // lives to the end of the process
    }

    static ostrelaWindow::OstrelaWindow& build(ostrelaWindow::OstrelaApp& app, ostrelaRadio::ostrelaRadio& radio)
    {
        app.set_radio(&radio);
        auto& window = app.build();
        window.player->init_player_widget();
        return window;
    }
};

Program& program()
{
    static Program p;
    return p;
}

} // namespace

// Made before the first input, so no input pays for it.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    program();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = fuzz::text(data, size);
    Program& p = program();

    // What the reader takes, the writer writes so that it reads back the same.
    try {
        const std::string once = json_writer::dumps(json_writer::loads(text));
        if (json_writer::dumps(json_writer::loads(once)) != once)
            __builtin_trap();
    } catch (const json_writer::JsonParseError&) {
    }

    // The store over this file: the typed readers answer, the document to save writes.
    fuzz::write_file(fuzz::scratch() / ".ostrela" / "preferences.json", text);
    preferences::detail::drop_store();
    preferences::get_pref_int("setup", "max_threads", 0, std::numeric_limits<int>::max());
    preferences::get_pref_bool("setup", "autosave_overview_image");
    // a stored date of another form never reaches a reader
    preferences::get_pref_date("update", "next_check");
    const preferences::detail::Preferences store(true);
    json_writer::dumps(store.without_unneeded_data());

    // The window and the player over the same store.
    p.window.restore_stored_settings();
    const auto settings = player_controller::stored_radio_settings();
    p.radio.set_fm_preemphasis(settings.fm_preemphasis);
    p.radio.set_prefetch_cushion_seconds(settings.prefetch_cushion_seconds);
    preferences::detail::drop_store();
    return 0;
}
