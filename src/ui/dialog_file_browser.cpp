/*
 * Shows a popup listing a folder's subfolders and matching files, dates and describes the files,
 * and hands the chosen path to a callback. show_dialog keeps the popup and callback in globals and
 * builds a FileBrowser, whose set_path is how the folder changes. That starts read_folder through
 * a shared queue: subfolders and the file count come back first, then date-sorted pieces, which
 * take merges into the list on view. A choice goes through report, which closes the popup before
 * calling back. list_folder does the same reading in one go. filedetails_orl is a details function
 * that describes a JSON document from its first and last dates.
 */
#include "ui/dialog_file_browser.h"

#include "analysis/info_data.h"
#include "base/file_access.h"
#include "base/helpers_dates.h"
#include "base/helpers_text.h"
#include "base/osapi_directories.h"
#include "os/osapi_fontname.h"
#include "ui/color_label.h"
#include "ui/gui_widgets.h"

#include <QFontMetricsF>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>

#include <rapidjson/filereadstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace dialog_file_browser {

namespace fs = std::filesystem;

namespace {

const QColor kColorDef(60, 60, 60);
const QColor kColorHil(100, 100, 100);
const QColor kColorTextDef(Qt::white);
const QColor kColorTextErr = QColor::fromRgbF(0.7f, 0.4f, 0.0f);
// Stands in place of a description when the details function returns false; such rows also get
// kColorTextErr and cannot be clicked.
constexpr const char* kIncompatible = "Incompatible File";
// From this many files a listing reads their dates on DATE_THREADS threads.
constexpr std::size_t PARALLEL_DATES_FROM = 4096;
// The calling thread counts as one of these, so read_dates starts at most three helpers.
constexpr std::size_t DATE_THREADS = 4;
// A folder read in pieces reads its files a stretch at a time, from the
// first stretch's length doubling up to the last's while a stretch takes
// under a quarter of PIECE_SECONDS; a piece is given after PIECE_SECONDS.
constexpr std::size_t FIRST_STRETCH = 256;
constexpr std::size_t LAST_STRETCH = 16384;
constexpr double PIECE_SECONDS = 0.1;

// A QPointer turns null when the popup is destroyed, so report and current_popup can test it
// without being told of the closing.
QPointer<gui::Popup> g_popup;
// One callback for the whole program: a second show_dialog replaces it, whatever browser is still
// open.
std::function<void(const std::string&)> g_dialog_callback;

// ---- analysis document details, read as a stream -------------------------

// Follows the top level of a document until "file_list" has ended.
class OrlHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, OrlHandler> {
public:
    // Numbers, booleans and null all arrive through Default as scalar; only strings carry text on
    // to value.
    enum class Kind { scalar, string, object, array };

    bool Default() { return value(Kind::scalar); }
    bool String(const char* s, rapidjson::SizeType n, bool) { return value(Kind::string, std::string(s, n)); }
    bool StartObject() { return value(Kind::object); }
    bool StartArray() { return value(Kind::array); }
    bool Key(const char* s, rapidjson::SizeType n, bool)
    {
        // The reader's text is valid only during this call, while the key is needed when its value
        // arrives, so it is copied.
        key_.assign(s, n);
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return close(false); }
    bool EndArray(rapidjson::SizeType) { return close(true); }

    // The details once file_list has ended, when all of them are there.
    std::optional<OrlDetails> details() const
    {
        // An unfinished file_list, a missing version, a general that is not an object, an empty
        // list, or a first or last entry without a date string each refuse the document. Undated
        // entries in between do not matter.
        if (!done_ || !has_version_ || !general_ok_ || !file_list_ok_ || entries_ == 0 || !first_ || !last_)
            return std::nullopt;
        return OrlDetails{*first_, *last_, qth_name_};
    }
    bool done() const { return done_; }

private:
    // The top-level value being walked: set by top_level_value when it starts, and reset by close
    // when the walk is back at depth 1.
    enum class Section { none, general, file_list };

    // Sorts each value by the depth it starts at: 0 the document, 1 a top-level value, 2 a member
    // of general or an element of file_list, 3 a member of an entry. In
    // {"file_list":[{"date":"D"}]} the outer object starts at 0, the array at 1, the entry at 2
    // and D at 3, where it becomes entry_date_.
    bool value(Kind kind, std::string text = {})
    {
        if (depth_ == 0 && kind != Kind::object)
            return false;  // not an object: nothing to read
        if (depth_ == 1)
            top_level_value(kind);
        else if (depth_ == 2 && section_ == Section::general && key_ == "qth_name")
            qth_value(kind, std::move(text));
        else if (depth_ == 2 && section_ == Section::file_list)
            begin_entry(kind);
        else if (depth_ == 3 && section_ == Section::file_list && in_entry_object_ && key_ == "date")
            entry_date_ = kind == Kind::string ? std::optional<std::string>(std::move(text)) : std::nullopt;
        // Raised only after the value has been handled, so the tests above see the depth of the
        // container that holds it.
        if (kind == Kind::object || kind == Kind::array)
            ++depth_;
        return true;
    }

    // A missing qth_name leaves the document acceptable and the description without it; one that
    // is a number, null or a container refuses the document.
    void qth_value(Kind kind, std::string text)
    {
        if (kind == Kind::string)
            qth_name_ = std::move(text);
        else
            general_ok_ = false;  // a name of another type
    }

