#include "base/json_writer.h"

#include "base/file_access.h"
#include "base/helpers_text.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

namespace json_writer {

namespace {

using Json = json_value::Json;

constexpr char hex_digits[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit)
{
    out += "\\u";
    out += hex_digits[(unit >> 12) & 0xF];
    out += hex_digits[(unit >> 8) & 0xF];
    out += hex_digits[(unit >> 4) & 0xF];
    out += hex_digits[unit & 0xF];
}

char32_t next_code_point(std::string_view s, std::size_t& i)
{
    const std::optional<char32_t> cp = helpers::next_utf8(s, i);
    if (!cp)
        throw std::invalid_argument("JSON string is not valid UTF-8");
    return *cp;
}

bool plain_ascii(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

} // namespace

void append_string(std::string& out, std::string_view s)
{
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        // Runs of printable ASCII go in whole.
        std::size_t run = i;
        while (run < s.size() && plain_ascii(static_cast<unsigned char>(s[run])))
            ++run;
        if (run > i) {
            out.append(s.data() + i, run - i);
            i = run;
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default: append_u_escape(out, c);
            }
            continue;
        }
        const char32_t cp = next_code_point(s, i);
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            append_u_escape(out, 0xD800 | (v >> 10));
            append_u_escape(out, 0xDC00 | (v & 0x3FF));
        } else {
            append_u_escape(out, cp);
        }
    }
    out += '"';
}

namespace {

struct Separators {
    std::string_view item;
    std::string_view key;
};
constexpr Separators spaced{", ", ": "};
constexpr Separators compact{",", ":"};

void append_value(std::string& out, const Json& v, RealFormatter real, const Separators& sep)
{
    switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: out += real(v.get<double>()); break;
    case Json::value_t::string: append_string(out, v.get_ref<const std::string&>()); break;
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : v) {
            if (!first)
                out += sep.item;
            first = false;
            append_value(out, item, real, sep);
        }
        out += ']';
        break;
    }
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += sep.item;
            first = false;
            append_string(out, it.key());
            out += sep.key;
            append_value(out, it.value(), real, sep);
        }
        out += '}';
        break;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
        throw std::invalid_argument("value cannot be written as JSON");
    }
}

// A JSON number's text as its value, correctly rounded: an integer when it
// has no fraction or exponent and fits 64 bits (signed, else unsigned), else
// a real; NaN, Infinity and -Infinity as the writer writes them.
Json number(std::string_view text)
{
    const bool minus = text.front() == '-';
    const std::string_view magnitude = text.substr(minus ? 1 : 0);
    if (magnitude.front() == 'N')
        return std::numeric_limits<double>::quiet_NaN();
    if (magnitude.front() == 'I')
        return minus ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    if (text.find_first_of(".eE") == std::string_view::npos) {
        std::int64_t i = 0;
        if (const auto r = std::from_chars(begin, end, i); r.ec == std::errc() && r.ptr == end)
            return i;
        std::uint64_t u = 0;
        if (const auto r = std::from_chars(begin, end, u); r.ec == std::errc() && r.ptr == end)
            return u;
    }
    double d = 0;
    const auto r = std::from_chars(begin, end, d);
    if (r.ec == std::errc::result_out_of_range)  // beyond the double range: 0 or infinity, as strtod gives
        return std::strtod(std::string(text).c_str(), nullptr);
    return d;
}

// SAX handler building the ordered DOM without recursion; nesting is capped
// at MAX_DEPTH.
// The base supplies the typed number events, which numbers read as text never use.
class DomBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DomBuilder> {
public:
    Json root;
    bool too_deep = false;

    // Numbers the text holds in another form than the reader saw them, by
    // their place among the document's numbers.
    std::vector<std::pair<std::size_t, std::string_view>> stand_ins;

