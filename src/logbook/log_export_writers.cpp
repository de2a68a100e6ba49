// The export files: an OpenDocument spreadsheet (libzip, our own XML), CSV
// and an aligned text table.
#include "logbook/log_export.h"

#include "base/atomic_file.h"
#include "base/helpers_text.h"
#include "base/json_writer.h"
#include "base/user_text.h"

#include <fmt/format.h>
#include <unicode/utf8.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

namespace log_export {

namespace {

#ifdef _WIN32
constexpr std::string_view kLineEnd = "\r\n";
#else
constexpr std::string_view kLineEnd = "\n";
#endif

constexpr std::string_view kMimeType = "application/vnd.oasis.opendocument.spreadsheet";

constexpr std::string_view kContentHead =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    "\n"
    R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
    R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
    R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
    R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
    R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2">)";

constexpr std::string_view kStyles =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    "\n"
    R"(<office:document-styles xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
    R"(office:version="1.2"/>)";

constexpr std::string_view kManifest =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    "\n"
    R"(<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">)"
    R"(<manifest:file-entry manifest:full-path="/" manifest:version="1.2" )"
    R"(manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>)"
    R"(<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>)"
    R"(<manifest:file-entry manifest:full-path="styles.xml" manifest:media-type="text/xml"/>)"
    R"(</manifest:manifest>)";

bool xml_character(UChar32 c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// An ASCII byte written as it is: printable, no blank, nothing XML escapes.
bool plain_byte(uint8_t b) { return b > 0x20 && b < 0x80 && b != '&' && b != '<' && b != '>' && b != '"'; }

// The text of a cell inside its text:p: XML-escaped, characters XML forbids
// (and bytes that are no UTF-8) dropped; blanks a reader would fold together
// or drop as text:s, tabs as text:tab, and each line a text:p of its own (as
// LibreOffice writes it; readers that join a text:line-break to the words
// around it keep the lines so), so the cell reads as it was.
void append_paragraphs(std::string& out, std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    std::size_t blanks = 0;  // pending, not yet written
    bool after_text = false;
    const auto flush_blanks = [&](bool before_text) {
        if (!blanks)
            return;
        // the first blank between texts stays a blank; the others, and
        // blanks at either end or beside a tab or a line end, are spelled out
        if (after_text && before_text) {
            out += ' ';
            --blanks;
        }
        if (blanks == 1)
            out += "<text:s/>";
        else if (blanks > 1)
            fmt::format_to(std::back_inserter(out), "<text:s text:c=\"{}\"/>", blanks);
        blanks = 0;
    };
    const auto before_text = [&] {
        flush_blanks(true);
        after_text = true;
    };
    const auto append_text = [&](int32_t begin, int32_t end) {
        before_text();
        out.append(text.data() + begin, static_cast<std::size_t>(end - begin));
    };
    for (int32_t i = 0; i < length;) {
        const uint8_t b = bytes[i];
        if (plain_byte(b)) {
            const int32_t begin = i;
            while (i < length && plain_byte(bytes[i]))
                ++i;
            append_text(begin, i);
            continue;
        }
        if (b >= 0x80) {
            const int32_t begin = i;
            UChar32 c = 0;
            U8_NEXT(bytes, i, length, c);
            if (c >= 0 && xml_character(c))
                append_text(begin, i);
            continue;
        }
        ++i;
        switch (b) {
        case ' ': ++blanks; break;
        case '\r':
            // CR LF is one line end
            if (i < length && bytes[i] == '\n')
                ++i;
            [[fallthrough]];
        case '\n':
        case '\t':
            flush_blanks(false);
            out += b == '\t' ? "<text:tab/>" : "</text:p><text:p>";
            after_text = false;
            break;
        case '&': before_text(), out += "&amp;"; break;
        case '<': before_text(), out += "&lt;"; break;
        case '>': before_text(), out += "&gt;"; break;
        case '"': before_text(), out += "&quot;"; break;
        default: break;  // a control character XML forbids
        }
    }
    flush_blanks(false);
}

// What append_paragraphs leaves out of the text or writes as another
// character.
std::size_t paragraphs_unheld(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    std::size_t count = 0;
    for (int32_t i = 0; i < length;) {
        const uint8_t b = bytes[i];
        if (b >= 0x80) {
            UChar32 c = 0;
            U8_NEXT(bytes, i, length, c);
            count += c < 0 || !xml_character(c);
            continue;
        }
        ++i;
        if (b == '\r')
            count += i == length || bytes[i] != '\n';
        else if (b < 0x20 && b != '\t' && b != '\n')
            ++count;
    }
    return count;
}

void append_string_cell(std::string& out, std::string_view text, bool head)
{
    out += head ? R"(<table:table-cell office:value-type="string" table:style-name="table-cell-style"><text:p>)"
                : R"(<table:table-cell office:value-type="string"><text:p>)";
    append_paragraphs(out, text);
    out += "</text:p></table:table-cell>";
}

// The estimate of a cell for its column's width: empty text and zero count
// as nothing.
double width_of(const Cell& cell)
{
    if (const auto* text = std::get_if<std::string>(&cell))
        return helpers::estimate_text_width(*text, 1.3);
    if (const auto* whole = std::get_if<long long>(&cell))
        return *whole == 0 ? 0.0 : helpers::estimate_text_width(std::to_string(*whole), 1.3);
    const double real = std::get<double>(cell);
    return real == 0 ? 0.0 : helpers::estimate_text_width(json_writer::format_real(real), 1.3);
}

template <class Cells>
void widen(std::vector<double>& widest, const Cells& cells, auto width)
{
    if (widest.size() < cells.size())
        widest.resize(cells.size(), 0.0);
    for (std::size_t i = 0; i < cells.size(); ++i)
        widest[i] = std::max(widest[i], width(cells[i]));
}

// The file written whole beside the target and renamed over it; none (and
// no file left) when that fails.
fs::path write_export(const fs::path& path, std::string_view data)
{
    try {
        // its folder is on the list a start sweeps before the file is made
        atomic_file::write(path, data);
        return path;
    } catch (const std::exception& e) {
        throw write_error(path, e);
    }
}

// The high bit of each byte of the word that equals c (exact).
constexpr uint64_t bytes_equal(uint64_t word, uint8_t c)
{
    constexpr uint64_t ones = 0x0101010101010101ULL;
    const uint64_t x = word ^ (ones * c);
    return (x - ones) & ~x & (ones << 7);
}

// Bits set where the word holds a byte that makes a CSV cell quoted.
constexpr uint64_t csv_specials(uint64_t word)
{
    return bytes_equal(word, ',') | bytes_equal(word, '"') | bytes_equal(word, '\r') | bytes_equal(word, '\n');
}

constexpr bool csv_special(char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }

// The cell quoted, every quote doubled, at p; returns its end.
[[gnu::noinline]] char* put_csv_quoted(char* p, std::string_view text)
{
    *p++ = '"';
    for (char c : text) {
        *p++ = c;
        if (c == '"')
            *p++ = '"';
    }
    *p++ = '"';
    return p;
}

// Writes the cell at p, quoted (RFC 4180) only when it holds a comma, a
// quote, CR or LF, and returns its end; p has room for 2 * size + 2 bytes.
// The cell is copied a word at a time while it is looked at.
[[gnu::always_inline]] inline char* put_csv_field(char* p, std::string_view text)
{
    const char* s = text.data();
    const std::size_t n = text.size();
    bool quoted = false;
    if (n >= 8) {
        uint64_t word;
        uint64_t found = 0;
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            std::memcpy(&word, s + i, 8);
            std::memcpy(p + i, &word, 8);
            found |= csv_specials(word);
        }
        // the last eight bytes, which may overlap the words before
        std::memcpy(&word, s + n - 8, 8);
        std::memcpy(p + n - 8, &word, 8);
        quoted = (found | csv_specials(word)) != 0;
    } else if (n >= 4) {
        // two four-byte halves, which may overlap
        uint32_t head;
        uint32_t tail;
        std::memcpy(&head, s, 4);
        std::memcpy(&tail, s + n - 4, 4);
        std::memcpy(p, &head, 4);
        std::memcpy(p + n - 4, &tail, 4);
        quoted = csv_specials(uint64_t{head} | uint64_t{tail} << 32) != 0;
    } else if (n > 0) {
        // the first, middle and last bytes cover up to three
        const char a = s[0];
        const char b = s[n / 2];
        const char z = s[n - 1];
        p[0] = a;
        p[n / 2] = b;
        p[n - 1] = z;
        quoted = csv_special(a) || csv_special(b) || csv_special(z);
    }
    return quoted ? put_csv_quoted(p, text) : p + n;
}

struct ZipSource {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};

} // namespace