    // Parsing stops at the end of file_list, so the version and general count only when they stand
    // before it in the document. The version's value is not looked at, just its presence.
    void top_level_value(Kind kind)
    {
        if (key_ == "ostrela_version") {
            has_version_ = true;
        } else if (key_ == "general") {
            general_ok_ = kind == Kind::object;
            section_ = general_ok_ ? Section::general : Section::none;
        } else if (key_ == "file_list") {
            file_list_ok_ = kind == Kind::array;
            section_ = file_list_ok_ ? Section::file_list : Section::none;
            if (!file_list_ok_)
                done_ = true;  // the document's details are settled: refused
        }
    }

    void begin_entry(Kind kind)
    {
        // An element that is not an object still counts as an entry. It is ended here, as no
        // matching EndObject will come at its depth, and leaves an empty date, which refuses the
        // document if it is the first or last.
        ++entries_;
        entry_date_.reset();
        in_entry_object_ = kind == Kind::object;
        if (!in_entry_object_)
            end_entry();
    }

    // The first entry sets both dates, so a list of one entry has the same first and last date.
    // Later entries overwrite only last_.
    void end_entry()
    {
        if (entries_ == 1)
            first_ = entry_date_;
        last_ = entry_date_;
        in_entry_object_ = false;
    }

    // Returning false makes the reader stop, which is how the rest of a long document is spared
    // once file_list has ended.
    bool close(bool array)
    {
        // Lowered first, so the tests below compare the depth at which the closing container
        // started, matching the numbering in value.
        --depth_;
        // An entry starts at depth 2. Objects nested inside it close at depth 3 or more and must
        // not end it.
        if (depth_ == 2 && section_ == Section::file_list && !array && in_entry_object_)
            end_entry();
        if (depth_ == 1) {
            if (section_ == Section::file_list && array)
                done_ = true;
            // Without this, members of a later top-level container under some other key would be
            // taken for members of general or entries of file_list.
            section_ = Section::none;
        }
        return !done_;  // stop right after file_list
    }

    int depth_ = 0;
    std::string key_;
    Section section_ = Section::none;
    bool done_ = false;
    bool has_version_ = false;
    bool general_ok_ = false;
    bool file_list_ok_ = false;
    std::optional<std::string> qth_name_;
    int entries_ = 0;
    bool in_entry_object_ = false;
    std::optional<std::string> entry_date_;
    std::optional<std::string> first_;
    std::optional<std::string> last_;
};

// Shared by the in-memory and the file reader; the stream may be any rapidjson input stream.
template <typename Stream>
std::optional<OrlDetails> read_details(Stream& stream)
{
    OrlHandler handler;
    rapidjson::Reader reader;
    // The iterative parser keeps its nesting on the heap, so a deeply nested document cannot
    // exhaust the call stack. NaN and Inf are accepted as numbers, and strings with broken UTF-8
    // end the parse.
    constexpr unsigned flags =
        rapidjson::kParseNanAndInfFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;
    // The parse result is not examined: a stop requested by the handler also counts as an error
    // there. The handler's own state decides, so text after file_list need not even be well
    // formed.
    reader.Parse<flags>(stream, handler);
    return handler.details();
}

// ---- listing -------------------------------------------------------------

bool class_matches(std::string_view pattern, size_t& p, char c, bool& valid)
{
    // pattern[p] is '['; on return p is past the closing ']'
    size_t i = p + 1;
    const bool negate = i < pattern.size() && pattern[i] == '!';
    if (negate)
        ++i;
    bool found = false;
    // A ']' directly after '[' or '[!' is a member of the class and does not close it: '[]a]'
    // matches ']' or 'a'.
    bool first = true;
    while (i < pattern.size() && (pattern[i] != ']' || first)) {
        first = false;
        // A range needs a character after the '-' other than the closing bracket. In '[a-c]' this
        // takes three characters at once and accepts a, b and c; in '[a-]' the '-' is an ordinary
        // member.
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            found |= pattern[i] <= c && c <= pattern[i + 2];
            i += 3;
        } else {
            found |= pattern[i] == c;
            ++i;
        }
    }
    valid = i < pattern.size();
    // p is left on the bracket here; name_matches then steps over that one character and goes on
    // with the rest as ordinary pattern text.
    if (!valid)
        return c == '[';  // an unclosed bracket stands for itself
    p = i + 1;
    return found != negate;
}

bool starts_with(const std::string& text, const std::string& prefix, bool ignore_case)
{
    if (text.size() < prefix.size())
        return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [ignore_case](char a, char b) {
        return ignore_case ? std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b))
                           : a == b;
    });
}

QPushButton* add_row_button(QVBoxLayout* box, const QString& text, const QFont& font)
{
    auto* button = gui::add_fixed_height(box, new QPushButton(text), gui::dp(30));
    button->setCheckable(true);
    button->setFont(font);
    return button;
}

QScrollArea* scroll_view(QVBoxLayout*& space, const char* name)
{
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    inner->setObjectName(QString::fromLatin1(name));
    space = gui::vbox(inner, gui::dp(3));
    // The stretch takes the spare height and keeps the rows at the top; the constructor inserts
    // its buttons before it.
    space->addStretch(1);
    area->setWidget(inner);
    return area;
}

