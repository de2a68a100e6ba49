/*
 * Puts files in place whole: the bytes go into a temporary in the target's folder, which takes the
 * target's name only at commit(). AtomicFile works against an open folder descriptor, so later
 * steps still reach the same folder when its path is renamed. The calls run in one order:
 * construct, write() or copy_from(), then commit() once; without a commit the destructor removes
 * the temporary. The moves build on this, trying a rename first and falling back to copy, commit
 * and removal of the source when the two names lie on different volumes.
 */
#include "base/atomic_file.h"

#include "base/user_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace atomic_file {

namespace {

// The most that copy_from() holds in memory at once, 1 MiB.
constexpr std::size_t kPiece = 1 << 20;

[[noreturn]] void refuse(int error, const std::string& what, const fs::path& path)
{
    throw std::system_error(error, std::generic_category(), what + " " + user_text::isolated(path.string()));
}

} // namespace

AtomicFile::AtomicFile(const fs::path& path, Options options) : path_(path), options_(options)
{
    file_access::Fd folder = file_access::open_folder(path_.parent_path());
    if (!folder)
        refuse(errno, "cannot create a temporary file for", path_);
    open(std::move(folder), path_.filename().string());
}

AtomicFile::AtomicFile(const file_access::Fd& folder, std::string_view name, Options options) : options_(options)
{
    // The caller gave no path here, so one is built from the descriptor; the work on the file goes
    // through folder_ and name_.
    path_ = file_access::real_path_of(folder.get(), {}) / name;
    // A duplicate of its own, so the caller may close its descriptor while this object lives;
    // CLOEXEC keeps it out of programs started meanwhile.
    file_access::Fd own(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!own)
        refuse(errno, "cannot create a temporary file for", path_);
    open(std::move(own), std::string(name));
}

void AtomicFile::open(file_access::Fd folder, std::string name)
{
    // The name is resolved relative to folder_, so "a/b" would land in another folder, and "." or
    // ".." would name a folder instead of a file.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        refuse(EINVAL, "no file name:", path_);
    folder_ = std::move(folder);
    name_ = std::move(name);
    // listed before the temporary is made, held only while it is made, and
    // taken off the list once it is in place or gone
    if (options_.listed)
        listing_.emplace(folder_.get());
    temp_ = temporary_files::create_at(folder_.get(), name_, path_, options_.mode);
    if (listing_)
        listing_->unlock();
}

AtomicFile::~AtomicFile()
{
    // An open descriptor marks a temporary that still has to go. The body runs before the members
    // are destroyed, so folder_ is still open here and a listing still held is released only after
    // the removal.
    if (temp_.fd)
        ::unlinkat(folder_.get(), temp_.name.c_str(), 0);
}

// Ends the write for good: the temporary is removed and its descriptor reset, so the destructor
// has nothing left to do and a later write() or commit() throws logic_error. The error comes in by
// value, so what unlinkat does to errno cannot change the one reported.
void AtomicFile::fail(const char* what, int error)
{
    if (temp_.fd) {
        ::unlinkat(folder_.get(), temp_.name.c_str(), 0);
        temp_.fd.reset();
    }
    refuse(error, what, path_);
}

void AtomicFile::write(std::string_view bytes)
{
    if (!temp_.fd)
        throw std::logic_error("AtomicFile written after its commit");
    if (const int error = file_access::write_all(temp_.fd.get(), bytes))
        fail("cannot write", error);
}

// Copies by offset until the source's size is reached. A source of 2.5 MiB takes at least three
// reads, at 0, 1 MiB and 2 MiB; a short read only moves the offset by what came. An empty source
// writes nothing and can still be committed.
void AtomicFile::copy_from(const file_access::OpenedFile& source)
{
    if (!source.regular())
        fail(("cannot copy " + source.path().string() + ", " + std::string(file_access::kind_name(source.kind())) +
              ", to").c_str(),
             EINVAL);
    // Set before the first byte is written, so the content is not readable under wider bits
    // meanwhile. The mask drops the set-id and sticky bits: 04755 becomes 0755.
    if (options_.source_mode)
        set_mode(source.status().st_mode & 0777);
    std::vector<char> piece(kPiece);
    for (std::uint64_t done = 0; done < source.size();) {
        const std::size_t n = source.read_into(done, piece.data(), piece.size());
        // The file ended before its size was reached, so another process shortened it; going on
        // would loop forever or commit a truncated copy.
        if (n == 0)
            fail(("cut short while it was read: " + source.path().string() + " for").c_str(), EIO);
        write(std::string_view(piece.data(), n));
        done += n;
    }
}

