// The live listening dialog on a shown window with its popup host, a manual
// clock, preferences and a receiving location of its own, and SoapySDR
// finding the stand-in Perseus receivers of the tests.
#pragma once

#include "../ui/host_window.h"
#include "base/preferences.h"
#include "devices/sdr_recording.h"
#include "livedialog/dialog_live_presets.h"
#include "livedialog/dialog_live_settings.h"
#include "stations/qth_container.h"
#include "temp_dir.h"
#include "test_deadline.h"

#include <gtest/gtest.h>
#include "base/json_value.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <filesystem>
#include <string>
#include <vector>

class LiveDialogTest : public ::testing::Test {
protected:
    using Settings = json_value::Json;

    LiveDialogTest()
    {
        preferences::detail::drop_store();
        std::filesystem::create_directories(buffer());
        std::filesystem::create_directories(normal());
        qth_container::detail::drop_store();
        auto& qths = qth_container::get_qth_container().qth_list;
        qths.clear();
        qths.push_back({"0f8fad5b-d9cb-469f-a165-70867728950e", "Home QTH", "", "KP20", "", ""});
    }
    ~LiveDialogTest() override
    {
        // nothing writes into the test's home once it has gone
        EXPECT_TRUE(dialog_live_presets::wait_for_store(test_deadline::left_ms() / 1000.0));
        dialog_live_settings::LiveSettingsDialog::dismiss_dialog(dialog_live_settings::LiveSettingsDialog::kind());
        QApplication::processEvents();
        qth_container::detail::drop_store();
        preferences::detail::drop_store();
    }

    std::filesystem::path buffer() const { return home.path() / "buffer"; }
    std::filesystem::path normal() const { return home.path() / "recordings"; }

    // Stores a usable configuration of the device with overrides laid over.
    void store(const std::string& key, const Settings& overrides)
    {
        Settings own = Settings::object();
        for (auto it = overrides.begin(); it != overrides.end(); ++it)
            own[it.key()] = it.value();
        preferences::set_pref("sdr", "device", key);
        preferences::set_pref("sdr", "device_settings", Settings{{key, own}});
        Settings recording = {{"recording_enabled", false},          {"buffer_in_ram", false},
                              {"buffer_folder", buffer().string()},  {"buffer_limit_gb", 1.0},
                              {"buffer_file_minutes", 0.5},          {"recording_folder", normal().string()}};
        for (auto it = overrides.begin(); it != overrides.end(); ++it)
            if (sdr_recording::is_key(it.key()))
                recording[it.key()] = it.value();
        preferences::set_pref("sdr", "recording", recording);
    }

    // Opens the dialog and answers it, the page on show built.
    dialog_live_settings::LiveSettingsDialog* open(bool live_active = false, bool switched = false)
    {
        dialog_live_settings::show_dialog(hooks, live_active, switched);
        QApplication::processEvents();
        return dialog();
    }
    dialog_live_settings::LiveSettingsDialog* dialog() const
    {
        auto& popup = dialog_live_settings::LiveSettingsDialog::kind().popup;
        return popup ? qobject_cast<dialog_live_settings::LiveSettingsDialog*>(popup->content()) : nullptr;
    }
    QPushButton* page_button(const std::string& title) const
    {
        for (auto* b : dialog()->button_list())
            if (b->text().toStdString() == title)
                return b;
        return nullptr;
    }
    // Presses a page button and lets the deferred steps run.
    void show_page(const std::string& title)
    {
        page_button(title)->click();
        tick();
    }
    void tick(double seconds = 0.01)
    {
        w.clock.advance(seconds);
        QApplication::processEvents();
    }
    // The value shown in the Overview row captioned label.
    std::string value(const std::string& label) const
    {
        auto* shown = dialog()->findChild<QLabel*>(QString::fromStdString(label));
        return shown ? shown->text().toStdString() : "<no row " + label + ">";
    }
    std::string popup_title() const { return w.front() ? w.front()->title().toStdString() : ""; }
    // The button reading `text` of the popup in front, or none.
    QPushButton* front_button(const QString& text) const
    {
        if (!w.front())
            return nullptr;
        for (auto* b : w.front()->content()->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
    ScopedEnv plugins{"SOAPY_SDR_PLUGIN_PATH", OSTRELA_TEST_SOAPY_PLUGINS};
    ScopedEnv soapy_root{"SOAPY_SDR_ROOT", OSTRELA_TEST_SOAPY_ROOT};
    HostWindow w;
    std::vector<std::string> calls;
    dialog_live_settings::LiveHooks hooks{
        [this](const std::string& key) { calls.push_back("start " + key); },
        [this] { calls.push_back("stop"); },
        [this](bool keep) { calls.push_back(keep ? "switch keep" : "switch discard"); },
        [this] { calls.push_back("adjust"); },
    };
};
