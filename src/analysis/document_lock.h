// Which running instance of the program holds an analysis document: the one
// whose companion file it writes. A hold is an exclusive lock (flock) on a
// file of the program's data folder named after the document's full path,
// so the operating system lets it go with the process that held it: a lock
// left by an instance that crashed is never in the way. Holds of one
// process on one document are shared. Thread-safe.
#pragma once

#include "base/file_access.h"

#include <filesystem>
#include <memory>

namespace document_lock {

// Alive while this process holds the document.
class Hold {
public:
    Hold(std::filesystem::path lock_path, file_access::Fd fd);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    const std::filesystem::path lock_path;

private:
    file_access::Fd fd_;
};
using HoldPtr = std::shared_ptr<const Hold>;

// A hold on `document` for this process (shared with the holds it has
// already); none when another process holds it. The document need not
// exist yet. A lock that cannot be made at all (no data folder) holds
// nothing and stands in no one's way: the answer is then a hold.
HoldPtr acquire(const std::filesystem::path& document);

// Whether a process, this one included, holds `document`.
bool is_held(const std::filesystem::path& document);

// The lock file of `document` (its folder is made when missing).
std::filesystem::path lock_path_for(const std::filesystem::path& document);

} // namespace document_lock
