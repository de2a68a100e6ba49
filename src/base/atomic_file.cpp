#include "base/atomic_file.h"

#include "base/temporary_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace atomic_file {

namespace {

constexpr std::size_t kPiece = 1 << 20;

} // namespace

AtomicFile::AtomicFile(const fs::path& path, Options options) : path_(path), options_(options)
{
    // listed before the temporary is made, held only while it is made
    std::optional<swept_folders::Listing> listing;
    if (options_.listed)
        listing.emplace(path_.parent_path());
    temporary_files::Created created = temporary_files::create_beside(path_, options_.mode);
    temp_ = std::move(created.path);
    fd_ = std::move(created.fd);
}

AtomicFile::~AtomicFile()
{
    if (fd_)
        ::unlink(temp_.c_str());
}

void AtomicFile::fail(const char* what, int error)
{
    if (fd_) {
        ::unlink(temp_.c_str());
        fd_.reset();
    }
    throw std::system_error(error, std::generic_category(), std::string(what) + " " + path_.string());
}

void AtomicFile::write(std::string_view bytes)
{
    if (!fd_)
        throw std::logic_error("AtomicFile written after its commit");
    if (const int error = file_access::write_all(fd_.get(), bytes))
        fail("cannot write", error);
}

void AtomicFile::copy_from(const file_access::OpenedFile& source)
{
    if (!source.regular())
        fail(("cannot copy " + source.path().string() + ", " + std::string(file_access::kind_name(source.kind())) +
              ", to").c_str(),
             EINVAL);
    if (options_.source_mode && ::fchmod(fd_.get(), source.status().st_mode & 0777) != 0)
        fail("cannot set the mode of", errno);
    std::vector<char> piece(kPiece);
    for (std::uint64_t done = 0; done < source.size();) {
        const std::size_t n = source.read_into(done, piece.data(), piece.size());
        if (n == 0)
            fail(("cut short while it was read: " + source.path().string() + " for").c_str(), EIO);
        write(std::string_view(piece.data(), n));
        done += n;
    }
}

bool AtomicFile::commit()
{
    if (!fd_)
        throw std::logic_error("AtomicFile committed twice");
    if (::fsync(fd_.get()) != 0)
        fail("cannot flush", errno);
    // Put in place while still open, so its lock keeps a sweep away until then.
    bool placed = true;
    if (options_.existing == Existing::keep) {
        const int error = move_without_replacing(temp_, path_);
        if (error == EEXIST)
            placed = false;
        else if (error != 0)
            fail("cannot create", error);
    } else if (::rename(temp_.c_str(), path_.c_str()) != 0) {
        fail("cannot replace", errno);
    }
    if (!placed)
        ::unlink(temp_.c_str());
    if (const int error = fd_.close())
        throw std::system_error(error, std::generic_category(), "cannot write " + path_.string());
    if (!placed)
        return false;
    // Make the rename itself durable.
    const fs::path folder = path_.parent_path();
    const file_access::Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir)
        ::fsync(dir.get());
    return true;
}

int move_without_replacing(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

bool write(const fs::path& path, std::string_view bytes, Options options)
{
    AtomicFile file(path, options);
    file.write(bytes);
    return file.commit();
}

bool copy(const file_access::OpenedFile& source, const fs::path& path, Options options)
{
    AtomicFile file(path, options);
    file.copy_from(source);
    return file.commit();
}

namespace {

[[noreturn]] void fail_move(int error, const char* what, const fs::path& path)
{
    throw std::system_error(error, std::generic_category(), std::string(what) + " " + path.string());
}

// The rename itself: 0, or its errno (EEXIST with Existing::keep: `to` was taken).
int rename_to(const fs::path& from, const fs::path& to, Existing existing)
{
    if (existing == Existing::keep)
        return move_without_replacing(from, to);
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool move_across(const fs::path& from, const fs::path& to, Existing existing)
{
    const file_access::OpenedFile source = file_access::open_for_reading(from, file_access::Links::refuse);
    bool placed = true;
    if (source.kind() == file_access::Kind::folder) {
        if (::mkdir(to.c_str(), source.status().st_mode & 07777) != 0) {
            struct stat there {};
            if (errno != EEXIST || ::lstat(to.c_str(), &there) != 0)
                fail_move(errno, "cannot create", to);
            if (existing == Existing::keep)
                return false;
            // as a rename: only an empty folder is replaced
            std::error_code ec;
            if (!S_ISDIR(there.st_mode) || !fs::is_empty(to, ec))
                fail_move(S_ISDIR(there.st_mode) ? ENOTEMPTY : ENOTDIR, "cannot replace", to);
        }
        for (const std::string& name : temporary_files::names_in(source.fd()))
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
    const struct timespec times[2] = {source.status().st_atim, source.status().st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        fail_move(errno, "cannot set the times of", to);
    if (::unlink(from.c_str()) != 0)
        fail_move(errno, "cannot remove", from);
    return true;
}

} // namespace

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

int writers_of(const fs::path& target)
{
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::string name = target.filename().string();
    temporary_files::remove_stale(folder, name);
    const file_access::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return 0;
    int writers = 0;
    for (const std::string& entry : temporary_files::names_in(dir.get()))
        writers += temporary_files::is_temporary_name(entry, name);
    return writers;
}

} // namespace atomic_file
