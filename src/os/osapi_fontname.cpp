/*
 * Picks the program's font files by operating system and locale, and registers them with Qt under
 * prefixed family names. The name getters read the platform facts that state() gathers once. A
 * name then goes through font_family, which resolves it to a file, has with_family_prefix rewrite
 * the font's name table in memory, and hands the bytes to Qt. The resulting family is remembered
 * in a map behind a mutex, so later requests for that name cost one lookup. use_program_fonts runs
 * this for the standard fonts and makes the text font the application's default.
 */
#include "os/osapi_fontname.h"

#include "base/debug.h"
#include "base/file_access.h"
#include "base/osapi_directories.h"

#include <QByteArray>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif

namespace osapi_fontname {
namespace fs = std::filesystem;
namespace {

// far above the largest of the program's fonts
constexpr std::uint64_t kMaxFontBytes = 64 << 20;

// Platform facts fixed for the life of the process. The locale stays empty except on Windows, so a
// test for a particular language can succeed only there.
struct ModuleState {
    std::string platform;
    bool interpreted;
    std::string locale;
};

// User interface language in underscore form, for example "de-DE" becomes "de_DE". Empty when
// Windows has no name for the language, and on other systems.
std::string windows_ui_locale()
{
#ifdef _WIN32
    LANGID lang = GetUserDefaultUILanguage();
    if (lang == 0x0411)
        return "ja_JP";
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {0};
    if (LCIDToLocaleName(MAKELCID(lang, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) > 0) {
        std::string s = fs::path(name).string();
        for (auto& c : s)
            if (c == '-')
                c = '_';
        return s;
    }
#endif
    return {};
}

// The function-local static is filled by the first caller, with concurrent callers waiting, and
// never changes afterwards. The accessors can therefore hand out references to its strings.
const ModuleState& state()
{
    static const ModuleState s = [] {
        ModuleState m;
        m.platform = osapi_directories::platform_system();
        // Only the presence of the variable counts; an empty value also sets the flag.
        m.interpreted = std::getenv(debug::developer_run_marker) != nullptr;
        if (m.platform == "Windows")
            m.locale = windows_ui_locale();
        return m;
    }();
    return s;
}

const char* const toolkit_roboto = "data/fonts/Roboto-Regular.ttf";
const char* const toolkit_roboto_mono = "data/fonts/RobotoMono-Regular.ttf";

// The toolkit's font files of a macOS build lie in its resources folder.
std::string mac_toolkit_font(const char* file)
{
    return (osapi_directories::get_resources_path() / "fonts" / file).string();
}

// Big-endian fields of a font file.
std::uint32_t get_u16(std::string_view d, std::size_t at)
{
    // The casts to unsigned char matter where char is signed: a byte such as 0xff would otherwise
    // sign-extend and overwrite the high byte. No bounds check here, so callers must have verified
    // that at + 1 lies inside the data.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at]) << 8 | static_cast<unsigned char>(d[at + 1]));
}

std::uint32_t get_u32(std::string_view d, std::size_t at) { return get_u16(d, at) << 16 | get_u16(d, at + 2); }

void put_u16(std::string& d, std::size_t at, std::uint32_t v)
{
    d[at] = static_cast<char>(v >> 8 & 0xff);
    d[at + 1] = static_cast<char>(v & 0xff);
}

void put_u32(std::string& d, std::size_t at, std::uint32_t v)
{
    put_u16(d, at, v >> 16);
    put_u16(d, at + 2, v & 0xffff);
}

void append_u16(std::string& d, std::uint32_t v)
{
    d.push_back(static_cast<char>(v >> 8 & 0xff));
    d.push_back(static_cast<char>(v & 0xff));
}

// The name table of `table` with `prefix` in front of every family name
// (name IDs 1 and 16) in a Unicode, Macintosh or Windows record.
std::optional<std::string> prefixed_name_table(std::string_view table, std::string_view prefix)
{
    // Six bytes hold the format, the record count and the offset of the string storage. Twelve
    // bytes per record follow, so 3 records give a header of 42 bytes; format 1 adds a two-byte
    // count and four bytes per language tag, making 52 with 2 tags.
    if (table.size() < 6)
        return std::nullopt;
    const std::uint32_t format = get_u16(table, 0);
    const std::size_t count = get_u16(table, 2);
    const std::size_t storage = get_u16(table, 4);
    std::size_t header = 6 + 12 * count;
    std::size_t lang_tags = 0;
    if (format == 1) {
        if (table.size() < header + 2)
            return std::nullopt;
        lang_tags = get_u16(table, header);
        header += 2 + 4 * lang_tags;
    } else if (format != 0) {
        return std::nullopt;
    }
    if (table.size() < header || storage > table.size())
        return std::nullopt;
    const std::string_view strings = table.substr(storage);

    std::string out(table.substr(0, header));
    // The strings are rebuilt directly behind the header, so the storage offset must point there
    // whatever gap the source table had.
    put_u16(out, 4, static_cast<std::uint32_t>(header));
    std::string new_strings;
    // Copies one string of `length` bytes at `offset`, with `extra` in front,
    // and points the offset field at `field` to the copy.
    const auto copy = [&](std::size_t field, std::size_t length, std::size_t offset, std::string_view extra) {
        // Testing the offset first keeps the subtraction from wrapping, which adding offset and
        // length would not rule out as plainly.
        if (offset > strings.size() || length > strings.size() - offset)
            return false;
        const std::size_t at = new_strings.size();
        // Offset and length are 16-bit fields. Strings that shared storage in the source are
        // copied once per record, so the new storage can outgrow the old by more than the
        // prefixes; a value that no longer fits fails the whole table.
        if (at > 0xffff || extra.size() + length > 0xffff)
            return false;
        new_strings.append(extra);
        new_strings.append(strings.substr(offset, length));
        put_u16(out, field - 2, static_cast<std::uint32_t>(extra.size() + length));
        put_u16(out, field, static_cast<std::uint32_t>(at));
        return true;
    };
    // Unicode and Windows records take two bytes per character, Macintosh records one. A
    // three-character prefix thus adds six bytes or three. Each prefix byte is widened by itself,
    // so the prefix has to be plain ASCII to read the same in both forms.
    std::string utf16_prefix;
    for (const char c : prefix)
        append_u16(utf16_prefix, static_cast<unsigned char>(c));
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t record = 6 + 12 * i;
        const std::uint32_t platform = get_u16(table, record);
        const std::uint32_t name_id = get_u16(table, record + 6);
        std::string_view extra;
        if (name_id == 1 || name_id == 16) {
            if (platform == 0 || platform == 3)
                extra = utf16_prefix;
            else if (platform == 1)
                extra = prefix;
        }
        if (!copy(record + 10, get_u16(table, record + 8), get_u16(table, record + 10), extra))
            return std::nullopt;
    }
    // Language tags keep their text, but their offsets refer to the same storage and must be moved
    // to the rebuilt strings too.
    for (std::size_t i = 0; i < lang_tags; ++i) {
        const std::size_t record = 6 + 12 * count + 2 + 4 * i;
        if (!copy(record + 2, get_u16(table, record), get_u16(table, record + 2), {}))
            return std::nullopt;
    }
    out += new_strings;
    return out;
}

// Sum of big-endian 32-bit words, wrapping at 32 bits, with a short last word padded by zeros:
// bytes 00 00 00 01 02 give 1 + 0x02000000 = 0x02000001.
std::uint32_t table_checksum(std::string_view table)
{
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < table.size(); at += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k)
            word = word << 8 | (at + k < table.size() ? static_cast<unsigned char>(table[at + k]) : 0u);
        sum += word;
    }
    return sum;
}

} // namespace

