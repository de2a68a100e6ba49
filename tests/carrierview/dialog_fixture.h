// A shown window with its popup host and manual clock, a private HOME for
// the preferences, and the message boxes the code under test opened.
#pragma once

#include "analysis/data_container.h"
#include "base/preferences.h"
#include "temp_dir.h"
#include "ui/query_dialog.h"
#include "../ui/host_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// A medium-wave analysis of one recording file, from `begin` to `end`, whose
// file lies in `folder`: band 10-1990 kHz, 9 and 10 kHz rasters.
inline std::unique_ptr<data_container::DataContainer> mw_container(const std::filesystem::path& folder,
                                                                   data_container::DateTime begin,
                                                                   data_container::DateTime end, int iq_channels = 2)
{
    auto container = std::make_unique<data_container::DataContainer>();
    container->sampling_rate_hz = 2000000;
    container->center_frequency_hz = 1000000;
    container->num_iq_channels = iq_channels;
    container->date_begin = begin;
    container->date_end = end;
    const auto path = folder / "rec.wav";
    std::ofstream(path) << "x";
    const auto seconds = std::chrono::duration<double>(end - begin).count();
    data_container::FileInfo file("rec.wav", begin, static_cast<std::int64_t>(seconds * 2000000));
    file.path = path.string();
    container->file_list.push_back(file);
    container->analysis_list = {"analysis_9k", "analysis_10k", "analysis_9k_cc", "analysis_10k_cc"};
    std::vector<double> raster_9k, raster_10k;
    for (int f = 531; f <= 1602; f += 9)
        raster_9k.push_back(f);
    for (int f = 530; f <= 1700; f += 10)
        raster_10k.push_back(f);
    container->analysis_9k.frequency_list_khz = raster_9k;
    container->analysis_10k.frequency_list_khz = raster_10k;
    return container;
}

struct DialogFixture : testing::Test {
    void SetUp() override
    {
        preferences::detail::drop_store();
        query_dialog::set_parent(&host.window);
    }
    void TearDown() override
    {
        close_all();
        query_dialog::set_parent(nullptr);
        preferences::detail::drop_store();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // "title: first label" of the frontmost popup (a message box's text).
    std::string front_box() const
    {
        auto* popup = host.front();
        if (!popup)
            return {};
        auto* label = popup->content()->findChild<QLabel*>();
        return label ? (popup->title() + ": " + label->text()).toStdString() : std::string();
    }
    void close_all()
    {
        while (auto* popup = host.front()) {
            popup->dismiss();
            host.clock.advance(1);
        }
    }
    // Presses the button of the frontmost popup that reads `text`.
    bool press(const QString& text)
    {
        if (!host.front())
            return false;
        for (auto* button : host.front()->content()->findChildren<QPushButton*>())
            if (button->text() == text && button->isEnabled()) {
                button->click();
                host.clock.advance(0.2);
                return true;
            }
        return false;
    }

    TempDir home_dir;
    ScopedEnv home{"HOME", home_dir.path().string()};
    HostWindow host;
};
