// The rename of a move that never replaces a file, held until the test lets
// it go: a save on a thread of its own waits inside it while the test
// looks at the window.
#pragma once

#include "base/temporary_files.h"
#include "file_system_profile.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

class HeldRename {
public:
    HeldRename()
    {
        entered_ = released_ = false;
        inner_ = temporary_files::file_system_calls.rename_noreplace;
        temporary_files::file_system_calls.rename_noreplace = [](int from_folder, const char* from, int to_folder,
                                                                 const char* to) {
            std::unique_lock held(lock_);
            entered_ = true;
            changed_.notify_all();
            // a rename on the test's own thread is let go at last, for the test to fail
            changed_.wait_for(held, std::chrono::seconds(10), [] { return released_; });
            return inner_(from_folder, from, to_folder, to);
        };
    }
    ~HeldRename() { release(); }
    HeldRename(const HeldRename&) = delete;
    HeldRename& operator=(const HeldRename&) = delete;

    // Whether a rename has come and waits (or waited) to be let go.
    bool entered()
    {
        std::unique_lock held(lock_);
        changed_.wait_for(held, std::chrono::seconds(10), [] { return entered_; });
        return entered_;
    }
    void release()
    {
        {
            const std::lock_guard held(lock_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    ScopedFileSystem file_system_{FileSystemProfile{"ext4"}};
    static inline std::mutex lock_;
    static inline std::condition_variable changed_;
    static inline bool entered_ = false;
    static inline bool released_ = false;
    static inline decltype(temporary_files::file_system_calls.rename_noreplace) inner_ = nullptr;
};
