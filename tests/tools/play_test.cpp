// The headless player as reviewers script it: its command line, the failures
// it reports, and the WAV a recording start in the output stage writes.
#include "play.h"

#include "base/user_text.h"
#include "radio/ostrelaRadio.h"
#include "radio/radio_messages.h"
#include "runtime/process_context.h"

#include "synth.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Run {
    // Stays at -1 for a run that crashed, a value none of the tests expects, so a crash cannot
    // pass for a refusal.
    int exit_code = -1;
    std::string err;  // the program's own lines, without the sound library's
};

// Runs the real program and waits up to 60 s for it. The line filter drops what the sound library
// prints to the same stream, and each kept line gets its newline back, so counting the newlines in
// err counts the program's messages.
Run play_program(const QStringList& args)
{
    QProcess p;
    p.start(OSTRELA_PLAY, args);
    EXPECT_TRUE(p.waitForFinished(60000));
    // exitCode() means something only after a normal exit, so a run that ended by a signal is
    // reported as -1.
    Run r{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, {}};
    for (const auto& line : QString::fromUtf8(p.readAllStandardError()).split('\n'))
        if (line.startsWith("ostrela-play: "))
            r.err += line.toStdString() + "\n";
    return r;
}

// 192 kS/s around 1000 kHz: a carrier at 999 kHz, 50 % AM with 1 kHz.
fs::path am_recording(const fs::path& dir)
{
    // The tones are offsets in Hz from the centre. The carrier at -1000 lies at 999 kHz with
    // amplitude 0.5, and the two sidebands at -2000 and 0 lie at 998 and 1000 kHz with 0.125 each.
    // The depth is 2 * 0.125 / 0.5 = 0.5. The frames make 2 s, which the tests on length rely on.
    synth::Recording r;
    r.format = synth::Format::AuxiXml;
    r.signal.sampling_rate_hz = 192000;
    r.signal.frames = 192000 * 2;
    r.signal.tones = {{-1000, 0.5}, {-2000, 0.125}, {0, 0.125}};
    return synth::write_recording(dir, r);
}

