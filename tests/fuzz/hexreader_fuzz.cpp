// libFuzzer target for the Intel HEX reader of the hex buffer. Beyond memory
// safety it checks that whatever the reader accepts, written out again and
// read back, gives the same image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "controls/hexedit_model.h"

namespace {
constexpr std::uint64_t kLargestDevice = 512 * 1024;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    hexedit::HexParseResult parsed;
    if (!hexedit::ParseIntelHex(reinterpret_cast<const char*>(data), size, parsed)) {
        return 0;
    }
    for (const hexedit::HexDataRun& run : parsed.runs) {
        if (run.offset + run.length > parsed.bytes.size() || run.address + run.length > parsed.extent) {
            std::abort();
        }
    }
    std::vector<std::uint8_t> window;
    if (!hexedit::PlaceIntelHex(parsed, 0x100, 64, true, window) || window.size() > 64) {
        std::abort();
    }
    std::vector<std::uint8_t> image;
    if (!hexedit::PlaceIntelHex(parsed, 0, kLargestDevice, false, image)) {
        if (parsed.extent <= kLargestDevice) {
            std::abort(); // everything fits, so the placement must succeed
        }
        return 0;
    }
    if (image.size() != parsed.extent) {
        std::abort();
    }
    std::string text;
    if (!hexedit::FormatIntelHex(image.data(), image.size(), 0, text)) {
        std::abort();
    }
    hexedit::HexParseResult again;
    std::vector<std::uint8_t> back;
    if (!hexedit::ParseIntelHex(text.data(), text.size(), again)
        || !hexedit::PlaceIntelHex(again, 0, image.size(), false, back)) {
        std::abort();
    }
    back.resize(image.size(), hexedit::kEmptyByte);
    if (back != image) {
        std::abort();
    }
    return 0;
}
