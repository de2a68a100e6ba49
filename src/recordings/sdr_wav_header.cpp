/*
 * Works out what an I/Q recording holds (format, sample rate, centre frequency, start time, frame
 * count) from its header, its file name or its size. The constructor picks a _parse_ method by
 * file extension, and that method fills the object's fields as it goes, so a reading that stops
 * half-way leaves the earlier fields set. A set format marks the recording as recognised.
 * NotRecognised is caught in the constructor and clears the format, while HeaderError passes on to
 * the caller with a message. The file size must be known before parsing, and the range checks and
 * the duration need the frames and rate that parsing leaves behind.
 */
#include "recordings/sdr_wav_header.h"

#include "base/file_access.h"
#include "base/helpers_text.h"
#include "base/user_text.h"
#include "recordings/radio_iq_ram.h"

#include <QString>
#include <QXmlStreamReader>

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

namespace sdr_wav_header {

// Bytes of one stored value by sample type, except that the 9 of LINRAD_18 is the width of a group
// of four 18-bit values (4 x 18 = 72 bits). A type missing here, such as ULAW, has no byte width,
// so sizes cannot be turned into frame counts for it.
const std::map<std::string, int> SdrWavHeader::subtype_bytes = {
    {"PCM_S8", 1}, {"PCM_16", 2}, {"PCM_24", 3}, {"PCM_32", 4},
    {"PCM_U8", 1}, {"FLOAT", 4},  {"DOUBLE", 8}, {"LINRAD_18", 9},
};

namespace {

using std::int64_t;
using std::uint64_t;

// A value read from the file that overflows or makes no sense: the file is
// left unrecognised.
struct NotRecognised {};

// An XML chunk above this size is passed over instead of being read into memory.
constexpr int64_t kMaxXmlAuxiBytes = 1 << 20;
// The first four bytes of a Linrad header, all bits set.
constexpr std::uint32_t kLinradMarker = 0xFFFFFFFFU;
// Also the offset of the first sample. The last field read from the header is the rate at bytes 36
// to 39.
constexpr int kLinradHeaderBytes = 41;
// Years 1 to 9999, as seconds since 1970
constexpr double kFirstSecond = -62135596800.0;
// The last whole second, 9999-12-31 23:59:59. Code that needs the very last microsecond adds the
// fraction itself.
constexpr double kLastSecond = 253402300799.0;

// Positional reads of a recording, opened once without waiting (anything but
// a regular file is refused) and read no further than its size at the open.
class ByteFile {
public:
    explicit ByteFile(const std::filesystem::path& path) : file_(file_access::open_regular(path)) {}

    // Up to `count` bytes from `offset`; fewer at the end of the file.
    std::string read(int64_t offset, int64_t count)
    {
        // A negative offset would turn into a huge one in the unsigned cast below. The empty
        // result makes the field readers report a cut-short field.
        if (offset < 0 || count <= 0) return {};
        return file_.read_at(static_cast<std::uint64_t>(offset), static_cast<std::size_t>(count));
    }

    int64_t size() const { return static_cast<int64_t>(file_.size()); }
    // The descriptor itself, for a reader that takes one (it stays open here).
    int fd() const { return file_.fd(); }

private:
    file_access::OpenedFile file_;
};

// Little-endian fields; a field cut short is malformed data.
void need(const std::string& b, std::size_t at, std::size_t width, const char* what)
{
    // The field must end within the text: a 4-byte field at offset 8 needs 12 bytes, so 11 bytes
    // throw.
    if (b.size() < at + width) throw HeaderError(std::string(what) + " is cut short");
}
std::uint16_t u16(const std::string& b, std::size_t at, const char* what = "header")
{
    need(b, at, 2, what);
    // The bytes go through an unsigned type first, because a signed char of 0xFF would otherwise
    // spread its sign bits over the whole result.
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8));
}
std::uint32_t u32(const std::string& b, std::size_t at, const char* what = "header")
{
    need(b, at, 4, what);
    std::uint32_t v = 0;
    // Runs from the highest byte down, so the result does not depend on the byte order of the
    // machine: 44 AC 00 00 gives 0x0000AC44, which is 44100.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}
uint64_t u64(const std::string& b, std::size_t at, const char* what = "header")
{
    need(b, at, 8, what);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}
double f64(const std::string& b, std::size_t at, const char* what = "header")
{
    uint64_t bits = u64(b, at, what);
    double v;
    // Copies the bit pattern as it stands; a cast would convert the integer's value instead.
    std::memcpy(&v, &bits, 8);
    return v;
}

// Checks the structure of the byte sequence: a lead byte tells how many continuation bytes must
// follow. C3 A9 passes, C3 28 fails, and so does a character cut off at the end.
bool valid_utf8(const std::string& s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Number of continuation bytes by the lead byte's top bits: 0xxxxxxx none, 110xxxxx one,
        // 1110xxxx two, 11110xxx three. A continuation byte in the lead position gives -1.
        const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (n < 0) return false;
        for (int k = 1; k <= n; ++k)
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += static_cast<std::size_t>(n) + 1;
    }
    return true;
}

// Searching backwards from position 0 can match at the start alone, so the rest of the text is not
// scanned.
bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
bool ends_with(const std::string& s, const std::string& p)
{
    // The length test comes first, since the subtraction would wrap around for a text shorter than
    // the ending.
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}
// Returns at least one piece and keeps empty ones: "a__b" split at "_" gives "a", "" and "b", and
// an empty text gives one empty piece. The separator must not be empty, or the loop would never
// move forward.
std::vector<std::string> split(const std::string& s, const std::string& sep)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = s.find(sep, from)) != std::string::npos; from = at + sep.size())
        parts.push_back(s.substr(from, at - from));
    parts.push_back(s.substr(from));
    return parts;
}

// A decimal integer with optional sign, as the whole text. Not a number:
// nullopt; a number beyond 64 bits: NotRecognised.
std::optional<int64_t> to_int(const std::string& text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // An empty text or a lone sign is no number.
    if (i == text.size()) return std::nullopt;
    // 128 bits leave room for the next multiplication by ten before the limit is tested, so the
    // value cannot wrap unnoticed.
    unsigned __int128 v = 0;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        v = v * 10 + static_cast<unsigned>(text[i] - '0');
        // Lets 2^63 through, one more than the largest positive value, because
        // -9223372036854775808 is still valid. The test after the loop refuses it without a minus
        // sign.
        if (v > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) + 1) throw NotRecognised{};
    }
    if (!negative && v > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())) throw NotRecognised{};
    // Negates by way of v - 1, as 2^63 itself does not fit the signed type: it becomes -(2^63 - 1)
    // - 1. For "-0" the unsigned wrap gives -(-1) - 1, which is 0 again.
    return negative ? -static_cast<int64_t>(v - 1) - 1 : static_cast<int64_t>(v);
}

// A text of the file as a message quotes it: on one line, isolated, and cut
// to kMaxQuotedCharacters characters followed by an ellipsis when longer.
std::string quoted(const std::string& text)
{
    return user_text::shortened(text, kMaxQuotedCharacters + 1);
}

// Two kinds of failure leave here: text that is no number becomes a HeaderError with a message,
// while a number beyond 64 bits passes through as NotRecognised and just leaves the file
// unrecognised.
int64_t to_int_or_error(const std::string& text, const char* what)
{
    auto v = to_int(text);
    if (!v) throw HeaderError(std::string(what) + " is not a whole number: " + quoted(text));
    return *v;
}

// A real number converted to whole hertz; beyond 64 bits or not finite: NotRecognised.
int64_t checked_hz(double hz)
{
    // The upper test uses >= because 2^63 is exact as a double but one too large for the integer.
    // The lower limit -2^63 still fits, hence the plain <. The cast then drops the fraction toward
    // zero, so a caller that wants the nearest hertz rounds first.
    if (!std::isfinite(hz) || hz >= 9223372036854775808.0 || hz < -9223372036854775808.0) throw NotRecognised{};
    return static_cast<int64_t>(hz);
}

// A calendar reading without a time zone; as_utc or local_to_utc gives it one. The zero defaults
// for year, month and day are not valid, so a reading whose date was never filled in fails
// valid().
struct Wall {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int64_t micro = 0;
};

// as_utc relies on this having passed. A leap second written as 60 is refused.
bool valid(const Wall& w)
{
    if (w.year < 1 || w.year > 9999 || w.month < 1 || w.month > 12 || w.hour < 0 || w.hour > 23 || w.minute < 0 ||
        w.minute > 59 || w.second < 0 || w.second > 59 || w.micro < 0 || w.micro > 999999)
        return false;
    using namespace std::chrono;
    // Settles the length of the month, leap years included: 2024-02-29 passes and 2023-02-29 does
    // not. The ranges above are tested first so that the casts to unsigned see no negative month.
    return w.day >= 1 && year_month_day{year{w.year}, month{static_cast<unsigned>(w.month)}, day{static_cast<unsigned>(w.day)}}.ok();
}

