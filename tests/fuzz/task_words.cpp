// Batch task words: the input is one command-line word. The preferences
// (HOME is the scratch folder) hold no file, so the defaults apply.
#include "fuzz_support.h"

#include "analysis/batch_processor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::scratch();
    batch_processor::read_import_task(std::string(fuzz::text(data, size)), [](const std::string&) {});
    return 0;
}
