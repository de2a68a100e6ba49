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
#include <SoapySDR/Device.hpp>
#include <SoapySDR/Formats.hpp>

#include <atomic>

#include <chrono>
#include <complex>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: driver_tool hold|unplug|close-while-streaming <device arguments> [seconds|rounds]\n";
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
