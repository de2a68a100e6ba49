/*
 * Builds, writes and reads the JSON messages and binary frames exchanged with remote clients, and
 * keeps the state those clients follow. Incoming text passes a strict parser with a depth limit,
 * and negotiate answers a hello with a welcome or a close code. State holds one JSON object and
 * its revision under a lock; a new candidate is compared with the old object, and a difference
 * becomes a delta with the next revision. Null in a patch means removal, so the state's objects
 * must hold no null members.
 */
#include "remote/remote_protocol.h"

#include "base/json_writer.h"
#include "remote/remote_secrets.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

namespace remote_protocol {

namespace {

// Appends a member whose name the object does not hold yet.
void append_member(Json& object, const std::string& name, Json value)
{
    object.get_ref<Json::object_t&>().emplace(name, std::move(value));
}

// Handed to the JSON writer by encode for its real numbers, so a NaN anywhere in a message makes
// the whole encoding throw.
std::string finite_real(double value)
{
    if (!std::isfinite(value))
        throw std::invalid_argument("NaN and Infinity have no JSON form");
    return json_writer::format_real(value);
}

void check_text(std::string_view s)
{
    if (!json_writer::is_utf8(s))
        throw std::invalid_argument("JSON string is not valid UTF-8");
}

// Fails for what encode could not write: NaN, Infinity, binary values and
// texts (values or member names) that are not UTF-8.
void check_value(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::number_float:
        if (!std::isfinite(v.get<double>()))
            throw std::invalid_argument("NaN and Infinity have no JSON form");
        break;
    case Json::value_t::string:
        check_text(v.get_ref<const std::string&>());
        break;
    case Json::value_t::array:
        for (const auto& item : v)
            check_value(item);
        break;
    case Json::value_t::object:
        // Member names are written as JSON strings too, so they need the same UTF-8 test as text
        // values.
        for (auto it = v.begin(); it != v.end(); ++it) {
            check_text(it.key());
            check_value(it.value());
        }
        break;
    case Json::value_t::binary:
    case Json::value_t::discarded:
        throw std::invalid_argument("value cannot be written as JSON");
    default:
        break;
    }
}

// Checks the value as check_value does and drops the null members of
// objects, at every level reached through objects (arrays are checked but
// not looked into for nulls), in one walk. Objects without nulls are left as
// they are, so a state without nulls costs that walk and no copy.
void check_and_drop_nulls(Json& v)
{
    // Anything but an object ends the dropping here. For example
    // {"a":null,"b":{"c":null},"d":[null]} becomes {"b":{},"d":[null]}: the array keeps its null.
    if (!v.is_object()) {
        check_value(v);
        return;
    }
    // Nulls are only noted during the walk and erased after it, because erasing inside the loop
    // would disturb the iterator.
    bool nulls = false;
    for (auto it = v.begin(); it != v.end(); ++it) {
        check_text(it.key());
        if (it.value().is_null())
            nulls = true;
        else
            check_and_drop_nulls(it.value());
    }
    // all in one pass
    if (nulls)
        v.get_ref<Json::object_t&>().erase_if([](const auto& member) { return member.second.is_null(); });
}

Json null_free(Json&& v)
{
    check_and_drop_nulls(v);
    return std::move(v);
}

// The member `name` of the object, none when it has none.
const Json* member_of(const Json& object, const std::string& name)
{
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool is_integral(const Json& v) { return v.is_number_integer(); }

// A JSON integer as a signed value and its sign; unsigned values above the
// signed range compare through the unsigned path.
bool integer_equals_real(const Json& integer, double real)
{
    // A real with a fraction, NaN or an infinity equals no integer. The casts below then lose
    // nothing.
    if (!std::isfinite(real) || std::trunc(real) != real)
        return false;
    if (integer.is_number_unsigned()) {
        // The bounds are 0 and 2^64, and below they are -2^63 and 2^63. Casting a real outside the
        // target's range is undefined, so the range is tested first. Comparing as integers keeps
        // 9007199254740993 apart from the real 9007199254740992, which converting to double would
        // not.
        if (real < 0 || real >= 18446744073709551616.0)
            return false;
        return static_cast<std::uint64_t>(real) == integer.get<std::uint64_t>();
    }
    if (real < -9223372036854775808.0 || real >= 9223372036854775808.0)
        return false;
    return static_cast<std::int64_t>(real) == integer.get<std::int64_t>();
}

// Compares by value across the signed, unsigned and real forms of a JSON number, so 5 equals 5.0.
// A number whose form alone has changed therefore makes no delta.
bool numbers_equal(const Json& a, const Json& b)
{
    if (is_integral(a) && is_integral(b)) {
        if (a.is_number_unsigned() && b.is_number_unsigned())
            return a.get<std::uint64_t>() == b.get<std::uint64_t>();
        if (a.is_number_unsigned() || b.is_number_unsigned()) {
            const Json& u = a.is_number_unsigned() ? a : b;
            const Json& s = a.is_number_unsigned() ? b : a;
            const std::int64_t sv = s.get<std::int64_t>();
            // The sign is tested before the cast, since -1 as unsigned would equal
            // 18446744073709551615.
            return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
        }
        return a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    if (is_integral(a))
        return integer_equals_real(a, b.get<double>());
    if (is_integral(b))
        return integer_equals_real(b, a.get<double>());
    return a.get<double>() == b.get<double>();
}

// Builds the DOM of a strict JSON text and stops past MAX_DEPTH.
// The DOM parser that builds no deeper than MAX_DEPTH: a value nested
// deeper is read on to its end without being built (its place holds null),
// so what the text says at its top (a command's id) is still there.
class DepthLimitedSax : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;
    // The false turns exceptions off in the base parser: a syntax error shows as a false result
    // and is_errored.
    explicit DepthLimitedSax(Json& root) : Base(root, false) {}

    bool too_deep = false;

    // For a skipped container this returns true without calling the base, and true tells the
    // parser to read on. The base sees either both the start and the end of a container or
    // neither.
    bool start_object(std::size_t n) { return !opened() || Base::start_object(n); }
    bool end_object() { return !closed() || Base::end_object(); }
    bool start_array(std::size_t n) { return !opened() || Base::start_array(n); }
    bool end_array() { return !closed() || Base::end_array(); }
    bool key(std::string& k) { return skipped_ > 0 || Base::key(k); }
    bool null() { return skipped_ > 0 || Base::null(); }
    bool boolean(bool v) { return skipped_ > 0 || Base::boolean(v); }
    bool number_integer(std::int64_t v) { return skipped_ > 0 || Base::number_integer(v); }
    bool number_unsigned(std::uint64_t v) { return skipped_ > 0 || Base::number_unsigned(v); }
    bool number_float(double v, const std::string& s) { return skipped_ > 0 || Base::number_float(v, s); }
    bool string(std::string& v) { return skipped_ > 0 || Base::string(v); }
    bool binary(Json::binary_t& v) { return skipped_ > 0 || Base::binary(v); }

private:
    // Whether an object or array opened now is built (else it is skipped).
    bool opened()
    {
        // Once one level is skipped, all containers inside it are skipped too. With MAX_DEPTH
        // levels open, [[1]] takes skipped_ to 2 and back to 0, and depth_ does not move.
        if (skipped_ > 0 || depth_ == MAX_DEPTH) {
            too_deep = true;
            ++skipped_;
            return false;
        }
        ++depth_;
        return true;
    }
    // Whether the one that closes now was built.
    bool closed()
    {
        // Skipped levels are the innermost ones, so they close before any level that was built.
        if (skipped_ > 0) {
            --skipped_;
            return false;
        }
        --depth_;
        return true;
    }

    int depth_ = 0;
    int skipped_ = 0;  // levels open past MAX_DEPTH
};

bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Appends the value's bytes with the lowest first on any machine: the 16-bit value 258 is written
// as the bytes 2 and 1. T must be trivially copyable.
template <class T>
void put_le(std::string& out, T value)
{
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(std::begin(bytes), std::end(bytes));
    out.append(reinterpret_cast<const char*>(bytes), sizeof(T));
}

// The counterpart of put_le. It does not test the length, so the caller must make sure that offset
// + sizeof(T) lies within data. Copying with memcpy also works at unaligned offsets.
template <class T>
T get_le(std::string_view data, std::size_t offset)
{
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, data.data() + offset, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(std::begin(bytes), std::end(bytes));
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

} // namespace

// Zero, null, false and empty texts, arrays and objects count as false. A text such as "0" is
// true, because only its length matters.
bool truthy(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0;
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    default: return true;
    }
}

// The base class is initialised first and copies message_, so moving it into the member afterwards
// is fine.
CommandFailed::CommandFailed(std::string code_, std::string message_)
    : std::runtime_error(message_), code(std::move(code_)), message(std::move(message_))
{
}

// Turns an exception into an error code and a message for the client. The third field is set to
// true only for failures reported as "internal" here: a CommandFailed with a code outside
// ERROR_CODES, or an exception of no type handled above.
Failure failure_of(const std::exception& error)
{
    if (const auto* failed = dynamic_cast<const CommandFailed*>(&error)) {
        if (contains(ERROR_CODES, failed->code))
            return {failed->code, failed->message};
        return {"internal", failed->message, true};
    }
    if (dynamic_cast<const std::system_error*>(&error)) {
        // Makes a sentence of the system's text: "connection refused" becomes "Connection
        // refused." with a capital and a full stop. Only the letters a to z are raised, so other
        // first characters stay as they are.
        std::string sentence = error.what();
        if (!sentence.empty() && sentence[0] >= 'a' && sentence[0] <= 'z')
            sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
        if (!sentence.ends_with('.'))
            sentence += '.';
        return {"unavailable", sentence};
    }
    return {"internal", error.what(), true};
}

NestingTooDeep::NestingTooDeep(std::optional<Json> command_id_)
    : std::runtime_error("JSON text nested deeper than " + std::to_string(MAX_DEPTH) + " levels"),
      command_id(std::move(command_id_))
{
}

// Real numbers are refused even when whole, so 12.0 is not a size. Signed and unsigned values are
// each read in their own type, so a huge unsigned value is not turned into a negative one.
bool is_mono_font_size(const Json& value)
{
    if (!value.is_number_integer())
        return false;
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() >= MONO_FONT_SIZE_MIN && value.get<std::uint64_t>() <= MONO_FONT_SIZE_MAX;
    return value.get<std::int64_t>() >= MONO_FONT_SIZE_MIN && value.get<std::int64_t>() <= MONO_FONT_SIZE_MAX;
}

// Text for people rather than JSON: a string comes back without quotes, null as None and true as
// True. Arrays, objects and integers are written as JSON.
std::string text_form(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_float: return json_writer::format_real(value.get<double>());
    default: return json_writer::dumps(value);
    }
}

