#include "protocol/devicemodel.h"

namespace protocol {

namespace {

struct TypeEntry {
    const char* name;
    int code;
};

// In the order the names are compared; "KX-40" and "P89C668" both give 13.
constexpr TypeEntry kTypeTable[] = {
    {"KX-10", 0},        {"KX-20", 1},        {"KX-30", 2},     {"KX-40", 13},       {"P89C51RB2HXX", 5},
    {"P89C51RC2HXX", 7}, {"P89C51RD2HXX", 9}, {"P89C660", 10},  {"P89C662", 11},     {"P89C664", 12},
    {"P89C668", 13},     {"P89C60X2", 14},    {"P89C61X2", 15}, {"P89C51RA2XX", 16}, {"P89C51RB2XX", 17},
    {"P89C51RC2XX", 18}, {"P89C51RD2XX", 19}, {"P51XAG49", 20},
};

} // namespace

const std::vector<std::string>& BoardTypeNames()
{
    static const std::vector<std::string> names{"KX-10", "KX-20", "KX-30", "KX-40"};
    return names;
}

const std::vector<std::string>& ChipTypeNames()
{
    static const std::vector<std::string> names{"P89C51RB2HXX", "P89C51RC2HXX", "P89C51RD2HXX", "P89C660",
                                                "P89C662",      "P89C664",      "P89C668",      "P89C60X2",
                                                "P89C61X2",     "P89C51RA2XX",  "P89C51RB2XX",  "P89C51RC2XX",
                                                "P89C51RD2XX",  "P51XAG49"};
    return names;
}

const std::vector<std::string>& LpcTypeNames()
{
    static const std::vector<std::string> names;
    return names;
}

const std::vector<std::string>& TypeNamesForFamily(const std::string& familyText)
{
    if (familyText == kFamilyBoard)
        return BoardTypeNames();
    if (familyText == kFamilyPhilips)
        return ChipTypeNames();
    return LpcTypeNames();
}

int DeviceTypeCodeForName(const std::string& typeText)
{
    for (const TypeEntry& entry : kTypeTable) {
        if (typeText == entry.name)
            return entry.code;
    }
    return kNoDeviceType;
}

int MemorySizeForCode(int code)
{
    switch (code) {
    case 0:
    case 1:
    case 3:
        return 0x80000;
    case 4:
    case 5:
    case 10:
    case 17:
        return 0x4000;
    case 6:
    case 7:
    case 11:
    case 18:
        return 0x8000;
    case 16:
        return 0x2000;
    default:
        return IsKnownDevice(code) ? 0x10000 : 0;
    }
}

bool IsKnownDevice(int code)
{
    return code >= 0 && code <= 20;
}

bool IsBoardFamily(int code)
{
    return code >= 0 && code <= 3;
}

bool IsBootLoaderFamily(int code)
{
    return code >= 4 && code <= 20;
}

DeviceFamily FamilyOf(int code)
{
    if (IsBoardFamily(code))
        return DeviceFamily::Board;
    if (IsBootLoaderFamily(code))
        return DeviceFamily::Isp;
    return DeviceFamily::None;
}

bool HasBoardEntry(int code)
{
    return code <= 3;
}

bool NeedsOscillatorCheck(int code)
{
    return code > 3;
}

bool ShowsBoardButtonColumn(int code)
{
    return static_cast<unsigned>(code) < 4u;
}

bool IsXaDevice(int code)
{
    return code == 2 || code == kCodeXaChip;
}

bool IsXaChip(int code)
{
    return code == kCodeXaChip;
}

bool ErasesIn4KbBlocks(int code)
{
    return code == 14 || code == 15;
}

bool IsOscillatorEditable(int code)
{
    return code == kCodeKx40;
}

bool IsKx40Board(const std::string& familyText, int code)
{
    return familyText == kFamilyBoard && code == kCodeKx40;
}

char SyncCharForCode(int code)
{
    return IsXaChip(code) ? 'f' : 'U';
}

} // namespace protocol
