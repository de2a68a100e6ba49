// A fake opener on PATH (xdg-open) that writes the arguments it was given,
// one a line, to a file, for tests of what the program hands the desktop.
#pragma once

#include "temp_dir.h"

#include <QThread>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

struct OpenerOnPath {
    TempDir bin;
    std::filesystem::path log = bin.path() / "args.txt";
    ScopedEnv path{"PATH", bin.path().string() + ":/usr/bin:/bin"};
    OpenerOnPath()
    {
        const std::filesystem::path script = bin.path() / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log.string()
                              << ".part'; done\nmv '" << log.string() << ".part' '" << log.string() << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    // The opener's arguments once it has run.
    std::string arguments() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(log) && std::chrono::steady_clock::now() < deadline)
            QThread::msleep(10);
        std::ifstream in(log);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};