std::string encode(const Json& message) { return json_writer::dumps_compact(message, finite_real); }

std::optional<Json> parse_json(std::string_view text)
{
    Json root;
    DepthLimitedSax sax(root);
    // The last argument makes the parse strict, so text left over after the first JSON value is an
    // error.
    const bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    // Depth is looked at before syntax. Text that is too deep throws even when it is also
    // malformed, but then without an id, because ok is part of the test for a command.
    if (sax.too_deep) {
        // a command is answered under its id
        const bool command = ok && root.is_object() && root.value("kind", Json(nullptr)) == "cmd" &&
                             root.contains("id") && root["id"].is_primitive();
        throw NestingTooDeep(command ? std::optional<Json>(root["id"]) : std::nullopt);
    }
    if (!ok || sax.is_errored())
        return std::nullopt;
    return root;
}

// Accepts only an object with a text "kind"; anything else gives nothing. NestingTooDeep from
// parse_json passes through to the caller.
std::optional<Json> decode(std::string_view text)
{
    std::optional<Json> value = parse_json(text);
    if (!value || !value->is_object())
        return std::nullopt;
    const auto kind = value->find("kind");
    if (kind == value->end() || !kind->is_string())
        return std::nullopt;
    return value;
}

Json make_hello(const Json& client_name, const Json& client_version, const Json& credential, const Json& versions,
                const Json& capabilities)
{
    Json m = {{"kind", "hello"}, {"protocol", PROTOCOL}, {"versions", versions}};
    m["client"] = {{"name", client_name}, {"version", client_version}};
    // Null arguments leave their member out altogether, so a reader can tell "not given" from a
    // given value.
    if (!credential.is_null())
        m["credential"] = credential;
    if (!capabilities.is_null())
        m["capabilities"] = capabilities;
    return m;
}