// Gives the temporary the owner, group and mode of the file it is about to replace. With nothing
// at the name, or a link or folder there, the temporary stays as it was made; a link is judged
// itself, not its target.
void AtomicFile::keep_mode_of_replaced()
{
    struct stat replaced {};
    if (::fstatat(folder_.get(), name_.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(replaced.st_mode))
        return;
    // owner and group where this process may give them; else its own
    const auto& calls = temporary_files::file_system_calls;
    // Owner and group come before the mode, so the group bits open the file to the group it ends
    // up with. An owner of -1 leaves the owner alone: a process that may not give files away can
    // often still set a group it belongs to.
    if (calls.chown(temp_.fd.get(), replaced.st_uid, replaced.st_gid) != 0)
        (void)!calls.chown(temp_.fd.get(), static_cast<uid_t>(-1), replaced.st_gid);
    mode_t mode = replaced.st_mode & 0777;
    // With options_.mode 0600 and a replaced file of 0644, the result is 0600; with options_.mode
    // 0644 and a replaced file of 0640, it is 0640.
    if ((options_.mode & 077) == 0)
        mode &= 0700;  // a secret stays private
    set_mode(mode);
}

void AtomicFile::set_mode(mode_t mode)
{
    // a file system that keeps no modes keeps the one the temporary was made with
    if (temporary_files::file_system_calls.chmod(temp_.fd.get(), mode) != 0 && !temporary_files::not_kept(errno))
        fail("cannot set the mode of", errno);
}

bool AtomicFile::commit()
{
    if (!temp_.fd)
        throw std::logic_error("AtomicFile committed twice");
    // The mode is settled while the file still has its temporary name, so it appears at the target
    // with its final bits. With source_mode, copy_from() has already set them, and the replaced
    // file's must not override them.
    const bool replace = options_.existing == Existing::replace;
    if (replace && !options_.source_mode)
        keep_mode_of_replaced();
    const bool placed = temporary_files::put_in_place(folder_.get(), temp_, name_, path_, replace);
    listing_.reset();
    return placed;
}

int move_without_replacing(const fs::path& from, const fs::path& to)
{
    // a placeholder that a killed move leaves goes at the next start, wherever it lies
    const swept_folders::Listing listing(to.has_parent_path() ? to.parent_path() : fs::path("."));
    return temporary_files::move_without_replacing_at(AT_FDCWD, from, AT_FDCWD, to);
}

bool write(const fs::path& path, std::string_view bytes, Options options)
{
    AtomicFile file(path, options);
    file.write(bytes);
    return file.commit();
}

bool write(const file_access::Fd& folder, std::string_view name, std::string_view bytes, Options options)
{
    AtomicFile file(folder, name, options);
    file.write(bytes);
    return file.commit();
}

// Draws names such as prefix + "aB3xY9" + suffix until one is free. Existing::keep makes the
// commit itself the test for a free name, so two processes drawing the same one cannot overwrite
// each other; other errors leave at once as exceptions.
fs::path write_new(const fs::path& folder, std::string_view prefix, std::string_view suffix, std::string_view bytes)
{
    static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // as many draws as mkstemp makes before it gives up
    constexpr int kDraws = 62 * 62 * 62;
    std::random_device random;
    std::uniform_int_distribution<std::size_t> letter(0, kLetters.size() - 1);
    for (int draw = 0; draw < kDraws; ++draw) {
        std::string name(prefix);
        for (int i = 0; i < 6; ++i)
            name += kLetters[letter(random)];
        name += suffix;
        const fs::path path = folder / name;
        if (write(path, bytes, {.existing = Existing::keep}))
            return path;
    }
    refuse(EEXIST, "cannot create", folder / (std::string(prefix) + "*" + std::string(suffix)));
}

bool copy(const file_access::OpenedFile& source, const fs::path& path, Options options)
{
    // made with the source's bits: never more open than the source where they cannot be set after
    if (options.source_mode)
        options.mode = source.status().st_mode & 0777;
    AtomicFile file(path, options);
    file.copy_from(source);
    return file.commit();
}

namespace {

[[noreturn]] void fail_move(int error, const char* what, const fs::path& path)
{
    throw std::system_error(error, std::generic_category(),
        std::string(what) + " " + user_text::isolated(path.string()));
}

// The file at `path` flushed to the drive: 0, or the errno of the flush
// that failed. Nothing to flush for what is no regular file (a folder's
// files are flushed as each moves; a missing one fails the rename).
int flush_file(const fs::path& path)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a pipe, and O_NOFOLLOW
    // makes it fail on a link, which then counts as nothing to flush.
    const file_access::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    return temporary_files::file_system_calls.sync(fd.get()) == 0 ? 0 : errno;
}

// A bare "a.txt" has an empty parent path, which cannot be opened; "." stands for it.
fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// The folder at `folder` flushed, so the names changed in it are on the
// drive; one whose file system flushes no folder is as it is.
void flush_folder(const fs::path& folder)
{
    const file_access::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        temporary_files::file_system_calls.sync(fd.get());
}

// The rename itself, durable as a commit is: the file flushed, renamed and
// its folders flushed. 0, or its errno (EEXIST with Existing::keep: `to`
// was taken).
int rename_to(const fs::path& from, const fs::path& to, Existing existing)
{
    // Flushed before the rename: otherwise a power cut could leave the new name on the drive with
    // content that never got there.
    if (const int error = flush_file(from))
        return error;
    int error = 0;
    if (existing == Existing::keep)
        error = move_without_replacing(from, to);
    else if (::rename(from.c_str(), to.c_str()) != 0)
        error = errno;
    if (error == 0) {
        flush_folder(folder_of(to));
        // Compared as text after normalising, so "a/./x" and "a/y" count as one folder. Two
        // spellings that differ through a link only cost a second flush.
        if (folder_of(from).lexically_normal() != folder_of(to).lexically_normal())
            flush_folder(folder_of(from));
    }
    return error;
}

// Does what rename cannot do between volumes. The source is removed last, so a failed copy leaves
// it complete. A folder is made anew and its entries moved one by one, so an error on the way
// leaves those already moved at `to`.
bool move_across(const fs::path& from, const fs::path& to, Existing existing)
{
    const file_access::OpenedFile source = file_access::open_for_reading(from, file_access::Links::refuse);
    bool placed = true;
    if (source.kind() == file_access::Kind::folder) {
        if (::mkdir(to.c_str(), source.status().st_mode & 07777) != 0) {
            struct stat there {};
            // errno is that of mkdir when it failed for another reason, or that of lstat when the
            // name vanished in between; fail_move reports whichever applies.
            if (errno != EEXIST || ::lstat(to.c_str(), &there) != 0)
                fail_move(errno, "cannot create", to);
            if (existing == Existing::keep)
                return false;
            // as a rename: only an empty folder is replaced
            std::error_code ec;
            // is_empty answers false when it fails, so a folder that cannot be read is refused
            // like a full one.
            if (!S_ISDIR(there.st_mode) || !fs::is_empty(to, ec))
                fail_move(S_ISDIR(there.st_mode) ? ENOTEMPTY : ENOTDIR, "cannot replace", to);
        }
        // move() stands left of && so that it runs for each entry even after one was not placed.
        // An entry whose name was taken stays in `from`, and the folder is then not removed.
        for (const std::string& name : file_access::names_in(source.fd()))
            placed = move(from / name, to / name, existing) && placed;
        if (placed && ::rmdir(from.c_str()) != 0)
            fail_move(errno, "cannot remove", from);
        return placed;
    }
    Options options;
    options.source_mode = true;
    options.existing = existing;
    if (!copy(source, to, options))
        return false;
    // Set only after the copy is committed, since writing gives a file new times.
    const struct timespec times[2] = {source.status().st_atim, source.status().st_mtim};
    if (temporary_files::file_system_calls.set_times(AT_FDCWD, to.c_str(), times) != 0 &&
        !temporary_files::not_kept(errno))
        fail_move(errno, "cannot set the times of", to);
    if (::unlink(from.c_str()) != 0)
        fail_move(errno, "cannot remove", from);
    return true;
}

} // namespace

