// A store's file and its life: read as found (missing, its bytes or JSON
// document, or damaged with the reason), written whole through the atomic
// writer. A damaged file is never read from again nor written over: the
// first save after the read that found it damaged moves it aside as
// <stem>_corrupted<n><ext> and then writes the store in its place. That save
// is the moment a store keeps its file aside; a store the window tells of at
// start-up is saved then (save_damaged). The logbook's load moves a file
// that is no logbook aside at once (handle_damaged_now); a document's
// companion files and the downloaded station lists, which are no stores,
// keep a damaged file aside when they are opened (keep_aside,
// handle_corrupt_file).
#pragma once

#include "base/atomic_file.h"
#include "base/file_access.h"

#include "base/json_value.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace store_file {

namespace fs = std::filesystem;

// The name a damaged file is moved to: <stem>_corrupted<n><ext> with the
// lowest n at which nothing at all is (no file, folder, FIFO or link, not
// even a dangling one).
fs::path corrupted_file_name(const fs::path& file);
// Whether a file's name is one corrupted_file_name gives: its stem ends in
// "_corrupted" and digits.
bool is_corrupted_name(const fs::path& file);

// A damaged file moved out of the way: where it was and where it is now, or
// why it could not be moved (it then stays where it was).
struct KeptAside {
    fs::path file;
    fs::path aside;
    std::string error;
};
// Moves the file's name (a link, FIFO or device is moved, never opened) to
// corrupted_file_name(), never over anything: a name taken meanwhile gives
// the next one. Never throws.
KeptAside keep_aside(const fs::path& file);

// Tells the user one message: (title, text).
using Tell = std::function<void(const std::string& title, const std::string& text)>;
// Moves an unreadable file aside at once (keep_aside) and tells the user
// before and after (or that the move failed).
void handle_corrupt_file(const fs::path& file, const Tell& tell);

class StoreFile {
public:
    enum class State { missing, read, damaged };
    // The file's bytes as found.
    struct Text {
        State state = State::missing;
        std::string bytes;
        std::string reason;                                              // of a damaged one
        file_access::Refused::Why why = file_access::Refused::Why::missing;  // of one that could not be read
    };
    // The file's JSON document as found.
    struct Document {
        State state = State::missing;
        json_value::Json document;
        std::string reason;
    };

    // A file read whole up to `limit` bytes and written with `options`.
    StoreFile(fs::path path, std::uint64_t limit, atomic_file::Options options = {});

    const fs::path& path() const { return path_; }
    // The store's file is at `path` from now on (its data folder changed);
    // damage read at another path is forgotten.
    void use_path(const fs::path& path);

    // The file as found now, opened once and never waited on: what is no
    // regular file, is larger than the limit or cannot be read is damaged.
    // A damaged read is remembered for the next save. Never throws.
    Text read();
    // The same read as JSON (json_writer::loads): text that is none is
    // damaged too. Never throws.
    Document load();
    // The store found what it read damaged (of another shape, elements left
    // out): kept aside by the next save like a file that did not read.
    void damaged();
    // Whether a damaged read waits for the save that keeps it aside.
    bool damage_pending() const { return damaged_; }
    // The damaged file read moved aside now, told as handle_corrupt_file
    // tells it (the logbook's load): nothing waits for a save then, unless
    // the move failed (the save keeps trying before it writes).
    void handle_damaged_now(const Tell& tell);

    // What every write of the file does first: the damaged file read, when
    // a name is still there, moved aside; where it went. Throws
    // std::system_error with the move's own error; nothing may then be
    // written in its place.
    std::optional<KeptAside> keep_damaged_before_write();
    // Writes `bytes` whole in the file's place, the damaged file kept aside
    // first (take_kept tells where). Throws std::system_error.
    void save(std::string_view bytes);
    // Where a save moved the damaged file, once.
    std::optional<KeptAside> take_kept();
    // The first save after a damaged read made now by `save` (the store's
    // own, which writes through this file): where the damaged file is kept,
    // or why it could not be (error); none when no damage was pending or
    // the file had gone.
    std::optional<KeptAside> save_damaged(const std::function<void()>& save);

private:
    fs::path path_;
    std::uint64_t limit_;
    atomic_file::Options options_;
    bool damaged_ = false;
    std::optional<KeptAside> kept_;
};

// A store that every operation reads anew, so that it holds nothing between
// them (the presets): `shape` is its schema, none for a document of another
// shape; `text` the file's text of a value.
template <typename Value>
class ReadAnew {
public:
    using Shape = std::optional<Value> (*)(const json_value::Json& document);
    using Text = std::string (*)(const Value& value);

    ReadAnew(fs::path (*path)(), std::uint64_t limit, Shape shape, Text text)
        : path_(path), limit_(limit), shape_(shape), text_(text)
    {
    }

    // The stored value, Value{} without a file; none for a damaged file.
    std::optional<Value> read() const
    {
        StoreFile file = open();
        return read(file);
    }
    // Writes the value whole, a damaged file kept aside first: where it is
    // kept. Throws std::system_error.
    std::optional<KeptAside> save(const Value& value) const
    {
        StoreFile file = open();
        read(file);
        file.save(text_(value));
        return file.take_kept();
    }
    // A damaged file: Value{} saved now, the file kept aside first (see
    // StoreFile::save_damaged).
    std::optional<KeptAside> keep_damaged() const
    {
        StoreFile file = open();
        read(file);
        return file.save_damaged([&] { file.save(text_(Value{})); });
    }

private:
    StoreFile open() const { return {path_(), limit_}; }
    std::optional<Value> read(StoreFile& file) const
    {
        const StoreFile::Document stored = file.load();
        if (stored.state == StoreFile::State::missing)
            return Value{};
        if (stored.state == StoreFile::State::read) {
            if (auto value = shape_(stored.document))
                return value;
            file.damaged();
        }
        return std::nullopt;
    }

    fs::path (*path_)();
    std::uint64_t limit_;
    Shape shape_;
    Text text_;
};

} // namespace store_file
