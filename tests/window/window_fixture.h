// A small analysis document made by the batch importer from a synthetic
// recording, once per test binary, and a home folder of its own per test.
#pragma once

#include "analysis/batch_processor.h"
#include "base/preferences.h"
#include "short_recording.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace window_fixture {

namespace fs = std::filesystem;

// The short recording imported with f10k into `folder`; the document's path.
inline fs::path make_document(const fs::path& folder)
{
    write_short_recording(folder);
    batch_processor::BatchProcessorConsole console(0.0);
    if (console.run({"-import=f10k,path=" + folder.string()}, (folder.parent_path() / "batch.log").string()) != 0)
        throw std::runtime_error("the fixture import failed");
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".orl")
            return e.path();
    throw std::runtime_error("the fixture import wrote no document");
}

// A fresh HOME with the update check switched off, the previous one back
// afterwards.
class Home {
public:
    Home()
    {
        preferences::detail::drop_store();
        preferences::set_pref("update", "enable", "no");
    }
    ~Home() { preferences::detail::drop_store(); }
    fs::path path() const { return dir.path().toStdString(); }

private:
    QTemporaryDir dir;
    ScopedEnv home_{"HOME", dir.path().toStdString()};
};

} // namespace window_fixture