    bool Null() { return add(nullptr); }
    bool Bool(bool b) { return add(b); }
    // Numbers arrive as their text (RapidJSON has checked the syntax).
    bool RawNumber(const char* s, rapidjson::SizeType n, bool)
    {
        std::string_view text(s, n);
        if (next_stand_in_ < stand_ins.size() && stand_ins[next_stand_in_].first == numbers_)
            text = stand_ins[next_stand_in_++].second;
        ++numbers_;
        return add(number(text));
    }
    bool String(const char* s, rapidjson::SizeType n, bool)
    {
        note_replaced(false);
        return add(std::string(s, n));
    }
    bool Key(const char* s, rapidjson::SizeType n, bool)
    {
        key_.assign(s, n);
        note_replaced(true);
        return true;
    }
    bool StartObject() { return open(Json::object()); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(Json::array()); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    // Tells the pointers of the strings that hold the escapes at these
    // offsets of the stream's text (sorted) to `pointers`.
    void track(const rapidjson::MemoryStream& stream, const std::vector<std::size_t>& offsets,
               std::vector<std::string>& pointers)
    {
        stream_ = &stream;
        replaced_ = &offsets;
        pointers_ = &pointers;
    }

private:
    // The token of the place the next value takes (its member's name or its
    // index), as a JSON Pointer writes it.
    std::string token(bool key) const
    {
        if (!key && stack_.back()->is_array())
            return std::to_string(stack_.back()->size());
        std::string out;
        for (char c : key_)
            out += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
        return out;
    }

    // The string just read ends where the stream stands: the escapes
    // before that which no earlier string took are its own.
    void note_replaced(bool key)
    {
        if (!replaced_ || next_replaced_ == replaced_->size() || (*replaced_)[next_replaced_] >= stream_->Tell())
            return;
        while (next_replaced_ < replaced_->size() && (*replaced_)[next_replaced_] < stream_->Tell())
            ++next_replaced_;
        std::string pointer;
        for (std::size_t level = 1; level < path_.size(); ++level)
            pointer += "/" + path_[level];
        if (!stack_.empty())
            pointer += "/" + token(key);
        pointers_->push_back(std::move(pointer));
    }

    const rapidjson::MemoryStream* stream_ = nullptr;
    const std::vector<std::size_t>* replaced_ = nullptr;
    std::vector<std::string>* pointers_ = nullptr;
    std::size_t next_replaced_ = 0;
    // the tokens of the open containers, while strings are tracked (the
    // root's is empty)
    std::vector<std::string> path_;

    std::vector<Json*> stack_;
    std::string key_;
    std::size_t numbers_ = 0;
    std::size_t next_stand_in_ = 0;

    // Adds v to the innermost container (duplicate keys: the last value
    // wins in the first key's place, as a Python dict does).
    Json* place(Json&& v)
    {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        Json& slot = top[key_];
        slot = std::move(v);
        return &slot;
    }
    bool add(Json&& v)
    {
        place(std::move(v));
        return true;
    }
    bool open(Json&& container)
    {
        if (stack_.size() >= MAX_DEPTH) {
            too_deep = true;
            return false;
        }
        if (replaced_)
            path_.push_back(stack_.empty() ? std::string() : token(false));
        stack_.push_back(place(std::move(container)));
        return true;
    }
    bool close()
    {
        stack_.pop_back();
        if (replaced_)
            path_.pop_back();
        return true;
    }
};

// RapidJSON refuses a number whose exponent or whole part passes the double
// range (1e309, 0E+400, 309 digits), which Python reads as inf, 0.0 or an
// integer. `text` with each number that might be refused written as a
// number of the same length that is not ("0e000"), and the originals by
// their place among the numbers (NaN and Infinity count, as the reader hands
// them over as numbers too).
std::string with_stand_ins(std::string_view text, std::vector<std::pair<std::size_t, std::string_view>>& originals)
{
    std::string out(text);
    std::size_t count = 0;
    std::size_t i = 0;
    const auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            ++i;
            continue;
        }
        if (c == 'N' || c == 'I' || (c == '-' && i + 1 < text.size() && (text[i + 1] == 'I' || text[i + 1] == 'N'))) {
            ++count;
            while (i < text.size() && (std::isalpha(static_cast<unsigned char>(text[i])) || text[i] == '-'))
                ++i;
            continue;
        }
        if (c != '-' && !digit(i)) {
            ++i;
            continue;
        }
        // -? int frac? exp?, as far as it goes
        const std::size_t start = i;
        if (text[i] == '-')
            ++i;
        const std::size_t whole_start = i;
        while (digit(i))
            ++i;
        const std::size_t whole_digits = i - whole_start;
        if (i < text.size() && text[i] == '.')
            for (++i; digit(i); ++i) {
            }
        std::size_t exponent_digits = 0;
        bool exponent_negative = false;
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            ++i;
            if (i < text.size() && (text[i] == '+' || text[i] == '-'))
                exponent_negative = text[i++] == '-';
            for (; digit(i); ++i)
                ++exponent_digits;
        }
        const std::size_t length = i - start;
        const std::size_t sign = text[start] == '-' ? 1 : 0;
        if (whole_digits > 0 && ((exponent_digits >= 3 && !exponent_negative) || whole_digits >= 300)
            && length >= sign + 3) {
            originals.emplace_back(count, text.substr(start, length));
            out.replace(start + sign, length - sign, "0e" + std::string(length - sign - 2, '0'));
        }
        ++count;
        if (i == start)
            ++i;
    }
    return out;
}