// The wall-clock reading taken as UTC.
UtcTime as_utc(const Wall& w)
{
    using namespace std::chrono;
    // Needs a date that valid() accepts; day numbers beyond the month are not dealt with here.
    sys_days d = year_month_day{year{w.year}, month{static_cast<unsigned>(w.month)}, day{static_cast<unsigned>(w.day)}};
    return UtcTime{duration_cast<microseconds>(d.time_since_epoch()) + hours{w.hour} + minutes{w.minute} +
                   seconds{w.second} + microseconds{w.micro}};
}

// The wall-clock reading taken as the computer's local time, as UTC.
UtcTime local_to_utc(const Wall& w)
{
    std::tm tm{};
    tm.tm_year = w.year - 1900;
    tm.tm_mon = w.month - 1;
    tm.tm_mday = w.day;
    tm.tm_hour = w.hour;
    tm.tm_min = w.minute;
    tm.tm_sec = w.second;
    // Lets mktime decide from the time zone rules whether daylight saving time applied on that
    // date.
    tm.tm_isdst = -1;
    // mktime returns -1 both for an error and for one second before 1970 UTC. Clearing errno first
    // is what tells the two apart.
    errno = 0;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && errno != 0) throw NotRecognised{};
    return UtcTime{std::chrono::seconds{t} + std::chrono::microseconds{w.micro}};
}

// `frames` at `rate` as microseconds, to the nearest; a rate below 1 Hz or a
// span longer than the calendar: NotRecognised.
std::chrono::microseconds span_of(int64_t frames, int64_t rate)
{
    // Also keeps the division below from dividing by zero.
    if (rate <= 0 || frames < 0) throw NotRecognised{};
    const double seconds = static_cast<double>(frames) / static_cast<double>(rate);
    // Besides the calendar, this bounds the conversion: about 3.2e11 seconds times 1e6 stays well
    // within 64 bits.
    if (seconds > kLastSecond - kFirstSecond) throw NotRecognised{};
    // For example, 4800000 frames at 48000 Hz are 100 s, or 100000000 microseconds.
    return std::chrono::microseconds{static_cast<int64_t>(std::nearbyint(seconds * 1e6))};
}

// Seconds since 1970 as UTC; not finite or outside years 1..9999: NotRecognised.
UtcTime from_unix_seconds(double s)
{
    // Not-a-number needs its own test, because both comparisons are false for it.
    if (!std::isfinite(s) || s < kFirstSecond || s > kLastSecond) throw NotRecognised{};
    return UtcTime{std::chrono::microseconds{static_cast<int64_t>(std::nearbyint(s * 1e6))}};
}

// strptime for the digit patterns of recording names: %Y four digits, %y two
// (69..99 → 19xx), %m %d %H %M %S one or two; other characters literal; the
// whole text must match and form a valid date.
std::optional<Wall> parse_time(const std::string& text, const std::string& pattern)
{
    Wall w;
    std::size_t t = 0;
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        if (pattern[p] != '%') {
            if (t >= text.size() || text[t] != pattern[p]) return std::nullopt;
            ++t;
            continue;
        }
        const char code = pattern[++p];
        const std::size_t min_digits = code == 'Y' ? 4 : code == 'y' ? 2 : 1;
        const std::size_t max_digits = code == 'Y' ? 4 : 2;
        std::size_t n = 0;
        int v = 0;
        while (n < max_digits && t + n < text.size() && std::isdigit(static_cast<unsigned char>(text[t + n])))
            v = v * 10 + (text[t + n++] - '0');
        if (n < min_digits) return std::nullopt;
        t += n;
        switch (code) {
        case 'Y': w.year = v; break;
        // 68 becomes 2068 and 69 becomes 1969.
        case 'y': w.year = v < 69 ? 2000 + v : 1900 + v; break;
        case 'm': w.month = v; break;
        case 'd': w.day = v; break;
        case 'H': w.hour = v; break;
        case 'M': w.minute = v; break;
        case 'S': w.second = v; break;
        default: return std::nullopt;
        }
    }
    // Left-over text fails the match, and so does a pattern that sets no date, because the year
    // then stays 0.
    if (t != text.size() || !valid(w)) return std::nullopt;
    return w;
}

// Whether times in file names count as local time. Null settings mean local. An object must hold
// the key, else a HeaderError is thrown, and a value other than the text "LOCAL" means UTC. The
// name readers call this first, so unusable settings raise the error even when the name would not
// have matched.
bool file_time_local(const json_value::Json& settings)
{
    if (settings.is_null()) return true;
    if (!settings.is_object() || !settings.contains("filenametime_mode"))
        throw HeaderError("advanced settings lack filenametime_mode");
    const auto& mode = settings["filenametime_mode"];
    return mode.is_string() && mode.get<std::string>() == "LOCAL";
}

// Off when the settings are no object or lack the key. A number counts as on when it is not zero,
// and a value that is neither boolean nor number counts as off.
bool ignore_wav_length(const json_value::Json& settings)
{
    if (!settings.is_object() || !settings.contains("ignore_wav_header_recording_length")) return false;
    const auto& v = settings["ignore_wav_header_recording_length"];
    return v.is_boolean() ? v.get<bool>() : (v.is_number() && v.get<double>() != 0.0);
}

std::string base_name_lower(const std::filesystem::path& p) { return helpers::lower(p.filename().string()); }

// The stream parameters as libsndfile reports them. The channels are stored channels, so an I/Q
// pair counts as two.
struct Stream {
    int64_t frames = 0;
    int64_t rate = 0;
    int channels = 0;
    std::string subtype;
};

// The names up to DOUBLE match keys of subtype_bytes. The others have no byte width there, so a
// file with such samples can be named but not measured by its size.
std::string sndfile_subtype_name(int format)
{
    // The mask strips the container type, which shares the same integer with the sample encoding.
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: return "PCM_S8";
    case SF_FORMAT_PCM_16: return "PCM_16";
    case SF_FORMAT_PCM_24: return "PCM_24";
    case SF_FORMAT_PCM_32: return "PCM_32";
    case SF_FORMAT_PCM_U8: return "PCM_U8";
    case SF_FORMAT_FLOAT: return "FLOAT";
    case SF_FORMAT_DOUBLE: return "DOUBLE";
    case SF_FORMAT_ULAW: return "ULAW";
    case SF_FORMAT_ALAW: return "ALAW";
    case SF_FORMAT_IMA_ADPCM: return "IMA_ADPCM";
    case SF_FORMAT_MS_ADPCM: return "MS_ADPCM";
    case SF_FORMAT_GSM610: return "GSM610";
    case SF_FORMAT_G721_32: return "G721_32";
    case SF_FORMAT_G723_24: return "G723_24";
    case SF_FORMAT_G723_40: return "G723_40";
    default: return "UNKNOWN";
    }
}

// libsndfile's view of the file already judged, through its descriptor.
Stream sndfile_stream(const ByteFile& file, const std::filesystem::path& path)
{
    SF_INFO info{};
    // The final 0 tells libsndfile not to close the descriptor in sf_close. It belongs to the
    // ByteFile, which goes on reading the chunks through it.
    SNDFILE* f = sf_open_fd(file.fd(), SFM_READ, &info, 0);
    // After a failed open there is no handle to ask, so the null argument fetches the error of
    // that open.
    if (!f) throw HeaderError(user_text::isolated(path.string()) + ": " + sf_strerror(nullptr));
    sf_close(f);
    return {info.frames, info.samplerate, info.channels, sndfile_subtype_name(info.format)};
}

int64_t frame_size_of(const std::optional<std::string>& subtype, int num_iq_channels)
{
    auto it = subtype ? SdrWavHeader::subtype_bytes.find(*subtype) : SdrWavHeader::subtype_bytes.end();
    if (it == SdrWavHeader::subtype_bytes.end())
        throw HeaderError("no byte width for sample format " + subtype.value_or("(none)"));
    const int64_t size = static_cast<int64_t>(it->second) * num_iq_channels * 2;
    // Callers divide by this size, so zero must not get out. A one-channel file leads here,
    // because 1 / 2 I/Q channels is 0.
    if (size <= 0) throw NotRecognised{};  // no I/Q channel
    return size;
}

// Python-style round(x, 2), through the decimal text.
double round2(double x)
{
    char buf[64];
    // Rounds the exact binary value, so 2.675, stored slightly below that, gives 2.67. Both calls
    // use the same locale, so the decimal sign written is the one read back.
    std::snprintf(buf, sizeof buf, "%.2f", x);
    return std::strtod(buf, nullptr);
}