Json make_cmd(const Json& cmd_id, const Json& name, const Json& args)
{
    Json m = {{"kind", "cmd"}, {"id", cmd_id}, {"name", name}};
    // Null or empty args are sent as {}, so that "args" is present in each command.
    m["args"] = truthy(args) ? args : Json::object();
    return m;
}

Json make_ack(const Json& cmd_id, Json result)
{
    Json m = {{"kind", "ack"}, {"id", cmd_id}};
    m["result"] = std::move(result);
    return m;
}

// Puts a result that is already JSON text into an ack without parsing it again. The text must be
// one complete JSON value, since nothing here checks it.
std::string encode_ack(const Json& cmd_id, std::string result)
{
    // The ack is encoded with a null result, which leaves "null}" at its end. Cutting those 5
    // characters stops right after "result":, where the given text and a closing brace follow.
    // This relies on "result" being the last member written.
    std::string head = encode(make_ack(cmd_id));
    constexpr std::string_view none = "null}";
    head.resize(head.size() - none.size());
    result.insert(0, head);
    result += '}';
    return result;
}

Json make_error(const Json& cmd_id, const std::string& code, const std::string& message)
{
    // A code outside ERROR_CODES is a mistake of the caller and throws. Codes taken from
    // failure_of have already been mapped.
    if (!contains(ERROR_CODES, code))
        throw std::invalid_argument("unknown error code " + code);
    Json m = {{"kind", "error"}, {"id", cmd_id}, {"code", code}};
    m["message"] = message;
    return m;
}

