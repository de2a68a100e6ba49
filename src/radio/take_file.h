// The file one take of the recorder is written to. It is made exclusively,
// under the name asked for or the next free one, and libsndfile writes it
// through this object's one descriptor (its virtual I/O): the samples and
// the header go through the same open file, which every file system keeps
// coherent, FUSE FAT's too. The take knows what it wrote (its size and
// first bytes), which tells its file from any other put at its name later,
// and ends synced to the drive with its folder entry.
// While it is written a thread of its own flushes it to the drive, once
// libsndfile's first header counting samples is written and then every
// flush period (the name made for it with the first flush), so a kill or a
// power cut loses at most that much of it; its writer never waits for
// that. The header on the drive counts only what a flush made durable:
// until the first flush, when nothing is durable, libsndfile's rewrites of
// it go to the file at once (where the drive keeps them), so the first
// flush holds a header counting what it flushed; from then on they are
// kept here, and the one a flush found goes to the file just before the
// next samples, the last one at the end.
#pragma once

#include "base/file_access.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace take_file {

// How many of a take's first bytes name it, with its size.
inline constexpr std::size_t kHeadBytes = 64;

// How often a take is flushed to the drive while it is written.
inline constexpr std::chrono::milliseconds kFlushPeriod{5000};

// The most bytes a WAV file holds: its header counts them in 32 bits.
inline constexpr std::uint64_t kWavBytesMost = 0xFFFFFFFFu;

// What became of a take's name while it was written.
enum class Gone : std::uint8_t { no, file, folder };

// Runs on a take's writer thread right after the writer woke the flusher
// for the take's first flush; tests hold the writer there, as a loaded
// machine may, until that flush has run.
extern void (*first_flush_woken)();

class TakeFile {
public:
    // Made in the folder open at `folder` (which the folder of `path` names)
    // under the file name of `path`, or where a name is there already (a
    // take kept under its proposal, a file of the user's) at the first free
    // one of "<stem>_2.wav", "<stem>_3.wav", ...; `path` becomes the name
    // made. Null with errno set when none could be made. Flushed every
    // `flush_period` until sync() (zero: only then).
    static std::unique_ptr<TakeFile> create(int folder, std::string& path,
                                            std::chrono::milliseconds flush_period = kFlushPeriod);
    TakeFile(const TakeFile&) = delete;
    TakeFile& operator=(const TakeFile&) = delete;
    ~TakeFile();

    // libsndfile writing `info` to this file; null (the reason in
    // sf_strerror(nullptr)) when it refuses. The file outlives the handle.
    SNDFILE* open_sound(SF_INFO& info);
    // Ends the flushes while it is written, puts libsndfile's last header,
    // then flushes what was written and the folder's entry for it to the
    // drive: 0, or the errno of the flush that failed (one of those while it
    // was written too).
    int sync();
    // Whether the file's name went (itself, or its folder with it) as the
    // last flush found, on any thread; and as it is now.
    Gone found_gone() const { return found_gone_.load(); }
    Gone gone() const;

    const std::string& path() const { return path_; }
    const struct stat& status() const { return status_; }
    std::uint64_t size() const { return size_; }
    // The first bytes as the file holds them now (up to kHeadBytes).
    const std::string& head() const { return drive_head_; }
    // The errno of the last write that failed; 0 while none did.
    int error() const { return error_; }

private:
    TakeFile(file_access::Fd folder, file_access::Fd fd, std::string path, const struct stat& status);

    // The flusher thread's loop: a flush once a header counts samples, then
    // every `period` until stop_flushing().
    void flush_every(std::chrono::milliseconds period);
    // Flushes what was written and keeps the header that counts it; whether
    // the flush went.
    bool flush();
    void stop_flushing();
    // Called by the writer once libsndfile's header counts samples.
    void wake_first_flush();

    static sf_count_t file_length(void* self);
    static sf_count_t seek(sf_count_t offset, int whence, void* self);
    static sf_count_t read(void* buffer, sf_count_t count, void* self);
    static sf_count_t write(const void* buffer, sf_count_t count, void* self);
    static sf_count_t tell(void* self);
    // Writes at `at`: how much went (error_ set where it stopped).
    std::size_t put_at(std::uint64_t at, const char* bytes, std::size_t count);
    // Samples (or the header of the open) at the position, after the header
    // the last flush kept where the file takes it.
    std::size_t put_samples(const char* bytes, std::size_t count);
    // `head` at the file's start unless it holds it already.
    bool put_head(const std::string& head);

    // FUSE FAT (fusefat) keeps no rewrite of a short file's first bytes as
    // written: in a file of a few hundred bytes it drops the rewrite and
    // the samples after it, and it puts the second of two rewrites in a row
    // among the samples (64 bytes of zeros where the file ended). A drive
    // that keeps no rewrite of a file's first bytes (a file of the
    // program's own tried in the folder, on FUSE: kernel file systems keep
    // them) gets the header only once the file is longer than its largest
    // cluster (64 KiB), or at the end; a header is only ever put right
    // before samples, or at the end.
    static constexpr std::uint64_t kMisplacedBlock = 64 * 1024;
    // Whether a file in the folder open at `folder` keeps a rewrite of its
    // first bytes; `name` names the take it is tried for.
    static bool rewrites_kept(int folder, const std::string& name, const std::string& shown);

    file_access::Fd folder_;
    file_access::Fd fd_;
    std::string path_;
    struct stat status_ {};
    std::uint64_t position_ = 0;
    std::uint64_t first_block_ = 0;  // no header put while the file is no longer
    int error_ = 0;
    std::string drive_head_;  // the first bytes as the file holds them
    bool samples_started_ = false;  // samples written after the header of the open
    bool first_flush_woken_ = false;

    // shared with the flusher; changed by the writer only, under the lock
    std::mutex state_mutex_;
    std::uint64_t size_ = 0;
    std::string head_;  // the first bytes as libsndfile last wrote them
    std::optional<std::string> flushed_head_;  // a header counting only what a flush made durable
    // libsndfile's rewrites go to the file as they come: no flush has begun
    // (the flusher ends it)
    bool head_at_once_ = false;

    std::mutex flush_mutex_;
    std::condition_variable flush_wake_;
    bool flushing_ended_ = false;       // under flush_mutex_
    bool samples_counted_ = false;      // under flush_mutex_: a header counting samples was written
    std::atomic<int> flush_error_ = 0;  // the errno of a flush that failed meanwhile
    std::atomic<Gone> found_gone_ = Gone::no;
    std::thread flusher_;
};

}  // namespace take_file