// The text of a UTF-16LE chunk; a lone surrogate is no UTF-16.
QString utf16le_text(const std::string& b)
{
    // A code unit is two bytes, so an odd length cannot be UTF-16.
    if (b.size() % 2) throw HeaderError("XML auxi chunk is not UTF-16");
    QString text(static_cast<qsizetype>(b.size() / 2), Qt::Uninitialized);
    char16_t* units = reinterpret_cast<char16_t*>(text.data());
    // Builds the units byte by byte, which keeps the result independent of the machine's byte
    // order.
    for (std::size_t i = 0; i < b.size() / 2; ++i)
        units[i] = static_cast<char16_t>(static_cast<std::uint8_t>(b[2 * i]) | (static_cast<std::uint8_t>(b[2 * i + 1]) << 8));
    // A high surrogate directly followed by a low one is a valid pair and is stepped over as a
    // whole. A surrogate met in another place has no partner.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            throw HeaderError("XML auxi chunk is not UTF-16");
    }
    return text;
}

// The declaration in UTF-16LE, a zero byte after each ASCII character: 21 characters make 42
// bytes, the same as kXmlAuxiMinBytes. The two must stay equal, since read_chunk compares a read
// of that length with this text.
const std::string kXmlStart = [] {
    std::string s;
    for (char c : std::string("<?xml version=\"1.0\"?>")) { s += c; s += '\0'; }
    return s;
}();

// Tells a start tag from an end tag, a comment or a declaration, whose "<" is followed by "/", "!"
// or "?".
bool is_name_start(QChar c) { return c.isLetter() || c == u'_' || c == u':'; }

// The attributes of the XML chunk, each from the first element that carries
// it, read by the XML reader (entities, either quote, white space in values
// as XML reads it). Whatever is not an element around and between the
// elements, also text that is no XML, is passed over: each start tag is read
// on its own, from its "<" to the ">" outside quotes (a "<" before it ends a
// broken tag). One pass over the text.
std::array<std::optional<std::string>, 4> xml_attributes(const QString& text, const std::array<QString, 4>& names)
{
    std::array<std::optional<std::string>, 4> values;
    QXmlStreamReader xml;
    xml.setNamespaceProcessing(false);
    const qsizetype n = text.size();
    qsizetype at = text.indexOf(u'<');
    // One character must follow the "<", because the name test below looks at it.
    while (at >= 0 && at + 1 < n) {
        qsizetype end = at + 1;
        char16_t quote = 0;
        // Finds the end of the tag. In a="x>y" the ">" is inside quotes and does not count, but a
        // "<" stops the scan even there, so an unclosed quote costs no more than its own tag.
        for (; end < n; ++end) {
            const char16_t c = text[end].unicode();
            if (c == u'<' || (!quote && c == u'>'))
                break;
            if (quote ? c == quote : c == u'"' || c == u'\'')
                quote = quote ? 0 : c;
        }
        QStringView tag = QStringView(text).sliced(at, end - at);
        // a name the tag does not hold it cannot carry
        bool wanted = false;
        // A cheap test before the XML reader is started: some name still without a value must
        // occur in the tag. It may occur as mere text, which hasAttribute sorts out later.
        for (std::size_t k = 0; k < names.size() && !wanted; ++k)
            wanted = !values[k] && tag.contains(names[k]);
        if (wanted && end < n && text[end] == u'>' && is_name_start(text[at + 1])) {
            // The slash of an empty element is cut off because "/>" is added to each tag below.
            // That way the reader sees a complete one-element document whether or not the element
            // had content.
            if (tag.endsWith(u'/'))
                tag.chop(1);
            xml.clear();
            xml.addData(tag.toString() + QStringLiteral("/>"));
            // The reader reports the start of the document before the element. A malformed tag
            // ends in another token type and is passed over.
            if (xml.readNext() == QXmlStreamReader::StartDocument)
                xml.readNext();
            if (xml.tokenType() == QXmlStreamReader::StartElement) {
                const QXmlStreamAttributes attributes = xml.attributes();
                bool all = true;
                for (std::size_t k = 0; k < names.size(); ++k) {
                    // A value already found is kept, which makes the first element win.
                    if (!values[k] && attributes.hasAttribute(names[k]))
                        values[k] = attributes.value(names[k]).toString().toStdString();
                    all = all && values[k];
                }
                // With the four values found, the rest of the text need not be read.
                if (all) break;
            }
        }
        // When a "<" ended the tag, the next tag starts right there; otherwise the search goes on
        // behind this one. The position moves forward each time, so the loop ends.
        at = end < n && text[end] == u'<' ? end : text.indexOf(u'<', end);
    }
    return values;
}

// The six numbers of a "day-month-year hour:minute:second" text, each part
// up to the first separator that follows it (the last part is the rest).
std::optional<std::array<std::string, 6>> utc_parts(const std::string& utc)
{
    static constexpr char separators[5] = {'-', '-', ' ', ':', ':'};
    std::array<std::string, 6> parts;
    std::size_t from = 0;
    for (int i = 0; i < 5; ++i) {
        const std::size_t at = utc.find(separators[i], from);
        if (at == std::string::npos)
            return std::nullopt;
        parts[i] = utc.substr(from, at - from);
        from = at + 1;
    }
    parts[5] = utc.substr(from);
    return parts;
}

// SYSTEMTIME (bytes 0..15) of a fixed-size auxi body as UTC.
UtcTime systemtime(const std::string& body)
{
    // Bytes 4 and 5 hold the day of the week and are left out. Milliseconds become microseconds,
    // so a value of 1000 or more fails valid().
    Wall w{u16(body, 0), u16(body, 2), u16(body, 6), u16(body, 8), u16(body, 10), u16(body, 12),
           static_cast<int64_t>(u16(body, 14)) * 1000};
    if (!valid(w)) throw NotRecognised{};
    return as_utc(w);
}

// A failing stat throws std::system_error, which the constructor does not catch, so it reaches the
// caller. A time outside years 1 to 9999 is NotRecognised.
UtcTime modification_time(const std::filesystem::path& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) throw std::system_error(errno, std::generic_category(), path.string());
    if (st.st_mtim.tv_sec < kFirstSecond || st.st_mtim.tv_sec > kLastSecond) throw NotRecognised{};
    return UtcTime{std::chrono::seconds{st.st_mtim.tv_sec} + std::chrono::microseconds{st.st_mtim.tv_nsec / 1000}};
}

}  // namespace

// Converts 100-nanosecond ticks since 1601-01-01 to UTC, or returns none outside years 1 to 9999.
// The constant is the number of ticks from 1601 to 1970, so 116444736000000015 is 1 microsecond
// after the start of 1970.
std::optional<UtcTime> _filetime_to_datetime(int64_t filetime)
{
    // Done in 128 bits, as subtracting from a very negative 64-bit value would overflow.
    const __int128 diff = static_cast<__int128>(filetime) - 116444736000000000LL;
    __int128 micros = diff / 10;
    // Integer division cuts toward zero, so a tick just before 1970 (-1) would land on 0 instead
    // of -1 microsecond.
    if (diff % 10 != 0 && diff < 0) micros -= 1;  // toward minus infinity
    if (micros < static_cast<__int128>(kFirstSecond) * 1000000 || micros > (static_cast<__int128>(kLastSecond) + 1) * 1000000 - 1)
        return std::nullopt;
    return UtcTime{std::chrono::microseconds{static_cast<int64_t>(micros)}};
}

// After construction, a set format means that the recording was recognised and passed
// _check_ranges. An extension that matches no branch leaves the fields unset, which ends in no
// format and a duration of 0.
SdrWavHeader::SdrWavHeader(const std::filesystem::path& file_path, const json_value::Json& advanced_settings)
{
    const bool ram = radio_iq_ram::is_ram_path(file_path);
    // Must come before the parsers: the raw formats work out their frame count from this size.
    file_size_bytes = ram ? radio_iq_ram::path_getsize(file_path)
                          : static_cast<int64_t>(std::filesystem::file_size(file_path));
    try {
        if (ram) {
            // A recording in memory is read as Linrad whatever its name says, and 41 bytes are
            // enough for that header.
            auto bytes = radio_iq_ram::read_bytes(file_path, 0, kLinradHeaderBytes);
            _parse_raw_linrad(std::string(bytes.begin(), bytes.end()));
        } else {
            const std::string name = helpers::lower(file_path.string());
            if (ends_with(name, ".wav")) _parse_wav(file_path, advanced_settings);
            else if (ends_with(name, ".raw")) _parse_raw(file_path, advanced_settings);
            else if (ends_with(name, ".rxw")) _parse_rxw(file_path);
            else if (ends_with(name, ".ddc")) _parse_ddc(file_path, advanced_settings);
            else if (ends_with(name, ".p22")) _parse_p22(file_path);
        }
    } catch (const NotRecognised&) {
        // Drops the format alone. Rate, frequency or time read before the failure stay available.
        format.reset();
    }
    // Runs after the parsers and replaces the width some of them have set, so that it follows from
    // the sample type for each format.
    if (subtype) {
        auto it = subtype_bytes.find(*subtype);
        bytes_per_datavalue = it == subtype_bytes.end() ? std::nullopt : std::optional<int>(it->second);
    }
    // Guards the division below. Without frames or a rate the recording counts as not recognised,
    // even if a parser had set a format.
    if (!frames || !sampling_rate_hz || *sampling_rate_hz == 0) {
        duration_seconds = 0.0;
        format.reset();
    } else {
        // Range errors are raised for recognised recordings alone, and outside the try block, so
        // they reach the caller as HeaderError.
        if (format) _check_ranges(file_path);
        // 1000000 frames at 48000 Hz are 20.8333 s and give 20.83.
        duration_seconds = round2(static_cast<double>(*frames) / static_cast<double>(*sampling_rate_hz));
    }
}