Json make_question(const Json& key, const Json& title, const Json& text, const std::vector<Choice>& choices)
{
    Json list = Json::array();
    for (const auto& [label, value] : choices) {
        Json choice = {{"text", label}};
        // A choice without a value gets no "value" member, which differs from a choice whose value
        // is null.
        if (value)
            choice["value"] = *value;
        list.push_back(std::move(choice));
    }
    Json q = {{"key", key}, {"title", title}, {"text", text}};
    q["choices"] = std::move(list);
    return q;
}

Json make_message(const Json& title, const Json& text)
{
    return {{"kind", "message"}, {"title", text_form(title)}, {"text", text_form(text)}};
}

Json make_shutdown(const std::string& reason)
{
    if (!contains(SHUTDOWN_REASONS, reason))
        throw std::invalid_argument("unknown shutdown reason " + reason);
    return {{"kind", "shutdown"}, {"reason", reason}};
}

Json make_snapshot(std::uint64_t rev, const Json& state)
{
    Json m = {{"kind", "snapshot"}, {"rev", rev}};
    m["state"] = state;
    return m;
}

Json make_delta(std::uint64_t rev, const Json& changes)
{
    Json m = {{"kind", "delta"}, {"rev", rev}};
    m["changes"] = changes;
    return m;
}

