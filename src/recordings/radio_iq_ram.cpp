/*
 * Keeps files in shared memory, where other processes find them by path alone. The path's
 * normalised key is hashed into a segment name or a slot's digest, and a control block before the
 * bytes holds size, deletion mark and binding number. create() takes a slot of the reserved pool
 * or makes a segment of its own, RamFile::write() appends, and readers look the path up, copy
 * without the lock and then check that the slot was not reused meanwhile. One State per process,
 * under a recursive lock, caches what was found; a registry on disk lets later processes remove
 * what a killed one left.
 */
#include "recordings/radio_iq_ram.h"

#include "base/atomic_file.h"
#include "base/debug.h"
#include "base/file_access.h"
#include "base/osapi_directories.h"
#include "base/user_text.h"
#include "runtime/process_context.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace radio_iq_ram {

// The sample decoders depend on this too: they copy little-endian sample bytes straight into
// native integers.
static_assert(std::endian::native == std::endian::little, "control blocks are read as native 64-bit words");

namespace fs = std::filesystem;
using process_context::SharedSegment;
using Shm = std::shared_ptr<SharedSegment>;

// The base class is initialised first and copies the message, so moving it into message_
// afterwards is in order. message_ keeps the text without what the base adds to it.
RamOsError::RamOsError(int code, std::string message)
    : fs::filesystem_error(message, std::error_code(code, std::generic_category())), message_(std::move(message))
{
}

RamBufferFullError::RamBufferFullError(std::string message) : RamOsError(ENOSPC, std::move(message)) {}

