// A SoapySDR client of the driver plug-ins for the tests that start
// programs, built with AddressSanitizer and with the four plug-ins linked in.
//   driver_tool hold <device arguments> <seconds>: opens the receiver, says
//       "open", and keeps it that long.
//   driver_tool unplug <device arguments>: streams until the receiver stops
//       delivering (the fake unplugs it), then stops, closes and exits 0 when
//       samples came before.
//   driver_tool close-while-streaming <device arguments> <rounds>: each round
//       starts a stream, reads it on a thread of its own and closes it from
//       this one while the receiver delivers; exits 0 when samples came
//       (a starved round on a busy machine reads none).
//   driver_tool rate <device arguments> <samples per second> <seconds>: reads
//       as fast as the driver delivers and exits 0 when every overflow and
//       every second off the rate is the machine's: in the ten holdings of
//       the slots before an overflow its threads waited for a core half of
//       what the slots hold, before the edge of a second the 1 % it may be
//       off. Otherwise the driver could not keep up, and it says when.
#include <SoapySDR/Device.hpp>
#include <SoapySDR/Formats.hpp>

#include <atomic>

#include <chrono>
#include <cmath>
#include <complex>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long the threads of this process have waited for a core, in seconds:
// the run queue time of each task's scheduler statistics.
double waited_for_a_core()
{
    long long nanoseconds = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        long long running = 0, waiting = 0;
        if (in >> running >> waiting)
            nanoseconds += waiting;
    }
    return static_cast<double>(nanoseconds) * 1e-9;
}

int rate_test(SoapySDR::Device* device, double rate, double seconds)
{
    device->setSampleRate(SOAPY_SDR_RX, 0, rate);
    auto* stream = device->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0});
    const size_t mtu = device->getStreamMTU(stream);
    const double held = static_cast<double>(device->getNumDirectAccessBuffers(stream) * mtu) / rate;
    std::vector<std::complex<float>> buffer(mtu);
    void* buffs[] = {buffer.data()};
    struct Mark {
        Clock::time_point at;
        double waited;
    };
    // A thread held off the cores is charged when it runs again, and a
    // receiver held back delivers what it owes at once: a wait counts for
    // ten holdings after it.
    const double window = 10 * held;
    const auto start = Clock::now();
    Mark second{start, waited_for_a_core()};
    std::deque<Mark> marks{second};
    if (device->activateStream(stream) != 0)
        return 3;
    long long samples = 0;
    int machine = 0, driver = 0, judged = 0, excused = 0, off_rate = 0;
    // A second is a second's samples within 1 % unless a lag at one of its
    // edges or a lost stretch is the machine's.
    bool second_excused = false;
    while (true) {
        int flags = 0;
        long long time = 0;
        const int n = device->readStream(stream, buffs, buffer.size(), flags, time, 100000);
        const Mark now{Clock::now(), waited_for_a_core()};
        const double since_start = std::chrono::duration<double>(now.at - start).count();
        marks.push_back(now);
        while (marks.size() > 1 && std::chrono::duration<double>(now.at - marks[1].at).count() >= window)
            marks.pop_front();
        const double waited_lately = now.waited - marks.front().waited;
        if (n > 0)
            samples += n;
        if (n == SOAPY_SDR_OVERFLOW) {
            if (waited_lately >= held / 2) {
                ++machine;
                second_excused = true;
            } else {
                ++driver;
                std::cout << "overflow at " << since_start << " s with " << waited_lately * 1e3
                          << " ms waited for a core in the "
                          << std::chrono::duration<double>(now.at - marks.front().at).count() * 1e3 << " ms before"
                          << std::endl;
            }
        }
        const double span = std::chrono::duration<double>(now.at - second.at).count();
        if (span >= 1.0) {
            const double got = static_cast<double>(samples) / span;
            if (second_excused || waited_lately >= 0.01) {
                ++excused;
            } else {
                ++judged;
                if (std::abs(got - rate) > 0.01 * rate) {
                    ++off_rate;
                    std::cout << "the second ending at " << since_start << " s brought " << got << " samples/s"
                              << std::endl;
                }
            }
            second = now;
            samples = 0;
            second_excused = waited_lately >= 0.01;
            if (since_start >= seconds)
                break;
        }
    }
    device->deactivateStream(stream);
    device->closeStream(stream);
    std::cout << "slots hold " << held * 1e3 << " ms; seconds judged " << judged << ", excused " << excused
              << ", off the rate " << off_rate << "; overflows the machine's " << machine << ", the driver's "
              << driver << std::endl;
    return driver == 0 && off_rate == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: driver_tool hold|unplug|close-while-streaming|rate <device arguments> [seconds|rounds|rate seconds]\n";
        return 2;
    }
    const std::string command = argv[1];
    SoapySDR::Device* device = SoapySDR::Device::make(argv[2]);
    if (command == "close-while-streaming") {
        const int rounds = argc > 3 ? std::stoi(argv[3]) : 20;
        int fed = 0;
        for (int round = 0; round < rounds; ++round) {
            auto* stream = device->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0});
            if (device->activateStream(stream) != 0)
                return 3;
            std::atomic<bool> reading{true};
            std::atomic<long long> read{0};
            std::thread reader([&] {
                std::vector<std::complex<float>> buffer(65536);
                void* buffs[] = {buffer.data()};
                while (reading.load()) {
                    int flags = 0;
                    long long time = 0;
                    const int n = device->readStream(stream, buffs, buffer.size(), flags, time, 50000);
                    if (n > 0)
                        read += n;
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(60 + round % 7));
            device->closeStream(stream);
            reading.store(false);
            reader.join();
            fed += read.load() > 0;
        }
        SoapySDR::Device::unmake(device);
        std::cout << "rounds with samples " << fed << std::endl;
        return fed > 0 ? 0 : 1;
    }
    if (command == "rate" && argc > 4) {
        const int status = rate_test(device, std::stod(argv[3]), std::stod(argv[4]));
        SoapySDR::Device::unmake(device);
        return status;
    }
    if (command == "hold") {
        std::cout << "open" << std::endl;
        std::this_thread::sleep_for(std::chrono::seconds(argc > 3 ? std::stoi(argv[3]) : 5));
        SoapySDR::Device::unmake(device);
        return 0;
    }
    auto* stream = device->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0});
    if (device->activateStream(stream) != 0)
        return 3;
    std::vector<std::complex<float>> buffer(65536);
    void* buffs[] = {buffer.data()};
    long long samples = 0;
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        int flags = 0;
        long long time = 0;
        const int n = device->readStream(stream, buffs, buffer.size(), flags, time, 100000);
        if (n > 0) {
            samples += n;
            last = std::chrono::steady_clock::now();
        } else if (samples > 0 && std::chrono::steady_clock::now() - last > std::chrono::seconds(1)) {
            break;
        } else if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    device->deactivateStream(stream);
    device->closeStream(stream);
    SoapySDR::Device::unmake(device);
    std::cout << "samples " << samples << std::endl;
    return samples > 0 ? 0 : 1;
}