// Needs frames and a rate that is not zero, which the constructor has checked before the call.
void SdrWavHeader::_check_ranges(const std::filesystem::path& file_path) const
{
    const std::string name = user_text::isolated(file_path.string());
    if (*sampling_rate_hz < 1 || *sampling_rate_hz > kMaxSamplingRateHz)
        throw HeaderError(name + ": sampling rate " + std::to_string(*sampling_rate_hz) +
                          " Hz lies outside 1 Hz to " + std::to_string(kMaxSamplingRateHz) + " Hz");
    // A negative centre frequency is allowed down to the same limit as a positive one.
    if (center_frequency_hz && (*center_frequency_hz < -kMaxCenterFrequencyHz || *center_frequency_hz > kMaxCenterFrequencyHz))
        throw HeaderError(name + ": centre frequency " + std::to_string(*center_frequency_hz) + " Hz lies outside -" +
                          std::to_string(kMaxCenterFrequencyHz) + " Hz to " + std::to_string(kMaxCenterFrequencyHz) +
                          " Hz");
    if (!datetimeutc) return;
    using std::chrono::microseconds;
    // The start can fall before year 1 although its parts were valid, for instance when a local
    // time is shifted to UTC or a length is taken off the modification time.
    if (*datetimeutc < UtcTime{microseconds{static_cast<int64_t>(kFirstSecond) * 1000000}})
        throw HeaderError(name + ": the recording would start before 0001-01-01");
    // The end as the document's last entry gives it (the length rounded to
    // hundredths) or as the frames give it, whichever is later.
    const double seconds = static_cast<double>(*frames) / static_cast<double>(*sampling_rate_hz);
    // The last microsecond of the year 9999.
    const microseconds last{static_cast<int64_t>(kLastSecond) * 1000000 + 999999};
    const double room = static_cast<double>((last - datetimeutc->time_since_epoch()).count()) / 1e6;
    // Rounding can make a recording longer: with 10.998 s of room, a length of 10.996 s fits, but
    // its rounded value 11.00 does not, so this throws.
    if (std::max(seconds, round2(seconds)) > room)
        throw HeaderError(name + ": the recording would end after 9999-12-31");
}

// For files that end before the header or the data chunk is complete. With the frames gone, the
// constructor sets the duration to 0. Other fields keep what was read.
void SdrWavHeader::_unreadable_yet()
{
    frames.reset();
    format.reset();
    data_start_pos.reset();
}

// ---- WAV and RF64 --------------------------------------------------------

namespace {

// Four bytes each for the id, the size and the form type.
constexpr int64_t kMasterChunkBytes = 12;
// A four-byte id followed by a four-byte body size.
constexpr int64_t kChunkHeaderBytes = 8;
// The master size of a WinRad recording whose length the file size gives.
constexpr std::uint32_t kWinRadUnsizedMaster = 0xFFFFFFF8U;
constexpr int64_t kXmlAuxiMinBytes = 42;  // the XML declaration in UTF-16
constexpr int64_t kRcvrBytes = 12;
constexpr int64_t kWinRadAuxiBytes = 164;
constexpr int64_t kSpectraVueAuxiBytes = 72;
// Exactly 1/32768.
constexpr double kSdrConsole32BitScale = 3.0517578125e-05;

// The master chunk's size field; none for a file that is no RIFF or RF64.
std::optional<std::uint32_t> read_master_chunk(ByteFile& file, const std::filesystem::path& file_path)
{
    // Three outcomes: a HeaderError for a file that is too short or whose ids are no text, none
    // for readable ids other than RIFF and RF64, and otherwise the size field. With none the
    // callers just stop, which leaves the format unset.
    const std::string master = file.read(0, kMasterChunkBytes);
    if (master.size() < static_cast<std::size_t>(kMasterChunkBytes))
        throw HeaderError(user_text::isolated(file_path.string()) + ": shorter than a RIFF header");
    if (!valid_utf8(master.substr(0, 4)) || !valid_utf8(master.substr(8, 4)))
        throw HeaderError(user_text::isolated(file_path.string()) + ": RIFF header is not text");
    const std::string id = master.substr(0, 4);
    if (id != "RIFF" && id != "RF64") return std::nullopt;
    return u32(master, 4);
}

// The size is that of the body alone, as stored in the file. It may promise more than the file
// holds.
struct ChunkHeader {
    std::string id;
    std::uint32_t size = 0;
};

// The chunk headers of a RIFF or RF64 file one after another, each body
// followed directly by the next header (no pad byte is skipped).
struct ChunkWalk {
    // The walk borrows the file, so the ByteFile must outlive it. After next(), pos is the first
    // byte of the chunk's body, and the caller must skip that body before it calls next() again.
    // The position has 64 bits, so adding 32-bit chunk sizes does not wrap.
    ByteFile& file;
    int64_t file_size;
    std::uint32_t master_size;
    int64_t pos = kMasterChunkBytes;

    // None when fewer than 8 bytes are left.
    std::optional<ChunkHeader> next()
    {
        // A position past the end gives a short read, which is how a size field that points beyond
        // the file ends the walk.
        const std::string h = file.read(pos, kChunkHeaderBytes);
        if (h.size() < static_cast<std::size_t>(kChunkHeaderBytes)) return std::nullopt;
        pos += kChunkHeaderBytes;
        return ChunkHeader{h.substr(0, 4), u32(h, 4)};
    }
    void skip(std::uint32_t bytes) { pos += bytes; }
    // Whether the file holds the whole body of the chunk whose header was read.
    bool holds(const ChunkHeader& chunk) const { return file_size - pos >= static_cast<int64_t>(chunk.size); }
};

// What a chunk reader found: nothing of a receiver; a receiver chunk; the
// data chunk, its length read (the walk ends); a file not recognised or
// not readable yet (the reading ends).
enum class ChunkRead { other, receiver, data, ends, unreadable };

// Perseus SDR (or Jaguar): centre, rate index, start in seconds since 1970.
ChunkRead read_rcvr(SdrWavHeader& record, const std::string& body)
{
    record.format = "Perseus SDR";
    record.center_frequency_hz = u32(body, 0, "rcvr chunk");
    const std::uint32_t rate_index = u32(body, 4, "rcvr chunk");
    record.datetimeutc = from_unix_seconds(u32(body, 8, "rcvr chunk"));
    // Index 5 would otherwise stand for 125000 x 32 = 4000000 Hz. When the stream itself says
    // 1600000 Hz, that rate is kept.
    if (rate_index == 5 && record.sampling_rate_hz == 1600000) {
        record.format = "Jaguar";
    } else {
        if (rate_index > 46) throw NotRecognised{};  // 125000 * 2^47 passes 64 bits
        // Doubles with each step: index 0 is 125000 Hz and index 4 is 2000000 Hz. Rates that fit
        // 64 bits but are too high are refused later by _check_ranges.
        record.sampling_rate_hz = int64_t{125000} << rate_index;
    }
    return ChunkRead::receiver;
}

// SDR Console: the attributes of its UTF-16 XML.
ChunkRead read_sdr_console_auxi(SdrWavHeader& record, const std::string& body)
{
    static const std::array<QString, 4> names = {"RadioCenterFreq", "SampleRate", "UTC", "BitsPerSample"};
    const auto values = xml_attributes(utf16le_text(body), names);
    // Looks a value up by its place in names. A missing attribute is a HeaderError, so the indexes
    // below must follow the order of that list.
    const auto attribute = [&](std::size_t k) {
        if (!values[k]) throw HeaderError("XML auxi chunk lacks " + names[k].toStdString());
        return *values[k];
    };
    record.format = "SDR Console";
    record.center_frequency_hz = to_int_or_error(attribute(0), "RadioCenterFreq");
    // Replaces the rate libsndfile reported.
    record.sampling_rate_hz = to_int_or_error(attribute(1), "SampleRate");
    const std::string utc = attribute(2);
    const int64_t bits = to_int_or_error(attribute(3), "BitsPerSample");
    if (bits == 32) record.scale_factor = kSdrConsole32BitScale;
    const auto parts = utc_parts(utc);
    if (!parts) throw HeaderError("XML auxi UTC is not a date: " + quoted(utc));
    int64_t v[6];  // day, month, year, hour, minute, second
    // The text has the day first, while Wall starts with the year, hence the crossed indexes where
    // the start is built.
    for (int i = 0; i < 6; ++i) v[i] = to_int_or_error((*parts)[i], "XML auxi UTC");
    for (int64_t x : v)
        if (x < 0 || x > 9999) throw NotRecognised{};
    const Wall start{static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[0]), static_cast<int>(v[3]),
                     static_cast<int>(v[4]), static_cast<int>(v[5]), 0};
    if (!valid(start)) throw NotRecognised{};
    record.datetimeutc = as_utc(start);
    return ChunkRead::receiver;
}

