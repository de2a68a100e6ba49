// ostrela-play RECORDING_OR_FOLDER --khz 999 --demodulator AM --seconds 10
//              --out out.wav [--at "YYYY-MM-DD HH:MM:SS"] [--unpaced] [--device NAME]
//              [--noise-blanker on|off] [--cochannel] [--rds] [--iq-server PORT]
#include "play.h"

#include "runtime/process_context.h"
#include "runtime/runtime_shutdown.h"

#include <fmt/format.h>

#include <iostream>

int main(int argc, char** argv)
{
    process_context::dispatch_worker(argc, argv);
    const runtime_shutdown::AtEnd runtime;
    try {
        const auto options = play::parse(std::vector<std::string>(argv + 1, argv + argc));
        // the stages' server forked now, while this is the only thread, rather
        // than spawned (a second exec and dynamic link) at the first stage start
        process_context::start_fork_server();
        const auto result = play::run(options, [](const std::string& line) { std::cout << line << std::endl; });
        if (options.unpaced)
            std::cout << fmt::format("audio_seconds={:.2f} wall_seconds={:.3f} cpu_seconds={:.3f}\n",
                                     result.audio_seconds, result.wall_seconds, result.cpu_seconds);
        return 0;
    } catch (const play::UsageError& e) {
        std::cerr << "ostrela-play: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "ostrela-play: " << e.what() << "\n";
        return 1;
    }
}
