// Helpers of the Web Interface's tests: running a program (openssl, curl) and
// a folder's files with their inodes.
#pragma once

#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

inline RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                             const std::string& input = {}, int timeout_ms = 60000)
{
    QProcess p;
    QStringList list;
    for (const auto& a : args)
        list << QString::fromStdString(a);
    p.start(QString::fromStdString(program), list);
    EXPECT_TRUE(p.waitForStarted(10000)) << program;
    if (!input.empty())
        p.write(input.data(), static_cast<qint64>(input.size()));
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(timeout_ms)) << program;
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(),
            p.readAllStandardError().toStdString()};
}

inline std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// File name → (inode, content) of every file in the folder: a rewrite
// (temporary file and rename) changes the inode.
inline std::map<std::string, std::pair<ino_t, std::string>> folder_state(const std::filesystem::path& folder)
{
    std::map<std::string, std::pair<ino_t, std::string>> state;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        struct stat st {};
        ::stat(entry.path().c_str(), &st);
        state[entry.path().filename().string()] = {st.st_ino, read_bytes(entry.path())};
    }
    return state;
}