std::optional<unsigned> hex_unit(std::string_view text, std::size_t at)
{
    if (at + 4 > text.size())
        return std::nullopt;
    unsigned unit = 0;
    const auto r = std::from_chars(text.data() + at, text.data() + at + 4, unit, 16);
    if (r.ec != std::errc() || r.ptr != text.data() + at + 4)
        return std::nullopt;
    return unit;
}

bool high_surrogate(unsigned unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit < 0xE000; }

// The offsets of the lone surrogate escapes of the text ("\ud800" with no
// low one after it, "\udc00" with no high one before it). Every backslash
// begins an escape: one outside a string makes no JSON anyway.
std::vector<std::size_t> lone_surrogates(std::string_view text)
{
    std::vector<std::size_t> offsets;
    for (std::size_t i = text.find('\\'); i != std::string_view::npos && i + 1 < text.size();
         i = text.find('\\', i)) {
        const std::optional<unsigned> unit = text[i + 1] == 'u' ? hex_unit(text, i + 2) : std::nullopt;
        if (!unit) {
            i += 2;
            continue;
        }
        if (high_surrogate(*unit) && text.substr(i + 6, 2) == "\\u") {
            if (const auto low = hex_unit(text, i + 8); low && low_surrogate(*low)) {
                i += 12;
                continue;
            }
        }
        if (high_surrogate(*unit) || low_surrogate(*unit))
            offsets.push_back(i);
        i += 6;
    }
    return offsets;
}

} // namespace

std::string format_real(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";

    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.')
            digits += c;
    int exponent = 0;
    const auto exp_text = sci.substr(e_pos + 1);
    std::from_chars(exp_text.data() + (exp_text[0] == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);

    // decpt: the value is 0.<digits> times ten to the decpt.
    const int decpt = exponent + 1;
    const int ndigits = static_cast<int>(digits.size());
    std::string out = std::signbit(value) ? "-" : "";
    if (decpt <= -4 || decpt > 16) {
        out += digits[0];
        if (ndigits > 1) {
            out += '.';
            out.append(digits, 1);
        }
        const int e = decpt - 1;
        out += e < 0 ? "e-" : "e+";
        const std::string magnitude = std::to_string(e < 0 ? -e : e);
        if (magnitude.size() < 2)
            out += '0';
        out += magnitude;
    } else if (decpt <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-decpt), '0');
        out += digits;
    } else if (decpt >= ndigits) {
        out += digits;
        out.append(static_cast<std::size_t>(decpt - ndigits), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(decpt));
        out += '.';
        out.append(digits, static_cast<std::size_t>(decpt));
    }
    return out;
}

bool is_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80)
            ++i;
        else if (!helpers::next_utf8(text, i))
            return false;
    }
    return true;
}

std::string dumps(const json_value::Json& value, RealFormatter real)
{
    std::string out;
    append_value(out, value, real, spaced);
    return out;
}

