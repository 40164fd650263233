// Device model: type names, type codes, memory sizes and the classes of codes
// by which the rest of the program chooses its behaviour. Pure functions.
#ifndef ORVANE_PROTOCOL_DEVICEMODEL_H
#define ORVANE_PROTOCOL_DEVICEMODEL_H

#include <string>
#include <vector>

namespace protocol {

// Family names of the main window's family list.
inline constexpr const char* kFamilyBoard = "KX下载实验仪";
inline constexpr const char* kFamilyPhilips = "PHILIPS MCU";
inline constexpr const char* kFamilyLpc = "P89LPC93X";

// DeviceTypeCode of a type text that matches no name.
constexpr int kNoDeviceType = 10000;
// The KX-40 board and the P89C668 share this code.
constexpr int kCodeKx40 = 13;
constexpr int kCodeXaChip = 20;

// Type lists per family, in list order.
const std::vector<std::string>& BoardTypeNames(); // "KX-10" .. "KX-40"
const std::vector<std::string>& ChipTypeNames();  // "P89C51RB2HXX" .. "P51XAG49"
const std::vector<std::string>& LpcTypeNames();   // empty
// The type list of a family name; empty for a name that is not a family.
const std::vector<std::string>& TypeNamesForFamily(const std::string& familyText);

// UpdateDeviceTypeCode: exact, case-sensitive match; kNoDeviceType otherwise.
int DeviceTypeCodeForName(const std::string& typeText);

// Memory size in bytes for codes 0 to 20 (also 3, 4, 6 and 8, which no name
// gives); 0 for any other code, meaning "the buffer keeps its size".
int MemorySizeForCode(int code);

bool IsKnownDevice(int code);        // 0 to 20
bool IsBoardFamily(int code);        // 0 to 3: board frames, 20-bit addresses
bool IsBootLoaderFamily(int code);   // 4 to 20: boot-loader records
bool IsXaDevice(int code);           // 2 and 20: their own reset pulse
bool IsXaChip(int code);             // 20: synchronises with 'f'
bool ErasesIn4KbBlocks(int code);    // 14 and 15
bool IsOscillatorEditable(int code); // 13
// The KX-40 board: code 13 while the family list shows the board family.
bool IsKx40Board(const std::string& familyText, int code);

// Synchronisation character of the boot loader for a code.
char SyncCharForCode(int code);

} // namespace protocol

#endif