// The data chunk right behind WinRad's auxi (an "elad" chunk may stand
// between) and the length the file size gives.
ChunkRead read_winrad_data(SdrWavHeader& record, ChunkWalk& walk)
{
    // Relies on read_chunk having moved the walk past the auxi body, so that the next header is
    // the one behind it.
    auto chunk = walk.next();
    if (chunk && chunk->id == "elad") {
        walk.skip(chunk->size);
        chunk = walk.next();
    }
    if (!chunk) return ChunkRead::unreadable;
    if (chunk->id != "data") return ChunkRead::ends;
    // next() has left the walk on the first data byte, so this is where the samples start.
    record.data_start_pos = walk.pos;
    const int64_t frame_size = frame_size_of(record.subtype, record.num_iq_channels);
    const int64_t data_bytes = walk.file_size - walk.pos;
    // A remainder means that the file does not end on a whole frame; the reading then stops before
    // the format is set. With 4-byte frames, 400 bytes give 100 frames and 402 bytes give none.
    if (data_bytes % frame_size != 0) return ChunkRead::ends;
    record.frames = data_bytes / frame_size;
    record.format = "WinRad";
    return ChunkRead::data;
}

// WinRad: SYSTEMTIME and centre; under the master size 0xFFFFFFF8 the
// length comes from the file size behind the data chunk that follows.
ChunkRead read_winrad_auxi(SdrWavHeader& record, const std::string& body, ChunkWalk& walk)
{
    record.center_frequency_hz = u32(body, 32);
    const int year = u16(body, 0);
    // Accepts 2001 to 2999. Another year ends the reading without a format, though the centre
    // frequency above stays set.
    if (year <= 2000 || year >= 3000) return ChunkRead::ends;
    record.datetimeutc = systemtime(body);
    if (walk.master_size == kWinRadUnsizedMaster) return read_winrad_data(record, walk);
    record.format = "WinRad";
    return ChunkRead::receiver;
}

// SpectraVue: SYSTEMTIME and centre.
ChunkRead read_spectravue_auxi(SdrWavHeader& record, const std::string& body)
{
    record.format = "SpectraVue";
    // Read before the centre frequency, so a date that is not valid throws and leaves both fields
    // as they were.
    const UtcTime start = systemtime(body);
    record.center_frequency_hz = u32(body, 32);
    record.datetimeutc = start;
    return ChunkRead::receiver;
}

// The chunk whose header the walk just read, the walk moved past its body.
ChunkRead read_chunk(SdrWavHeader& record, ChunkWalk& walk, const ChunkHeader& chunk)
{
    // The body's position is saved and the walk moved on before a reader runs, because
    // read_winrad_auxi continues the walk itself and must find it behind this chunk.
    const int64_t body_at = walk.pos;
    walk.skip(chunk.size);
    ByteFile& file = walk.file;
    // Reads no more than the chunk has. A chunk shorter than 12 bytes then fails as cut short
    // instead of taking in the next header.
    if (chunk.id == "rcvr") return read_rcvr(record, file.read(body_at, std::min<int64_t>(chunk.size, kRcvrBytes)));
    if (chunk.id != "auxi") return ChunkRead::other;
    // Tested before the fixed sizes below, so an XML chunk that happens to be 164 or 72 bytes long
    // is still read as XML.
    if (chunk.size > kXmlAuxiMinBytes && file.read(body_at, kXmlAuxiMinBytes) == kXmlStart) {
        if (chunk.size > kMaxXmlAuxiBytes) return ChunkRead::other;  // not a header anyone writes; ignored
        return read_sdr_console_auxi(record, file.read(body_at, chunk.size));
    }
    if (chunk.size == kWinRadAuxiBytes) return read_winrad_auxi(record, file.read(body_at, kWinRadAuxiBytes), walk);
    if (chunk.size == kSpectraVueAuxiBytes)
        return read_spectravue_auxi(record, file.read(body_at, kSpectraVueAuxiBytes));
    // An auxi chunk of another size ends the reading. The file name is then not tried either.
    return ChunkRead::ends;
}

// A recording with a receiver chunk: its frames from the file size when the
// settings ask for it.
void length_from_size(SdrWavHeader& record, int64_t file_size, const json_value::Json& advanced_settings)
{
    if (record.num_iq_channels == 0) throw NotRecognised{};  // a receiver chunk in a one-channel file
    // The division drops an incomplete frame at the end. The data position is set by now, as the
    // walk has stopped at the data chunk.
    if (ignore_wav_length(advanced_settings))
        record.frames = (file_size - *record.data_start_pos) / frame_size_of(record.subtype, record.num_iq_channels);
}

// ---- WAV file names

// The name's pieces split at "_" (lower case, one ".wav" dropped).
struct RecordingName {
    std::string name;
    std::vector<std::string> parts;

    explicit RecordingName(const std::filesystem::path& file_path) : name(base_name_lower(file_path))
    {
        if (ends_with(name, ".wav")) name.resize(name.size() - 4);
        // An empty name still gives one part, and a caller must check the count before it uses a
        // later one.
        parts = split(name, "_");
    }
    // Part `i` ending in "hz" as whole hertz.
    std::optional<int64_t> hz(std::size_t i) const
    {
        // "14074000hz" gives 14074000. A missing part, another ending or a bare "hz" gives none,
        // and a number beyond 64 bits throws NotRecognised.
        if (i >= parts.size() || !ends_with(parts[i], "hz")) return std::nullopt;
        return to_int(parts[i].substr(0, parts[i].size() - 2));
    }
};

UtcTime from_name_time(const Wall& w, bool local) { return local ? local_to_utc(w) : as_utc(w); }

// `w` on the date of a folder named <Y>_<m>_<d>; none for another folder.
std::optional<Wall> folder_date(const std::filesystem::path& file_path, const Wall& w)
{
    // Normalising works on the path text alone and does not touch the disk. A bare file name has
    // an empty folder name, which splits into one piece and is no date.
    const auto ymd = split(file_path.lexically_normal().parent_path().filename().string(), "_");
    if (ymd.size() != 3) return std::nullopt;
    try {
        const auto y = to_int(ymd[0]), mo = to_int(ymd[1]), d = to_int(ymd[2]);
        // The ranges are tested before the numbers are narrowed to int. valid() then catches dates
        // such as 31 April.
        if (!y || !mo || !d || *y < 1 || *y > 9999 || *mo < 1 || *mo > 12 || *d < 1 || *d > 31) return std::nullopt;
        // Keeps the time of day and replaces the date alone.
        Wall dated = w;
        dated.year = static_cast<int>(*y);
        dated.month = static_cast<int>(*mo);
        dated.day = static_cast<int>(*d);
        if (!valid(dated)) return std::nullopt;
        return dated;
    } catch (const NotRecognised&) {
        return std::nullopt;  // an over-long number in the folder name is no date
    }
}

// SDR++: baseband_<f>Hz_<H-M-S>_<d-m-Y>; the length from the file size.
void read_sdrpp_name(SdrWavHeader& record, const RecordingName& name, const json_value::Json& advanced_settings,
                     int64_t file_size)
{
    const bool local = file_time_local(advanced_settings);
    const auto hz = name.hz(1);
    if (!hz) return;
    // Set as soon as it is read. If a later step does not match, the frequency stays while the
    // format remains unset.
    record.center_frequency_hz = *hz;
    if (name.parts.size() < 4) return;
    const auto w = parse_time(name.parts[2] + "_" + name.parts[3], "%H-%M-%S_%d-%m-%Y");
    if (!w) return;
    // A provisional reading as UTC, kept if one of the checks below returns. Once the recording is
    // recognised, the last line of the method replaces it by the reading the settings ask for.
    record.datetimeutc = as_utc(*w);
    const auto& widths = SdrWavHeader::subtype_bytes;
    // Looked up here and not through frame_size_of, which would throw: an unknown width or a
    // one-channel file merely ends the reading.
    const auto bytes = record.subtype ? widths.find(*record.subtype) : widths.end();
    if (bytes == widths.end() || record.num_iq_channels == 0) return;
    const int64_t frame_size = static_cast<int64_t>(bytes->second) * record.num_iq_channels * 2;
    const int64_t data_bytes = file_size - *record.data_start_pos;
    if (data_bytes % frame_size != 0) return;
    record.frames = data_bytes / frame_size;
    record.format = "SDR++";
    record.datetimeutc = from_name_time(*w, local);
}