void report(const std::string& command, const std::string& selection)
{
    // Closing comes first so that a browser opened by the callback, which puts its own popup into
    // g_popup, is not the one dismissed.
    if (g_popup)
        g_popup->dismiss();
    if (command == "cancel")
        return;
    auto callback = g_dialog_callback;  // the callback may open another browser
    if (callback)
        callback(selection);
}

helpers::DateTime written_date(const std::string& path)
{
    // The error code form does not throw; a file that has vanished gets the default date.
    std::error_code ec;
    const auto written = fs::last_write_time(path, ec);
    if (ec)
        return {};
    return std::chrono::time_point_cast<std::chrono::microseconds>(fs::file_time_type::clock::to_sys(written));
}

#ifdef __linux__
// The birth time where the file system keeps one, else the last
// modification; path relative to the folder dir_fd (or absolute).
std::optional<helpers::DateTime> statx_date(int dir_fd, const char* path)
{
    using namespace std::chrono;
    struct statx info{};
    // With flags 0 a link is followed, so the date is that of its target. An absolute path ignores
    // dir_fd.
    if (statx(dir_fd, path, 0, STATX_BTIME | STATX_MTIME, &info) != 0)
        return std::nullopt;
    // The mask tells what the file system really filled in; without the test a missing birth time
    // would be read as the zero left in info.
    const statx_timestamp& t = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    // Nanoseconds are cut, not rounded: 1 s and 1500 ns become 1.000001 s.
    return helpers::DateTime(duration_cast<microseconds>(seconds(t.tv_sec) + nanoseconds(t.tv_nsec)));
}
#endif

// One entry of a folder, its name its own.
struct Found {
    std::string name;
    bool link = false;
    fs::file_type type = fs::file_type::unknown;
};

#ifdef _WIN32
// A folder read through std::filesystem.
class Folder {
public:
    explicit Folder(const std::string& path) : path_(path) {}
    bool read(std::vector<Found>& found) const
    {
        // skip_permission_denied makes a folder without permission read as empty, like the other
        // Folder does through denied_. Other errors end the loop and return false.
        std::error_code ec;
        for (fs::directory_iterator it(path_, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            found.push_back({it->path().filename().string(), it->is_symlink(type_ec), it->status(type_ec).type()});
        }
        return !ec;
    }
    helpers::DateTime date(const std::string&, const std::string& path) const { return get_creation_date(path); }

private:
    std::string path_;
};
#else
fs::file_type type_of(mode_t mode)
{
    // Devices, sockets and pipes become unknown, which list_entries puts neither among the folders
    // nor among the files.
    return S_ISDIR(mode) ? fs::file_type::directory : S_ISREG(mode) ? fs::file_type::regular
                          : S_ISLNK(mode)                        ? fs::file_type::symlink
                                                                 : fs::file_type::unknown;
}

// A folder opened once for its entries and the dates of its files; one
// that cannot be opened for lack of permission reads as empty.
class Folder {
public:
    explicit Folder(const std::string& path) : dir_(::opendir(path.c_str())), denied_(!dir_ && errno == EACCES) {}
    // The object owns the open directory handle; a copy would close it twice.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder()
    {
        if (dir_)
            ::closedir(dir_);
    }

    bool read(std::vector<Found>& found) const
    {
        // Without a handle, true means an empty folder (permission denied) and false a failure
        // such as a missing folder.
        if (!dir_)
            return denied_;
        const int fd = ::dirfd(dir_);
        for (;;) {
            // readdir returns null both at the end and on an error, and leaves errno alone at the
            // end. It must therefore be cleared before each call for the test below to tell the
            // two apart.
            errno = 0;
            const dirent* entry = ::readdir(dir_);
            if (!entry)
                return errno == 0;
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            Found item{std::string(name)};
            item.link = entry->d_type == DT_LNK;
            // The type the directory itself gives saves a stat call for each ordinary entry; only
            // links and entries of unknown type are asked about.
            if (entry->d_type == DT_DIR)
                item.type = fs::file_type::directory;
            else if (entry->d_type == DT_REG)
                item.type = fs::file_type::regular;
            struct stat st {};
            if (entry->d_type == DT_UNKNOWN) {
                // a file system that gives no types is asked
                const bool known = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
                item.link = known && S_ISLNK(st.st_mode);
                item.type = known ? type_of(st.st_mode) : fs::file_type::not_found;
            }
            // a link is what it leads to
            if (item.link)
                item.type = ::fstatat(fd, entry->d_name, &st, 0) == 0 ? type_of(st.st_mode) : fs::file_type::not_found;
            found.push_back(std::move(item));
        }
    }

