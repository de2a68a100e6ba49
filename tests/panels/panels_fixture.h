// A window with its popup host and manual clock, a private HOME (so the
// preferences are the test's own) and synthetic recordings in a folder.
#pragma once

#include "base/preferences.h"
#include "synth.h"
#include "temp_dir.h"
#include "../ui/host_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

class PanelsTest : public testing::Test {
protected:
    void SetUp() override { preferences::detail::drop_store(); }
    void TearDown() override
    {
        while (host.front())
            host.front()->dismiss();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        preferences::detail::drop_store();
    }

    // A recording at 125 kHz starting `minute` minutes after 2024-03-01 22:00 UTC.
    std::filesystem::path record(const std::string& name, double minute, std::int64_t centre_hz = 1'000'000,
                                 int channels = 1, double seconds = 0.01)
    {
        synth::Recording r;
        r.file_name = name;
        r.center_frequency_hz = centre_hz;
        r.start = synth::UtcTime{std::chrono::seconds{1709330400}}
                  + std::chrono::microseconds{static_cast<std::int64_t>(minute * 60e6)}; // 2024-03-01 22:00 UTC
        r.signal.sampling_rate_hz = 125000;
        r.signal.num_iq_channels = channels;
        r.signal.frames = static_cast<std::int64_t>(seconds * 125000);
        r.signal.tones = {{10'000, 0.3}};
        return synth::write_recording(folder.path(), r);
    }

    QPushButton* button(const char* name) const
    {
        return host.front() ? host.front()->content()->findChild<QPushButton*>(name) : nullptr;
    }

    // The text of the message box in front, after pressing its "OK"; empty without one.
    std::string answer_message_box()
    {
        gui::Popup* box = host.front();
        if (!box)
            return {};
        std::string text = box->title().toStdString();
        for (auto* label : box->content()->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                text += ": " + label->text().toStdString();
        for (auto* b : box->content()->findChildren<QPushButton*>())
            if (b->text() == "OK") {
                b->click();
                host.clock.advance(0.2);
                return text;
            }
        return {};
    }

    TempDir home_dir;
    ScopedEnv home{"HOME", home_dir.path().string()};
    TempDir folder;
    HostWindow host;
};
