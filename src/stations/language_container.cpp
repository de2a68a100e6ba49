/*
 * Parses a table of languages, one per line with five fields split by '|', and answers lookups
 * from it. The lookups go through table(), which parses the file on first use and keeps the result
 * in g_table until use_table_file() drops it. The pointers and references handed out lead into
 * that kept table, so they end with it.
 */
#include "stations/language_container.h"

#include "base/helpers_text.h"
#include "base/file_access.h"
#include "base/debug.h"
#include "base/osapi_directories.h"

#include <QStringDecoder>

#include <optional>
#include <system_error>

namespace language_container {

namespace {

std::optional<LanguageContainer> g_table;
std::filesystem::path g_file;

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\f\v\r\n");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\f\v\r\n") - first + 1);
}

LanguageInfo make_info(const std::vector<std::string_view>& fields)
{
    LanguageInfo info{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]), {}, std::string(fields[4]),
                      {}};
    // The part before the first ';' becomes the name: "Spanish; Castilian" with the code spa gives
    // the name "Spanish" and the search text "spanish spa".
    const std::string_view english = fields[3];
    const auto semicolon = english.find(';');
    info.name = std::string(semicolon == std::string_view::npos ? english : trimmed(english.substr(0, semicolon)));
    info.search_text = QString::fromStdString(helpers::unicode_lower(info.name + " " + info.alpha3b));
    return info;
}

const LanguageContainer& table()
{
    // A parse that throws leaves g_table empty, which is what makes the next call try again.
    if (!g_table) {
        const std::filesystem::path path =
            g_file.empty() ? osapi_directories::get_resources_path() / "ISO-639-2_utf-8.txt" : g_file;
        // the table is some 30 KB; a file far larger is none
        g_table = parse_table(file_access::read_file(path, 16 << 20));
        debug::debug_print("Loaded languages from " + path.string());
    }
    return *g_table;
}

} // namespace

LanguageContainer parse_table(std::string_view text)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)QString(utf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size()))));
    if (utf8.hasError())
        throw LanguageTableError("the language table is not UTF-8 text");

    LanguageContainer container;
    size_t line_number = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        // a line ends with LF, CR LF or CR
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        // CR LF is skipped as one line end: in "a\r\nb" end is 1 and pos becomes 3. Where no line
        // end follows, pos passes the text's size, which ends the loop.
        pos = end + (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
        // Blank lines count too, so the number in an error matches the file.
        ++line_number;
        if (trimmed(line).empty())
            continue;
        std::vector<std::string_view> fields;
        for (size_t start = 0;;) {
            const size_t bar = line.find('|', start);
            fields.push_back(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
            if (bar == std::string_view::npos)
                break;
            start = bar + 1;
        }
        if (fields.size() != 5)
            throw LanguageTableError("language table line " + std::to_string(line_number) + ": expected 5 fields, found "
                                     + std::to_string(fields.size()));
        container.language_list.push_back(make_info(fields));
        const std::string& code = container.language_list.back().alpha3b;
        // A repeated code now leads to its later line but keeps its first place in dict_order;
        // both lines stay in language_list.
        if (container.language_dict.insert_or_assign(code, container.language_list.size() - 1).second)
            container.dict_order.push_back(code);
    }
    return container;
}

const std::vector<LanguageInfo>& get_list() { return table().language_list; }

const LanguageInfo* get_entry(const std::string& alpha3b)
{
    const LanguageContainer& t = table();
    const auto it = t.language_dict.find(alpha3b);
    return it == t.language_dict.end() ? nullptr : &t.language_list[it->second];
}

std::string get_alpha_3b_from_fullname(const std::string& full_name)
{
    const LanguageContainer& t = table();
    // Goes by code, not by list, so an earlier line of a repeated code is not matched.
    for (const std::string& code : t.dict_order)
        if (t.language_list[t.language_dict.at(code)].name == full_name)
            return code;
    return {};
}

namespace detail {
void use_table_file(const std::filesystem::path& file)
{
    g_file = file;
    g_table.reset();
}
} // namespace detail

} // namespace language_container