// SDRconnect: sdrconnect_iq_<Ymd>_<HMS>_<f>Hz
void read_sdrconnect_name(SdrWavHeader& record, const RecordingName& name,
                          const json_value::Json& advanced_settings)
{
    const bool local = file_time_local(advanced_settings);
    if (name.parts.size() < 4) return;
    // The date and time parts are joined without a separator: "20240305" and "143000".
    const auto w = parse_time(name.parts[2] + name.parts[3], "%Y%m%d%H%M%S");
    if (!w) return;
    record.datetimeutc = as_utc(*w);
    // hz() tests the bound itself, so a name with four parts is no error here and just stays
    // without a format.
    const auto hz = name.hz(4);
    if (!hz) return;
    record.center_frequency_hz = *hz;
    record.format = "SDRconnect";
    record.datetimeutc = from_name_time(*w, local);
}

// SDR#'s older naming: SDRSharp_<Ymd>_<HMS>Z_<f>Hz_IQ, always UTC.
void read_sdrsharp_name(SdrWavHeader& record, const RecordingName& name)
{
    if (name.parts.size() < 4) return;
    // The pattern ends in a small z because the name has been put in lower case.
    const auto w = parse_time(name.parts[1] + name.parts[2], "%Y%m%d%H%M%Sz");
    if (!w) return;
    record.datetimeutc = as_utc(*w);
    const auto hz = name.hz(3);
    if (!hz) return;
    record.center_frequency_hz = *hz;
    record.format = "SDR#";
    record.info = "old format?";
}

// SDR#: <H-M-S>_<f>Hz, the date from the modification time less the
// length, or from a folder named <Y>_<m>_<d>.
void read_sdrsharp_time_name(SdrWavHeader& record, const std::filesystem::path& file_path, const RecordingName& name,
                             const json_value::Json& advanced_settings)
{
    const bool local = file_time_local(advanced_settings);
    if (name.parts.size() != 2) return;
    // Cutting two characters is possible because read_name has checked that the name ends in "hz",
    // and with two parts that ending belongs to the second one.
    const auto hz = to_int(name.parts[1].substr(0, name.parts[1].size() - 2));
    if (!hz) return;
    record.center_frequency_hz = *hz;
    const auto hms = split(name.parts[0], "-");
    if (hms.size() != 3) return;
    const std::optional<int64_t> hour = to_int(hms[0]), minute = to_int(hms[1]), second = to_int(hms[2]);
    if (!hour || !minute || !second) return;
    record.format = "SDR#";
    record.info = "date from filename";
    // The rate is tested before the optional is read below. Throwing here also clears the format
    // that was just set.
    if (!record.sampling_rate_hz || *record.sampling_rate_hz == 0) throw NotRecognised{};
    // modification time, less the recording's length, as local wall-clock
    const UtcTime end = modification_time(file_path);
    const UtcTime start = end - span_of(*record.frames, *record.sampling_rate_hz);
    // the local offset in force at the modification time, kept for the whole reading
    const std::time_t end_seconds = std::chrono::floor<std::chrono::seconds>(end).time_since_epoch().count();
    std::tm tm{};
    localtime_r(&end_seconds, &tm);
    const long offset = tm.tm_gmtoff;
    // Adding the offset by hand and reading the result with gmtime_r gives the local calendar date
    // under that one offset. localtime_r could apply another if the clocks changed during the
    // recording.
    const std::time_t start_local =
        std::chrono::floor<std::chrono::seconds>(start).time_since_epoch().count() + offset;
    gmtime_r(&start_local, &tm);
    Wall w{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, static_cast<int>(*hour), static_cast<int>(*minute),
           static_cast<int>(*second), 0};
    // The hour, minute and second from the name have not been range-checked until now; 25-00-00
    // ends here.
    if (!valid(w)) {
        record.format.reset();
        record.info.clear();
        throw NotRecognised{};
    }
    // The folder's date, when there is one, takes precedence over the one worked out above.
    if (const auto dated = folder_date(file_path, w)) {
        w = *dated;
        record.info = "date from filename & path";
    }
    record.datetimeutc = local ? as_utc(w) - std::chrono::seconds{offset} : as_utc(w);
}

// A recording without a receiver chunk, told by its program's naming.
void read_name(SdrWavHeader& record, const std::filesystem::path& file_path,
               const json_value::Json& advanced_settings, int64_t file_size)
{
    // The tests run from the specific prefixes to the loosest pattern, and their order matters: an
    // SDRconnect name also ends in "hz". The first test that matches decides; if its reader gives
    // up, no other one is tried.
    const RecordingName name(file_path);
    if (starts_with(name.name, "baseband_"))
        read_sdrpp_name(record, name, advanced_settings, file_size);
    else if (starts_with(name.name, "sdrconnect_iq_"))
        read_sdrconnect_name(record, name, advanced_settings);
    else if (starts_with(name.name, "sdrsharp_") && ends_with(name.name, "_iq"))
        read_sdrsharp_name(record, name);
    else if (ends_with(name.name, "hz") && name.name.find('_') != std::string::npos &&
             name.name.find('-') != std::string::npos)
        read_sdrsharp_time_name(record, file_path, name, advanced_settings);
}

}  // namespace

// libsndfile's stream parameters, then the receiver chunks up to the data
// chunk; without one, the file name.
void SdrWavHeader::_parse_wav(const std::filesystem::path& file_path, const json_value::Json& advanced_settings)
{
    ByteFile file(file_path);
    const Stream stream = sndfile_stream(file, file_path);
    frames = stream.frames;
    sampling_rate_hz = stream.rate;
    // Two stored channels make one I/Q channel, so a one-channel file gets 0 here and is refused
    // where a frame size is needed.
    num_iq_channels = stream.channels / 2;
    subtype = stream.subtype;

    const int64_t size = file.size();
    const auto master_size = read_master_chunk(file, file_path);
    if (!master_size) return;
    ChunkWalk walk{file, size, *master_size};
    bool found = false;
    for (;;) {
        const auto chunk = walk.next();
        if (!chunk) return _unreadable_yet();
        // These chunks carry nothing used here. They are skipped without asking whether the file
        // holds them whole; if it does not, the next read finds no header.
        if (chunk->id == "fmt " || chunk->id == "ds64" || chunk->id == "elad") {
            walk.skip(chunk->size);
            continue;
        }
        // Reached without testing the chunk's size, so a data size that does not fit the file does
        // not stop the reading.
        if (chunk->id == "data") {
            data_start_pos = walk.pos;
            break;
        }
        // read_chunk reads the body, so the file must hold all of it.
        if (!walk.holds(*chunk)) return _unreadable_yet();
        const ChunkRead read = read_chunk(*this, walk, *chunk);
        if (read == ChunkRead::unreadable) return _unreadable_yet();
        if (read == ChunkRead::ends) return;
        if (read == ChunkRead::data) break;
        // A receiver chunk does not end the walk, because the position of the data chunk is still
        // needed.
        found = found || read == ChunkRead::receiver;
    }
    if (found) return length_from_size(*this, size, advanced_settings);
    read_name(*this, file_path, advanced_settings, size);
}

// ---- raw files -------------------------------------------------------------

void SdrWavHeader::_parse_raw(const std::filesystem::path& file_path, const json_value::Json& advanced_settings)
{
    const std::string name = base_name_lower(file_path);
    // The name decides first; the content is looked at when neither prefix matches.
    if (starts_with(name, "iq_")) return _parse_raw_iq(file_path);
    if (starts_with(name, "gqrx_")) return _parse_raw_gqrx(file_path, advanced_settings);
    ByteFile f(file_path);
    const std::string head = f.read(0, kLinradHeaderBytes);
    if (head.size() < 4) return _unreadable_yet();
    if (u32(head, 0) == kLinradMarker) _parse_raw_linrad(head);
}

