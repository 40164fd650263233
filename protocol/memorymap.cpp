/*
 * Turns bank, block and sector numbers into addresses, and address ranges into request counts and
 * page-aligned segments. The block table feeds both the erase bytes and the number of blocks
 * offered, so the two agree. Index arguments are not range-checked; callers keep them within the
 * counts in the header.
 */
#include "protocol/memorymap.h"

#include "protocol/devicemodel.h"

namespace protocol {

namespace {

const Block kBlocks[kBlockCount] = {
    {0x0000, 0x1FFF, 512},  {0x2000, 0x3FFF, 512},  {0x4000, 0x7FFF, 1024},
    {0x8000, 0xBFFF, 1024}, {0xC000, 0xFFFF, 1024},
};

} // namespace

std::uint32_t BankFirst(int bank)
{
    return static_cast<std::uint32_t>(bank) * kBankSize;
}

std::uint32_t BankLast(int bank)
{
    return BankFirst(bank) + kBankSize - 1;
}

const Block& BlockAt(int index)
{
    return kBlocks[index];
}

unsigned char BlockEraseBase(int block)
{
    // Block 4 begins at 0xC000, which gives 0xC0.
    return static_cast<unsigned char>(BlockAt(block).first >> 8);
}

unsigned char SectorEraseBase(int sector)
{
    // The product is formed before the shift: sector 15 gives 0xF000, then 0xF0.
    return static_cast<unsigned char>(static_cast<std::uint32_t>(sector) * kSectorSize >> 8);
}

int BlocksOffered(int deviceTypeCode)
{
    // A code without a memory size (the no-device code) is offered all five.
    const std::uint32_t size = static_cast<std::uint32_t>(MemorySizeForCode(deviceTypeCode));
    if (size == 0)
        return kBlockCount;
    int n = 0;
    // A block that begins exactly at the memory size is left out: 0x4000 gives two blocks.
    while (n < kBlockCount && kBlocks[n].first < size)
        ++n;
    return n;
}

int BoardUnits(std::uint32_t first, std::uint32_t last)
{
    if (last < first)
        return 0;
    // Counted in 64 bits because the full 32-bit range holds 0x100000000 bytes, which would wrap
    // to 0.
    const std::uint64_t n = std::uint64_t(last) - first + 1;
    return static_cast<int>((n + kBoardUnitBytes - 1) / kBoardUnitBytes);
}

int IspUnits(std::uint32_t first, std::uint32_t last)
{
    if (last < first)
        return 0;
    const std::uint64_t n = std::uint64_t(last) - first + 1;
    return static_cast<int>((n + kIspUnitBytes - 1) / kIspUnitBytes);
}

void BoardWindow(std::uint32_t start, std::uint32_t end, std::uint32_t& first, std::uint32_t& last)
{
    first = start & ~std::uint32_t(0xFF);
    // For 0x1234 to 0x1310, first is 0x1200 and two units are needed, so last becomes 0x13FF.
    last = first + kBoardUnitBytes * static_cast<std::uint32_t>(BoardUnits(first, end)) - 1;
}

std::vector<Segment> BoardSegments(std::uint32_t start, std::uint32_t end)
{
    const std::uint32_t pageMask = kBoardUnitBytes - 1;
    const std::uint32_t windowStart = start & ~pageMask;
    const std::uint32_t windowEnd = end | pageMask;
    const std::uint32_t firstBank = windowStart / kBankSize;
    const std::uint32_t lastBank = windowEnd / kBankSize;
    std::vector<Segment> segments;
    for (std::uint32_t b = firstBank; b <= lastBank; ++b) {
        const std::uint32_t base = b * kBankSize;
        // For 0xE010 to 0x10020 this yields 0xE000 to 0xEFFF, then 0x10000 to 0x100FF.
        segments.push_back(
            {b == firstBank ? windowStart : base, b == lastBank ? windowEnd : base + kBankWritableLast});
    }
    return segments;
}

} // namespace protocol