std::string ods_column_width(double widest_estimate_cm)
{
    return fmt::format("{:.2f}cm", std::clamp(widest_estimate_cm + 0.1, 0.6, 20.0));
}

std::size_t ods_unheld(const LogEntry&, const Row& row)
{
    std::size_t count = 0;
    for (const Cell& cell : row)
        if (const auto* text = std::get_if<std::string>(&cell))
            count += paragraphs_unheld(*text);
    return count;
}

namespace {

// content.xml a part at a time: the head with the column styles, runs of
// rows, the tail.
class OdsContent {
public:
    OdsContent(const std::vector<Row>& rows, const std::optional<Head>& head) : rows_(rows), head_(head)
    {
        if (head)
            widen(widest_, *head, [](const std::string& title) { return helpers::estimate_text_width(title, 1.3); });
        for (const Row& row : rows)
            widen(widest_, row, width_of);
    }

    // A little above the size of the whole text.
    std::size_t size_estimate() const
    {
        std::size_t size = 1024 + widest_.size() * 160;
        for (const Row& row : rows_)
            for (const Cell& cell : row)
                size += (std::holds_alternative<std::string>(cell) ? std::get<std::string>(cell).size() : 24) + 80;
        return size + size / 16;
    }

    // Appends the next part, of at least `piece` bytes unless it is the
    // last, to out; false once everything was given.
    bool next(std::string& out, std::size_t piece)
    {
        if (row_ > rows_.size())
            return false;
        if (!begun_) {
            begun_ = true;
            append_head(out);
        }
        const std::size_t start = out.size();
        for (; row_ < rows_.size() && out.size() - start < piece; ++row_)
            append_row(out, rows_[row_]);
        if (row_ == rows_.size()) {
            out += "</table:table></office:spreadsheet></office:body></office:document-content>";
            ++row_;
        }
        return true;
    }

private:
    void append_head(std::string& out) const
    {
        out += kContentHead;
        out += "<office:automatic-styles>";
        for (std::size_t column = 0; column < widest_.size(); ++column)
            out += fmt::format(R"(<style:style style:name="col{}_style" style:family="table-column">)"
                               R"(<style:table-column-properties style:column-width="{}"/></style:style>)",
                               column, ods_column_width(widest_[column]));
        out += R"(</office:automatic-styles><office:body><office:spreadsheet>)"
               R"(<table:table table:name="Logs" table:style-name="table-style">)";
        for (std::size_t column = 0; column < widest_.size(); ++column)
            out += fmt::format(R"(<table:table-column table:style-name="col{}_style"/>)", column);
        if (head_) {
            out += "<table:table-row>";
            for (const auto& title : *head_)
                append_string_cell(out, title, true);
            out += "</table:table-row>";
        }
    }