    helpers::DateTime date(const std::string& name, const std::string& path) const
    {
#ifdef __linux__
        // Asking by name relative to the open folder spares the system from walking the whole path
        // again for each file. dir_ is set here, since files come only from a folder that was
        // read.
        if (const auto date = statx_date(::dirfd(dir_), name.c_str()))
            return *date;
#else
        (void)name;
#endif
        return get_creation_date(path);
    }

private:
    DIR* dir_;
    bool denied_;
};
#endif

// Fills the files' dates; a long listing's on DATE_THREADS threads, since
// asking the file system for each file's date is most of its time.
void read_dates(const Folder& folder, std::vector<FileEntry>& files)
{
    // Each range touches different elements and the vector is not resized meanwhile, so the
    // threads need no lock.
    const auto date_of = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            files[i].date = folder.date(files[i].name, files[i].path);
    };
    const std::size_t threads = files.size() < PARALLEL_DATES_FROM ? 1 : DATE_THREADS;
    // Rounded up so that the shares cover all files: 5000 files on 4 threads give a step of 1250,
    // and 4097 give 1025, the last share being shorter.
    const std::size_t step = (files.size() + threads - 1) / threads;
    std::vector<std::thread> helpers;
    // The loop advances next only after a thread has started. With 4096 files and a step of 1024
    // it ends at 4096; if the second helper cannot start it stays at 2048.
    std::size_t next = step;  // the first file no helper took
    try {
        for (; next < files.size() && helpers.size() + 1 < threads; next += step)
            helpers.emplace_back(date_of, next, std::min(files.size(), next + step));
    } catch (const std::system_error&) {
        // a thread that cannot start leaves its share to this one
    }
    // This thread does the first share, then whatever no helper took: files 2048 to 4095 in the
    // failed case, an empty range when all helpers started. A short listing has a step of its full
    // size and is done by this call alone.
    date_of(0, std::min(files.size(), step));
    date_of(next, files.size());
    // The helpers hold references to this function's locals and to the files, so they must have
    // ended before it returns.
    for (std::thread& helper : helpers)
        helper.join();
}

} // namespace

std::optional<OrlDetails> read_orl_details(std::string_view text)
{
    // The length is passed along, so the text needs no terminating zero.
    rapidjson::MemoryStream stream(text.data(), text.size());
    return read_details(stream);
}

bool filedetails_orl(FileEntry& file_entry)
{
    std::optional<file_access::OpenedFile> opened;
    try {
        opened.emplace(file_access::open_regular(file_entry.path));
    } catch (const file_access::Refused&) {
        return false;  // gone or swapped since it was listed
    }
    // the stream reads in pieces from what was opened
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(::fdopen(::dup(opened->fd()), "rb"), &std::fclose);
    // Also null when dup failed, as fdopen refuses a negative descriptor. fclose closes the
    // duplicate, while the original stays with opened.
    if (!file)
        return false;
    std::vector<char> buffer(1 << 16);
    rapidjson::FileReadStream stream(file.get(), buffer.data(), buffer.size());
    const std::optional<OrlDetails> details = read_details(stream);
    if (!details)
        return false;
    try {
        const helpers::DateTime first = helpers::string_to_date(details->first_date);
        // Replaces the file system's date set by read_dates, so these documents are sorted by the
        // date of their first entry.
        file_entry.date = first;
        const helpers::DateTime last = helpers::string_to_date(details->last_date);
        std::string description = helpers::date_to_string_m(first) + " .. " + helpers::date_to_string_m(last);
        if (details->qth_name)
            description += " QTH: " + *details->qth_name;
        file_entry.description = std::move(description);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string entry_prefix(const std::string& folder)
{
    // A path without a file name part already ends in a separator: '/data' gives '/data/', while
    // '/data/' and '/' stay as they are.
    return fs::path(folder).has_filename() ? folder + static_cast<char>(fs::path::preferred_separator) : folder;
}

std::string parent_of(const std::string& path)
{
    fs::path p(path);
    // Strips trailing separators, which would otherwise count as a level: '/a/b/' becomes '/a/b'
    // and the result is '/a'. The root has no relative part, so the loop ends there and '/' is its
    // own parent.
    while (p.has_relative_path() && !p.has_filename())
        p = p.parent_path();
    return p.parent_path().string();
}

namespace {

// The folder's subfolders, sorted, and its matching files (pattern by
// pattern, each once) with their paths, undated; false when it cannot be read.
bool list_entries(const Folder& folder, const std::string& path, const std::vector<std::string>& patterns,
                  bool windows, const std::function<bool(const FolderEntry&)>& keep, FolderListing& listing)
{
    // one listing of the folder, in the order it yields its entries
    std::vector<Found> found;
    // Returns before listing is touched, so a failed read leaves it empty even if some entries had
    // been found.
    if (!folder.read(found))
        return false;
    std::vector<std::string> files;
    for (Found& entry : found) {
        if (keep && !keep(FolderEntry{entry.name, entry.link, entry.type}))
            continue;
        if (entry.type == fs::file_type::directory) {
            if (!info_data::is_carrier_view_data_dir(entry.name))
                listing.folders.push_back(std::move(entry.name));
        } else if (entry.type == fs::file_type::regular) {
            files.push_back(std::move(entry.name));
        }
    }
    // Frees the raw entries before the file list is built, which matters for folders with very
    // many files.
    found = {};
    if (windows)
        std::sort(listing.folders.begin(), listing.folders.end(),
                  [](const auto& a, const auto& b) { return helpers::lower(a) < helpers::lower(b); });
    else
        std::sort(listing.folders.begin(), listing.folders.end());
    const std::string prefix = entry_prefix(path);
    std::vector<bool> taken(files.size());
    // Files come out grouped by pattern, in the folder's own order within each; sort_by_date keeps
    // that order for equal dates.
    for (const std::string& pattern : patterns) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            // taken must be tested first, since the name of a taken file has been moved away. It
            // also keeps a file that fits two patterns, such as '*.orl' and 'a*', from being
            // listed twice.
            if (taken[i] || !name_matches(files[i], pattern))
                continue;
            taken[i] = true;
            FileEntry entry;
            entry.path = prefix + files[i];
            entry.name = std::move(files[i]);
            listing.files.push_back(std::move(entry));
        }
    }
    return true;
}

// The files' dates, then what the details function makes of each.
void read_details(const Folder& folder, std::vector<FileEntry>& files, const FileDetails& file_details)
{
    // Dates come first because the details function may replace them, as filedetails_orl does.
    read_dates(folder, files);
    if (file_details)
        for (FileEntry& entry : files) {
            entry.error = !file_details(entry);
            if (entry.error)
                entry.description = kIncompatible;
        }
}

// Oldest first; equal dates keep the listing's order.
void sort_by_date(std::vector<FileEntry>& files)
{
    // Strict comparison and a stable sort are both needed for equal dates to stay in order.
    std::stable_sort(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) { return a.date < b.date; });
}

} // namespace