// Returns a changed copy of the font and leaves the input alone. Nothing is returned for another
// file signature, for directory or table bounds outside the data, or when there is no usable name
// table.
std::optional<std::string> with_family_prefix(std::string_view font, std::string_view prefix)
{
    if (font.size() < 12)
        return std::nullopt;
    const std::uint32_t version = get_u32(font, 0);
    if (version != 0x00010000 && version != 0x4f54544f /* OTTO */ && version != 0x74727565 /* true */)
        return std::nullopt;
    const std::size_t tables = get_u16(font, 4);
    if (font.size() < 12 + 16 * tables)
        return std::nullopt;
    for (std::size_t i = 0; i < tables; ++i) {
        // The table directory starts after the 12-byte header. Its 16-byte entries hold tag,
        // checksum, offset and length, hence the additions of 4, 8 and 12 below.
        const std::size_t entry = 12 + 16 * i;
        if (font.substr(entry, 4) != "name")
            continue;
        const std::size_t offset = get_u32(font, entry + 8);
        const std::size_t length = get_u32(font, entry + 12);
        if (offset > font.size() || length > font.size() - offset)
            return std::nullopt;
        auto table = prefixed_name_table(font.substr(offset, length), prefix);
        if (!table)
            return std::nullopt;
        // The new table goes at the end, on a four-byte boundary; the old
        // one stays where it was, unreferenced.
        std::string out(font);
        // Rounds up to a multiple of four, so 1001 bytes become 1004. The size after padding is
        // the new table's offset, so this must precede the directory update.
        out.resize((out.size() + 3) / 4 * 4, '\0');
        // Keeps the end of the new table within the 32-bit offsets of the format.
        if (out.size() > 0xffffffffu - table->size())
            return std::nullopt;
        put_u32(out, entry + 4, table_checksum(*table));
        put_u32(out, entry + 8, static_cast<std::uint32_t>(out.size()));
        put_u32(out, entry + 12, static_cast<std::uint32_t>(table->size()));
        out += *table;
        out.resize((out.size() + 3) / 4 * 4, '\0');
        return out;
    }
    return std::nullopt;
}