    static void append_row(std::string& out, const Row& row)
    {
        out += "<table:table-row>";
        for (const Cell& cell : row) {
            const bool number = !std::holds_alternative<std::string>(cell) &&
                                (std::holds_alternative<long long>(cell) || std::isfinite(std::get<double>(cell)));
            if (const auto* text = std::get_if<std::string>(&cell))
                append_string_cell(out, *text, false);
            else if (number)
                fmt::format_to(std::back_inserter(out),
                               R"(<table:table-cell office:value-type="float" office:value="{}"/>)", cell_text(cell));
            else
                append_string_cell(out, cell_text(cell), false);
        }
        out += "</table:table-row>";
    }

    const std::vector<Row>& rows_;
    const std::optional<Head>& head_;
    std::vector<double> widest_;
    bool begun_ = false;
    std::size_t row_ = 0;  // past the end once the tail was given
};

// libzip reads content.xml from here while it deflates it, so the text is
// never held whole.
struct ContentSource {
    OdsContent content;
    std::string piece;
    std::size_t given = 0;  // of piece
    zip_error_t error;

    static constexpr std::size_t PIECE = std::size_t{1} << 17;

    zip_int64_t read(char* data, zip_uint64_t length)
    {
        zip_uint64_t done = 0;
        while (done < length) {
            if (given == piece.size()) {
                piece.clear();
                given = 0;
                if (!content.next(piece, PIECE))
                    break;
            }
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length - done), piece.size() - given);
            std::memcpy(data + done, piece.data() + given, n);
            done += n;
            given += n;
        }
        return static_cast<zip_int64_t>(done);
    }

    static zip_int64_t call(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto& self = *static_cast<ContentSource*>(state);
        switch (command) {
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_READ:
            try {
                return self.read(static_cast<char*>(data), length);
            } catch (const std::exception&) {
                zip_error_set(&self.error, ZIP_ER_MEMORY, 0);
                return -1;
            }
        case ZIP_SOURCE_STAT: {
            if (length < sizeof(zip_stat_t)) {
                zip_error_set(&self.error, ZIP_ER_INVAL, 0);
                return -1;
            }
            zip_stat_init(static_cast<zip_stat_t*>(data));  // size unknown until the end
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self.error, data, length);
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&self.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

} // namespace

std::string ods_content(const std::vector<Row>& rows, const std::optional<Head>& head)
{
    OdsContent content(rows, head);
    std::string out;
    out.reserve(content.size_estimate());
    while (content.next(out, std::string::npos)) {
    }
    return out;
}

std::string ods_package(const std::vector<Row>& rows, const std::optional<Head>& head)
{
    ContentSource content{OdsContent(rows, head), {}, 0, {}};
    zip_error_init(&content.error);
    zip_error_t error;
    zip_error_init(&error);
    std::unique_ptr<zip_source_t, ZipSource> archive_bytes(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!archive_bytes)
        throw std::runtime_error("zip buffer: " + std::string(zip_error_strerror(&error)));
    zip_t* archive = zip_open_from_source(archive_bytes.get(), ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("zip archive: " + std::string(zip_error_strerror(&error)));
    // the archive takes the source over; it is kept to read the bytes back
    zip_source_keep(archive_bytes.get());
    const auto add = [&](const char* name, zip_source_t* member, bool stored) {
        const zip_int64_t index = member ? zip_file_add(archive, name, member, 0) : -1;
        if (index < 0) {
            zip_source_free(member);
            return false;
        }
        // the rest deflated at zlib's default level, not libzip's slowest
        return zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                        stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored ? 0 : 6) == 0;
    };
    const auto buffer = [&](std::string_view data) { return zip_source_buffer(archive, data.data(), data.size(), 0); };
    // a reader tells the package by its first member, stored as it is
    const bool added = add("mimetype", buffer(kMimeType), true) &&
                       add("content.xml", zip_source_function(archive, &ContentSource::call, &content), false) &&
                       add("styles.xml", buffer(kStyles), false) &&
                       add("META-INF/manifest.xml", buffer(kManifest), false);
    zip_error_fini(&error);
    if (!added || zip_close(archive) != 0) {
        const std::string why = zip_strerror(archive);
        zip_discard(archive);
        zip_error_fini(&content.error);
        throw std::runtime_error("zip archive: " + why);
    }
    zip_error_fini(&content.error);
    zip_source_t* source = archive_bytes.get();
    zip_stat_t stat;
    if (zip_source_stat(source, &stat) != 0 || zip_source_open(source) != 0)
        throw std::runtime_error("zip archive: cannot read back");
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    const zip_int64_t read = zip_source_read(source, bytes.data(), stat.size);
    zip_source_close(source);
    if (read != static_cast<zip_int64_t>(stat.size))
        throw std::runtime_error("zip archive: cannot read back");
    return bytes;
}

ExportError write_error(const fs::path& path, const std::exception& cause)
{
    const auto* system = dynamic_cast<const std::system_error*>(&cause);
    return ExportError("Export Error", "Failed to save exported logs\nCould not write " +
        user_text::isolated(path.string()) + ":\n"
                                           + (system ? system->code().message() : std::string(cause.what())));
}

fs::path store_odf(const std::vector<Row>& rows, const fs::path& dest_path, const std::optional<Head>& head)
{
    const fs::path path = dest_path.string() + ".ods";
    std::string package;
    try {
        package = ods_package(rows, head);
    } catch (const std::exception& e) {
        throw write_error(path, e);
    }
    return write_export(path, package);
}

fs::path store_csv(const std::vector<Row>& rows, const fs::path& dest_path, const std::optional<Head>& head)
{
    const fs::path path = dest_path.string() + ".csv";
    try {
        atomic_file::AtomicFile file(path);
        // Made a piece at a time: the piece stays in the cache while the
        // kernel copies it, and no buffer of the whole file is ever touched.
        std::vector<char> buffer(std::size_t{1} << 17);
        std::size_t used = 0;
        const auto room = [&](std::size_t bytes) {
            if (used + bytes <= buffer.size())
                return;
            file.write({buffer.data(), used});
            used = 0;
            if (bytes > buffer.size())
                buffer.resize(bytes);
        };
        std::string number;  // the text of a number cell, while it is written
        const auto text_of = [&number](const auto& cell) -> std::string_view {
            if constexpr (std::is_same_v<std::decay_t<decltype(cell)>, Cell>) {
                if (const auto* text = std::get_if<std::string>(&cell))
                    return *text;
                number = cell_text(cell);
                return number;
            } else {
                return cell;
            }
        };
        const auto line = [&](const auto& cells) {
            // room for each cell quoted with every byte doubled (a number's
            // text, never quoted, is at most 24 bytes), its comma and the
            // line end
            std::size_t bytes = kLineEnd.size();
            for (const auto& cell : cells) {
                if constexpr (std::is_same_v<std::decay_t<decltype(cell)>, Cell>) {
                    const auto* text = std::get_if<std::string>(&cell);
                    bytes += text ? 2 * text->size() + 3 : 32;
                } else {
                    bytes += 2 * cell.size() + 3;
                }
            }
            room(bytes);
            char* p = buffer.data() + used;
            for (const auto& cell : cells) {
                p = put_csv_field(p, text_of(cell));
                *p++ = ',';
            }
            // the line end over the last comma
            p -= cells.empty() ? 0 : 1;
            std::memcpy(p, kLineEnd.data(), kLineEnd.size());
            used = static_cast<std::size_t>(p - buffer.data()) + kLineEnd.size();
        };
        if (head)
            line(*head);
        for (const Row& row : rows)
            line(row);
        file.write({buffer.data(), used});
        file.commit();
        return path;
    } catch (const std::exception& e) {
        throw write_error(path, e);
    }
}

fs::path store_txt(const std::vector<Row>& rows, const fs::path& dest_path, const std::optional<Head>& head)
{
    std::vector<std::vector<std::string>> lines;
    lines.reserve(rows.size() + 1);
    if (head)
        lines.emplace_back(head->begin(), head->end());
    for (const Row& row : rows) {
        auto& cells = lines.emplace_back();
        cells.reserve(row.size());
        for (const Cell& cell : row)
            cells.push_back(cell_text(cell));
    }
    // every character of each cell on its line, its direction kept within
    // it, padded by the cells it draws
    std::vector<std::vector<std::size_t>> drawn(lines.size());
    std::vector<std::size_t> widths;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        auto& cells = lines[n];
        if (widths.size() < cells.size())
            widths.resize(cells.size(), 0);
        // the last trimmed as typed: a line break at its end is none of the text
        if (!cells.empty())
            cells.back() = std::string(helpers::unicode_trim(cells.back()));
        for (std::size_t i = 0; i < cells.size(); ++i) {
            drawn[n].push_back(user_text::cells(cells[i]));
            cells[i] = user_text::file_cell(cells[i]);
            widths[i] = std::max(widths[i], drawn[n][i] + 2);
        }
    }
    std::string out;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const auto& cells = lines[n];
        for (std::size_t i = 0; i + 1 < cells.size(); ++i) {
            out += cells[i];
            out.append(widths[i] - drawn[n][i], ' ');
        }
        if (!cells.empty())
            out += cells.back();
        out += kLineEnd;
    }
    return write_export(dest_path.string() + ".txt", out);
}

} // namespace log_export