std::optional<std::string> hello_credential(const Json& hello)
{
    if (!hello.is_object())
        return std::nullopt;
    const auto it = hello.find("credential");
    // A missing, non-text or empty credential all give the same answer, none.
    if (it == hello.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

// Returns either a welcome with code 0 or no message and the code to close with. The form of the
// hello is judged first, then the device, then the version, so the first of these to fail decides
// the code. The exceptions are for wrong arguments from the server's own side, not for what the
// client sent.
Negotiation negotiate(const Json& hello, const Json& device, const Json& server_version,
                      const std::vector<std::string>& capabilities, const Json& layout)
{
    const auto member = [&](const char* name) -> const Json* {
        const auto it = hello.find(name);
        return it == hello.end() ? nullptr : &*it;
    };
    if (!hello.is_object())
        return {std::nullopt, CLOSE_BAD_HELLO};
    const Json* kind = member("kind");
    const Json* protocol = member("protocol");
    if (!kind || *kind != "hello" || !protocol || *protocol != PROTOCOL)
        return {std::nullopt, CLOSE_BAD_HELLO};
    const Json* versions = member("versions");
    if (!versions || !versions->is_array() || versions->empty())
        return {std::nullopt, CLOSE_BAD_HELLO};
    // A null device is how the caller says that the credential matched none.
    if (device.is_null())
        return {std::nullopt, CLOSE_BAD_TOKEN};
    if (!device.is_object() || !device.contains("id") || !device.contains("name"))
        throw std::invalid_argument("a paired device has an id and a name");

    // Takes the highest supported major that the client lists, in whatever order. If 1 and 2 were
    // supported, [2, 1, 9] would give 2; entries that are not integers are passed over.
    std::optional<int> version;
    for (const Json& v : *versions) {
        if (!v.is_number_integer())
            continue;
        for (const int major : SUPPORTED_MAJORS)
            if (numbers_equal(v, Json(major)) && (!version || major > *version))
                version = major;
    }
    if (!version)
        return {std::nullopt, CLOSE_NO_COMMON_VERSION};

    // Keeps the server's order. A client that sends no list, or something other than an array,
    // gets all the server's capabilities, while an empty list gets none.
    Json agreed = Json::array();
    const Json* wanted = member("capabilities");
    for (const auto& cap : capabilities) {
        if (wanted && wanted->is_array() && std::none_of(wanted->begin(), wanted->end(), [&](const Json& w) {
                return w.is_string() && w.get_ref<const std::string&>() == cap;
            }))
            continue;
        agreed.push_back(cap);
    }

    Json welcome = {{"kind", "welcome"}, {"protocol", PROTOCOL}, {"version", *version}};
    welcome["server"] = {{"name", "Ostrela"}, {"version", text_form(server_version)}};
    welcome["capabilities"] = std::move(agreed);
    welcome["session"] = remote_secrets::random_hex(8);
    welcome["device"] = {{"id", device.at("id")}, {"name", device.at("name")}};
    // Only the known members are copied, so anything else in the layout stays out of the welcome.
    if (!layout.is_null()) {
        if (!layout.is_object() || !layout.contains("player") || !layout.contains("buttons"))
            throw std::invalid_argument("a layout has a player and a buttons side");
        Json l = {{"player", layout.at("player")}, {"buttons", layout.at("buttons")}};
        if (layout.contains("mono_font_size"))
            l["mono_font_size"] = layout.at("mono_font_size");
        welcome["layout"] = std::move(l);
    }
    return {std::move(welcome), 0};
}

// Applies a JSON merge patch and leaves target as it is. Null removes a member, objects merge
// member by member, and any other value, arrays included, replaces the old one whole.
// {"a":1,"b":2} patched with {"a":null,"c":{"d":null}} gives {"b":2,"c":{}}.
Json merge_patch(const Json& target, const Json& patch)
{
    if (!patch.is_object())
        return patch;
    Json result = target.is_object() ? target : Json::object();
    bool removed = false;
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        const auto current = result.find(it.key());
        if (it.value().is_null()) {
            // taken out in one pass at the end
            if (current != result.end()) {
                *current = nullptr;
                removed = true;
            }
            continue;
        }
        // A new member is merged onto null instead of copied, so that nulls inside it are taken as
        // removals and do not end up in the result.
        if (current == result.end())
            append_member(result, it.key(), merge_patch(nullptr, it.value()));
        else
            *current = merge_patch(*current, it.value());
    }
    if (removed) {
        // Erases only nulls that the patch asked for; a null the target already held under another
        // name stays.
        result.get_ref<Json::object_t&>().erase_if([&](const auto& member) {
            const auto asked = patch.find(member.first);
            return member.second.is_null() && asked != patch.end() && asked->is_null();
        });
    }
    return result;
}

namespace detail {

bool json_equal(const Json& a, const Json& b)
{
    if (a.is_number() && b.is_number())
        return numbers_equal(a, b);
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Json::value_t::array:
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!json_equal(a[i], b[i]))
                return false;
        return true;
    case Json::value_t::object: {
        // With equal sizes and unique names, finding each member of a in b is enough. The order of
        // the members does not count.
        if (a.size() != b.size())
            return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            const Json* other = member_of(b, it.key());
            if (!other || !json_equal(it.value(), *other))
                return false;
        }
        return true;
    }
    default:
        return a == b;
    }
}