void SdrWavHeader::_parse_raw_linrad(const std::string& h)
{
    // The length is tested here as well, because the constructor calls this directly for
    // recordings in memory.
    if (h.size() < 4) return _unreadable_yet();
    // Set before the marker is compared, so data without the marker still gets a start position.
    data_start_pos = kLinradHeaderBytes;
    if (u32(h, 0) != kLinradMarker) return;
    if (h.size() < static_cast<std::size_t>(kLinradHeaderBytes)) return _unreadable_yet();
    datetimeutc = from_unix_seconds(f64(h, 4));
    const double mhz = f64(h, 12);
    if (!std::isfinite(mhz)) throw NotRecognised{};
    // Rounded first, because the product of a decimal MHz value can lie just below the whole hertz
    // and the conversion cuts off the fraction.
    center_frequency_hz = checked_hz(std::nearbyint(mhz * 1e6));
    // 201 is 128 + 64 + 8 + 1, so the other bits are ignored and the kinds are compared as exact
    // combinations. 8 + 1 gives PCM_24, while a mix such as 64 + 1 falls through to PCM_16. 128
    // returns with no format.
    const std::uint32_t kind = u32(h, 24) & 201;
    if (kind == 9) subtype = "PCM_24";
    else if (kind == 1) subtype = "LINRAD_18";
    else if (kind == 8) subtype = "PCM_U8";
    else if (kind == 64) subtype = "FLOAT";
    else if (kind == 128) return;
    else subtype = "PCM_16";
    bytes_per_datavalue = subtype_bytes.at(*subtype);
    const bool two = u32(h, 28) == 2;
    num_iq_channels = two ? 2 : 1;
    sampling_rate_hz = u32(h, 36);
    // Never negative, even when the size is below that of the header.
    const int64_t data = std::max<int64_t>(0, file_size_bytes - kLinradHeaderBytes);
    // The four values of a 9-byte group are two I/Q pairs: two frames for one receiver, one frame
    // for two. 9000 bytes give 2000 or 1000 frames.
    if (*subtype == "LINRAD_18")
        frames = data / 9 * (two ? 1 : 2);  // a 9-byte group holds four values
    else
        frames = data / (*bytes_per_datavalue * 2 * num_iq_channels);
    format = two ? "Linrad-dual" : "Linrad";
    if (*subtype == "LINRAD_18") *format += "_L18";
}

void SdrWavHeader::_parse_raw_gqrx(const std::filesystem::path& file_path, const json_value::Json& advanced_settings)
{
    data_start_pos = 0;
    const bool local = file_time_local(advanced_settings);
    std::string name = base_name_lower(file_path);
    // Takes off the four characters of ".raw"; the constructor comes here for that extension
    // alone.
    name.resize(name.size() - 4);
    const auto f = split(name, "_");
    // A name such as gqrx_20240305_143000_14074000_1800000_fc.raw gives date, time, frequency and
    // rate as fields 1 to 4. Further fields are ignored.
    if (f.size() < 5)
        throw HeaderError(user_text::isolated(file_path.string()) + ": gqrx name has fewer than five fields");
    const auto w = parse_time(f[1] + "-" + f[2], "%Y%m%d-%H%M%S");
    if (!w) throw HeaderError(user_text::isolated(file_path.string()) + ": gqrx name has no date and time");
    datetimeutc = local ? local_to_utc(*w) : as_utc(*w);
    center_frequency_hz = to_int_or_error(f[3], "gqrx frequency");
    sampling_rate_hz = to_int_or_error(f[4], "gqrx sampling rate");
    subtype = "FLOAT";
    num_iq_channels = 1;
    bytes_per_datavalue = 4;
    frames = file_size_bytes / 8;
    format = "raw_iq";
}

void SdrWavHeader::_parse_raw_iq(const std::filesystem::path& file_path)
{
    static const std::map<std::string, std::string> words = {
        {"pcms8", "PCM_S8"}, {"pcm16", "PCM_16"}, {"pcm24", "PCM_24"}, {"pcms32", "PCM_32"},
        {"pcmu8", "PCM_U8"}, {"float", "FLOAT"},  {"double", "DOUBLE"}};
    data_start_pos = 0;
    num_iq_channels = 1;
    std::string name = base_name_lower(file_path);
    name.resize(name.size() - 4);
    const auto f = split(name, "_");
    const auto word = f.size() > 1 ? words.find(f[1]) : words.end();
    // An unknown sample word leaves the format unset without an error.
    if (word == words.end()) return;
    subtype = word->second;
    std::optional<Wall> dt;
    bool dt_utc = false;
    // In iq_pcm16_ch1_cf7100000_sr192000_dt20240305-143000z.raw the first two letters of a field
    // are its tag and the rest its value. The tags may come in any order, unknown ones are
    // ignored, and of a repeated one the last counts.
    for (std::size_t i = 2; i < f.size(); ++i) {
        const std::string tag = f[i].substr(0, 2);
        const std::string value = f[i].size() > 2 ? f[i].substr(2) : std::string();
        if (tag == "ch") {
            const int64_t ch = to_int_or_error(value, "iq_ channel count");
            // Keeps the count fit for an int and the frame size below from being zero.
            if (ch < 1 || ch > 64) throw NotRecognised{};
            num_iq_channels = static_cast<int>(ch);
        } else if (tag == "cf") {
            center_frequency_hz = to_int_or_error(value, "iq_ frequency");
        } else if (tag == "sr") {
            sampling_rate_hz = to_int_or_error(value, "iq_ sampling rate");
        } else if (tag == "dt") {
            std::string v = value;
            // A trailing "z" marks UTC; without it the time is the computer's local time. The
            // settings play no part here.
            dt_utc = ends_with(v, "z");
            if (dt_utc) v.pop_back();
            dt = parse_time(v, "%Y%m%d-%H%M%S");
            if (!dt) throw HeaderError(user_text::isolated(file_path.string()) + ": iq_ date is not YYYYMMDD-HHMMSS");
        }
    }
    if (dt) datetimeutc = dt_utc ? as_utc(*dt) : local_to_utc(*dt);
    bytes_per_datavalue = subtype_bytes.at(*subtype);
    frames = file_size_bytes / (*bytes_per_datavalue * num_iq_channels * 2);
    // Without a date in the name the start is the modification time less the length, so a positive
    // rate is required.
    if (!dt) {
        if (!sampling_rate_hz || *sampling_rate_hz <= 0) throw NotRecognised{};
        datetimeutc = modification_time(file_path) - span_of(*frames, *sampling_rate_hz);
    }
    format = "raw_iq";
}

// ---- WiNRADiO --------------------------------------------------------------

namespace {

// Pairs of sampling rate in Hz and the code stored in a block prefix. A code that is not listed
// leaves the file unrecognised.
constexpr std::pair<int64_t, std::uint16_t> kSamplingRateCodesG33[] = {
    {20000, 6},     {24000, 7},     {32000, 9},     {40000, 12},    {50000, 15},    {64000, 19},
    {80000, 24},    {100000, 30},   {125000, 39},   {160000, 48},   {200000, 61},   {250000, 76},
    {320000, 97},   {400000, 122},  {500000, 152},  {640000, 195},  {800000, 244},  {1000000, 305},
    {1250000, 406}, {1600000, 488}, {2000000, 610}, {2500000, 813}, {3200000, 976}, {4000000, 1220},
};
// The blocks start behind this header, one after another: a prefix of 32 bytes, the data, and a
// suffix of 104 bytes.
constexpr int64_t kRxwHeaderBytes = 4096;
constexpr int64_t kRxwPrefixBytes = 32;
constexpr int64_t kRxwSuffixBytes = 104;
constexpr int64_t kRxwEndBlockBytes = 88;

// Total frames of the block chain: one prefix read per block.
int64_t _winradio_get_num_frames(ByteFile& f, int64_t block_count, int64_t block_suffix_length)
{
    // The prefix holds the frames of its block at byte 20 and the data length at byte 24. With
    // 65536 data bytes the first block ends at 4096 + 32 + 65536 + 104 = 69768, where the next
    // prefix is read. A chain that runs past the end of the file throws HeaderError.
    int64_t pos = kRxwHeaderBytes, total = 0;
    for (int64_t i = 0; i < block_count; ++i) {
        const std::string prefix = f.read(pos, kRxwPrefixBytes);
        total += u32(prefix, 20, "RXW block prefix");
        pos += kRxwPrefixBytes + u32(prefix, 24, "RXW block prefix") + block_suffix_length;
    }
    return total;
}

}  // namespace