const std::string& os_platform_system() { return state().platform; }
bool os_interpreted() { return state().interpreted; }
const std::string& os_locale() { return state().locale; }

std::string get_text_font_name()
{
    const std::string& system = os_platform_system();
    if (system == "Windows")
        return "arial.ttf";
    if (system == "Linux")
        return "LiberationSans-Regular.ttf";
    if (system == "Darwin")
        return mac_toolkit_font("Roboto-Regular.ttf");
    return toolkit_roboto;
}

std::string get_local_text_font()
{
    if (os_locale() == "ja_JP")
        return (osapi_directories::get_resources_path() / "NotoSansJP-Regular.ttf").string();
    if (os_platform_system() == "Darwin")
        return get_text_font_name();
    return toolkit_roboto;
}

std::string get_fixed_font_name()
{
    if (os_platform_system() == "Darwin" && !os_interpreted())
        return mac_toolkit_font("LiberationMono-Regular.ttf");
    return toolkit_roboto_mono;
}

std::string get_label_font_name()
{
    if (os_platform_system() == "Darwin")
        return mac_toolkit_font("Roboto-Regular.ttf");
    return toolkit_roboto;
}

// Absolute names pass unchanged. Of a relative name only the last part counts:
// "data/fonts/RobotoMono-Regular.ttf" becomes fonts/LiberationMono-Regular.ttf under the
// resources, since the fixed-width font is swapped for another file.
fs::path resolve_font_file(const std::string& font_name, const fs::path& resources)
{
    fs::path name(font_name);
    if (name.is_absolute())
        return name;
    std::string file = name.filename().string();
    if (file == "RobotoMono-Regular.ttf")
        file = "LiberationMono-Regular.ttf";
    return resources / "fonts" / file;
}

fs::path resolve_font_file(const std::string& font_name)
{
    return resolve_font_file(font_name, osapi_directories::get_resources_path());
}

namespace {

const char* const symbols_font = "NotoSansSymbols2-Regular.ttf";

// The family of the font name (see font_family), registered now where it
// is a font file of the program's; the caller holds the registry's lock.
QString registered_family(std::map<QString, QString>& families, const QString& font_name)
{
    // The key is the name exactly as given, so two spellings of one file are registered
    // separately.
    if (const auto known = families.find(font_name); known != families.end())
        return known->second;
    QString family = font_name;
    std::string data;
    try {
        data = file_access::read_file(resolve_font_file(font_name.toStdString()), kMaxFontBytes);
    } catch (const file_access::Refused&) {
        // not installed here: Qt's own choice for the family
    }
    if (!data.empty()) {
        const auto renamed = with_family_prefix(data, private_family_prefix);
        // A file that cannot be renamed is still better than no font.
        const std::string& font = renamed ? *renamed : data;
        // QByteArray copies the bytes, so the local strings may go out of scope. A negative id
        // means Qt refused the font, and the family stays the given name.
        const int id =
            QFontDatabase::addApplicationFontFromData(QByteArray(font.data(), static_cast<qsizetype>(font.size())));
        QStringList names = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (!names.isEmpty())
            family = names.front();
    }
    // Failures are remembered as well: a name without a readable file maps to itself and is not
    // tried again.
    families.emplace(font_name, family);
    // what the family lacks (the signs of control characters) comes from the
    // program's symbols font before any of the machine's
    if (font_name != QLatin1String(symbols_font) && !data.empty()) {
        // Calls itself instead of font_family, because the mutex is already held and is not
        // recursive. The recursion ends after one level, as the symbols font skips this branch.
        const QString symbols = registered_family(families, QLatin1String(symbols_font));
        // An unchanged name means the symbols font was not registered, so there is no family to
        // substitute.
        if (symbols != QLatin1String(symbols_font))
            QFont::insertSubstitution(family, symbols);
    }
    return family;
}

} // namespace

QString font_family(const QString& font_name)
{
    // scales are drawn on the Web Interface's tile thread too; a name is
    // registered once, under the lock
    static std::mutex lock;
    static std::map<QString, QString> families;
    const std::lock_guard guard(lock);
    return registered_family(families, font_name);
}

void use_program_fonts()
{
    // Names that coincide, as the label and local text fonts often do, are registered only once
    // through the map.
    for (const std::string& name :
         {get_text_font_name(), get_local_text_font(), get_fixed_font_name(), get_label_font_name()})
        font_family(QString::fromStdString(name));
    // Starts from the current application font so that size and other attributes survive; only the
    // family is replaced.
    QFont font = QGuiApplication::font();
    font.setFamily(font_family(QString::fromStdString(get_text_font_name())));
    QGuiApplication::setFont(font);
}

} // namespace osapi_fontname
