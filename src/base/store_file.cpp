#include "base/store_file.h"

#include "base/debug.h"
#include "base/json_writer.h"
#include "base/user_text.h"
#include "base/version.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace store_file {

namespace {

// A file's name as stem and extension: the extension starts at the last dot
// that is not among the leading dots.
std::pair<std::string, std::string> stem_and_extension(const fs::path& file)
{
    const std::string name = file.filename().string();
    const std::size_t first = name.find_first_not_of('.');
    const std::size_t dot = name.rfind('.');
    if (first != std::string::npos && dot != std::string::npos && dot > first)
        return {name.substr(0, dot), name.substr(dot)};
    return {name, {}};
}

// The first <stem>_corrupted<n><ext> from `n` on at which nothing is; `n`
// becomes its number. A name lstat cannot tell about (no search access, ...)
// is taken as it is: the move then says why.
fs::path free_name(const fs::path& file, long long& n)
{
    const auto [stem, ext] = stem_and_extension(file);
    for (;; ++n) {
        fs::path candidate = file.parent_path() / fmt::format("{}_corrupted{}{}", stem, n, ext);
        struct stat status {};
        if (::lstat(candidate.c_str(), &status) != 0)
            return candidate;
    }
}

// Moves the name aside: 0 and `aside` set, or the errno of the move.
int move_aside(const fs::path& file, fs::path& aside)
{
    // a name taken after it was found free gives the next one
    constexpr int kTries = 100;
    long long n = 1;
    int error = EEXIST;
    for (int i = 0; i < kTries && error == EEXIST; ++i, ++n) {
        const fs::path candidate = free_name(file, n);
        error = atomic_file::move_without_replacing(file, candidate);
        if (error == 0)
            aside = candidate;
    }
    return error;
}

bool name_there(const fs::path& file)
{
    struct stat status {};
    return ::lstat(file.c_str(), &status) == 0 || errno != ENOENT;
}

} // namespace

fs::path corrupted_file_name(const fs::path& file)
{
    long long n = 1;
    return free_name(file, n);
}

bool is_corrupted_name(const fs::path& file)
{
    const std::string stem = stem_and_extension(file).first;
    const std::size_t last_other = stem.find_last_not_of("0123456789");
    const std::string_view before_digits =
        last_other == std::string::npos ? std::string_view() : std::string_view(stem).substr(0, last_other + 1);
    return before_digits.size() < stem.size() && before_digits.ends_with("_corrupted");
}

KeptAside keep_aside(const fs::path& file)
{
    KeptAside kept{file, {}, {}};
    if (const int error = move_aside(file, kept.aside))
        kept.error = std::strerror(error);
    return kept;
}

namespace {

// handle_corrupt_file's move and messages; where the file went.
KeptAside keep_aside_telling(const fs::path& file, const Tell& tell)
{
    tell("Error", "Can not read corrupted file\n" + file.string() + "\nCreating backup.");
    KeptAside kept = keep_aside(file);
    if (!kept.error.empty()) {
        debug::debug_print("cannot move " + file.string() + " aside: " + kept.error);
        tell("Error", "Creating backup\n" + corrupted_file_name(file).string() +
                          " failed.\nCheck free disk space and access rights.");
    } else {
        tell("Log Loader Error", "Corrupt file stored as\n" + kept.aside.string() + "\nZip and send it to " +
                                     version::maker_email + " for recovery.");
    }
    return kept;
}

} // namespace

void handle_corrupt_file(const fs::path& file, const Tell& tell) { keep_aside_telling(file, tell); }

StoreFile::StoreFile(fs::path path, std::uint64_t limit, atomic_file::Options options)
    : path_(std::move(path)), limit_(limit), options_(options)
{
}

void StoreFile::use_path(const fs::path& path)
{
    if (path == path_)
        return;
    path_ = path;
    damaged_ = false;
    kept_.reset();
}

StoreFile::Text StoreFile::read()
{
    file_access::StoreText found = file_access::read_store(path_, limit_);
    Text text;
    text.bytes = std::move(found.bytes);
    text.reason = std::move(found.reason);
    text.why = found.why;
    switch (found.state) {
    case file_access::StoreText::State::missing: text.state = State::missing; break;
    case file_access::StoreText::State::read: text.state = State::read; break;
    case file_access::StoreText::State::unusable: text.state = State::damaged; break;
    }
    damaged_ = text.state == State::damaged;
    return text;
}

StoreFile::Document StoreFile::load()
{
    Text text = read();
    Document stored{text.state, {}, std::move(text.reason)};
    if (text.state != State::read)
        return stored;
    try {
        stored.document = json_writer::loads(text.bytes);
    } catch (const json_writer::JsonParseError& e) {
        stored.state = State::damaged;
        stored.reason = path_.string() + " holds no JSON text: " + e.what();
        damaged_ = true;
    }
    return stored;
}

void StoreFile::damaged() { damaged_ = true; }

void StoreFile::handle_damaged_now(const Tell& tell)
{
    if (damaged_)
        damaged_ = !keep_aside_telling(path_, tell).error.empty();
}

std::optional<KeptAside> StoreFile::keep_damaged_before_write()
{
    if (!damaged_)
        return std::nullopt;
    std::optional<KeptAside> kept;
    if (name_there(path_)) {
        kept.emplace(KeptAside{path_, {}, {}});
        if (const int error = move_aside(path_, kept->aside))
            throw std::system_error(error, std::generic_category(),
                "cannot keep " + user_text::isolated(path_.string()) + " aside");
    }
    damaged_ = false;
    return kept;
}

void StoreFile::save(std::string_view bytes)
{
    if (auto kept = keep_damaged_before_write())
        kept_ = std::move(kept);
    atomic_file::write(path_, bytes, options_);
}

std::optional<KeptAside> StoreFile::take_kept() { return std::exchange(kept_, std::nullopt); }

std::optional<KeptAside> StoreFile::save_damaged(const std::function<void()>& save)
{
    if (!damaged_)
        return std::nullopt;
    try {
        save();
    } catch (const std::exception& e) {
        // kept aside but not written: the store's next save writes it
        if (auto kept = take_kept())
            return kept;
        return KeptAside{path_, {}, e.what()};
    }
    return take_kept();
}

} // namespace store_file
