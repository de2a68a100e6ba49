#include "analysis/batch_processor.h"
#include "analysis/batch_processor_gui.h"
#include "app/clock.h"
#include "app/version.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {
QWidget* batch_window()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowTitle().endsWith(" - Batch Processor"))
            return top;
    return nullptr;
}
} // namespace

TEST(BatchProcessor, LogFileIsWrittenAnewAndAMissingFolderIsNoError)
{
    QTemporaryDir dir;
    const fs::path log = fs::path(dir.path().toStdString()) / "batch.log";
    std::ofstream(log) << "an earlier run";
    batch_processor::run({"-import=x"}, log.string());
    ASSERT_TRUE(fs::exists(log));
    EXPECT_EQ(fs::file_size(log), 0u);
    batch_processor::run({"-import=x"}, (fs::path(dir.path().toStdString()) / "no" / "such.log").string());
    batch_processor::run({"-import=x"}, std::nullopt);
}

TEST(BatchProcessorGui, WindowClosesItselfThirtySecondsAfterTheBatch)
{
    ManualClock clock;
    QTemporaryDir dir;
    const fs::path log = fs::path(dir.path().toStdString()) / "gui.log";
    bool checked = false;
    QTimer::singleShot(20, [&] {
        QWidget* window = batch_window();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle().toStdString(), "Ostrela " + version::program_version + " - Batch Processor");
        EXPECT_TRUE(window->findChild<QPlainTextEdit*>()->isReadOnly());
        EXPECT_EQ(window->findChild<QPushButton*>()->text(), "Cancel");
        clock.advance(0); // the batch runs
        EXPECT_TRUE(fs::exists(log));
        clock.advance(29.9);
        EXPECT_TRUE(window->isVisible());
        clock.advance(0.1);
        EXPECT_FALSE(window->isVisible());
        checked = true;
    });
    EXPECT_TRUE(batch_processor_gui::run({"-import=x"}, log.string()));
    EXPECT_TRUE(checked);
}