std::string dumps_compact(const json_value::Json& value, RealFormatter real)
{
    std::string out;
    append_value(out, value, real, compact);
    return out;
}

namespace {

void append_indented(std::string& out, const json_value::Json& value, int indent, int level)
{
    const std::string inner(static_cast<std::size_t>(indent * (level + 1)), ' ');
    const std::string outer(static_cast<std::size_t>(indent * level), ' ');
    if (value.is_array() && !value.empty()) {
        out += "[\n";
        for (std::size_t i = 0; i < value.size(); ++i) {
            out += inner;
            append_indented(out, value[i], indent, level + 1);
            out += i + 1 < value.size() ? ",\n" : "\n";
        }
        out += outer + "]";
    } else if (value.is_object() && !value.empty()) {
        out += "{\n";
        std::size_t i = 0;
        for (auto it = value.begin(); it != value.end(); ++it, ++i) {
            out += inner + dumps(it.key()) + ": ";
            append_indented(out, it.value(), indent, level + 1);
            out += i + 1 < value.size() ? ",\n" : "\n";
        }
        out += outer + "}";
    } else {
        out += dumps(value);
    }
}

} // namespace

std::string dumps_indented(const json_value::Json& value, int indent)
{
    std::string out;
    append_indented(out, value, indent, 0);
    return out;
}

json_value::Json loads(std::string_view text, std::vector<std::string>* lone_surrogate_pointers)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        throw JsonParseError("Unexpected UTF-8 BOM (decode using utf-8-sig)");
    // The reader takes a NUL byte for the end of the text; JSON never holds one.
    if (text.find('\0') != std::string_view::npos)
        throw JsonParseError("invalid control character in JSON text");

    // each lone surrogate escape as "\ufffd", of the same length, so that
    // every offset stays
    const std::vector<std::size_t> replaced = lone_surrogates(text);
    std::string mended;
    if (!replaced.empty()) {
        mended.assign(text);
        for (const std::size_t at : replaced)
            mended.replace(at + 2, 4, "fffd");
        text = mended;
    }
    std::vector<std::string> unused_pointers;
    std::vector<std::string>& pointers = lone_surrogate_pointers ? *lone_surrogate_pointers : unused_pointers;
    const std::size_t pointers_before = pointers.size();

    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::Reader reader;
    DomBuilder builder;
    if (!replaced.empty())
        builder.track(stream, replaced, pointers);
    // Numbers as text: RapidJSON 1.1.0's own conversion misreads an exponent
    // on zero (0e59 as 1.3e+33).
    constexpr unsigned flags = rapidjson::kParseNanAndInfFlag | rapidjson::kParseNumbersAsStringsFlag
        | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;
    rapidjson::ParseResult result = reader.Parse<flags>(stream, builder);
    std::string stood_in;
    if (result.Code() == rapidjson::kParseErrorNumberTooBig) {
        builder = DomBuilder();
        pointers.resize(pointers_before);
        stood_in = with_stand_ins(text, builder.stand_ins);
        rapidjson::MemoryStream again(stood_in.data(), stood_in.size());
        if (!replaced.empty())
            builder.track(again, replaced, pointers);
        result = reader.Parse<flags>(again, builder);
    }
    if (builder.too_deep)
        throw JsonParseError("JSON text nested deeper than " + std::to_string(MAX_DEPTH) + " levels");
    if (result.Code() == rapidjson::kParseErrorStringInvalidEncoding)
        throw JsonParseError("Text that is not UTF-8 in a string (at byte " + std::to_string(result.Offset()) + ")");
    if (result.IsError())
        throw JsonParseError(std::string(rapidjson::GetParseError_En(result.Code())) + " (at byte "
                             + std::to_string(result.Offset()) + ")");
    return std::move(builder.root);
}

json_value::Json load_file(const std::filesystem::path& path, std::uint64_t limit,
                           std::vector<std::string>* lone_surrogates)
{
    return loads(file_access::read_file(path, limit), lone_surrogates);
}

} // namespace json_writer