FolderListing list_folder(const std::string& path, const std::vector<std::string>& patterns,
                          const FileDetails& file_details, bool windows,
                          const std::function<bool(const FolderEntry&)>& keep)
{
    FolderListing listing;
    const Folder folder(path);
    if (!list_entries(folder, path, patterns, windows, keep, listing))
        return {};
    read_details(folder, listing.files, file_details);
    sort_by_date(listing.files);
    return listing;
}

void read_folder(const std::string& path, const std::vector<std::string>& patterns, const FileDetails& file_details,
                 bool windows, const std::function<bool(FolderPiece)>& give)
{
    using Steady = std::chrono::steady_clock;
    const Folder folder(path);
    FolderListing listing;
    // The result is not needed: an unreadable folder leaves the listing empty, and the caller
    // still gets a first piece with no folders and a count of 0.
    list_entries(folder, path, patterns, windows, {}, listing);
    FolderPiece first;
    first.folders = std::move(listing.folders);
    // The full count goes out before any date is read, so progress can be shown against it.
    first.files_listed = listing.files.size();
    // give returning false means the receiver wants no more, and the reading ends without touching
    // the remaining files.
    if (!give(std::move(first)))
        return;
    // a stretch of files at a time, grown while its work stays short
    std::size_t stretch = FIRST_STRETCH;
    auto last_given = Steady::now();
    FolderPiece piece;
    for (std::size_t next = 0; next < listing.files.size();) {
        // With 600 quickly read files the first stretch covers 0 to 255; the next is 512 long but
        // is cut at 600.
        const std::size_t end = std::min(listing.files.size(), next + stretch);
        std::vector<FileEntry> files(std::make_move_iterator(listing.files.begin() + static_cast<std::ptrdiff_t>(next)),
                                     std::make_move_iterator(listing.files.begin() + static_cast<std::ptrdiff_t>(end)));
        const auto t0 = Steady::now();
        read_details(folder, files, file_details);
        // A stretch under 25 ms doubles the next one, so six quick ones lead from 256 to 16384.
        // Short stretches keep slow folders responsive, and long ones reach the size at which
        // read_dates uses its threads.
        if (Steady::now() - t0 < std::chrono::duration<double>(PIECE_SECONDS / 4) && stretch < LAST_STRETCH)
            stretch *= 2;
        std::move(files.begin(), files.end(), std::back_inserter(piece.files));
        next = end;
        // Several short stretches gather in one piece until 0.1 s has passed since the last was
        // given. The final stretch skips this test, so the remainder is given without waiting.
        if (next < listing.files.size() && Steady::now() - last_given < std::chrono::duration<double>(PIECE_SECONDS))
            continue;
        // The piece may hold several stretches, each in listing order, and FileBrowser::take
        // merges it as a sorted range.
        sort_by_date(piece.files);
        // The exchange leaves piece empty for the next stretches.
        if (!give(std::exchange(piece, {})))
            return;
        last_given = Steady::now();
    }
}

bool name_matches(std::string_view name, std::string_view pattern)
{
    // iterative wildcard match: on a mismatch the last star takes one more
    // character, so the work stays within name length times pattern length
    size_t n = 0, p = 0;
    size_t star_p = std::string_view::npos, star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // Remembers the latest star and lets it match nothing at first. Earlier stars need no
            // second try, because the latest can take up any characters they could have.
            star_p = p++;
            star_n = n;
            continue;
        }
        if (p < pattern.size()) {
            const char c = name[n];
            if (pattern[p] == '?') {
                ++p, ++n;
                continue;
            }
            if (pattern[p] == '[') {
                bool valid = true;
                size_t q = p;
                if (class_matches(pattern, q, c, valid)) {
                    // After a closed class p goes past its ']'; an unclosed '[' was matched as one
                    // plain character.
                    p = valid ? q : p + 1;
                    ++n;
                    continue;
                }
            } else if (pattern[p] == c) {
                ++p, ++n;
                continue;
            }
        }
        // Also reached when the pattern is used up while name characters remain; without a star to
        // stretch there is no match.
        if (star_p == std::string_view::npos)
            return false;
        // For 'a.orl' and '*.orl' the star first takes nothing and '.' fails against 'a'; it then
        // takes 'a', n becomes 1 and the rest matches.
        p = star_p + 1;
        n = ++star_n;
    }
    // Stars left over match the empty rest, so 'a*' fits 'a'; any other leftover means the name
    // was too short.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

helpers::DateTime get_creation_date(const std::string& path_to_file)
{
#ifdef __linux__
    // AT_FDCWD makes a relative path count from the current directory.
    if (const auto date = statx_date(AT_FDCWD, path_to_file.c_str()))
        return *date;
#endif
    return written_date(path_to_file);
}

