// A file written whole or not at all: every store, list, companion file,
// export and copy the program writes goes through here. The target's folder
// is opened once; the bytes go to a new temporary file in it
// (temporary_files::create_at: named, locked while written), whose folder is
// on the swept list while the object lives when it lies outside the data
// folder, so a killed writer's leftover goes at the next start wherever it
// is; commit() flushes it and renames it in place in that same folder, so a
// link on the target's path switched meanwhile never redirects the write.
// A file it replaces keeps its mode (and its owner and group where this
// process may give them), where the file system keeps modes at all.
// Existing::keep works on file systems without a no-replace rename or hard
// links too (temporary_files::move_without_replacing_at). Left uncommitted
// (a failure, an exception), the temporary goes and the target stays as it
// was.
// Every failure is a std::system_error whose what() is the one line to tell
// the user: the step, the file and the system's reason ("cannot write
// /data/night_f10k.orl: No space left on device"). The action that wrote
// catches it and tells that line as it stands; nothing of it is on disk.
#pragma once

#include "base/file_access.h"
#include "base/swept_folders.h"
#include "base/temporary_files.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace atomic_file {

namespace fs = std::filesystem;

// Whether a file that is at the target when it is committed is replaced.
enum class Existing { replace, keep };

struct Options {
    // The new file's mode, under the umask, from its creation on. One that
    // gives nothing to group and others (0600) keeps a secret private: a
    // file it replaces keeps only its owner's bits then.
    unsigned mode = 0666;
    // For a copy (atomic_file::copy): the source's permission bits instead,
    // the new file made with them under the umask and given them as they
    // are where the file system keeps modes.
    bool source_mode = false;
    Existing existing = Existing::replace;
    // Whether the target's folder goes on the swept list (only the list's
    // own writer leaves it off).
    bool listed = true;
};

class AtomicFile {
public:
    // Opens the target's folder and makes the temporary there; throws
    // std::system_error naming the target.
    explicit AtomicFile(const fs::path& path, Options options = {});
    // The target `name` (one level) in the folder open at `folder`, which
    // was judged once: the temporary, the rename and what it replaces are
    // all in that folder, whatever its path leads to by now.
    AtomicFile(const file_access::Fd& folder, std::string_view name, Options options = {});
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    void write(std::string_view bytes);
    // The source from its start to the size found at its open, in pieces;
    // a source cut short meanwhile throws.
    void copy_from(const file_access::OpenedFile& source);
    // Flushes the file to disk and puts it in place (also the rename,
    // durably). With Existing::keep a file already there stays and the
    // answer is false; otherwise true. Throws std::system_error naming the
    // target.
    bool commit();

    const fs::path& path() const { return path_; }
    // The temporary being written, open until the commit: what it puts in
    // place (a copy notes its inode, size and time from it; a writer that
    // takes a descriptor, a sound file library, writes there).
    int temporary_fd() const { return temp_.fd.get(); }

private:
    void open(file_access::Fd folder, std::string name);
    void keep_mode_of_replaced();
    void set_mode(mode_t mode);
    [[noreturn]] void fail(const char* what, int error);

    fs::path path_;
    std::string name_;
    Options options_;
    file_access::Fd folder_;
    std::optional<swept_folders::Listing> listing_;
    temporary_files::Created temp_;
};

// Moves the name `from` to `to` unless a name is there
// (temporary_files::move_without_replacing_at), the folder of `to` on the
// swept list meanwhile. 0, or the errno (EEXIST: `to` was taken).
int move_without_replacing(const fs::path& from, const fs::path& to);

// The whole of `bytes` as one AtomicFile; the answer of its commit.
bool write(const fs::path& path, std::string_view bytes, Options options = {});
// The same for `name` in the folder open at `folder`.
bool write(const file_access::Fd& folder, std::string_view name, std::string_view bytes, Options options = {});
// The whole of `bytes` as a new file `prefix`<six random letters or
// digits>`suffix` in `folder`, never over a file there (a name taken is drawn
// again): its path. Throws std::system_error naming the file.
fs::path write_new(const fs::path& folder, std::string_view prefix, std::string_view suffix, std::string_view bytes);
// A copy of `source` as one AtomicFile; the answer of its commit.
bool copy(const file_access::OpenedFile& source, const fs::path& path, Options options = {});

// Moves the file or folder `from` to `to`: renamed where both lie on one
// file system (a file flushed before and the folders after, so the move is
// on the drive when it returns), else copied (a file as one AtomicFile with the source's
// permission bits and times where the file system keeps them, a folder
// entry by entry) and the source removed once its copy is in place. With
// Existing::keep what is already at `to` stays, and so does the source (of a folder, what was not moved): the
// answer is then false; otherwise true. Throws std::system_error naming the
// file (a failed copy of a file leaves its target as it was; of a folder's
// entries, those moved by then stay moved).
bool move(const fs::path& from, const fs::path& to, Existing existing);

// Moves the regular file `from` in the folder open at `from_folder` to `to`
// in the folder open at `to_folder`, as move() moves a file, whatever the
// paths of those folders lead to by now; `shown_from` and `shown_to` name
// them in a failure.
bool move_at(const file_access::Fd& from_folder, const std::string& from, const file_access::Fd& to_folder,
             const std::string& to, Existing existing, const fs::path& shown_from, const fs::path& shown_to);

// How many running writers make `target` now: the temporaries of it that
// their writers hold beside it (the leftovers of killed ones go first).
int writers_of(const fs::path& target);

} // namespace atomic_file