// Gives the patch that merge_patch needs to get from the old value to the new one, or nothing when
// they are equal. From {"a":1,"b":{"x":1,"y":2}} to {"b":{"x":1,"y":3}} it is
// {"a":null,"b":{"y":3}}. Arrays are sent whole. A null member in the new object would read as a
// removal, which is why State keeps them out.
std::optional<Json> diff(const Json& old_value, const Json& new_value)
{
    if (!old_value.is_object() || !new_value.is_object()) {
        if (json_equal(old_value, new_value))
            return std::nullopt;
        return new_value;
    }
    Json patch = Json::object();
    for (auto it = old_value.begin(); it != old_value.end(); ++it)
        if (!member_of(new_value, it.key()))
            append_member(patch, it.key(), nullptr);
    for (auto it = new_value.begin(); it != new_value.end(); ++it) {
        const Json* before = member_of(old_value, it.key());
        if (!before) {
            append_member(patch, it.key(), it.value());
        } else if (auto sub = diff(*before, it.value())) {
            append_member(patch, it.key(), std::move(*sub));
        }
    }
    if (patch.empty())
        return std::nullopt;
    return patch;
}

} // namespace detail

State::State(Json initial)
{
    if (!initial.is_object())
        throw std::invalid_argument("the remote state is a JSON object");
    state_ = null_free(std::move(initial));
}

Json State::snapshot() const
{
    std::lock_guard guard(lock_);
    return make_snapshot(rev_, state_);
}

// Delivers while the lock is held, so no update can slip in between taking the snapshot and
// handing it over. The next delta delivered has a later revision.
Json State::snapshot(const Deliver& deliver) const
{
    std::lock_guard guard(lock_);
    Json message = make_snapshot(rev_, state_);
    deliver(message);
    return message;
}

std::optional<Json> State::update(Json changes) { return update(std::move(changes), nullptr); }

std::optional<Json> State::update(Json changes, const Deliver& deliver)
{
    if (!changes.is_object())
        throw std::invalid_argument("state changes are a JSON object");
    // Checked before the lock is taken and before anything changes, so values that cannot be
    // written leave the state untouched. Nulls are allowed here, as they remove members.
    check_value(changes);
    std::lock_guard guard(lock_);
    return set(merge_patch(state_, changes), deliver ? &deliver : nullptr);
}

std::optional<Json> State::replace(Json new_state) { return replace(std::move(new_state), nullptr); }

std::optional<Json> State::replace(Json new_state, const Deliver& deliver)
{
    if (!new_state.is_object())
        throw std::invalid_argument("the remote state is a JSON object");
    // Cleaned outside the lock to keep it short. Members that the new state lacks are not kept;
    // they go out as nulls in the delta.
    Json candidate = null_free(std::move(new_state));
    std::lock_guard guard(lock_);
    return set(std::move(candidate), deliver ? &deliver : nullptr);
}

std::uint64_t State::revision() const
{
    std::lock_guard guard(lock_);
    return rev_;
}