gui::Popup* current_popup() { return g_popup; }

namespace detail {

polled_work::Queue& readings()
{
    // Created at the first use and shared by all browsers, so the readings go through one queue.
    static auto* queue = new polled_work::Queue;  // its thread may outlast every browser
    return *queue;
}

}  // namespace detail

void show_dialog(const std::string& path, const std::vector<std::string>& filter_list, const QString& title,
                 const QString& load_command, std::function<void(const std::string&)> dialog_callback,
                 FileDetails file_details, const std::vector<Shortcut>& extra_paths,
                 const std::optional<QString>& folder_command, gui::PopupHost* host)
{
    g_dialog_callback = std::move(dialog_callback);
    if (!host)
        host = gui::PopupHost::default_host();
    // Neither the caller nor the program has a host, so there is no window to size or show the
    // popup in.
    if (!host)
        throw std::logic_error("file browser without a window to show it in");
    auto* content = new FileBrowser(path, filter_list, load_command, std::move(file_details), extra_paths, &report,
                                    folder_command);
    // Nine tenths of the window each way: a window of 1000 by 800 gives a popup of 900 by 720.
    const QSize window = host->window()->size();
    auto* popup = gui::modal_popup(title, content, QSize(window.width() * 9 / 10, window.height() * 9 / 10));
    g_popup = popup;
    popup->open(host);
}

// ---- the browser ---------------------------------------------------------

FileBrowser::FileBrowser(const std::string& path, std::vector<std::string> filter_list, const QString& load_command,
                         FileDetails file_details, std::vector<Shortcut> extra_paths, Report callback_func,
                         const std::optional<QString>& folder_command, QWidget* parent)
    : QWidget(parent),
      path_(osapi_directories::get_valid_path(fs::path(path)).string()),
      filter_list_(std::move(filter_list)),
      file_details_(std::move(file_details)),
      extra_paths_(std::move(extra_paths)),
      callback_func_(std::move(callback_func)),
      fixed_font_family_(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_fixed_font_name()))),
      fixed_font_size_(gui::dp(15)),
      label_height_(gui::dp(17)),
      platform_windows_(osapi_directories::platform_system() == "Windows")
{
    QFont fixed(fixed_font_family_);
    fixed.setPixelSize(fixed_font_size_);
    // One character's width stands for all since the font is a fixed-width one; take derives the
    // width of the description column from it.
    fixed_font_character_width_ = QFontMetricsF(fixed).horizontalAdvance(QLatin1Char('X'));
    QFont local(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_local_text_font())));

    auto* root = gui::vbox(this, gui::dp(20));
    root->setContentsMargins(gui::dp(10), gui::dp(10), gui::dp(10), gui::dp(10));

    auto* path_row = gui::hbox(nullptr, gui::dp(10));
    auto* path_label = new QLabel(QStringLiteral("Path:"));
    path_label->setAlignment(Qt::AlignCenter);
    path_label->setFixedWidth(gui::dp(200));
    path_row->addWidget(path_label);
    ti_pathname_ = new QLineEdit;
    ti_pathname_->setObjectName("ti_pathname");
    ti_pathname_->setFixedHeight(gui::dp(30));
    connect(ti_pathname_, &QLineEdit::returnPressed, this, &FileBrowser::on_path_input);
    path_row->addWidget(ti_pathname_, 1);
    path_row->addSpacing(gui::dp(120));
    root->addLayout(path_row);

    auto* main_row = gui::hbox(nullptr, gui::dp(10));
    auto* left = gui::vbox(nullptr);
    label_left_column_ = new color_label::ColorLabel(QStringLiteral("Drives:"), kColorDef);
    label_left_column_->setObjectName("label_left_column");
    label_left_column_->setFixedHeight(gui::dp(30));
    left->addWidget(label_left_column_);
    auto* scrlv_drives = scroll_view(drive_list_space_, "drive_list_space");
    scrlv_drives->setObjectName("scrlv_drives");
    left->addWidget(scrlv_drives, 1);
    auto* left_widget = new QWidget;
    left_widget->setLayout(left);
    left_widget->setFixedWidth(gui::dp(200));
    main_row->addWidget(left_widget);
    rows_ = new row_list::RowList;
    rows_->setObjectName("file_list");
    QFont fixed_rows(fixed_font_family_);
    fixed_rows.setPixelSize(fixed_font_size_);
    rows_->view()->setFont(fixed_rows);
    // rows of the label's height, 3 dp apart
    rows_->view()->set_geometry(label_height_ + gui::dp(3), 0, 0, gui::dp(3));
    connect(rows_, &row_list::RowList::pressed, this, [this](std::size_t index, std::size_t) { on_row(index, false); });
    connect(rows_, &row_list::RowList::double_pressed, this,
            [this](std::size_t index, std::size_t) { on_row(index, true); });
    auto* list_column = gui::vbox(nullptr);
    list_column->addWidget(rows_, 1);
    reading_note_ = new QLabel(QString::fromLatin1(folder_reading::READING_NOTE));
    reading_note_->setObjectName("reading_note");
    reading_note_->setFixedHeight(gui::dp(30));
    reading_note_->hide();
    list_column->addWidget(reading_note_);
    main_row->addLayout(list_column, 1);
    root->addLayout(main_row, 1);

    auto* button_row = new QWidget;
    button_row->setObjectName("button_row");
    button_row->setFixedHeight(gui::dp(40));
    auto* buttons = gui::hbox(button_row, gui::dp(5));
    buttons->setContentsMargins(gui::dp(5), gui::dp(5), gui::dp(5), gui::dp(5));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    connect(cancel, &QPushButton::clicked, this, &FileBrowser::on_cancel);
    buttons->addWidget(cancel, 1);
    if (folder_command) {
        auto* folder = new QPushButton(*folder_command);
        folder->setObjectName("btn_folder");
        connect(folder, &QPushButton::clicked, this, &FileBrowser::on_select_folder);
        buttons->addWidget(folder, 1);
    }
    btn_load_ = new QPushButton(load_command);
    btn_load_->setObjectName("btn_load");
    connect(btn_load_, &QPushButton::clicked, this, &FileBrowser::on_load);
    buttons->addWidget(btn_load_, 1);
    root->addWidget(button_row);

    // the left column: shortcuts, then the drives (read once per dialog)
    drives_ = osapi_directories::get_os_drives();
    // The column holds just the stretch at this point, so count() is 1 and at is 0; the rows then
    // go to 0, 1, 2 and on, and the stretch stays last.
    const int at = drive_list_space_->count() - 1;  // before the stretch
    int row = 0;
    if (!extra_paths_.empty()) {
        for (const auto& [title, folder] : extra_paths_) {
            auto* button = add_row_button(drive_list_space_, QString::fromStdString(title), local);
            drive_list_space_->insertWidget(at + row++, button);
            connect(button, &QPushButton::clicked, this, [this, folder = folder] { set_path(folder); });
            extra_path_buttons_.push_back(button);
        }
        auto* drives_label = new QLabel(QStringLiteral("Drives:"));
        drives_label->setFixedHeight(gui::dp(30));
        drive_list_space_->insertWidget(at + row++, drives_label);
        // With shortcuts on top the heading names those, and the drives get a heading of their own
        // below them.
        label_left_column_->setText(QStringLiteral("Folders:"));
    }
    for (const auto& [root_path, label] : drives_) {
        auto* button = add_row_button(drive_list_space_, QString::fromStdString(label), local);
        drive_list_space_->insertWidget(at + row++, button);
        connect(button, &QPushButton::clicked, this, [this, root_path = root_path] { open_drive(root_path); });
        drive_buttons_.push_back(button);
    }
    // Last, because it fills the path field, the rows, the note and the button states, all of
    // which must exist by now.
    set_path(path_);
}