// Answers false only with Existing::keep and a taken name, leaving the source where it is; other
// failures throw.
bool move(const fs::path& from, const fs::path& to, Existing existing)
{
    const int error = rename_to(from, to, existing);
    if (error == 0)
        return true;
    if (error == EEXIST && existing == Existing::keep)
        return false;
    if (error != EXDEV)
        fail_move(error, ("cannot move " + from.string() + " to").c_str(), to);
    return move_across(from, to, existing);
}

bool move_at(const file_access::Fd& from_folder, const std::string& from, const file_access::Fd& to_folder,
             const std::string& to, Existing existing, const fs::path& shown_from, const fs::path& shown_to)
{
    auto& calls = temporary_files::file_system_calls;
    // The opened file is a temporary object that lives to the end of this full expression, so its
    // descriptor stays open during the sync.
    if (calls.sync(file_access::open_regular_at(from_folder.get(), from, shown_from).fd()) != 0)
        fail_move(errno, ("cannot move " + shown_from.string() + " to").c_str(), shown_to);
    int error = 0;
    if (existing == Existing::keep) {
        const swept_folders::Listing listing(to_folder.get());
        error = temporary_files::move_without_replacing_at(from_folder.get(), from, to_folder.get(), to);
    } else if (::renameat(from_folder.get(), from.c_str(), to_folder.get(), to.c_str()) != 0) {
        error = errno;
    }
    if (error == 0) {
        calls.sync(to_folder.get());
        // Device and inode tell whether both descriptors are the same folder, which then needs one
        // flush. If either cannot be asked, the source's folder is flushed as well.
        struct stat one {}, other {};
        if (::fstat(from_folder.get(), &one) != 0 || ::fstat(to_folder.get(), &other) != 0 ||
            one.st_dev != other.st_dev || one.st_ino != other.st_ino)
            calls.sync(from_folder.get());
        return true;
    }
    if (error == EEXIST && existing == Existing::keep)
        return false;
    if (error != EXDEV)
        fail_move(error, ("cannot move " + shown_from.string() + " to").c_str(), shown_to);
    // another volume: a copy of what is at the name now, with its bits and times, then it goes
    const file_access::OpenedFile source = file_access::open_regular_at(from_folder.get(), from, shown_from);
    Options options;
    options.source_mode = true;
    // AtomicFile is built directly here, without copy(), so the creation mode has to be taken from
    // the source at this point.
    options.mode = source.status().st_mode & 0777;
    options.existing = existing;
    AtomicFile copied(to_folder, to, options);
    copied.copy_from(source);
    if (!copied.commit())
        return false;
    const struct timespec times[2] = {source.status().st_atim, source.status().st_mtim};
    if (calls.set_times(to_folder.get(), to.c_str(), times) != 0 && !temporary_files::not_kept(errno))
        fail_move(errno, "cannot set the times of", shown_to);
    if (::unlinkat(from_folder.get(), from.c_str(), 0) != 0)
        fail_move(errno, "cannot remove", shown_from);
    return true;
}

// Counts the temporaries for `target` in its folder. Stale ones are removed first so that they are
// not counted as writers; a folder that cannot be opened counts as 0.
int writers_of(const fs::path& target)
{
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::string name = target.filename().string();
    temporary_files::remove_stale(folder, name);
    const file_access::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return 0;
    int writers = 0;
    for (const std::string& entry : file_access::names_in(dir.get()))
        writers += temporary_files::is_temporary_name(entry, name);
    return writers;
}

} // namespace atomic_file