// The caller must hold lock_. The patch is worked out before state_ is overwritten, as it needs
// the old value. Without a difference the revision stays and nothing is delivered; otherwise a
// state at revision 4 goes to 5 and the delta carries 5.
std::optional<Json> State::set(Json candidate, const Deliver* deliver)
{
    std::optional<Json> patch = detail::diff(state_, candidate);
    if (!patch)
        return std::nullopt;
    state_ = std::move(candidate);
    ++rev_;
    Json message = make_delta(rev_, *patch);
    // State and revision have already moved on here, so an exception from deliver does not undo
    // the change.
    if (deliver)
        (*deliver)(message);
    return message;
}

std::string encode_frame(long long frame_type, long long stream, long long sequence, const Json& meta,
                         std::string_view payload, long long flags, std::optional<double> pc_time)
{
    constexpr long long u16 = 0xFFFF;
    constexpr long long u32 = 0xFFFFFFFFLL;
    // The parameters are wider than the fields so that a value out of range is caught. Cast
    // directly, a frame type of 65536 would be written as 0.
    if (frame_type < 0 || frame_type > u16 || flags < 0 || flags > u16)
        throw std::invalid_argument("frame type and flags are unsigned 16-bit values");
    if (stream < 0 || stream > u32 || sequence < 0 || sequence > u32)
        throw std::invalid_argument("frame stream and sequence are unsigned 32-bit values");
    const std::string meta_text = encode(truthy(meta) ? meta : Json::object());
    if (meta_text.size() > static_cast<std::size_t>(u32))
        throw std::invalid_argument("frame meta too long");
    // Without a given time the frame is stamped with the system clock, in seconds since its epoch
    // with a fraction.
    const double time = pc_time ? *pc_time
                                : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string out;
    out.reserve(FRAME_HEADER + meta_text.size() + payload.size());
    // The order and widths of these writes are the wire layout that decode_frame reads back by
    // fixed offsets: 0, 2, 4, 8, 12 and 16. A change here needs the same change there.
    put_le(out, static_cast<std::uint16_t>(frame_type));
    put_le(out, static_cast<std::uint16_t>(flags));
    put_le(out, static_cast<std::uint32_t>(stream));
    put_le(out, static_cast<std::uint32_t>(sequence));
    put_le(out, static_cast<std::uint32_t>(meta_text.size()));
    put_le(out, time);
    out += meta_text;
    out.append(payload);
    return out;
}

Frame decode_frame(std::string_view data)
{
    // This test covers the header reads below, as get_le does not check lengths itself.
    if (data.size() < FRAME_HEADER)
        throw std::invalid_argument("a frame holds at least " + std::to_string(FRAME_HEADER) + " bytes");
    Frame f;
    f.frame_type = get_le<std::uint16_t>(data, 0);
    f.flags = get_le<std::uint16_t>(data, 2);
    f.stream = get_le<std::uint32_t>(data, 4);
    f.sequence = get_le<std::uint32_t>(data, 8);
    const std::uint32_t meta_len = get_le<std::uint32_t>(data, 12);
    f.pc_time = get_le<double>(data, 16);
    // A meta length that points past the end is cut to the data, so neither substr can go out of
    // range; the payload is then empty.
    const std::size_t meta_end = std::min<std::size_t>(FRAME_HEADER + std::size_t{meta_len}, data.size());
    const std::string_view meta = data.substr(FRAME_HEADER, meta_end - FRAME_HEADER);
    if (meta.empty()) {
        f.meta = Json::object();
    } else {
        std::optional<Json> parsed;
        try {
            parsed = parse_json(meta);
        } catch (const NestingTooDeep& e) {
            // Passed on as invalid_argument, so that meta nested too deep is reported like any
            // other bad frame.
            throw std::invalid_argument(e.what());
        }
        if (!parsed)
            throw std::invalid_argument("frame meta is not JSON");
        f.meta = std::move(*parsed);
    }
    // The payload is copied, so the frame stays valid after data's buffer is gone.
    f.payload = std::string(data.substr(meta_end));
    return f;
}

} // namespace remote_protocol
