/*
 * Pins the observable behaviour of the remote protocol helpers, from the exact text of messages to
 * the bytes of binary frames. The tests follow a connection's data: makers build messages, encode
 * and decode carry them as text, negotiate answers a hello with a welcome or a close code, State
 * turns changes into numbered deltas, and the frame functions pack binary payloads. State leans on
 * the same patch rules that merge_patch applies on the client side, so those two must change
 * together. Most tests share just the parsing helper and one device record; the racing test at the
 * end of the state section adds threads and a lock order of its own.
 */
#include "remote/remote_protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

namespace {

namespace rp = remote_protocol;
using Json = rp::Json;

// Malformed text makes parse throw, so a typo in a case table shows up as a failing test instead
// of a null value.
Json j(const char* text) { return Json::parse(text); }

// Balanced brackets: nested(3) gives [[[]]], three levels with nothing inside.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Messages

TEST(RemoteMessages, MakersWriteTheirMembersInOrderAsCompactAscii)
{
    // Whole encoded strings are compared because member order and the absence of spaces are part
    // of what is being checked, which a comparison of parsed values could miss. An ack made
    // without a result still writes the member, as null.
    EXPECT_EQ(rp::encode(rp::make_ack(7)), R"({"kind":"ack","id":7,"result":null})");
    EXPECT_EQ(rp::encode(rp::make_cmd(5, "session.ping")), R"({"kind":"cmd","id":5,"name":"session.ping","args":{}})");
    EXPECT_EQ(rp::encode(rp::make_cmd(5, "session.ping", Json::object())),
              R"({"kind":"cmd","id":5,"name":"session.ping","args":{}})");
    // An id may be text as well as a number and keeps its type on the wire.
    EXPECT_EQ(rp::encode(rp::make_cmd("a", "x", j(R"({"b":[1,2]})"))), R"({"kind":"cmd","id":"a","name":"x","args":{"b":[1,2]}})");
    // A null id is accepted here, which lets an error answer a command whose id could not be read.
    EXPECT_EQ(rp::encode(rp::make_error(nullptr, "bad_args", "cmd needs id and name")),
              R"({"kind":"error","id":null,"code":"bad_args","message":"cmd needs id and name"})");
    EXPECT_EQ(rp::encode(rp::make_shutdown("crash")), R"({"kind":"shutdown","reason":"crash"})");
    EXPECT_EQ(rp::encode(rp::make_snapshot(3, j(R"({"a":1})"))), R"({"kind":"snapshot","rev":3,"state":{"a":1}})");
    EXPECT_EQ(rp::encode(rp::make_delta(4, j(R"({"a":null})"))), R"({"kind":"delta","rev":4,"changes":{"a":null}})");
    // Title and text are turned into strings whatever their type: 42 becomes "42", true becomes
    // "True" with a capital, and 1.5 stays "1.5".
    EXPECT_EQ(rp::encode(rp::make_message("Title", 42)), R"({"kind":"message","title":"Title","text":"42"})");
    EXPECT_EQ(rp::make_message(true, 1.5)["title"], "True");
    EXPECT_EQ(rp::make_message(true, 1.5)["text"], "1.5");
}

TEST(RemoteMessages, HelloCarriesOnlyWhatIsGiven)
{
    const Json hello = rp::make_hello("tablet", "1.2");
    // Without further arguments versions falls back to [2], while credential and capabilities are
    // left out altogether, not written as null.
    EXPECT_EQ(rp::encode(hello),
              R"({"kind":"hello","protocol":"ostrela-remote","versions":[2],"client":{"name":"tablet","version":"1.2"}})");
    const Json full = rp::make_hello("app", 3, "id.secret", Json::array({2, 1}), Json::array({"state"}));
    EXPECT_EQ(full["credential"], "id.secret");
    EXPECT_EQ(full["versions"], Json::array({2, 1}));
    EXPECT_EQ(full["capabilities"], Json::array({"state"}));
}

TEST(RemoteMessages, CheckedMakersRefuseUnknownWords)
{
    EXPECT_THROW(rp::make_error(1, "oops", "x"), std::invalid_argument);
    EXPECT_THROW(rp::make_shutdown("reboot"), std::invalid_argument);
    // Walking the list itself means a code added to ERROR_CODES is covered here without touching
    // the test.
    for (const auto& code : rp::ERROR_CODES)
        EXPECT_EQ(rp::make_error(1, code, "x")["code"], code);
    // The exception stores its code as given and checks nothing; make_error is where an unknown
    // word is refused.
    const rp::CommandFailed failure("not_a_code", "words");
    EXPECT_EQ(failure.code, "not_a_code");
    EXPECT_STREQ(failure.what(), "words");
}

TEST(RemoteMessages, QuestionChoicesWithoutValueHoldTheLabelAlone)
{
    // The optional separates "no value" from a value: nullopt drops the value member from the
    // choice, whereas Json(true) writes it.
    const Json q = rp::make_question("abort_generation", "Abort carrier view generation?", "text",
                                     {{"Continue generation", std::nullopt}, {"Abort generation", Json(true)}});
    EXPECT_EQ(rp::encode(q),
              R"({"key":"abort_generation","title":"Abort carrier view generation?","text":"text","choices":)"
              R"([{"text":"Continue generation"},{"text":"Abort generation","value":true}]})");
}

TEST(RemoteMessages, EncodeEscapesEverythingOutsidePrintableAscii)
{
    // Characters above U+FFFF need two escapes. The bytes F0 9F 98 80 are U+1F600; less 0x10000
    // that leaves 0xF600, whose upper ten bits give d83d and lower ten bits de00. DEL (7F) is
    // escaped too, although JSON would allow it raw, while the tilde and the space just inside the
    // printable range stay as they are.
    const struct {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"\xC3\xA9\xF0\x9F\x98\x80", R"("\u00e9\ud83d\ude00")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {"\x01\x1F\x7F~ ", R"("\u0001\u001f\u007f~ ")"},
        {"\xE2\x82\xAC", R"("\u20ac")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rp::encode(Json(c.text)), c.encoded) << c.encoded;
    // Member order as held, never sorted; reals as Python writes them.
    EXPECT_EQ(rp::encode(j(R"({"z":1,"a":[1.0,1e-05,true]})")), R"({"z":1,"a":[1.0,1e-05,true]})");
}

TEST(RemoteMessages, EncodeRefusesValuesWithoutJsonForm)
{
    // The bad number sits in an array inside the ack's result, so a check of top-level members
    // would not find it. Encoding must throw and not put some substitute such as null on the wire.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
        EXPECT_THROW(rp::encode(rp::make_ack(1, Json::array({1, bad}))), std::invalid_argument);
    // The byte FF cannot occur in UTF-8, so this string has no valid JSON text.
    EXPECT_THROW(rp::encode(Json(std::string("\xFF"))), std::invalid_argument);
}

TEST(RemoteMessages, DecodeAnswersOnlyObjectsWithATextKind)
{
    // Anything that is not one complete JSON object with a text kind yields an empty optional, not
    // an exception. The kind's wording is not judged: an empty string passes, and unknown kinds
    // are left to the caller.
    const struct {
        const char* text;
        bool message;
    } cases[] = {
        {"[1]", false},
        {"{}", false},
        {R"({"kind":5})", false},
        {R"({"kind":null})", false},
        {"not json", false},
        {"", false},
        {R"({"kind":"x"} trailing)", false},
        {R"({"kind":NaN})", false},
        {R"({"kind":"x","v":Infinity})", false},
        {R"("kind")", false},
        {R"({"kind":""})", true},
        {R"({"kind":"cmd","id":1})", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rp::decode(c.text).has_value(), c.message) << c.text;
    EXPECT_EQ(*rp::decode(R"({"kind":"x","a":{"b":[1,2.0]}})"), j(R"({"kind":"x","a":{"b":[1,2.0]}})"));
}

TEST(RemoteMessages, DecodeRefusesNestingBeyondTheLimitWithAnError)
{
    // The enclosing object counts as a level, so nested(MAX_DEPTH - 1) reaches exactly MAX_DEPTH
    // and is still accepted. The next string has one level more and is refused.
    const std::string ok = R"({"kind":"x","v":)" + nested(rp::MAX_DEPTH - 1) + "}";
    EXPECT_TRUE(rp::decode(ok).has_value());
    const std::string deep = R"({"kind":"x","v":)" + nested(rp::MAX_DEPTH) + "}";
    // Excess depth throws, unlike malformed text, which returns an empty optional; a caller of
    // decode has to handle both outcomes.
    EXPECT_THROW(rp::decode(deep), rp::NestingTooDeep);
    // Far beyond the limit, unclosed: still the error, never a crash.
    EXPECT_THROW(rp::decode(std::string(100000, '[')), rp::NestingTooDeep);
}

TEST(RemoteMessages, MonoFontSizesAreTheIntegersEightToThirtyTwo)
{
    EXPECT_TRUE(rp::is_mono_font_size(8));
    EXPECT_TRUE(rp::is_mono_font_size(32));
    EXPECT_FALSE(rp::is_mono_font_size(7));
    EXPECT_FALSE(rp::is_mono_font_size(33));
    // The JSON type matters, not just the value: 15.0 lies in the range but is a real, and true is
    // not taken for a number.
    EXPECT_FALSE(rp::is_mono_font_size(15.0));
    EXPECT_FALSE(rp::is_mono_font_size(true));
    // The welcome test expects the same count, so adding or removing a capability means changing
    // both.
    EXPECT_EQ(rp::CAPABILITIES.size(), 13u);
}

// Hello and welcome

const Json device = j(R"({"id":"0123456789abcdef","name":"Tab","paired":"2026-01-01T00:00:00Z","last_seen":"x"})");

// A hello can fail several tests at once, and the close code tells which came first. Versions [1]
// without a device is wrong twice and must close with CLOSE_BAD_TOKEN, so the device is checked
// before the versions are matched.
TEST(RemoteNegotiation, RefusalsComeInTheOrderOfTheTests)
{
    // Versions match by type as well as value: in [3,"2",2.0] neither the text nor the real counts
    // as 2, and true does not count as 1. Unknown integers are skipped, so [3,2,1] succeeds. An
    // empty list is a malformed hello, not a failed match.
    const struct {
        const char* hello;
        bool with_device;
        int code;
    } cases[] = {
        {R"({"kind":"hello","protocol":"ostrela-remote/1","versions":[1]})", true, rp::CLOSE_BAD_HELLO},
        {R"({"kind":"welcome","protocol":"ostrela-remote","versions":[1]})", true, rp::CLOSE_BAD_HELLO},
        {R"([{"kind":"hello"}])", true, rp::CLOSE_BAD_HELLO},
        {"null", true, rp::CLOSE_BAD_HELLO},
        {R"({"kind":"hello","protocol":"ostrela-remote"})", true, rp::CLOSE_BAD_HELLO},
        {R"({"kind":"hello","protocol":"ostrela-remote","versions":null})", true, rp::CLOSE_BAD_HELLO},
        {R"({"kind":"hello","protocol":"ostrela-remote","versions":{"a":1}})", true, rp::CLOSE_BAD_HELLO},
        {R"({"kind":"hello","protocol":"ostrela-remote","versions":1})", true, rp::CLOSE_BAD_HELLO},
        {R"({"kind":"hello","protocol":"ostrela-remote","versions":[]})", true, rp::CLOSE_BAD_HELLO},
        {R"({"kind":"hello","protocol":"ostrela-remote","versions":[1]})", false, rp::CLOSE_BAD_TOKEN},
        {R"({"kind":"hello","protocol":"ostrela-remote","versions":[2]})", false, rp::CLOSE_BAD_TOKEN},
        {R"({"kind":"hello","protocol":"ostrela-remote","versions":[3,"2",2.0]})", true, rp::CLOSE_NO_COMMON_VERSION},
        // a page of the earlier version, whose answers had another shape
        {R"({"kind":"hello","protocol":"ostrela-remote","versions":[1]})", true, rp::CLOSE_NO_COMMON_VERSION},
        {R"({"kind":"hello","protocol":"ostrela-remote","versions":[true]})", true, rp::CLOSE_NO_COMMON_VERSION},
        {R"({"kind":"hello","protocol":"ostrela-remote","versions":[3,2,1]})", true, 0},
    };
    for (const auto& c : cases) {
        // A null device stands for a client that no paired device was found for.
        const rp::Negotiation n = rp::negotiate(j(c.hello), c.with_device ? device : Json(nullptr), 42);
        EXPECT_EQ(n.close_code, c.code) << c.hello;
        // Close code 0 and a welcome go together; with any other code in the table there is no
        // welcome to dereference.
        EXPECT_EQ(n.welcome.has_value(), c.code == 0) << c.hello;
    }
}

TEST(RemoteNegotiation, WelcomeCarriesTheAgreedCapabilitiesAndAFreshSession)
{
    const Json hello = rp::make_hello("t", "1", nullptr, Json::array({3, 2, 1}));
    const Json w = *rp::negotiate(hello, device, 42).welcome;
    // The comparison stops at 63 characters because the message holds a fresh session id further
    // on and can't be compared whole.
    EXPECT_EQ(rp::encode(w).substr(0, 63), R"({"kind":"welcome","protocol":"ostrela-remote","version":2,"serv)");
    EXPECT_EQ(w["server"], j(R"({"name":"Ostrela","version":"42"})"));
    EXPECT_EQ(w["capabilities"].size(), 13u);
    EXPECT_EQ(w["capabilities"][0], "state");
    // The device record also has paired and last_seen, which must not reach the client.
    EXPECT_EQ(w["device"], j(R"({"id":"0123456789abcdef","name":"Tab"})"));
    EXPECT_FALSE(w.contains("layout"));
    std::vector<std::string> order;
    for (auto it = w.begin(); it != w.end(); ++it)
        order.push_back(it.key());
    EXPECT_EQ(order, (std::vector<std::string>{"kind", "protocol", "version", "server", "capabilities", "session", "device"}));

    std::set<std::string> sessions;
    // Sixteen hex digits are 64 bits. If they are drawn evenly, a repeat among 50 sessions is so
    // unlikely that a failure here points to the generator, not to chance.
    for (int i = 0; i < 50; ++i) {
        const std::string s = rp::negotiate(hello, device, 42).welcome->at("session");
        EXPECT_EQ(s.size(), 16u);
        EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
        sessions.insert(s);
    }
    EXPECT_EQ(sessions.size(), 50u);

    // A request that is null or not a list gets the full set, while an empty list gets none.
    // Otherwise the answer is the overlap in the server's order: ["ui","state","teleport"] becomes
    // ["state","ui"], with the unknown word dropped.
    const struct {
        Json wanted;
        Json agreed;
    } caps[] = {
        {nullptr, Json(rp::CAPABILITIES)},
        {Json::array({"ui", "state", "teleport"}), Json::array({"state", "ui"})},
        {Json::array(), Json::array()},
        {Json("state"), Json(rp::CAPABILITIES)},
    };
    for (const auto& c : caps) {
        Json h = hello;
        h["capabilities"] = c.wanted;
        EXPECT_EQ(rp::negotiate(h, device, 42).welcome->at("capabilities"), c.agreed) << c.wanted;
    }
}

TEST(RemoteNegotiation, LayoutIsCopiedAsGivenAndBadCallsFail)
{
    // Layout members are picked by name, so x is dropped and the order in which they were given
    // doesn't matter. The first call shows that mono_font_size may be missing.
    const Json hello = rp::make_hello("t", "1");
    EXPECT_EQ(rp::negotiate(hello, device, "7", rp::CAPABILITIES, j(R"({"player":"left","buttons":"right"})"))
                  .welcome->at("layout"),
              j(R"({"player":"left","buttons":"right"})"));
    EXPECT_EQ(rp::negotiate(hello, device, "7", rp::CAPABILITIES,
                            j(R"({"mono_font_size":20,"buttons":"left","player":"right","x":1})"))
                  .welcome->at("layout"),
              j(R"({"player":"right","buttons":"left","mono_font_size":20})"));
    // A device without a name, or a layout without buttons, is a mistake of the calling code and
    // not of the client, so it throws instead of giving a close code.
    EXPECT_THROW(rp::negotiate(hello, j(R"({"id":"x"})"), 1), std::invalid_argument);
    EXPECT_THROW(rp::negotiate(hello, device, 1, rp::CAPABILITIES, j(R"({"player":"left"})")), std::invalid_argument);
}

TEST(RemoteNegotiation, CredentialIsANonEmptyTextOfAnObject)
{
    // The function takes any JSON value, even null or a list, so it can run before the hello has
    // been validated. Here the object holds nothing but the credential.
    EXPECT_EQ(rp::hello_credential(j(R"({"credential":"ab.cd"})")), "ab.cd");
    for (const char* bad : {R"({"credential":""})", R"({"credential":5})", R"({"credential":null})", R"({})",
                            R"(["credential"])", "null", R"("ab.cd")"})
        EXPECT_FALSE(rp::hello_credential(j(bad))) << bad;
}

// Merge patch and state

TEST(RemoteMergePatch, FollowsTheRfcAndItsEdges)
{
    // Null deletes only when it stands in the patch; a null already in the target, as in
    // {"e":null}, survives. An object patch over a non-object starts from an empty object: for
    // {"a":7} patched with {"a":{"b":1,"c":null}}, the 7 is discarded, b is set and c has nothing
    // to delete, leaving {"a":{"b":1}}.
    const struct {
        const char* target;
        const char* patch;
        const char* result;
    } cases[] = {
        // RFC 7396 appendix A
        {R"({"a":"b"})", R"({"a":"c"})", R"({"a":"c"})"},
        {R"({"a":"b"})", R"({"b":"c"})", R"({"a":"b","b":"c"})"},
        {R"({"a":"b"})", R"({"a":null})", R"({})"},
        {R"({"a":"b","b":"c"})", R"({"a":null})", R"({"b":"c"})"},
        {R"({"a":["b"]})", R"({"a":"c"})", R"({"a":"c"})"},
        {R"({"a":"c"})", R"({"a":["b"]})", R"({"a":["b"]})"},
        {R"({"a":{"b":"c"}})", R"({"a":{"b":"d","c":null}})", R"({"a":{"b":"d"}})"},
        {R"({"a":[{"b":"c"}]})", R"({"a":[1]})", R"({"a":[1]})"},
        {R"(["a","b"])", R"(["c","d"])", R"(["c","d"])"},
        {R"({"a":"b"})", R"(["c"])", R"(["c"])"},
        {R"({"a":"foo"})", "null", "null"},
        {R"({"a":"foo"})", R"("bar")", R"("bar")"},
        {R"({"e":null})", R"({"a":1})", R"({"e":null,"a":1})"},
        {R"([1,2])", R"({"a":"b","c":null})", R"({"a":"b"})"},
        {R"({})", R"({"a":{"bb":{"ccc":null}}})", R"({"a":{"bb":{}}})"},
        // and the state's own edges
        {R"({"a":1})", "5", "5"},
        {"5", R"({"a":1})", R"({"a":1})"},
        {R"({"b":2})", R"({"a":null})", R"({"b":2})"},
        {R"({})", R"({"a":{"b":null}})", R"({"a":{}})"},
        {R"({"a":7})", R"({"a":{"b":1,"c":null}})", R"({"a":{"b":1}})"},
        {R"({"a":[1,2]})", R"({"a":[3]})", R"({"a":[3]})"},
        {R"({"a":1,"b":{"c":2}})", R"({})", R"({"a":1,"b":{"c":2}})"},
    };
    for (const auto& c : cases) {
        const Json target = j(c.target);
        EXPECT_EQ(rp::merge_patch(target, j(c.patch)), j(c.result)) << c.target << " + " << c.patch;
        // The patch must produce a new value and leave its input alone, since callers may still
        // hold the old state.
        EXPECT_EQ(target, j(c.target));
    }
}

// Objects are compared member by member and descended into, while lists are sent whole when
// anything in them differs. Member order is ignored, and 1 equals 1.0, but booleans differ from
// numbers and so true replacing 1 is a change.
TEST(RemoteMergePatch, DiffIsTheSmallestPatchAndAppliesBack)
{
    // The last two rows catch comparisons that convert one number to the other's type.
    // 9007199254740993 is 2^53 + 1 and rounds to 2^53 as a double, so it would seem equal to
    // 9007199254740992.0. 18446744073709551615 has the same 64 bits as -1 and would seem equal
    // after a cast to signed.
    const struct {
        const char* before;
        const char* after;
        const char* patch;  // nullptr: no patch
    } cases[] = {
        {R"({})", R"({})", nullptr},
        {R"({"a":{}})", R"({"a":{}})", nullptr},
        {R"({"a":1,"b":2})", R"({"b":2,"a":1})", nullptr},
        {"3", "3.0", nullptr},
        {R"({"a":1})", R"({"a":1,"b":2})", R"({"b":2})"},
        {R"({"a":1,"b":2})", R"({"b":2})", R"({"a":null})"},
        {R"({"p":{"x":1,"y":2}})", R"({"p":{"x":1,"y":3}})", R"({"p":{"y":3}})"},
        {R"({"p":{"x":1}})", R"({"p":{}})", R"({"p":{"x":null}})"},
        {R"({"l":[1,2]})", R"({"l":[1,3]})", R"({"l":[1,3]})"},
        {R"({"l":[{"a":1,"b":2}]})", R"({"l":[{"b":2,"a":1.0}]})", nullptr},
        {R"({"a":1})", R"({"a":1.0})", nullptr},
        {R"({"a":1})", R"({"a":true})", R"({"a":true})"},
        {R"({"a":0})", R"({"a":false})", R"({"a":false})"},
        {R"({"a":1})", R"({"a":"1"})", R"({"a":"1"})"},
        {R"({"a":{"x":1}})", R"({"a":5})", R"({"a":5})"},
        {R"({"a":5})", R"({"a":{"x":1}})", R"({"a":{"x":1}})"},
        {R"({"a":9007199254740993})", R"({"a":9007199254740992.0})", R"({"a":9007199254740992.0})"},
        {R"({"a":-1})", R"({"a":18446744073709551615})", R"({"a":18446744073709551615})"},
    };
    for (const auto& c : cases) {
        const std::optional<Json> patch = rp::detail::diff(j(c.before), j(c.after));
        if (!c.patch) {
            // No difference gives an empty optional and not an empty object, which lets the caller
            // send nothing at all.
            EXPECT_FALSE(patch) << c.before << " -> " << c.after;
            continue;
        }
        // A fatal assertion is needed because the next lines dereference the patch.
        ASSERT_TRUE(patch) << c.before << " -> " << c.after;
        EXPECT_EQ(*patch, j(c.patch)) << c.before << " -> " << c.after;
        EXPECT_TRUE(rp::detail::json_equal(rp::merge_patch(j(c.before), *patch), j(c.after)));
    }
}

TEST(RemoteState, RevisionsCountOnlyRealChanges)
{
    // Null members are dropped on the way in, since a delta uses null to mean removal and could
    // never carry one as a value. The starting state counts as revision 0.
    rp::State s(j(R"({"a":null,"b":1})"));
    EXPECT_EQ(s.snapshot(), j(R"({"kind":"snapshot","rev":0,"state":{"b":1}})"));
    EXPECT_FALSE(s.replace(j(R"({"b":1})")));
    EXPECT_EQ(s.revision(), 0u);
    EXPECT_EQ(*s.replace(j(R"({"b":2})")), j(R"({"kind":"delta","rev":1,"changes":{"b":2}})"));
    // replace treats a member missing from the new state as removed, so b goes out as null.
    // update, used below, leaves unnamed members alone, and a null for the absent c changes
    // nothing.
    EXPECT_EQ(*s.replace(j(R"({})")), j(R"({"kind":"delta","rev":2,"changes":{"b":null}})"));
    EXPECT_FALSE(s.update(j(R"({"c":null})")));
    EXPECT_EQ(*s.update(j(R"({"b":2})")), j(R"({"kind":"delta","rev":3,"changes":{"b":2}})"));
    EXPECT_FALSE(s.update(j(R"({"b":2})")));
    // The delta reports what was stored, not what was passed: q has nothing to remove, yet p
    // itself is new and becomes an empty object.
    EXPECT_EQ(*s.update(j(R"({"p":{"q":null}})")), j(R"({"kind":"delta","rev":4,"changes":{"p":{}}})"));
    EXPECT_EQ(s.revision(), 4u);
}

TEST(RemoteState, KeepsTheFirstFormOfAnEqualValue)
{
    rp::State s(j(R"({"a":1})"));
    EXPECT_FALSE(s.replace(j(R"({"a":1.0})")));
    // The encoded text is checked because 1 and 1.0 compare equal as values. Storing 1.0 without
    // sending a delta would leave the state's text different from the clients' copies.
    EXPECT_EQ(rp::encode(s.snapshot()["state"]), R"({"a":1})");
    EXPECT_EQ(s.replace(j(R"({"a":true})"))->at("changes"), j(R"({"a":true})"));
    // Nulls are stripped from objects at any depth reached through objects, so o loses n, but they
    // stay inside lists, because a patch replaces a list whole and never reads its nulls as
    // removals. The null for a marks a real removal.
    EXPECT_EQ(s.replace(j(R"({"l":[null,1],"o":{"n":null,"m":[{"k":null}]}})"))->at("changes"),
              j(R"({"a":null,"l":[null,1],"o":{"m":[{"k":null}]}})"));
}

TEST(RemoteState, ValuesWithoutJsonFormFailAndChangeNothing)
{
    // Validation has to finish before anything is stored: after the failed calls below, both the
    // revision and the contents must be as they were.
    rp::State s(j(R"({"a":1})"));
    const double nan = std::nan("");
    EXPECT_THROW(s.update(Json{{"a", nan}}), std::invalid_argument);
    EXPECT_THROW(s.replace(Json{{"a", Json::array({std::numeric_limits<double>::infinity()})}}), std::invalid_argument);
    // C0 80 is an overlong form of the NUL character, which UTF-8 forbids.
    EXPECT_THROW(s.replace(Json{{"a", std::string("\xC0\x80")}}), std::invalid_argument);
    EXPECT_THROW(s.replace(Json::array()), std::invalid_argument);
    EXPECT_THROW(rp::State(Json{{"x", nan}}), std::invalid_argument);
    EXPECT_EQ(s.revision(), 0u);
    EXPECT_EQ(s.snapshot()["state"], j(R"({"a":1})"));
}

// Joins (a snapshot into a new copy) race replaces from several threads; each
// delivery happens under the state's lock, as the server queues them, and every
// copy kept by the client rule ends equal to the state.
TEST(RemoteState, CopiesKeptByDeltasEqualTheStateUnderRacingJoins)
{
    // Models one client. Until a snapshot arrives deltas are ignored; afterwards those at or below
    // the held revision are skipped, as the snapshot already contains them. After a snapshot at
    // revision 5, a delta numbered 5 is dropped and 6 is applied.
    struct Copy {
        Json state;
        std::uint64_t rev = 0;
        bool joined = false;
        void take(const Json& m)
        {
            if (m["kind"] == "snapshot") {
                state = m["state"];
                rev = m["rev"];
                joined = true;
            } else if (joined && m["rev"].get<std::uint64_t>() > rev) {
                // A jump of more than one would mean a lost delta, and merging past the gap could
                // hide it, so the step is checked before the patch is applied.
                EXPECT_EQ(m["rev"].get<std::uint64_t>(), rev + 1);
                state = rp::merge_patch(state, m["changes"]);
                rev = m["rev"];
            }
        }
    };
    constexpr int joins = 1000;
    constexpr int replaces = 1000;
    rp::State state(j(R"({"n":0})"));
    // Sized once and never grown, because the threads keep pointers to its elements.
    std::vector<Copy> copies(joins);
    // Guards both the list of receivers and the contents of the copies, which broadcasts and joins
    // write from different threads.
    std::mutex listed_lock;
    std::vector<Copy*> listed;
    // Runs inside replace with the state's lock held, so the lock order is the state's lock first
    // and listed_lock second.
    const auto broadcast = [&](const Json& m) {
        std::lock_guard g(listed_lock);
        for (Copy* c : listed)
            c->take(m);
    };
    std::atomic<int> next_join{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // The four threads take interleaved indices (thread 1 gets 1, 5, 9 and so on), so each
            // n from 1 to 1000 is used once and each replace is a real change. The odd member is
            // null for even i and therefore dropped, which puts removals into the deltas as well.
            for (int i = t; i < replaces; i += 4)
                state.replace(Json{{"n", i + 1}, {"t", t}, {"odd", i % 2 ? Json(i) : Json(nullptr)}}, broadcast);
        });
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // The atomic increment gives each index to one thread, so no copy is joined twice.
            for (int k; (k = next_join++) < joins;) {
                {
                    // The copy is listed before its snapshot is taken; the other way round, a
                    // delta sent in between would be missed. The inner block releases this lock
                    // before snapshot is called, since holding it while waiting for the state's
                    // lock would reverse the order used by broadcast and could deadlock.
                    std::lock_guard g(listed_lock);
                    listed.push_back(&copies[k]);
                }
                state.snapshot([&](const Json& m) {
                    std::lock_guard g(listed_lock);
                    copies[k].take(m);
                });
            }
        });
    // The copies are read without a lock from here on, which is sound only once the threads have
    // ended.
    for (auto& t : threads)
        t.join();
    const Json final_state = state.snapshot()["state"];
    for (const Copy& c : copies) {
        EXPECT_EQ(c.rev, state.revision());
        EXPECT_TRUE(rp::detail::json_equal(c.state, final_state));
    }
}

// Frames

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        if (!out.empty())
            out += ' ';
        // char may be signed, in which case F8 would be -8 and its shift a negative index. As
        // unsigned it gives 15 and 8, hence "F8".
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

TEST(RemoteFrames, BareTileFrameIsTwentySixBytes)
{
    // The header takes 24 bytes and a null meta is written as {}, which makes 26. Numbers are
    // little-endian: 513 is 0x0201 and comes out as 01 02, and the 02 at offset 12 is the length
    // of the meta text.
    const std::string f = rp::encode_frame(513, 0, 0, nullptr, {}, 0, 1.5);
    ASSERT_EQ(f.size(), 26u);
    EXPECT_EQ(hex(f.substr(0, 16)), "01 02 00 00 00 00 00 00 00 00 00 00 02 00 00 00");
    EXPECT_EQ(hex(f.substr(16, 8)), "00 00 00 00 00 00 F8 3F");  // 1.5 little-endian
    EXPECT_EQ(f.substr(24), "{}");
    EXPECT_EQ(rp::encode_frame(513, 0, 0, Json::object(), {}, 0, 1.5), f);

    // Without a time argument the frame is stamped from the system clock in seconds since the
    // epoch. The wide 60 second margin keeps a slow machine from failing the test.
    const double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const rp::Frame now = rp::decode_frame(rp::encode_frame(513, 0, 0));
    EXPECT_GE(now.pc_time, before);
    EXPECT_LT(now.pc_time, before + 60);
}

TEST(RemoteFrames, DecodeGivesBackWhatEncodeWrote)
{
    const Json meta = j(R"({"rate":48000,"channels":2,"stream":7,"name":"\u00e9"})");
    // The length is given explicitly because the first byte is NUL; without it the string would
    // end up empty.
    const std::string payload("\x00\x01\xFF\x7F", 4);
    // The sequence is the largest 32-bit value, and 12345.25 is exact in binary, so the decoded
    // time can be compared with plain equality.
    const std::string f = rp::encode_frame(257, 1, 4294967295LL, meta, payload, rp::FRAME_FLAG_MARKER, 12345.25);
    const rp::Frame d = rp::decode_frame(f);
    EXPECT_EQ(d.frame_type, 257);
    EXPECT_EQ(d.flags, 1);
    EXPECT_EQ(d.stream, 1u);
    EXPECT_EQ(d.sequence, 4294967295u);
    EXPECT_EQ(d.pc_time, 12345.25);
    EXPECT_EQ(d.meta, meta);
    EXPECT_EQ(d.payload, payload);
    // The é is written as a six-byte escape and meta_len counts it.
    const std::string meta_text = R"({"rate":48000,"channels":2,"stream":7,"name":"\u00e9"})";
    EXPECT_EQ(f.substr(24, meta_text.size()), meta_text);
    // The text is 54 bytes long, so its length fits in the lowest byte and one comparison is
    // enough.
    EXPECT_EQ(static_cast<unsigned char>(f[12]), meta_text.size());
}

TEST(RemoteFrames, ShortAndCutFramesDecodeByTheRule)
{
    EXPECT_THROW(rp::decode_frame(std::string(23, '\0')), std::invalid_argument);
    // A header of zeros is the shortest frame accepted. Its meta length of 0 is read as an empty
    // object, not as a parse error.
    const rp::Frame bare = rp::decode_frame(std::string(24, '\0'));
    EXPECT_EQ(bare.meta, Json::object());
    EXPECT_TRUE(bare.payload.empty());

    std::string cut = rp::encode_frame(769, 0, 1, j(R"({"a":1})"), "xyz", 0, 0.0);
    cut[12] = 100;  // meta_len past the end: meta taken to the end, no payload
    EXPECT_THROW(rp::decode_frame(cut), std::invalid_argument);  // `{"a":1}xyz` is not JSON
    // Cutting after the seven bytes of {"a":1} removes xyz while the length field still says 100.
    // Clamping that to the bytes present now leaves valid JSON.
    cut.resize(24 + 7);
    const rp::Frame d = rp::decode_frame(cut);
    EXPECT_EQ(d.meta, j(R"({"a":1})"));
    EXPECT_TRUE(d.payload.empty());

    std::string scalar = rp::encode_frame(770, 0, 1, nullptr, "", 0, 0.0);
    // The replacement has the same two bytes as {}, so the stored length stays right. Decoding
    // does not insist that meta is an object.
    scalar.replace(24, 2, "42");
    EXPECT_EQ(rp::decode_frame(scalar).meta, Json(42));
}

TEST(RemoteFrames, FieldsOutOfRangeAreRefused)
{
    // The fields are passed as wide integers so that a value out of range arrives intact and can
    // be refused. Type and flags hold 16 bits, where 65536 would wrap to 0; stream and sequence
    // hold 32, where 4294967296 would do the same.
    const struct {
        long long type, stream, sequence, flags;
    } cases[] = {
        {65536, 0, 0, 0}, {-1, 0, 0, 0}, {1, 4294967296LL, 0, 0}, {1, -1, 0, 0},
        {1, 0, 4294967296LL, 0}, {1, 0, -1, 0}, {1, 0, 0, 65536}, {1, 0, 0, -1},
    };
    for (const auto& c : cases)
        EXPECT_THROW(rp::encode_frame(c.type, c.stream, c.sequence, nullptr, {}, c.flags), std::invalid_argument);
    EXPECT_THROW(rp::encode_frame(513, 0, 0, Json{{"x", std::nan("")}}), std::invalid_argument);
    // The largest value of each field is still accepted, which fixes the limits from the other
    // side.
    EXPECT_NO_THROW(rp::encode_frame(65535, 4294967295LL, 4294967295LL, nullptr, {}, 65535));
}

} // namespace
