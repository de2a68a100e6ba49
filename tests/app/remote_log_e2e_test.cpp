// The real program under Xvfb with the Web Interface on loopback and an
// MWLIST service that cannot be reached; tools/remote_cli is the tablet. A
// manual log for "999" is titled " New Log for 999 kHz", "nan" is no
// frequency, 137 characters of public details to be published ask
// override_details, and a post that fails, then left (Abort sends nothing),
// leaves the log stored without "MWLIST".
#include "free_port.h"
#include "window_e2e.h"

#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <map>

using namespace e2e;

namespace {

using Value = json_value::Json;

// Runs the program in a temporary home whose preferences open the Web Interface on free ports,
// lets the client play six scripted commands and compares its replies with the logbook on disk.
// The ports have to be known before the preferences and the environment are written, and both
// before the start. The client runs only once the server has answered a curl request, and the
// logbook is read after the client has ended. run hands back the client's exit code and error
// text, answers the replies by command id, which the checks then index.
constexpr const char* QTH = "0b6c7c1e-4a4b-4b1e-9d59-0a1f2e3d4c5b";

// The child's error output goes to err whatever its result, so that the caller can print it with a
// failed check. A child that crashed gives -1, since its exit code would mean nothing.
int run(const QString& program, const QStringList& arguments, std::string* err)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(test_deadline::left_ms()))
        p.kill();
    *err = p.readAllStandardError().toStdString();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The answers of the script's commands by their id.
std::map<int, Value> answers(const fs::path& replies)
{
    std::map<int, Value> out;
    std::ifstream in(replies);
    for (std::string line; std::getline(in, line);) {
        const Value m = Value::parse(line);
        const std::string kind = m.value("kind", "");
        // Other kinds of message are passed over. The kind is tested first, so the id is looked at
        // only in answers, and a later answer with the same id replaces an earlier one.
        if ((kind == "ack" || kind == "error") && m["id"].is_number_integer())
            out[m["id"].get<int>()] = m;
    }
    return out;
}

} // namespace

