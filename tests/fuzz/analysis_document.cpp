// The analysis document loader: the input is the text of an .orl file.
#include "fuzz_support.h"

#include "analysis/data_loader.h"
#include "base/json_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto document = json_writer::loads(fuzz::text(data, size));
        data_loader::DataLoader().load_document(document, (fuzz::scratch() / "x.orl").string());
    } catch (const std::exception&) {
        // refusing a document is an answer; only crashes, hangs and undefined behaviour are findings
    }
    return 0;
}
