// The analysis buffer in RAM: `.raw` files of the live temporary folder kept
// in named shared-memory segments, which every process of the program reads
// by path as if they were on disk.
//
// A RAM file is one segment of its own ("ostr_" + 20 hex digits of the SHA-1
// of its path key) or one slot of the pool its writer reserved at session
// start. Each segment is a 64-byte control block followed by the file bytes.
// Tables are per process, under one re-entrant lock; between processes the
// order of writes in each control block keeps readers right: a slot reused
// under a reader reads as a deleted file, never as another file's bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace process_context {
class SharedSegment;
}

namespace radio_iq_ram {

// Offset of the file bytes in a segment.
inline constexpr std::int64_t CONTROL_BYTES = 64;

// An operating-system error whose text is its message alone. Missing RAM
// files raise it with ENOENT and the path as message, so callers handle them
// as they handle a missing disk file (it is a filesystem_error).
class RamOsError : public std::filesystem::filesystem_error {
public:
    RamOsError(int code, std::string message);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A RAM file has no room for what is written (or its writer was closed).
class RamBufferFullError : public RamOsError {
public:
    explicit RamBufferFullError(std::string message);
};

// The writing end of one RAM file, held by the process that created it and
// used by one thread. Move-only.
class RamFile {
public:
    RamFile(std::filesystem::path path, std::shared_ptr<process_context::SharedSegment> shm, std::int64_t capacity);
    RamFile(RamFile&&) noexcept = default;
    RamFile& operator=(RamFile&&) noexcept = default;
    RamFile(const RamFile&) = delete;
    RamFile& operator=(const RamFile&) = delete;

    // Appends the bytes, then publishes the new size; RamBufferFullError when
    // closed or when they do not fit (nothing written then).
    void write(std::span<const std::uint8_t> payload);
    std::int64_t remaining() const { return capacity - size; }
    // Nothing to do: the bytes are already where readers read them.
    void flush() {}
    // Stops writing; the file stays in the buffer until it is deleted.
    void close() { shm_.reset(); }

    std::filesystem::path path;
    std::int64_t capacity = 0;  // file bytes it may hold
    std::int64_t size = 0;      // file bytes written

private:
    std::shared_ptr<process_context::SharedSegment> shm_;
};

// ---- files -----------------------------------------------------------------

// A RAM file with room for `capacity_bytes` (< 0 counts as 0). With `pooled`
// and a pool of this process whose slots are large enough, it takes a slot
// (EEXIST RamOsError when the path has a live file); otherwise an own
// segment (the platform's EEXIST error when its name is taken).
RamFile create(const std::filesystem::path& path, std::int64_t capacity_bytes, bool pooled = false);
// Marks the file deleted (any process may); true when it was there.
// (`delete` is a keyword in C++.)
bool delete_(const std::filesystem::path& path);
// Lets go of every segment of this process that some process deleted.
void release_deleted();
// Deletes every file this process created, frees its pool's slots and lets
// go of the rest; the number of files deleted.
std::int64_t clear_all();
// The shared-memory name of the RAM file of `path` (25 characters).
std::string segment_name(const std::filesystem::path& path);

// ---- slot pool -------------------------------------------------------------

// Reserves `count` (>= 1) slots of `capacity_bytes` (>= 0), every page
// committed; false when this process's pool already has that shape. On an
// error no pool is left and the error passes out.
bool reserve(std::int64_t count, std::int64_t capacity_bytes);
// True when this process has a pool and no slot holds a file.
bool pool_is_empty();
// Slot capacity in bytes of this process's pool, 0 without one.
std::int64_t pool_capacity();
// Gives this process's pool back; files other processes hold stay readable there.
void release_pool();

// ---- access by path ------------------------------------------------------------

// Folder key of the live temporary folder (made when missing), or the folder
// `use_folder` set.
std::string folder();
// Names RAM files in `path` instead (tests); drops a view of another
// process's pool when this process has none of its own.
void use_folder(const std::filesystem::path& path);
// A `.raw` path (any case) directly in the RAM-file folder; by name alone.
bool is_ram_path(const std::filesystem::path& path);
bool exists(const std::filesystem::path& path);
// Length in bytes, none when there is no such file.
std::optional<std::int64_t> size(const std::filesystem::path& path);
// A copy of up to `count` bytes from `offset` (>= 0); empty past the end.
// Not found (RamOsError ENOENT) when the file is gone, also when its slot
// was given to another file during the copy.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path, std::int64_t offset, std::int64_t count);
// A new array of `value_count` values from `byte_offset`, decoded from
// "PCM_16", "PCM_24" or "FLOAT" to float32 in ±1 as the native readers decode
// a disk file. Errors (RamOsError): "RAM files are not written as <subtype>"
// (EIO), not found, "<path>: read beyond the end of the file" (EIO).
std::shared_ptr<float[]> read_samples(const std::filesystem::path& path, std::int64_t byte_offset,
                                      std::int64_t value_count, std::string_view subtype);
// Writes the file out as an ordinary file, in 64 MiB chunks from memory, and
// forces it and its folder entry to the device before returning.
void save_to_file(const std::filesystem::path& path, const std::filesystem::path& target);
// Keeps the RAM files among `paths` that sit in pool slots readable in this
// process until deleted here, even after their owner gave the pool back.
void hold(const std::vector<std::filesystem::path>& paths);

// Answers for RAM and disk paths alike; a RAM path never touches the disk.
bool path_exists(const std::filesystem::path& path);
bool path_isfile(const std::filesystem::path& path);
std::int64_t path_getsize(const std::filesystem::path& path);

// Installed physical memory in bytes, none when it cannot be asked.
std::optional<std::uint64_t> physical_memory_bytes();

namespace detail {

// Absolute, normalised path as the file system compares it.
std::string _key(const std::filesystem::path& path);
std::string _pool_name();
std::string _slot_name(std::uint64_t generation, std::uint64_t index);

struct PoolHeader {
    std::uint64_t generation = 0;
    std::uint64_t count = 0;
    std::uint64_t capacity = 0;
};
// The pool the directory publishes, none when there is none.
std::optional<PoolHeader> _directory_header();

// Removes the names still registered by processes that have ended without
// removing them (killed); runs by itself before a process first registers.
void sweep_dead_owners();

}  // namespace detail

}  // namespace radio_iq_ram