// A command line that is complete and valid by itself, with the extra words put last. What a
// refusal then complains about comes from the extra words, and an option put there without its
// value is really the last word.
std::vector<std::string> base_args(std::vector<std::string> extra)
{
    std::vector<std::string> a{"rec.wav", "--khz", "999", "--demodulator", "AM", "--seconds", "10", "--out", "o.wav"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

}  // namespace

TEST(PlayArguments, TheReviewersCommandLineParses)
{
    // parse takes the words after the program's name and touches no file: rec.wav need not exist
    // here.
    const auto o = play::parse(base_args({"--at", "2024-03-15 18:00:01", "--unpaced"}));
    EXPECT_EQ(o.recording, "rec.wav");
    EXPECT_EQ(o.khz, 999);
    EXPECT_EQ(o.demodulator, "AM");
    EXPECT_EQ(o.seconds, 10);
    EXPECT_EQ(o.out, "o.wav");
    EXPECT_EQ(*o.at, "2024-03-15 18:00:01");
    EXPECT_TRUE(o.unpaced);
    EXPECT_FALSE(o.device);
    EXPECT_EQ(*play::parse(base_args({"--device", "Speakers"})).device, "Speakers");
    EXPECT_FALSE(o.noise_blanker);
    EXPECT_EQ(play::parse(base_args({"--noise-blanker", "off"})).noise_blanker, false);
}

TEST(PlayArguments, BadCommandLinesAreRefusedWithTheirReason)
{
    // Just the start of the message is compared, so the wording after it may change without
    // touching the table.
    struct Case {
        std::vector<std::string> args;
        const char* message_start;
    };
    // The rows that leave out an option name the one that is missing. The row with "abc" also
    // lacks the demodulator, the seconds and the output, and still has to be told about its bad
    // number first. --unpaced and --device are each valid alone and are refused as a pair.
    const Case cases[] = {
        {{}, "usage: ostrela-play"},
        {{"rec.wav", "--demodulator", "AM", "--seconds", "1", "--out", "o.wav"}, "--khz needs"},
        {{"rec.wav", "--khz", "abc"}, "--khz needs a number"},
        {{"rec.wav", "--khz", "999", "--demodulator", "XYZ", "--seconds", "1", "--out", "o.wav"}, "--demodulator needs"},
        {{"rec.wav", "--khz", "999", "--demodulator", "AM", "--seconds", "0", "--out", "o.wav"}, "--seconds needs"},
        {{"rec.wav", "--khz", "999", "--demodulator", "AM", "--seconds", "1"}, "--out needs"},
        {base_args({"--at", "yesterday"}), "--at needs"},
        {base_args({"--unpaced", "--device", "X"}), "--unpaced runs on the timer"},
        {base_args({"--loud"}), "unknown option --loud"},
        {base_args({"--noise-blanker", "maybe"}), "--noise-blanker needs on or off"},
        {base_args({"--out"}), "--out needs a value"},
        {base_args({"second.wav"}), "one recording"},
    };
    // The failure line is reached when parse returns instead of throwing, and it names the row by
    // its expected message. An exception of another type is not caught here and fails the test
    // through the framework.
    for (const Case& c : cases) {
        try {
            play::parse(c.args);
            ADD_FAILURE() << c.message_start;
        } catch (const play::UsageError& e) {
            // rfind with position 0 can match only at the very start, so a result of 0 means
            // "begins with". The other tests here use the same form.
            EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
        }
    }
}

// These refusals end with code 2, unlike a sound device that fails, which ends with 1. Each has to
// tell its reason in a single line and leave no output behind.
TEST(PlayProgram, RefusesWhatCannotBePlayedWithOneLine)
{
    TempDir dir;
    const auto rec = am_recording(dir.path());
    const auto out = (dir.path() / "out.wav").string();
    const QString r = QString::fromStdString(rec.string());
    struct Case {
        QStringList args;
        int code;
        std::string err;
    };
    // The limits in the third message follow from the recording: 192 kS/s around 1000 kHz reaches
    // 96 kHz to each side, so 904 to 1096 kHz, and 1200 kHz is outside. The messages that end in a
    // newline are checked to their end, the other two by their start.
    const Case cases[] = {
        {{"--khz", "999"}, 2, "ostrela-play: usage: "},
        {{QString::fromStdString((dir.path() / "none").string()), "--khz", "999", "--demodulator", "AM", "--seconds",
          "1", "--out", QString::fromStdString(out)},
         2, "ostrela-play: no such file or folder: "},
        {{r, "--khz", "1200", "--demodulator", "AM", "--seconds", "1", "--out", QString::fromStdString(out)},
         2, "ostrela-play: 1200 kHz lies outside the recording (904 to 1096 kHz)\n"},
        {{r, "--khz", "999", "--demodulator", "AM", "--seconds", "1", "--out", QString::fromStdString(out), "--at",
          "2030-01-01 00:00:00"},
         2, "ostrela-play: --at 2030-01-01 00:00:00 lies outside the recording\n"},
    };
    for (const Case& c : cases) {
        const auto run = play_program(c.args);
        EXPECT_EQ(run.exit_code, c.code) << run.err;
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
        // play_program ends every kept line with one newline, so a count of 1 means one message.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // The cases that name an output share this path, so one look after the loop covers them all.
    EXPECT_FALSE(fs::exists(out));
}

// The command line is valid and the recording can be played, so the failure comes from opening the
// device and the code is 1, not 2. The text after the last colon is left open, because the test
// pins only the part up to the device's name.
TEST(PlayProgram, ASoundDeviceThatCannotOpenFailsTheStart)
{
    TempDir dir;
    const auto rec = am_recording(dir.path());
    const auto run = play_program({QString::fromStdString(rec.string()), "--khz", "999", "--demodulator", "AM",
                                   "--seconds", "1", "--out",
                                   QString::fromStdString((dir.path() / "out.wav").string()), "--device",
                                   "No such device"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err.rfind("ostrela-play: Could not open sound device No such device (): ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// Opening a FIFO for writing waits until somebody opens it for reading. With no reader the
// device's opening never returns, and the program has to give up by itself and say so.
TEST(PlayProgram, ASoundSystemThatDoesNotAnswerFailsTheStartWithWhatWasSeen)
{
    // ALSA's default writes to a FIFO nobody reads, and the run has a
    // /dev/shm of its own that holds a JACK folder, as libjack leaves one.
    if (QProcess::execute("unshare", {"-m", "true"}) != 0)
        GTEST_SKIP() << "no mount namespace of its own here";
    TempDir dir;
    const auto rec = am_recording(dir.path());
    const auto fifo = dir.path() / "fifo";
    // The FIFO must exist before the program starts, or the sound library would create a plain
    // file of that name and the opening would not block.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto home = dir.path() / "home";
    fs::create_directory(home);
    // ALSA reads .asoundrc from the home folder. The "!" replaces the default device instead of
    // adding to it, and the file plugin writes the sound to the FIFO while its slave discards it.
    std::ofstream(home / ".asoundrc") << "pcm.!default { type file slave.pcm \"null\" file \"" << fifo.string()
                                      << "\" format \"raw\" }\n";
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    // HOME is changed for the child process alone; the test's own environment stays as it is.
    env.insert("HOME", QString::fromStdString(home.string()));
    p.setProcessEnvironment(env);
    // sh takes the first word after the script as $0, here the player, and the rest as $@. exec
    // puts the player in the shell's place, so its exit code and its messages arrive here
    // directly. The tmpfs is mounted in the namespace that unshare made, so the machine's own
    // /dev/shm is not covered by it.
    p.start("unshare", {"-m", "sh", "-c",
                        "mount -t tmpfs tmpfs /dev/shm && mkdir /dev/shm/jack_db-$(id -u) && exec \"$0\" \"$@\"",
                        OSTRELA_PLAY, QString::fromStdString(rec.string()), "--khz", "999", "--demodulator", "AM",
                        "--seconds", "1", "--out", QString::fromStdString((dir.path() / "out.wav").string()),
                        "--device", "default"});
    ASSERT_TRUE(p.waitForFinished(60000));
    std::string err;
    // The same filter as in play_program, which has no way to pass an environment or a wrapping
    // command.
    for (const auto& line : QString::fromUtf8(p.readAllStandardError()).split('\n'))
        if (line.startsWith("ostrela-play: "))
            err += line.toStdString() + "\n";
    EXPECT_EQ(p.exitCode(), 1) << err;
    EXPECT_EQ(err.rfind("ostrela-play: Could not open sound device default (): The sound system does not answer: ", 0),
              0u)
        << err;
    // A folder left in /dev/shm is no sign of a running server, so the report must not name JACK
    // because of it.
    EXPECT_EQ(QString::fromStdString(err).indexOf("jack", 0, Qt::CaseInsensitive), -1) << err;  // none was seen
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// Here the device opens, unlike in the test before, and it blocks later, while sound is being
// written.
TEST(PlayProgram, ADeviceThatStopsTakingSoundEndsTheRunNamingIt)
{
    // ALSA's default writes into a FIFO whose reader never reads: the pipe
    // fills and the device's writes wait for good, as behind a frozen server
    TempDir dir;
    const auto rec = am_recording(dir.path());
    const auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // With O_NONBLOCK a FIFO opens for reading at once, even before there is a writer, so the test
    // does not hang here. O_CLOEXEC keeps the read end out of the player, which would otherwise
    // hold a reader of its own.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const auto home = dir.path() / "home";
    fs::create_directory(home);
    std::ofstream(home / ".asoundrc") << "pcm.!default { type file slave.pcm \"null\" file \"" << fifo.string()
                                      << "\" format \"raw\" }\n";
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home.string()));
    p.setProcessEnvironment(env);
    p.start(OSTRELA_PLAY, {QString::fromStdString(rec.string()), "--khz", "999", "--demodulator", "AM", "--seconds",
                           "10", "--out", QString::fromStdString((dir.path() / "out.wav").string()), "--device",
                           "default"});
    // The read end stays open until the player has ended. Closed earlier, it would make the
    // player's writes fail with a broken pipe instead of waiting, which is another case.
    ASSERT_TRUE(p.waitForFinished(60000));
    ::close(reader);
    std::string err;
    for (const auto& line : QString::fromUtf8(p.readAllStandardError()).split('\n'))
        if (line.startsWith("ostrela-play: "))
            err += line.toStdString() + "\n";
    EXPECT_EQ(p.exitCode(), 1) << err;
    // The whole text is compared, so this also shows that nothing else was reported, either before
    // or after the stall.
    EXPECT_EQ(err, "ostrela-play: The sound device default () stopped taking sound: It took no sound for 5 s; the "
                   "sound system is started afresh at the next try.\n");
}

namespace {

// A processing stage that answers every IF block with a block of a 1 kHz
// tone at half scale, so the player runs end to end without the demodulators.
int tone_processing_stage(process_context::WorkerStart& s)
{
    // Blocks and settings come in on queue 0. Audio goes out on queue 1, where a configuration is
    // passed on too, and queue 3 gets the configuration alone. Queue 2 is handed to
    // process_wrapper.
    auto& q = s.queues;
    return ostrelaRadio::process_wrapper(
        [&] {
            // Settings add up over the messages: update overwrites the keys that a configuration
            // brings and keeps the others.
            json_value::Json settings = json_value::Json::object();
            for (;;) {
                const auto m = q.at(0).get();
                const std::string tag = radio_messages::tag_of(m);
                // The end message is the one way out of the loop; returning lets process_wrapper
                // finish the stage.
                if (tag == radio_messages::TAG_END)
                    return;
                if (tag == radio_messages::TAG_CONFIG) {
                    settings.update(m.at(1));
                    // The configuration is passed on before the next block is taken, so on queue 1
                    // it stands ahead of the audio made with it.
                    q.at(3).put(m);
                    q.at(1).put(m);
                } else if (tag == radio_messages::TAG_DATA) {
                    const auto d = radio_messages::from_record<radio_messages::DataBlock>(m);
                    // The defaults apply until a configuration names these keys: 1200 samples at
                    // 24000 Hz make a block of 50 ms.
                    const double rate = settings.value("sampling_rate_af_hz", 24000.0);
                    const auto n = settings.value("samples_per_block_af", std::int64_t(1200));
                    radio_messages::AudioBlock a;
                    // The request, the count, the date and the flags are copied from the IF block,
                    // so the stages behind can match the audio to what was read, and a halt asked
                    // for in the data reaches them.
                    a.request_id = d.request_id;
                    a.block_count = d.block_count;
                    a.date = d.date;
                    a.restart_flag = d.restart_flag;
                    a.halt_request = d.halt_flag;
                    a.disable_soundcard = d.disable_soundcard;
                    // A block after a restart asks for a fade-in with "i", so that the recording
                    // can begin at zero; the other blocks carry "-".
                    a.fader = d.restart_flag ? "i" : "-";
                    // The phase is taken from the sample's number in the whole run, not in the
                    // block, so the tone goes on without a jump. With 1200 samples a block, block
                    // 3 starts at sample 3600.
                    for (std::int64_t i = 0; i < n; ++i)
                        a.data_l.push_back(
                            float(0.5 * std::sin(2 * std::numbers::pi * 1000 * double(d.block_count * n + i) / rate)));
                    q.at(1).put(radio_messages::to_record(a));
                }
            }
        },
        s.args.at("process_name").get<std::string>(), q.at(2));
}

// Registered while the test program's globals are set up, before any test runs. The name has to
// match the one in tone_options, or the player would look for a stage that is not there.
const process_context::WorkerRegistration reg_tone("test.toneProcessingStage", &tone_processing_stage);

// One second of AM at 999 kHz into dir/out.wav, through the tone stage.
play::Options tone_options(const fs::path& dir)
{
    // The recording is written into dir as a side effect, and the options hold just paths, so the
    // caller's temporary folder must live until the run is over.
    play::Options o;
    o.recording = am_recording(dir).string();
    o.khz = 999;
    o.demodulator = "AM";
    o.seconds = 1;
    o.out = (dir / "out.wav").string();
    o.processing_stage = "test.toneProcessingStage";
    return o;
}

}  // namespace

TEST(PlayLibrary, RecordsTheSecondsAskedForAndStops)
{
    TempDir dir;
    auto o = tone_options(dir.path());
    o.unpaced = true;
    // Runs inside the test's own process, unlike the PlayProgram tests, and returns when the
    // recording is done, so the WAV can be opened right after.
    const auto result = play::run(o);
    // at least the seconds asked for; unpaced, a block or two more may be heard before the poll
    EXPECT_GE(result.audio_seconds, 1.0);
    // Above the second asked for there is room for three blocks of 50 ms.
    EXPECT_LE(result.audio_seconds, 1.15);
    EXPECT_GT(result.wall_seconds, 0.0);

    // libsndfile wants the format field at zero when a file is opened for reading, hence the
    // braces.
    SF_INFO info{};
    SNDFILE* f = sf_open(o.out.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.samplerate, 24000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // the blocks written while the last ones were still on their way to be heard: a few more
    EXPECT_NEAR(double(info.frames) / 24000, 1.0, 0.25);
    // One channel, as checked above, so a frame is one sample and this holds the whole file.
    std::vector<short> samples(info.frames);
    sf_readf_short(f, samples.data(), info.frames);
    sf_close(f);
    EXPECT_EQ(samples.front(), 0);  // faded in
    EXPECT_EQ(samples.back(), 0);   // faded out
    // The tone comes in at half scale, which would peak near 0.5 * 32767 = 16384. A peak above
    // 20000 therefore shows that the gain was applied; 0.8 gives about 26214.
    EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 20000);  // the AGC's 0.8
}

TEST(PlayLibrary, RecordingsDatedByTheirNamesPlay)
{
    // the stage reads their names as the header was read: in local time, as an import does by default
    for (const auto format : {synth::Format::SdrPlusPlus, synth::Format::SdrConnect, synth::Format::Ddc}) {
        TempDir dir;
        synth::Recording r;
        r.format = format;
        r.signal.sampling_rate_hz = 192000;
        r.signal.frames = 192000 * 2;
        auto o = tone_options(dir.path());
        // tone_options has already written a recording in its own format; it goes away so that the
        // folder holds just the one under test.
        fs::remove(o.recording);
        o.recording = synth::write_recording(dir.path(), r).string();
        o.unpaced = true;
        EXPECT_GE(play::run(o).audio_seconds, 1.0) << o.recording;
    }
}

TEST(PlayLibrary, TheWavHoldsExactlyTheSecondsAskedFor)
{
    // seconds that end inside a block, paced and unpaced: the frame count is exact
    for (const auto& [seconds, unpaced] : {std::pair{1.27, true}, std::pair{0.33, false}}) {
        // 1.27 s are 30480 frames, or 25.4 blocks of 1200, and 0.33 s are 7920 frames, or 6.6
        // blocks. Both ends fall inside a block, so a recorder that stopped at block borders would
        // be found out.
        TempDir dir;
        auto o = tone_options(dir.path());
        o.seconds = seconds;
        o.unpaced = unpaced;
        const auto result = play::run(o);
        // The result is given in whole frames, so the expected value is rounded to a frame before
        // it is turned back into seconds.
        EXPECT_DOUBLE_EQ(result.audio_seconds, std::round(seconds * 24000) / 24000) << seconds;

        SF_INFO info{};
        SNDFILE* f = sf_open(o.out.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(info.frames, std::llround(seconds * 24000)) << seconds;
        std::vector<short> samples(info.frames);
        sf_readf_short(f, samples.data(), info.frames);
        sf_close(f);
        EXPECT_EQ(samples.front(), 0) << seconds;
        // The last sample is zero although the end cuts a block, so the fade-out has to finish at
        // the cut and not at the block's border.
        EXPECT_EQ(samples.back(), 0) << seconds;
    }
}

// Running out of recording is no error: run returns normally and reports the length that was
// reached.
TEST(PlayLibrary, ARecordingThatEndsFirstGivesTheAudioItHad)
{
    TempDir dir;
    auto o = tone_options(dir.path());
    o.seconds = 5;  // of a 2 s recording
    o.unpaced = true;
    const auto result = play::run(o);
    SF_INFO info{};
    SNDFILE* f = sf_open(o.out.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    // sf_open has already filled in the frame count, so the samples are not read.
    sf_close(f);
    // The reported seconds have to agree with the frames in the file, not with the 5 s asked for.
    EXPECT_DOUBLE_EQ(result.audio_seconds, double(info.frames) / 24000);
    EXPECT_GT(result.audio_seconds, 1.0);
    EXPECT_LT(result.audio_seconds, 2.0);
}

TEST(PlayLibrary, AnUnwritableOutputFailsWithTheRecordersMessage)
{
    TempDir dir;
    auto o = tone_options(dir.path());
    // The folder "missing" is not created for the user, so opening the WAV fails.
    o.out = (dir.path() / "missing" / "out.wav").string();
    try {
        play::run(o);
        ADD_FAILURE() << "no error";
    } catch (const play::PlayError& e) {
        // The whole message is compared, with the path quoted as user_text does it and the
        // system's reason at the end.
        EXPECT_EQ(std::string(e.what()), "Could not open file " + user_text::quoted(o.out) + " for writing: No such file or directory.");
    }
}