// The way into any folder, for the first one as well as for shortcuts, drives, typed paths and
// folder rows.
void FileBrowser::set_path(const std::string& path)
{
    // path may refer to a string inside folder_rows_, which load_filelist clears, so it must not
    // be used after that call.
    path_ = path;
    ti_pathname_->setText(QString::fromStdString(path));
    load_filelist();
    update_buttons();
    update_path_drive_buttons();
}

// On Windows a drive such as 'C:' needs the backslash to mean its root and not the current folder
// on it.
void FileBrowser::open_drive(const std::string& drive) { set_path(platform_windows_ ? drive + "\\" : drive); }

void FileBrowser::on_path_input()
{
    set_path(osapi_directories::clean_entered_path(ti_pathname_->text().toStdString()));
}

void FileBrowser::on_cancel() { callback_func_("cancel", {}); }

// Depends on files being listed, not on one being selected; on_load does nothing when none is.
void FileBrowser::update_buttons() { btn_load_->setEnabled(!file_list_.empty()); }

void FileBrowser::update_path_drive_buttons()
{
    // A shortcut that equals the path wins over the drives, which then all come up. Setting every
    // button anew also undoes the toggle a click makes on a checkable button.
    bool found = false;
    for (size_t i = 0; i < extra_paths_.size(); ++i) {
        const bool down = path_ == extra_paths_[i].second;
        extra_path_buttons_[i]->setChecked(down);
        found |= down;
    }
    // of several drives that begin the path, the last one listed stays down
    size_t select_index = 0;
    for (size_t i = 0; i < drives_.size(); ++i) {
        const bool selected = !found && starts_with(path_, drives_[i].first, platform_windows_);
        drive_buttons_[i]->setChecked(selected);
        if (selected)
            select_index = i;
    }
    // With drives '/' and '/media/x' and the path '/media/x/logs' both begin the path;
    // select_index ends at 1 and this releases '/'.
    for (size_t i = 0; i < select_index; ++i)
        drive_buttons_[i]->setChecked(false);
}

QColor FileBrowser::bg_color(const FileEntry& file) { return file.sel ? kColorHil : kColorDef; }

QColor FileBrowser::text_color(const FileEntry& file) { return file.error ? kColorTextErr : kColorTextDef; }

void FileBrowser::load_filelist()
{
    folder_rows_.clear();
    const std::string parent = parent_of(path_);
    // A root is its own parent and a bare relative name has an empty one; neither gets a '..' row.
    if (!parent.empty() && parent != path_)
        folder_rows_.emplace_back("..", parent);
    file_list_.clear();
    files_listed_ = 0;
    description_width_ = 0;
    // Shows the emptied list with its '..' row at once, so one can go up while the folder is still
    // being read.
    show_rows();
    reading_note_->show();
    // The reading function gets copies and not this, because it runs on the queue's thread, which
    // may outlast the browser. take receives each piece and read_all the end.
    reading_.start<FolderPiece>(
        detail::readings(),
        [path = path_, patterns = filter_list_, details = file_details_,
         windows = platform_windows_](polled_work::Pieces<FolderPiece>& pieces) {
            read_folder(path, patterns, details, windows, [&](FolderPiece piece) { return pieces.give(std::move(piece)); });
        },
        [this](FolderPiece piece) { take(std::move(piece)); }, [this] { read_all(); });
}