void SdrWavHeader::_parse_rxw(const std::filesystem::path& file_path)
{
    ByteFile f(file_path);
    const int64_t size = f.size();
    const std::string header = f.read(0, kRxwHeaderBytes);
    data_start_pos = kRxwHeaderBytes;
    for (std::size_t i = 0; i < std::min<std::size_t>(header.size(), 4); ++i)
        if (static_cast<unsigned char>(header[i]) > 127)
            throw HeaderError(user_text::isolated(file_path.string()) + ": RXW id is not ASCII");
    // The length is given because the id contains a zero byte, at which a plain C string would
    // end.
    if (header.compare(0, 4, std::string("RDX\0", 4)) != 0) return;
    // The last header field used is the 8-byte offset at byte 64, so 72 bytes cover the reads
    // below.
    need(header, 0, 72, "RXW file header");
    if (u32(header, 4) != 2374310122U) return;
    const uint64_t offset_filesuffix = u64(header, 64);
    const std::string prefix = f.read(kRxwHeaderBytes, kRxwPrefixBytes);
    const std::uint16_t code = u16(prefix, 8, "RXW block prefix");
    for (auto [rate, c] : kSamplingRateCodesG33)
        if (c == code && !sampling_rate_hz) sampling_rate_hz = rate;
    if (!sampling_rate_hz) return;
    // The suffix of the first block, which carries the start time and the centre frequency.
    const int64_t suffix_at = kRxwHeaderBytes + kRxwPrefixBytes + u32(prefix, 24, "RXW block prefix");
    const std::string suffix = f.read(suffix_at, kRxwSuffixBytes);
    need(suffix, 0, kRxwSuffixBytes, "RXW block suffix");
    // Limits the unsigned value before the cast, which could otherwise turn it negative. The limit
    // itself lies far beyond the year 9999, so it gives no date and ends as NotRecognised.
    const auto start = _filetime_to_datetime(static_cast<int64_t>(std::min<uint64_t>(u64(suffix, 12), INT64_MAX)));
    if (!start) throw NotRecognised{};
    datetimeutc = *start;
    center_frequency_hz = u32(suffix, 32);
    // Compared as unsigned, before the cast to a signed offset. An end block that starts in the
    // file but is cut short is caught by need().
    if (offset_filesuffix > static_cast<uint64_t>(size))
        throw HeaderError(user_text::isolated(file_path.string()) + ": RXW end block lies past the end");
    const std::string end_block = f.read(static_cast<int64_t>(offset_filesuffix), kRxwEndBlockBytes);
    need(end_block, 0, kRxwEndBlockBytes, "RXW end block");
    // The stored number is one less than the count, so 0 means one block. It is widened before the
    // addition so that the highest value does not wrap to 0.
    const int64_t block_count = static_cast<int64_t>(u32(end_block, 56)) + 1;
    // every block takes at least its prefix and suffix
    if (block_count > (size - kRxwHeaderBytes) / (kRxwPrefixBytes + kRxwSuffixBytes))
        throw HeaderError(user_text::isolated(file_path.string()) +
            ": RXW end block promises more blocks than the file holds");
    // The check above comes first because it bounds this loop, which does one read per block: a
    // file of 5456 bytes can hold at most (5456 - 4096) / 136 = 10 blocks.
    frames = _winradio_get_num_frames(f, block_count, kRxwSuffixBytes);
    // the block reader reads every value as a 32-bit integer
    subtype = "PCM_32";
    format = "WiNRADIO-RXW-G33";
}

void SdrWavHeader::_parse_ddc(const std::filesystem::path& file_path, const json_value::Json& advanced_settings)
{
    const bool local = file_time_local(advanced_settings);
    std::string name = base_name_lower(file_path);
    if (ends_with(name, ".ddc")) name.resize(name.size() - 4);
    // The name may end in "-^" and a part number, which has to go before the time can be matched
    // to the end of the text. Something else after the last "-" leaves the file unrecognised.
    if (name.find("-^") != std::string::npos) {
        const std::string last = name.substr(name.rfind('-') + 1);
        if (last.size() < 2 || last[0] != '^' ||
            !std::all_of(last.begin() + 1, last.end(), [](unsigned char c) { return std::isdigit(c); }))
            return;
        const std::string digits = last.substr(1);
        // Drops leading zeros but keeps one digit, then pads to three: "2" and "0002" both become
        // "002". The ending is removed where the name has exactly that form. "-^002" goes; "-^2"
        // stays and makes the time pattern fail later.
        std::string number = digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
        if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
        const std::string ending = "-^" + number;
        if (ends_with(name, ending)) name.resize(name.size() - ending.size());
    }
    if (name.find("mhz_") == std::string::npos) return;
    const auto halves = split(name, "mhz_");
    if (halves.size() != 2) return;
    const std::string pre = halves[0];
    // The text behind the last "-" before "mhz_", or the whole of it without a "-": "x-7.1" gives
    // "7.1".
    const std::string mhz_text = pre.substr(pre.rfind('-') == std::string::npos ? 0 : pre.rfind('-') + 1);
    char* end = nullptr;
    errno = 0;
    const double mhz = std::strtod(mhz_text.c_str(), &end);
    // strtod skips leading white space and stops at the first character it cannot use, so both are
    // excluded here: the number must fill the whole text.
    if (mhz_text.empty() || end != mhz_text.c_str() + mhz_text.size() || std::isspace(static_cast<unsigned char>(mhz_text[0])))
        return;
    const double hz = mhz * 1000000.0;
    // strtod also accepts words such as "inf", which are no frequency.
    if (!std::isfinite(hz)) return;
    center_frequency_hz = checked_hz(hz);
    const auto w = parse_time(halves[1], "%y-%m-%d_%H'%M'%S");
    if (!w) return;
    datetimeutc = local ? local_to_utc(*w) : as_utc(*w);

    // The file is opened once the name has matched, so a name of another form costs no reading.
    ByteFile f(file_path);
    const Stream s = sndfile_stream(f, file_path);
    frames = s.frames;
    sampling_rate_hz = s.rate;
    num_iq_channels = s.channels / 2;
    subtype = s.subtype;
    if (num_iq_channels == 0) throw NotRecognised{};

    const auto master_size = read_master_chunk(f, file_path);
    if (!master_size) return;
    ChunkWalk walk{f, f.size(), *master_size};
    for (;;) {
        const auto chunk = walk.next();
        if (!chunk) return _unreadable_yet();
        if (chunk->id == "data") {
            data_start_pos = walk.pos;
            break;
        }
        // Chunks before the data are passed over unread. A size that leads past the end shows up
        // as a missing header in the next round.
        walk.skip(chunk->size);
    }
    // With this master size the frames are counted from the file size, and a remainder leaves the
    // format unset. For other sizes libsndfile's count stands.
    if (*master_size == 0xFFFFFFFFU) {
        const int64_t bytes_per_sample = frame_size_of(subtype, num_iq_channels);
        const int64_t num_data_bytes = walk.file_size - *data_start_pos;
        if (num_data_bytes % bytes_per_sample != 0) return;
        frames = num_data_bytes / bytes_per_sample;
    }
    format = "WiNRADIO-DDC";
}

// ---- P22 -------------------------------------------------------------------

void SdrWavHeader::_parse_p22(const std::filesystem::path& file_path)
{
    ByteFile f(file_path);
    const std::string h = f.read(0, 128);
    if (h.size() < 8) throw HeaderError(user_text::isolated(file_path.string()) + ": shorter than a P22 id");
    // Another id that is readable text leaves the file unrecognised, while bytes that are no text
    // are a HeaderError.
    if (h.compare(0, 8, "P22REC01") != 0) {
        if (!valid_utf8(h.substr(0, 8)))
            throw HeaderError(user_text::isolated(file_path.string()) + ": P22 id is not text");
        return;
    }
    data_start_pos = 128;
    const std::uint32_t start_time = u32(h, 8, "P22 header");
    // A missing flag byte reads as 0. The fields further on still need 66 bytes, so a shorter
    // header fails there.
    const std::uint8_t single = static_cast<std::uint8_t>(h.size() > 48 ? h[48] : 0);
    const std::uint8_t dual = static_cast<std::uint8_t>(h.size() > 50 ? h[50] : 0);
    const std::uint32_t rate_index = u32(h, 54, "P22 header");
    const double center = f64(h, 58, "P22 header");
    datetimeutc = from_unix_seconds(start_time);
    if (rate_index > 45) throw NotRecognised{};  // 250000 * 2^46 passes 64 bits
    // Index 0 is 250000 Hz, and each step doubles it: index 3 is 2000000 Hz.
    sampling_rate_hz = int64_t{250000} << rate_index;
    center_frequency_hz = checked_hz(center);
    subtype = "PCM_32";
    // The dual flag wins when both are set. With neither, the method returns without a format or a
    // frame count.
    if (dual == 1) {
        num_iq_channels = 2;
        format = "P22-dual";
    } else if (single == 1) {
        num_iq_channels = 1;
        format = "P22";
    } else {
        return;
    }
    // A frame has 8 bytes with one channel and 16 with two, so a file of 8128 bytes gives 1000 or
    // 500 frames. The lower limit of 0 covers a file that ends inside the 128-byte header.
    frames = std::max<int64_t>(0, f.size() - 128) / (4 * num_iq_channels * 2);
}

}  // namespace sdr_wav_header
