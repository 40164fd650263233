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

bool IsKnownDevice(int code); // 0 to 20

// Several rules below read "3 or less", "above 3" or "below 4". They agree on
// the codes 0 to 20 and differ on the others (a negative code, the no-device
// code 10000): each caller takes the predicate of its own rule, never another
// one that looks alike.

// Board family, 0 to 3: board frames, 20-bit addresses in eight banks.
bool IsBoardFamily(int code);
// Boot-loader family, 4 to 20: records after synchronisation; the run command.
bool IsBootLoaderFamily(int code);

enum class DeviceFamily { Board, Isp, None };
// The operations' dispatch after the choice of range: board frames for 0 to
// 3, records for 4 to 20, "没有这种芯片类型" for every other code.
DeviceFamily FamilyOf(int code);

// The dialogs' board branch (BANK group at creation, 5-digit address entry,
// the program dialog's MON51 choice): the code is 3 or less compared signed,
// so a negative code counts and the no-device code 10000 does not.
bool HasBoardEntry(int code);
// The oscillator check before a command: every code above 3 compared signed,
// the no-device code 10000 too.
bool NeedsOscillatorCheck(int code);
// The main window's board button column: below 4 compared unsigned, so
// neither a negative code nor 10000 is a board (the codes of IsBoardFamily).
bool ShowsBoardButtonColumn(int code);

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