void FileBrowser::take(FolderPiece piece)
{
    for (const std::string& name : piece.folders)  // the first piece's
        folder_rows_.emplace_back(name, (fs::path(path_) / name).string());
    // read_folder sets the count in the first piece only, so the maximum keeps it through the
    // later ones.
    files_listed_ = std::max(files_listed_, piece.files_listed);
    qsizetype longest = 0;
    for (const FileEntry& entry : piece.files)
        longest = std::max(longest, QString::fromStdString(entry.description).size());
    // The column only widens while a folder is read: 40 characters of 9.02 pixels are 360.8,
    // rounded up to 361 so that the last one is not cut.
    description_width_ = std::max(description_width_, static_cast<int>(std::ceil(longest * fixed_font_character_width_)));
    // both sorted: the files read before stay before those of equal dates
    std::vector<FileEntry> merged;
    merged.reserve(file_list_.size() + piece.files.size());
    // On equal dates std::merge takes from the first range, so the order matches a stable sort of
    // the whole. Entries are moved with their sel flag, so a selection made during the reading
    // survives.
    std::merge(std::make_move_iterator(file_list_.begin()), std::make_move_iterator(file_list_.end()),
               std::make_move_iterator(piece.files.begin()), std::make_move_iterator(piece.files.end()),
               std::back_inserter(merged), [](const FileEntry& a, const FileEntry& b) { return a.date < b.date; });
    file_list_ = std::move(merged);
    reading_.set_progress(file_list_.size(), files_listed_);
    show_rows();
    update_buttons();
}

void FileBrowser::read_all() { reading_note_->hide(); }

void FileBrowser::show_rows()
{
    // The rows are made on demand from the two lists, folders first; on_row must split the index
    // in the same way.
    rows_->set_source({[this] { return folder_rows_.size() + file_list_.size(); },
                       [this](std::size_t i) { return row(i); }, {}});
}

row_list::Row FileBrowser::row(std::size_t index) const
{
    const auto part = [](const QString& text, const QColor& fill, const QColor& color) {
        row_list::Part p = row_list::text_part(text, 1);
        p.padding = 10;
        p.fill = fill;
        p.color = color;
        return p;
    };
    if (index < folder_rows_.size()) {
        row_list::Part folder =
            part(QStringLiteral("[dir] ") + QString::fromStdString(folder_rows_[index].first), kColorDef, Qt::white);
        folder.clickable = true;
        return {folder};
    }
    // The files follow the folders: with 3 folder rows, index 5 is file 2.
    const FileEntry& file = file_list_.at(index - folder_rows_.size());
    row_list::Part name = part(QString::fromStdString(file.name), bg_color(file), text_color(file));
    name.padding = 0;
    row_list::Part details = part(QString::fromStdString(file.description), bg_color(file), text_color(file));
    details.share = 0;
    // All rows use the same width, so the descriptions line up; the added 10 is the margin after
    // them.
    details.width = description_width_ + 10;
    details.padding = 0;
    details.elide = Qt::ElideNone;
    // 10 dp of the row's colour before the name, and after the details
    row_list::Part left = part({}, bg_color(file), text_color(file));
    left.share = 0;
    left.width = 10;
    // The three parts act as one row, so a press on the margin or the description selects the file
    // too; an incompatible file reacts nowhere.
    for (row_list::Part* p : {&left, &name, &details})
        p->clickable = !file.error;
    return {left, name, details};
}

void FileBrowser::on_row(std::size_t index, bool is_double_click)
{
    // A folder opens on a double click only; a single one has no effect.
    if (index < folder_rows_.size()) {
        if (is_double_click)
            on_dir_label_clicked(folder_rows_[index].second);
        return;
    }
    const std::size_t file = index - folder_rows_.size();
    // Checks the error again although such rows are not clickable, so that an incompatible file is
    // never selected and on_load can trust sel.
    if (file < file_list_.size() && !file_list_[file].error)
        on_file_label_clicked(file, is_double_click);
}

void FileBrowser::on_file_label_clicked(size_t index, bool is_double_click)
{
    // Clears every other flag in the same pass, which keeps at most one file selected.
    for (size_t i = 0; i < file_list_.size(); ++i)
        file_list_[i].sel = i == index;
    // Only the colours have changed, so a refresh is enough and the source stays.
    rows_->refresh();
    update_buttons();
    if (is_double_click)
        on_load();
}

void FileBrowser::on_dir_label_clicked(const std::string& path) { set_path(path); }

void FileBrowser::on_load()
{
    for (const FileEntry& entry : file_list_)
        if (entry.sel) {
            callback_func_("select", entry.path);
            // Returns straight after the callback, as report may have closed the popup holding
            // this list.
            return;
        }
}

// Hands over the folder on view, whatever file is selected, with the same command as a file; the
// receiver tells them apart by the path.
void FileBrowser::on_select_folder() { callback_func_("select", path_); }

} // namespace dialog_file_browser
