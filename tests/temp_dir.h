// A fresh temporary folder for one test, removed with everything in it, a
// scoped environment variable, and the names a folder holds.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

// Both classes tie a change outside the program to a scope: the constructor makes it, the
// destructor undoes it, and copying is deleted so that it is undone only once.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ostrela_test_XXXXXX").string();
        // `mkdtemp` creates the folder and replaces the six X in place, so it needs the writable
        // buffer of `pattern`.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        // A test may have taken away its folder's permissions; without them the removal would
        // fail. The error code keeps file system errors from being thrown out of the destructor.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        // Copied, because the pointer from `getenv` may not outlast the change below.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        // A variable that was unset is removed again, not left empty; the two are different
        // states.
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The names of the entries directly in `folder`, sorted.
inline std::vector<std::string> names_in_folder(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // `directory_iterator` gives no fixed order, so a comparison needs the sort.
    std::sort(names.begin(), names.end());
    return names;
}