namespace {

// ---- control block -----------------------------------------------------------------

constexpr char kMagic[8] = {'O', 'S', 'T', 'R', 'R', 'A', 'M', '1'};
// The control block is shared between processes, so its offsets are a format and not a private
// choice. The words lie at multiples of 8 for atomic 64-bit access; the digest fills bytes 40 to
// 59, and the file's own bytes start at CONTROL_BYTES.
constexpr std::size_t kCapacityOffset = 8;
constexpr std::size_t kSizeOffset = 16;
constexpr std::size_t kDeletedOffset = 24;
constexpr std::size_t kBindingOffset = 32;
constexpr std::size_t kDigestOffset = 40;
constexpr std::size_t kDigestBytes = 20;

constexpr char kPoolMagic[8] = {'O', 'S', 'T', 'R', 'P', 'O', 'O', 'L'};
constexpr std::size_t kPoolBytes = 64;
constexpr std::size_t kPoolGenerationOffset = 8;
constexpr std::size_t kPoolCountOffset = 16;
constexpr std::size_t kPoolCapacityOffset = 24;

// 64 MiB. save_to_file() checks the slot after each piece of this size, so it also sets how much
// may be written before a reuse is noticed.
constexpr std::int64_t kSaveChunkBytes = 67108864;

using Digest = std::array<std::uint8_t, kDigestBytes>;

std::atomic_ref<std::uint64_t> word(const SharedSegment& shm, std::size_t offset)
{
    return shm.atomic_at<std::uint64_t>(offset);
}

bool is_deleted(const SharedSegment& shm) { return word(shm, kDeletedOffset).load() != 0; }
// Pairs with the release store in RamFile::write(): who sees a size of n also sees the n bytes
// before it.
std::uint64_t content_size(const SharedSegment& shm) { return word(shm, kSizeOffset).load(std::memory_order_acquire); }

// File bytes a reader may touch: the size word, never past the mapping.
std::int64_t readable_length(const SharedSegment& shm)
{
    // Needs a segment of at least CONTROL_BYTES, or the unsigned difference wraps. lookup() and
    // pool_slots() turn smaller ones away before they get here.
    const std::uint64_t room = shm.size() - static_cast<std::size_t>(CONTROL_BYTES);
    return static_cast<std::int64_t>(std::min(content_size(shm), room));
}

Digest digest_of(const std::string& key)
{
    Digest d{};
    std::array<unsigned char, EVP_MAX_MD_SIZE> full{};
    unsigned int length = 0;
    // EVP_Digest writes as many bytes as the algorithm yields, hence the buffer of the largest
    // size and the check of the length before 20 bytes are taken from it.
    if (EVP_Digest(key.data(), key.size(), full.data(), &length, EVP_sha1(), nullptr) != 1 || length != kDigestBytes)
        throw std::runtime_error("SHA-1 is not available");
    std::memcpy(d.data(), full.data(), kDigestBytes);
    return d;
}

std::string short_name(const std::string& text)
{
    // The first ten digest bytes as hex give names of 25 characters, however long the text is.
    // Equal texts give equal names in every process, which is how a reader finds a segment without
    // being told.
    const Digest d = digest_of(text);
    std::string name = "ostr_";
    for (std::size_t i = 0; i < 10; ++i)
        name += fmt::format("{:02x}", d[i]);
    return name;
}

// The leading slash is what POSIX asks of the name; it also lets "/dev/shm" + name be the
// segment's path.
std::string shm_name(const std::string& name) { return "/" + name; }

[[noreturn]] void not_found(const fs::path& path) { throw RamOsError(ENOENT, path.string()); }

// ---- clean-up of segments whose owner ended without removing them ------------------
//
// Each process that creates registered segments appends "+<name> <inode>" and
// "-<name>" lines to its own file in a private folder. A later process removes
// the names still registered by ended processes, when the inode still matches.

fs::path registry_folder()
{
    return osapi_directories::get_live_temp_directory().parent_path() / "ram-owners";
}

// What an ended instance registered; nothing when its file cannot be a
// registry (not a regular file, or larger than any registry grows).
std::string registry_text(const fs::path& file)
{
    try {
        // At most 16 MiB. An empty answer means that the sweep removes no segment for this owner,
        // yet still deletes the file.
        return file_access::read_file(file, 16 << 20);
    } catch (const file_access::Refused&) {
        return {};
    }
}

std::uint64_t inode_of(const std::string& name)
{
    struct stat st{};
    // A segment that cannot be looked up is noted with 0, which the sweep will not find equal to a
    // real inode, so it leaves that name alone.
    return ::stat(("/dev/shm" + name).c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// The process's own list of the segments it made, one appended write per line, so what was noted
// before a kill stays readable. Its file is made with the first line, and a failure there or in a
// write is only printed: the segments work without it and merely lose their clean-up.
class Registry {
public:
    ~Registry()
    {
        // a normal end: the segments, destroyed before this, have removed
        // their names, so nothing is left to sweep
        if (fd_) {
            fd_.reset();
            std::error_code ec;
            fs::remove(file_, ec);
        }
    }
    // The segment must exist already, as its inode is read here.
    void add(const std::string& name) { append("+" + name + " " + std::to_string(inode_of(name)) + "\n"); }
    void withdraw(const std::string& name) { append("-" + name + "\n"); }

private:
    void append(const std::string& line)
    {
        // open() handles its own errors, so call_once counts a failed attempt as done: it is not
        // repeated, and later lines are dropped because fd_ is empty.
        std::call_once(opened_, [this] { open(); });
        if (fd_ && ::write(fd_.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            debug::debug_print("RAM buffer: cannot register " + line.substr(1, line.find_first_of(" \n") - 1));
    }
    void open()
    {
        try {
            // The segment about to be registered exists by now. Should an ended owner have used
            // the same name, the inode in its file tells the two apart.
            detail::sweep_dead_owners();
            const fs::path dir = registry_folder();
            if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
                throw std::system_error(errno, std::generic_category(), dir.string());
            struct stat st{};
            // lstat does not follow a link, so a link at this name is refused, as is a folder of
            // another user.
            if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
                throw std::runtime_error(dir.string() + " is not a private folder");
            file_ = dir / std::to_string(::getpid());
            fd_.reset(osapi_directories::open_temp_file(file_, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600));
            if (!fd_)
                throw std::system_error(errno, std::generic_category(), file_.string());
        } catch (const std::exception& e) {
            debug::debug_print(std::string("RAM buffer: no clean-up registry: ") + e.what());
        }
    }
    std::once_flag opened_;
    fs::path file_;
    file_access::Fd fd_;
};

// ---- per-process state ---------------------------------------------------------------

struct Entry {
    // What a lookup found: the segment, and for a pool slot the binding number it had then. The
    // number is compared again later, since the slot may have gone to another file.
    Shm shm;
    std::optional<std::uint64_t> binding;  // none: an own segment
};

// The pool this process reserved; capacity is what each slot holds besides its control block.
struct Pool {
    std::uint64_t generation = 0;
    std::vector<Shm> slots;
    std::int64_t capacity = 0;
};

// Another process's pool as opened here. A slot that could not be opened is missing, so there may
// be fewer than the directory counts.
struct PoolView {
    std::uint64_t generation = 0;
    std::vector<Shm> slots;
};

// A mapping is closed when its last reference goes, so a read that copies
// without the lock keeps the bytes it copies from mapped.
struct State {
    Registry registry;  // declared first: destroyed after the segments
    // Recursive because functions that hold it call others that take it: create() calls lookup(),
    // and reserve() calls release_pool().
    std::recursive_mutex lock;
    // By path key: segments made here, then those of other processes opened by name. Only the
    // owned ones have a line in the registry.
    std::map<std::string, Shm> owned;
    std::map<std::string, Shm> attached;
    // A cache of slots found by path. drop_view() empties it with the view; the entries in held
    // outlast that.
    std::map<std::string, Entry> bindings;
    std::map<std::string, Entry> held;
    std::optional<Pool> pool;
    std::optional<PoolView> view;
    Shm directory;
    // Grows by one with each bind() and goes on across pools. It is raised before use, so 0 stays
    // free to mean a slot that never held a file.
    std::uint64_t next_binding = 0;
    std::uint64_t last_generation = 0;
    std::atomic<std::int64_t> pool_capacity{0};

    // May be taken while lock is held, as lookup() does on its way to the pool's name. Taking lock
    // while holding this one would risk a deadlock.
    std::mutex folder_lock;
    std::optional<std::string> folder_key;
};

State& state()
{
    static State s;
    return s;
}

// ---- segments ------------------------------------------------------------------------

Shm open_untracked(const std::string& name)
{
    return std::make_shared<SharedSegment>(SharedSegment::open(shm_name(name)));
}

// A new segment that this process owns and registers for clean-up.
Shm create_registered(const std::string& name, std::size_t bytes)
{
    auto shm = std::make_shared<SharedSegment>(SharedSegment::create_named(shm_name(name), bytes));
    state().registry.add(shm->name());
    return shm;
}

void unlink_segment(SharedSegment& shm, bool owned)
{
    // The name goes before its registry line: a kill in between leaves a line for a missing
    // segment, which the sweep passes over. The other way round the segment would stay behind
    // unlisted.
    shm.unlink();
    if (owned)
        state().registry.withdraw(shm.name());
}

// Another process removed the name of a segment this process created.
void drop_registration(SharedSegment& shm)
{
    shm.disown();
    state().registry.withdraw(shm.name());
}

void forget(const std::string& key)
{
    // Drops only this process's references; the mapping lasts while a RamFile or a running read
    // still has one. Withdrawing the registration is the caller's part.
    auto& st = state();
    st.owned.erase(key);
    st.attached.erase(key);
}

void forget_deleted(const std::string& key)
{
    auto& st = state();
    if (auto it = st.owned.find(key); it != st.owned.end())
        drop_registration(*it->second);
    forget(key);
}

bool bound(const Entry& entry)
{
    // The deletion mark must be read before the number. Read the other way, a slot could give its
    // old number, be reused completely and then show a cleared mark, and the old file would seem
    // present. If entry 7's slot now carries 8, the answer is false although the mark is clear.
    const std::uint64_t deleted = word(*entry.shm, kDeletedOffset).load();
    const std::uint64_t binding = word(*entry.shm, kBindingOffset).load();
    return deleted == 0 && entry.binding && binding == *entry.binding;
}

// Whether bytes just copied came from the file the entry was found as.
bool still(const Entry& entry)
{
    std::atomic_thread_fence(std::memory_order_acquire);  // the copy's reads come first
    // An own segment has no binding and is not given to another path, so bytes copied from it stay
    // right even when it was deleted meanwhile.
    return !entry.binding || bound(entry);
}

void write_control(SharedSegment& shm, std::uint64_t capacity, std::uint64_t deleted, std::uint64_t binding,
                   const Digest& digest)
{
    // A lookup that opens the segment before the magic is in place treats the path as not found.
    // Pool slots come here with the deletion mark set and binding 0, which makes them free slots.
    std::memcpy(shm.data(), kMagic, sizeof kMagic);
    word(shm, kCapacityOffset).store(capacity);
    word(shm, kSizeOffset).store(0);
    word(shm, kDeletedOffset).store(deleted);
    word(shm, kBindingOffset).store(binding);
    std::memcpy(shm.data() + kDigestOffset, digest.data(), kDigestBytes);
}

// ---- pool --------------------------------------------------------------------------------

void publish(std::uint64_t generation, std::uint64_t count, std::uint64_t capacity)
{
    auto& st = state();
    if (!st.directory) {
        try {
            // Where the directory is there already, creation fails with file_exists and the
            // existing one is used.
            st.directory = create_registered(detail::_pool_name(), kPoolBytes);
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::file_exists)
                throw;
            st.directory = open_untracked(detail::_pool_name());
        }
    }
    SharedSegment& dir = *st.directory;
    // Generation 0 means no pool, so readers turn away while the other words change. The real
    // number goes in last, and _directory_header() reads it both before and after the rest.
    word(dir, kPoolGenerationOffset).store(0);
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(dir.data(), kPoolMagic, sizeof kPoolMagic);
    word(dir, kPoolCountOffset).store(count);
    word(dir, kPoolCapacityOffset).store(capacity);
    word(dir, kPoolGenerationOffset).store(generation);
}

void drop_view()
{
    auto& st = state();
    if (!st.view)
        return;
    // dropping the references closes every slot but the held ones
    st.view.reset();
    // These entries came from the view's slots. Those in held stay, and with them the mappings
    // they refer to.
    st.bindings.clear();
}

void check_view()
{
    // A process with a pool of its own has no use for a view. Otherwise the view lasts only while
    // the directory still names the same generation.
    auto& st = state();
    if (st.pool || !st.view)
        return;
    const auto header = detail::_directory_header();
    if (!header || header->generation != st.view->generation)
        drop_view();
}

const std::vector<Shm>& pool_slots()
{
    // The caller must hold the lock while it uses the returned list, since a later call may
    // replace the view it belongs to. An own pool comes first; otherwise slots are opened again
    // only when the generation changed.
    auto& st = state();
    static const std::vector<Shm> none;
    if (st.pool)
        return st.pool->slots;
    const auto header = detail::_directory_header();
    if (!header) {
        drop_view();
        return none;
    }
    if (st.view && st.view->generation == header->generation)
        return st.view->slots;
    drop_view();
    PoolView view{header->generation, {}};
    for (std::uint64_t i = 0; i < header->count; ++i) {
        try {
            auto slot = open_untracked(detail::_slot_name(header->generation, i));
            // Too small for a control block: reading its words would go past the mapping.
            if (slot->size() >= static_cast<std::size_t>(CONTROL_BYTES))
                view.slots.push_back(std::move(slot));
        } catch (const std::exception&) {
            // a slot that cannot be opened is left out; its files are not found here
        }
    }
    st.view = std::move(view);
    return st.view->slots;
}

std::optional<Entry> find_in_pool(const std::string& key)
{
    const Digest digest = digest_of(key);
    for (const Shm& slot : pool_slots()) {
        // The number is read on both sides of the digest copy. Equal numbers and a clear mark show
        // that bind() was not changing the slot in between; 0 is a slot never used. The number
        // goes into the entry, for bound() to compare later.
        const std::uint64_t before = word(*slot, kBindingOffset).load();
        const std::uint64_t deleted = word(*slot, kDeletedOffset).load();
        Digest held{};
        std::memcpy(held.data(), slot->data() + kDigestOffset, kDigestBytes);
        std::atomic_thread_fence(std::memory_order_acquire);
        const std::uint64_t after = word(*slot, kBindingOffset).load();
        if (before != 0 && before == after && deleted == 0 && held == digest)
            return Entry{slot, before};
    }
    return std::nullopt;
}

void let_go_of_held(const std::string& key)
{
    // Both records go, so the next lookup searches the slots again and does not meet the stale
    // one.
    auto& st = state();
    st.held.erase(key);
    st.bindings.erase(key);
}

RamFile bind(const fs::path& path, std::int64_t capacity)
{
    // The caller holds the lock, has a pool and has checked that the path is not in use; bind()
    // itself would give one path two slots.
    auto& st = state();
    const std::string key = detail::_key(path);
    Shm chosen;
    for (const Shm& slot : st.pool->slots)
        if (is_deleted(*slot)) {
            chosen = slot;
            break;
        }
    if (!chosen) {
        // Numbers only grow, so the lowest belongs to the file bound first. With slots numbered 5,
        // 3 and 4 the second is taken, and its file is gone for every reader.
        std::uint64_t oldest = 0;
        for (const Shm& slot : st.pool->slots) {
            const std::uint64_t b = word(*slot, kBindingOffset).load();
            if (!chosen || b < oldest) {
                chosen = slot;
                oldest = b;
            }
        }
        debug::debug_print("RAM buffer: no free slot, the oldest file in it is reused");
    }
    // Paths cached for this slot would fail bound() from now on.
    std::erase_if(st.bindings, [&](const auto& kv) { return kv.second.shm == chosen; });
    const std::uint64_t binding = ++st.next_binding;
    const Digest digest = digest_of(key);
    SharedSegment& slot = *chosen;
    // deleted first, cleared last, a new binding number in between: a reader
    // never takes the slot for the old file or the new one while it changes
    word(slot, kDeletedOffset).store(1);
    std::atomic_thread_fence(std::memory_order_release);
    word(slot, kBindingOffset).store(binding);
    std::memcpy(slot.data() + kDigestOffset, digest.data(), kDigestBytes);
    // The capacity asked for this file, which may be less than the slot has room for.
    word(slot, kCapacityOffset).store(static_cast<std::uint64_t>(capacity));
    word(slot, kSizeOffset).store(0);
    std::atomic_thread_fence(std::memory_order_release);
    word(slot, kDeletedOffset).store(0);
    std::atomic_thread_fence(std::memory_order_release);  // before the new file's bytes
    st.bindings[key] = Entry{chosen, binding};
    return RamFile(path, chosen, capacity);
}

// ---- lookup ---------------------------------------------------------------------------------

std::optional<Entry> lookup(const fs::path& path)
{
    // Looks from the nearest record to the farthest: held entries, cached slots, the pool, then
    // segments open here, and last the segment named after the path. Each cached slot is checked
    // with bound() and dropped when it has gone to another file, after which the search continues.
    auto& st = state();
    std::lock_guard guard(st.lock);
    const std::string key = detail::_key(path);
    if (auto it = st.held.find(key); it != st.held.end()) {
        if (bound(it->second))
            return it->second;
        let_go_of_held(key);
    }
    check_view();
    if (auto it = st.bindings.find(key); it != st.bindings.end()) {
        if (bound(it->second))
            return it->second;
        st.bindings.erase(it);
    }
    if (auto entry = find_in_pool(key)) {
        st.bindings[key] = *entry;
        return entry;
    }
    Shm shm;
    if (auto it = st.owned.find(key); it != st.owned.end())
        shm = it->second;
    else if (auto at = st.attached.find(key); at != st.attached.end())
        shm = at->second;
    if (!shm) {
        try {
            shm = open_untracked(short_name(key));
        } catch (const std::exception&) {
            return std::nullopt;
        }
        // No control block, or one not written yet. Nothing is cached, so a later lookup tries the
        // name again.
        if (shm->size() < static_cast<std::size_t>(CONTROL_BYTES) || std::memcmp(shm->data(), kMagic, sizeof kMagic) != 0)
            return std::nullopt;
        st.attached[key] = shm;
    }
    // Forgetting the mapping matters: the path may get a new segment under the same name, and the
    // next lookup has to open that one.
    if (is_deleted(*shm)) {
        forget_deleted(key);
        return std::nullopt;
    }
    return Entry{shm, std::nullopt};
}

Entry found(const fs::path& path)
{
    auto entry = lookup(path);
    if (!entry)
        not_found(path);
    return std::move(*entry);
}

// ---- sample decoding --------------------------------------------------------------------

int value_bytes(std::string_view subtype)
{
    // A width of 0 stands for a subtype that is not supported; read_samples() turns it into an
    // error before anything is decoded.
    if (subtype == "PCM_16") return 2;
    if (subtype == "PCM_24") return 3;
    if (subtype == "FLOAT") return 4;
    return 0;
}

// Values in groups of a fixed size, so the conversions vectorise at -O2.
constexpr std::size_t kGroup = 16;

inline float pcm16(const std::uint8_t* s)
{
    std::int16_t v;
    // Copied, because a sample may start at any byte offset. The scale is 1/32768: 16384 becomes
    // 0.5 and -32768 becomes -1.
    std::memcpy(&v, s, 2);
    return static_cast<float>(v) * 0x1.0p-15f;
}

// The three bytes become the upper three of a 32-bit word.
inline float pcm24(const std::uint8_t* s)
{
    // The sample's sign bit lands in bit 31, so negative values need no extension. Bytes 00 00 40
    // give 0x40000000, which scales to 0.5; 00 00 80 give -1.
    const std::uint32_t u = (std::uint32_t{s[0]} << 8) | (std::uint32_t{s[1]} << 16) | (std::uint32_t{s[2]} << 24);
    return static_cast<float>(static_cast<std::int32_t>(u)) * 0x1.0p-31f;
}

template <int Bytes, float (*Convert)(const std::uint8_t*)>
void convert(const std::uint8_t* __restrict s, std::size_t count, float* __restrict out)
{
    std::size_t i = 0;
    // Twenty values are one group of 16 and four single ones in the loop below.
    for (; i + kGroup <= count; i += kGroup)
        for (std::size_t j = 0; j < kGroup; ++j)
            out[i + j] = Convert(s + Bytes * (i + j));
    for (; i < count; ++i)
        out[i] = Convert(s + Bytes * i);
}

// 24-bit values four at a time from three little-endian 32-bit words, each
// value moved to the upper three bytes of its own word.
__attribute__((target_clones("avx2", "default"))) void convert24(const std::uint8_t* __restrict s, std::size_t count,
                                                                 float* __restrict out)
{
    constexpr float scale = 0x1.0p-31f;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        std::uint32_t w[3];
        // Takes exactly the 12 bytes of four samples, so nothing past the input is read.
        std::memcpy(w, s + 3 * i, 12);
        // Samples lie at bytes 0-2, 3-5, 6-8 and 9-11. The second has its low byte at the top of
        // w[0] and the other two at the bottom of w[1]; the third is split between w[1] and w[2]
        // in the same way. Each ends in bits 8 to 31, with the low eight bits zero.
        const std::uint32_t u[4] = {w[0] << 8, ((w[0] >> 16) & 0xFF00u) | (w[1] << 16),
                                    ((w[1] >> 8) & 0xFFFF00u) | (w[2] << 24), w[2] & 0xFFFFFF00u};
        for (int k = 0; k < 4; ++k)
            out[i + k] = static_cast<float>(static_cast<std::int32_t>(u[k])) * scale;
    }
    for (; i < count; ++i)
        out[i] = pcm24(s + 3 * i);
}

void decode(const std::byte* src, std::size_t count, int bytes, float* out)
{
    // The width must come from value_bytes() and not be 0: whatever is neither 2 nor 3 is copied
    // as 4-byte floats, unscaled.
    const auto* s = reinterpret_cast<const std::uint8_t*>(src);
    if (bytes == 2)
        convert<2, pcm16>(s, count, out);
    else if (bytes == 3)
        convert24(s, count, out);
    else
        std::memcpy(out, s, count * 4);
}

}  // namespace

// ---- RamFile -------------------------------------------------------------------------------

RamFile::RamFile(fs::path p, std::shared_ptr<SharedSegment> shm, std::int64_t cap)
    : path(std::move(p)), capacity(cap), shm_(std::move(shm))
{
}

void RamFile::write(std::span<const std::uint8_t> payload)
{
    const auto length = static_cast<std::int64_t>(payload.size());
    if (!shm_)
        throw RamBufferFullError(user_text::isolated(path.string()) + " is closed");
    // The comparison subtracts, so no sum can overflow. A payload goes in whole or not at all:
    // with 900 of 1000 bytes used, 100 more fit and 101 throw without a change.
    if (length > capacity - size)
        throw RamBufferFullError(fmt::format("the RAM file {} is full ({:.2f} GB)",
                                             user_text::isolated(path.filename().string()),
                                             static_cast<double>(capacity) / 1e9));
    if (length == 0)
        return;
    // The position is this object's own count and not the shared word, so a file may have only one
    // RamFile writing to it.
    std::memcpy(shm_->data() + CONTROL_BYTES + size, payload.data(), payload.size());
    size += length;
    // the size goes out after the bytes it covers
    word(*shm_, kSizeOffset).store(static_cast<std::uint64_t>(size), std::memory_order_release);
}

// ---- files -----------------------------------------------------------------------------------

RamFile create(const fs::path& path, std::int64_t capacity_bytes, bool pooled)
{
    // A negative capacity counts as 0. A file larger than the pool's slots gets a segment of its
    // own even when a pooled one was asked for.
    const std::int64_t capacity = std::max<std::int64_t>(0, capacity_bytes);
    auto& st = state();
    const std::string key = detail::_key(path);
    {
        std::lock_guard guard(st.lock);
        if (pooled && st.pool && capacity <= st.pool->capacity) {
            // Slots have no names that could clash, so a path in use has to be looked for. For an
            // own segment the name is what clashes.
            if (lookup(path))
                throw RamOsError(EEXIST, path.string());
            return bind(path, capacity);
        }
    }
    // Made outside the lock, so lookups by other threads go on while the memory is set up.
    auto shm = create_registered(short_name(key), static_cast<std::size_t>(CONTROL_BYTES + capacity));
    write_control(*shm, static_cast<std::uint64_t>(capacity), 0, 0, digest_of(key));
    std::lock_guard guard(st.lock);
    // an earlier segment of the path whose name another process removed
    if (auto it = st.owned.find(key); it != st.owned.end())
        drop_registration(*it->second);
    st.owned[key] = shm;
    return RamFile(path, shm, capacity);
}

bool delete_(const fs::path& path)
{
    auto& st = state();
    std::lock_guard guard(st.lock);
    const std::string key = detail::_key(path);
    auto entry = lookup(path);
    if (!entry)
        return false;
    // Removing a name does not reach those who have the segment mapped; the mark does, and in a
    // pool slot it is also what frees the slot.
    word(*entry->shm, kDeletedOffset).store(1);
    if (!entry->binding) {
        // Without a binding the segment belongs to this path alone, so its name goes. The registry
        // line is withdrawn only when this process made it.
        unlink_segment(*entry->shm, st.owned.contains(key));
        forget(key);
    } else {
        st.bindings.erase(key);
        let_go_of_held(key);
    }
    return true;
}

void release_deleted()
{
    auto& st = state();
    std::lock_guard guard(st.lock);
    // Walks copies, because forget_deleted() erases from the maps. This is where files deleted by
    // another process lose their mappings here.
    std::vector<std::pair<std::string, Shm>> open(st.owned.begin(), st.owned.end());
    open.insert(open.end(), st.attached.begin(), st.attached.end());
    for (const auto& [key, shm] : open)
        if (is_deleted(*shm))
            forget_deleted(key);
    std::vector<std::string> gone;
    for (const auto& [key, entry] : st.held)
        if (!bound(entry))
            gone.push_back(key);
    for (const auto& key : gone)
        let_go_of_held(key);
    // The cached slots get the same check, so a path whose file went is searched for anew.
    std::erase_if(st.bindings, [](const auto& kv) { return !bound(kv.second); });
    check_view();
}

std::int64_t clear_all()
{
    auto& st = state();
    std::lock_guard guard(st.lock);
    // Counts files and not slots: a pool of three slots with two files, plus one own segment,
    // gives 3. Segments of other processes are only let go, neither deleted nor counted.
    std::int64_t count = 0;
    if (st.pool)
        for (const Shm& slot : st.pool->slots) {
            count += is_deleted(*slot) ? 0 : 1;
            // The slot stays reserved and becomes free for bind().
            word(*slot, kDeletedOffset).store(1);
        }
    st.bindings.clear();
    const std::vector<std::pair<std::string, Shm>> owned(st.owned.begin(), st.owned.end());
    for (const auto& [key, shm] : owned) {
        word(*shm, kDeletedOffset).store(1);
        unlink_segment(*shm, true);
        forget(key);
        ++count;
    }
    const std::vector<std::pair<std::string, Shm>> attached(st.attached.begin(), st.attached.end());
    for (const auto& kv : attached)
        forget(kv.first);
    return count;
}

std::string segment_name(const fs::path& path) { return short_name(detail::_key(path)); }

// ---- pool ---------------------------------------------------------------------------------------

bool reserve(std::int64_t count_in, std::int64_t capacity_bytes)
{
    const std::int64_t count = std::max<std::int64_t>(1, count_in);
    const std::int64_t capacity = std::max<std::int64_t>(0, capacity_bytes);
    auto& st = state();
    std::lock_guard guard(st.lock);
    // A pool of the same shape is kept along with the files in it. False means that nothing was
    // reserved anew.
    if (st.pool && static_cast<std::int64_t>(st.pool->slots.size()) == count && st.pool->capacity == capacity)
        return false;
    // The old pool goes first, so the two are not needed in memory side by side. If making the new
    // one fails, there is no pool at all.
    release_pool();
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    // new names for every pool, also for two made within one clock tick
    const std::uint64_t generation = std::max<std::uint64_t>(static_cast<std::uint64_t>(now), st.last_generation + 1);
    st.last_generation = generation;
    Pool pool{generation, {}, capacity};
    const Digest zero{};
    try {
        for (std::int64_t i = 0; i < count; ++i) {
            // created committed: the whole buffer is there before the session starts
            pool.slots.push_back(create_registered(detail::_slot_name(generation, static_cast<std::uint64_t>(i)),
                                                   static_cast<std::size_t>(CONTROL_BYTES + capacity)));
            write_control(*pool.slots.back(), 0, 1, 0, zero);
        }
    } catch (...) {
        // Takes back the slots already made; st.pool is not set yet, so nobody refers to them.
        for (const Shm& slot : pool.slots)
            unlink_segment(*slot, true);
        throw;
    }
    st.pool = std::move(pool);
    st.pool_capacity.store(capacity);
    // Published last, so other processes hear of the pool only when all its slots exist.
    publish(generation, static_cast<std::uint64_t>(count), static_cast<std::uint64_t>(capacity));
    return true;
}

bool pool_is_empty()
{
    auto& st = state();
    std::lock_guard guard(st.lock);
    // No pool is not an empty pool: the answer is false.
    if (!st.pool)
        return false;
    return std::all_of(st.pool->slots.begin(), st.pool->slots.end(), [](const Shm& s) { return is_deleted(*s); });
}

// Atomic so that it can be read without waiting for the lock.
std::int64_t pool_capacity() { return state().pool_capacity.load(); }

void release_pool()
{
    auto& st = state();
    std::lock_guard guard(st.lock);
    if (!st.pool)
        return;
    Pool pool = std::move(*st.pool);
    st.pool.reset();
    st.pool_capacity.store(0);
    // Processes that still have the directory mapped see generation 0 and drop their view.
    publish(0, 0, 0);
    std::erase_if(st.bindings, [&](const auto& kv) { return !st.held.contains(kv.first); });
    // The deletion marks are left as they are, so held entries stay bound and readable after the
    // names are gone.
    for (const Shm& slot : pool.slots)
        unlink_segment(*slot, true);
    // the directory goes too: a reader that sees no pool opens the name
    // again, so the next pool's directory is found under it
    if (st.directory) {
        unlink_segment(*st.directory, true);
        st.directory.reset();
    }
}

// ---- access by path -------------------------------------------------------------------------------

namespace {

// The folder key, made on first use; call with the folder lock held.
const std::string& folder_key_locked(State& st)
{
    if (!st.folder_key)
        st.folder_key = detail::_key(osapi_directories::get_live_temp_directory());
    return *st.folder_key;
}

}  // namespace

std::string folder()
{
    auto& st = state();
    std::lock_guard guard(st.folder_lock);
    return folder_key_locked(st);
}

void use_folder(const fs::path& path)
{
    auto& st = state();
    {
        std::lock_guard guard(st.folder_lock);
        st.folder_key = detail::_key(path);
    }
    // The pool's name is built from the folder, so a view and directory opened under the old one
    // no longer apply. The two locks are taken one after the other, never nested.
    std::lock_guard guard(st.lock);
    if (!st.pool) {
        drop_view();
        st.directory.reset();
    }
}

bool is_ram_path(const fs::path& path)
{
    const std::string& text = path.native();
    if (text.size() < 4)
        return false;
    // The extension is compared first, in either case: setting bit 0x20 turns 'R' into 'r'. Most
    // of the cost, making the key, comes only after it.
    const char* end = text.data() + text.size() - 4;
    if (end[0] != '.' || (end[1] | 0x20) != 'r' || (end[2] | 0x20) != 'a' || (end[3] | 0x20) != 'w')
        return false;
    const std::string key = detail::_key(path);
    const std::size_t slash = key.rfind('/');
    // For a file in the root folder the part before the slash would be empty. The comparison below
    // accepts files directly in the folder and none in its subfolders.
    const std::string_view parent = slash == 0 ? std::string_view("/") : std::string_view(key).substr(0, slash);
    auto& st = state();
    std::lock_guard guard(st.folder_lock);
    return parent == folder_key_locked(st);
}

bool exists(const fs::path& path) { return lookup(path).has_value(); }

std::optional<std::int64_t> size(const fs::path& path)
{
    auto entry = lookup(path);
    if (!entry)
        return std::nullopt;
    return readable_length(*entry->shm);
}

std::vector<std::uint8_t> read_bytes(const fs::path& path, std::int64_t offset, std::int64_t count)
{
    if (offset < 0)
        throw std::invalid_argument("RAM file offset must not be negative");
    const Entry entry = found(path);
    const std::int64_t length = readable_length(*entry.shm);
    // Reads to the end at most, and compares without adding first, which could overflow. With 100
    // bytes, offset 90 and count 20 give 10 bytes; an offset of 120 puts the end before the start,
    // which returns nothing.
    const std::int64_t end = count > length - offset ? length : offset + count;
    if (end <= offset)
        return {};
    std::vector<std::uint8_t> copy(static_cast<std::size_t>(end - offset));
    std::memcpy(copy.data(), entry.shm->data() + CONTROL_BYTES + offset, copy.size());
    // If the slot went to another file during the copy, the bytes may be mixed, so they are thrown
    // away.
    if (!still(entry))
        not_found(path);
    return copy;
}

std::shared_ptr<float[]> read_samples(const fs::path& path, std::int64_t byte_offset, std::int64_t value_count,
                                      std::string_view subtype)
{
    const int bytes = value_bytes(subtype);
    if (bytes == 0)
        throw RamOsError(EIO, "RAM files are not written as " + std::string(subtype));
    if (value_count < 0)
        throw std::invalid_argument("value count must not be negative");
    const Entry entry = found(path);
    const std::int64_t length = readable_length(*entry.shm);
    std::int64_t byte_count = 0, end = 0;
    // Unlike read_bytes(), a range that is not wholly there is an error. 1000 values of PCM_24 at
    // offset 100 need 3000 bytes, so the file must reach byte 3100.
    if (byte_offset < 0 || __builtin_mul_overflow(value_count, bytes, &byte_count) ||
        __builtin_add_overflow(byte_offset, byte_count, &end) || end > length)
        throw RamOsError(EIO, path.string() + ": read beyond the end of the file");
    auto values = std::make_shared_for_overwrite<float[]>(static_cast<std::size_t>(value_count));
    decode(entry.shm->data() + CONTROL_BYTES + byte_offset, static_cast<std::size_t>(value_count), bytes, values.get());
    if (!still(entry))
        not_found(path);
    return values;
}

void save_to_file(const fs::path& path, const fs::path& target)
{
    const Entry entry = found(path);
    // The length is taken once: what a writer appends during the save is left out.
    const std::int64_t total = readable_length(*entry.shm);
    try {
        // whole or not at all: a kill leaves only a temporary, which a start sweeps
        atomic_file::AtomicFile file(target);
        const std::byte* src = entry.shm->data() + CONTROL_BYTES;
        for (std::int64_t position = 0; position < total;) {
            const std::int64_t end = std::min(total, position + kSaveChunkBytes);
            file.write({reinterpret_cast<const char*>(src + position), static_cast<std::size_t>(end - position)});
            // Leaves before commit(), so a slot reused halfway through does not end up as a saved
            // file.
            if (!still(entry))
                not_found(path);
            position = end;
        }
        // a kept file is on the device, name and all, before its source may go
        file.commit();
    } catch (const fs::filesystem_error&) {
        // filesystem_error is itself a system_error, so it has to be caught first; RamOsError, and
        // with it not_found(), passes unchanged.
        throw;
    } catch (const std::system_error& e) {
        // the writer's line: the step, the target and the reason
        throw RamOsError(e.code().value(), e.what());
    }
}

void hold(const std::vector<fs::path>& paths)
{
    auto& st = state();
    std::lock_guard guard(st.lock);
    for (const fs::path& path : paths) {
        if (!is_ram_path(path))
            continue;
        // A record here keeps the slot reachable after the view or the pool is gone, until the
        // slot is deleted or reused. Paths that are not found are skipped without an error.
        auto entry = lookup(path);
        // an own segment stays open here once looked up; only slots need a record
        if (entry && entry->binding)
            st.held[detail::_key(path)] = *entry;
    }
}

bool path_exists(const fs::path& path)
{
    if (is_ram_path(path))
        return radio_iq_ram::exists(path);
    std::error_code ec;
    return fs::exists(path, ec);
}

bool path_isfile(const fs::path& path)
{
    // A RAM path names no folders, so existing is enough to be a regular file.
    if (is_ram_path(path))
        return radio_iq_ram::exists(path);
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::int64_t path_getsize(const fs::path& path)
{
    if (is_ram_path(path)) {
        // A missing file throws in both branches, here as ENOENT and below from file_size().
        const auto length = size(path);
        if (!length)
            not_found(path);
        return *length;
    }
    return static_cast<std::int64_t>(fs::file_size(path));
}

std::optional<std::uint64_t> physical_memory_bytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    // sysconf reports an unknown value as -1, which must not reach the unsigned product.
    if (pages <= 0 || page_size <= 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

// ---- detail ------------------------------------------------------------------------------------

namespace detail {

std::string _key(const fs::path& path)
{
    // Works on the text alone: "/tmp/a/../b/" becomes "/tmp/b", links are not resolved, and a
    // relative path depends on the working directory. Processes meet at a file only when their
    // paths come out equal. A lone "/" is kept.
    std::string key = fs::absolute(path).lexically_normal().string();
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

std::string _pool_name() { return short_name(folder() + "|pool"); }

std::string _slot_name(std::uint64_t generation, std::uint64_t index)
{
    // With the generation in the text, a new pool's slots never share a text with those of an
    // earlier one, so a reader cannot mistake one for the other.
    return short_name(folder() + "|pool|" + std::to_string(generation) + "|" + std::to_string(index));
}

std::optional<PoolHeader> _directory_header()
{
    auto& st = state();
    std::lock_guard guard(st.lock);
    if (!st.directory) {
        try {
            st.directory = open_untracked(_pool_name());
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (st.directory->size() < kPoolBytes) {
            st.directory.reset();
            return std::nullopt;
        }
    }
    const SharedSegment& dir = *st.directory;
    // A changed generation means that the owner was publishing during the read, so the words may
    // not belong together. After three such reads the caller is told there is no pool.
    for (int attempt = 0; attempt < 3; ++attempt) {
        PoolHeader h;
        h.generation = word(dir, kPoolGenerationOffset).load();
        const bool magic = std::memcmp(dir.data(), kPoolMagic, sizeof kPoolMagic) == 0;
        h.count = word(dir, kPoolCountOffset).load();
        h.capacity = word(dir, kPoolCapacityOffset).load();
        if (!magic || h.generation == 0) {
            // the owner may have given the directory back: open the name anew next time
            if (!st.pool)
                st.directory.reset();
            return std::nullopt;
        }
        if (word(dir, kPoolGenerationOffset).load() == h.generation)
            return h;
    }
    return std::nullopt;
}

void sweep_dead_owners()
{
    std::error_code ec;
    const fs::path dir = registry_folder();
    for (const auto& item : fs::directory_iterator(dir, ec)) {
        const std::string file = item.path().filename().string();
        char* rest = nullptr;
        const long pid = std::strtol(file.c_str(), &rest, 10);
        // Only names that are a process number throughout count as registries: "123x" is passed
        // over, and so is this process's own file.
        if (pid <= 0 || *rest != '\0' || pid == ::getpid())
            continue;
        // Signal 0 sends nothing and only asks whether the process exists. Only ESRCH means that
        // it ended; a refusal for lack of rights means that it is still running.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        std::map<std::string, std::uint64_t> registered;
        std::istringstream in(registry_text(item.path()));
        for (std::string line; std::getline(in, line);) {
            if (line.size() < 2)
                continue;
            if (line[0] == '+') {
                const std::size_t space = line.find(' ');
                // For "+/ostr_ab 4711" the space is at 9, so the name is the 8 characters from 1
                // on. A later line for the same name replaces the inode, and a "-" line removes
                // the entry.
                if (space != std::string::npos)
                    registered[line.substr(1, space - 1)] = std::strtoull(line.c_str() + space + 1, nullptr, 10);
            } else if (line[0] == '-') {
                registered.erase(line.substr(1));
            }
        }
        for (const auto& [name, inode] : registered) {
            // only the very segment it made, never a later one of the same name
            struct stat st{};
            // The name may hold no second slash, so the path stays directly in /dev/shm.
            if (name.find('/', 1) == std::string::npos && ::stat(("/dev/shm" + name).c_str(), &st) == 0 &&
                st.st_uid == ::geteuid() && static_cast<std::uint64_t>(st.st_ino) == inode)
                ::shm_unlink(name.c_str());
        }
        // Removed after its segments, so a sweep that is cut short is done again by the next
        // process.
        fs::remove(item.path(), ec);
    }
}

}  // namespace detail

}  // namespace radio_iq_ram
