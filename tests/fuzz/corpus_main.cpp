// Runs a harness once over every file of the given folders (sorted by name),
// as a regression test where no libFuzzer is at hand. A crash, a hang or a
// failed check of the harness fails the test.
#include "fuzz_support.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <vector>

// Harnesses that must see the command line first (programs that start
// themselves again as workers) define it, as libFuzzer's own main calls it.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i)
        for (const auto& entry : std::filesystem::directory_iterator(argv[i]))
            if (entry.is_regular_file())
                inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::cerr << "no inputs\n";
        return 1;
    }
    for (const auto& path : inputs) {
        std::cout << path.filename().string() << std::endl;
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::cout << inputs.size() << " inputs run" << std::endl;
    return 0;
}