TEST_F(WindowEndToEnd, ATabletsLogIsCheckedAsOnThePCAndAFailedPostLeavesItUnpublished)
{
    QTemporaryDir work;
    const fs::path folder = work.path().toStdString();
    const int https = free_port();
    int http = free_port();
    // Nothing holds a port between the two calls, so the same number could come twice; the loop
    // keeps the two listeners apart.
    while (http == https)
        http = free_port();
    // Has to differ from both ports of the program, or the post would reach the Web Interface
    // instead of finding nobody listening.
    int unreachable = free_port();
    while (unreachable == https || unreachable == http)
        unreachable = free_port();
    // A process gets its environment when it is launched, so this has to come before start().
    extra_environment.insert("OSTRELA_MWLIST_SERVICE", "127.0.0.1:" + QString::number(unreachable));
    const std::string token = "e2e-pairing-token-0123456789abcd";
    Home home(R"({"update": {"enable": "no"}, "gui": {"size": [1200, 800]},)"
              R"( "credentials_mwlist": {"email": "dx@example.org", "omid": "4711"},)"
              R"( "remote": {"enabled": true, "https_port": )" +
              std::to_string(https) + R"(, "http_port": )" + std::to_string(http) + R"(, "token": ")" + token + R"("}})");
    // The uuid is the one the commands name in rx_qth, and mwlist_id equals the omid of the
    // credentials above.
    std::ofstream(home.folder / "qth.json") << R"([{"uuid": ")" << QTH << R"(", "name": "Home", "mwlist_id": "4711"}])";
    // Starting from an empty logbook, the single entry found at the end can only come from this
    // script.
    std::ofstream(home.folder / "logbook.json") << "[]";
    start(home, {});
    ASSERT_TRUE(wait_for([&] { return ostrela_window(*x).has_value(); })) << state();

    const Value fields{{"date", "2024-03-05 21:30"}, {"frequency_khz_exact", ""}, {"station", "Radio Tablet"},
                       {"location", ""},           {"itu_country", ""},          {"language", ""},
                       {"lang_iso639_2", ""},      {"details", std::string(137, 'x')}, {"details2", ""},
                       {"snr", ""}};
    // Sent unchanged as command 3; the variants below are copies that differ from it only in what
    // they test.
    Value save{{"mode", "manual"},  {"frequency_khz", 999}, {"fmlist_id", "123"},  {"fields", fields},
               {"sinpo", {"-", "-", "-", "-", "-"}}, {"rx_qth", QTH}, {"send_mwlist", true}};
    Value agreed = save;
    agreed["override_details"] = true;
    // a development build asks first; its "Upload Log" posts (a release posts again)
    Value upload = save;
    // Command 4 must offer this same object as its second choice, so command 5 returns what a
    // tablet would after choosing it.
    upload["confirm_upload"] = {{"id", 1}, {"offset", false}, {"qth", QTH}, {"confirmed", true}};
    // a file of the PC that no recording listing offers, named by its path
    const fs::path private_file = home.folder / "preferences.json";
    // Publishing is off here, so neither the length of the details nor a post can be what stops
    // command 6; only the recording is left to refuse.
    Value taken = save;
    taken["send_mwlist"] = false;
    taken["recording"] = {{"text", "not-a-recording.txt"}, {"fullpath", private_file.string()}, {"changed", true}};
    std::ofstream script(folder / "script.jsonl");
    // One command a line, in an order that matters: command 4 stores the log whose upload command
    // 5 confirms.
    script << Value{{"id", 1}, {"name", "log.open"}, {"args", {{"mode", "manual"}, {"frequency", "999"}}}}.dump() << "\n"
           << Value{{"id", 2}, {"name", "log.open"}, {"args", {{"mode", "manual"}, {"frequency", "nan"}}}}.dump() << "\n"
           << Value{{"id", 3}, {"name", "log.save"}, {"args", save}}.dump() << "\n"
           << Value{{"id", 4}, {"name", "log.save"}, {"args", agreed}}.dump() << "\n"
           << Value{{"id", 5}, {"name", "log.save"}, {"args", upload}}.dump() << "\n"
           << Value{{"id", 6}, {"name", "log.save"}, {"args", taken}}.dump() << "\n";
    // Closing flushes the stream; the client is another process and reads the script from disk.
    script.close();
    const fs::path out = folder / "cli";
    const QString ca = QString::fromStdString((home.folder / "remote_tls" / "ostrela-ca.crt").string());
    // the server answers once the window has started it
    ASSERT_TRUE(wait_for(
        [&] {
            // Each try is a new curl limited to 5 seconds. Exit code 0 needs a certificate that
            // verifies against the program's CA, but not a particular HTTP status.
            QProcess curl;
            curl.start("curl", {"-s", "-m", "5", "--cacert", ca, "https://localhost:" + QString::number(https) + "/device"});
            return curl.waitForFinished(test_deadline::left_ms()) && curl.exitCode() == 0;
        }))
        << state();
    std::string err;
    // The macro calls run before it streams the message, so err is already filled when it is
    // printed.
    ASSERT_EQ(run(REMOTE_CLI, {"--port", QString::number(https), "--ca", ca, "--token", QString::fromStdString(token),
                               "--out", QString::fromStdString(out.string()), "--timeout", "60",
                               QString::fromStdString((folder / "script.jsonl").string())},
                  &err),
              0)
        << err << state();

    auto got = answers(out / "replies.jsonl");
    EXPECT_EQ(got[1]["result"]["title"], " New Log for 999 kHz");
    EXPECT_EQ(got[2]["code"], "bad_args");
    EXPECT_EQ(got[2]["message"], "nan is not a valid number.");
    EXPECT_EQ(got[3]["result"]["saved"], false);
    EXPECT_EQ(got[3]["result"]["ask"]["key"], "override_details");
    EXPECT_EQ(got[4]["result"]["saved"], true);
    // The default object keeps a reply without "ask" from ending the test here; the key is then
    // empty and the next check prints the whole reply.
    const std::string first = got[4]["result"].value("ask", Value::object()).value("key", "");
    EXPECT_TRUE(first == "confirm_upload" || first == "retry_upload") << got[4].dump();
    if (first == "confirm_upload") {
        EXPECT_EQ(got[4]["result"]["ask"]["choices"][1]["value"], upload["confirm_upload"]);
    }
    EXPECT_EQ(got[5]["result"]["uploaded"], false);
    EXPECT_EQ(got[5]["result"]["ask"]["key"], "retry_upload") << got[5].dump();
    EXPECT_EQ(got[6]["code"], "bad_args") << got[6].dump();
    // The message quotes the full path and not the harmless "text", which shows that the path was
    // what got judged.
    EXPECT_EQ(got[6]["message"], private_file.string() + " is not a WAV, MP3 or FLAC recording.");
    EXPECT_FALSE(fs::exists(home.folder / "logbook_recordings" / "preferences.json"));

    // Abort: nothing more is sent, the log is stored unpublished
    const auto stored = json_writer::load_file(home.folder / "logbook.json");
    // One entry for six commands: the question of 3 and the refusal of 6 stored nothing, and 5
    // added no second log.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["station"], "Radio Tablet");
    EXPECT_EQ(stored[0]["details"], std::string(137, 'x'));
    EXPECT_FALSE(stored[0].contains("upload")) << stored.dump();
    std::set<int> pids;
    close_through_window_manager(pids);
}
