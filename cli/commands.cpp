/*
 * Carries out one command on a device reached over a port, from parsed arguments to exit status.
 * The arguments become a Request, a Runner is built on it, and its Run picks the method by the
 * command word. Commands that use a file check it before the port opens, so a bad file is reported
 * without touching the device; then come the session, the transfer and the result line. A failing
 * step prints its message and throws a Failure, which Run turns into the exit status before it
 * closes the port. The loaded file and the device share one address scale, because the image is
 * indexed by device address.
 */
#include "cli/commands.h"

#include "cli/exitstatus.h"
#include "cli/options.h"
#include "cli/progressbar.h"
#include "cli/session.h"
#include "controls/hexedit_model.h"
#include "opcore/opcore.h"
#include "platform/regularfile.h"
#include "protocol/boardframes.h"
#include "protocol/ispwrite.h"
#include "protocol/protocolconstants.h"
#include "protocol/targetlink.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;
using opcore::Bytes;

// A firmware file is a few hundred KB at most; a larger one is refused
// instead of being read into memory.
constexpr qint64 kMaxInputBytes = 256 * 1024 * 1024;
// The completion of a boot-loader erase is awaited in slices this long, so
// that a cancel ends the wait between two of them.
constexpr int kEraseSliceMs = 250;

// Errors go to stderr, which keeps them out of the HEX text that a read may send to standard
// output.
void Error(const std::string& text)
{
    std::fprintf(stderr, "orvane-cli: %s\n", text.c_str());
}

// Pads with zeros to at least `digits` upper-case digits and never cuts a longer value: 0x1F with
// 4 digits gives 001F, 0x12345 with 4 digits gives 12345.
std::string Hex(std::uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// A failed command: its exit status, the message already printed.
struct Failure {
    int status;
};

// Lives for one command. The port is opened at most once, and the members are initialised in their
// declared order, so `r_` and `family_` are ready before `host_`.
class Runner {
public:
    explicit Runner(const Request& r);
    int Run();

private:
    void Summary(const std::string& text);
    int Digits() const { return opcore::AddressDigits(r_.typeCode); }
    std::string RangeText(std::uint32_t start, std::uint32_t end) const
    {
        return Hex(start, Digits()) + "-" + Hex(end, Digits());
    }
    bool IsBoard() const { return family_ == protocol::DeviceFamily::Board; }

    // Checks before the port opens.
    void LoadInput();
    void CheckOutput();
    // The used range of the loaded image.
    void UsedRange(std::uint32_t& start, std::uint32_t& end);
    // A board refuses file data in a bank's I/O window within the range.
    void CheckIoWindows(std::uint32_t start, std::uint32_t end);
    // The input file loaded and checked, and the range it is written to or
    // compared in: the one given, else the file's used range.
    void LoadInputRange(std::uint32_t& start, std::uint32_t& end);

    // Ends the command when `result` is no success, with a message naming `what`.
    void Check(int result, const std::string& what);
    void Open();
    void StartSession(bool oscillator);

    void Identify();
    void Read();
    void Blank();
    void Erase();
    void Program();
    void Verify();
    void Config();
    void RunControl();

    // Reads [start, end] of the device with a bar labelled `label`.
    Bytes ReadDevice(std::uint32_t start, std::uint32_t end, const char* label);
    // Compares the device's [start, end] with the image.
    void Compare(std::uint32_t start, std::uint32_t end);
    void EraseUnits(bool sector, const std::vector<int>& units);
    void EraseBoardRange(std::uint32_t start, std::uint32_t end);

    // Held by reference, so the caller's Request must outlive the Runner.
    const Request& r_;
    const protocol::DeviceFamily family_;
    CliHost host_;
    // After LoadInput it holds exactly `deviceSize` bytes, and the index is the device address. A
    // value of 0xFF counts as no data, whether the file gave it or the padding did.
    Bytes image_;
    // Set once the port has opened, so that Run closes it after a success and after a failure but
    // not when the opening itself was refused.
    bool opened_ = false;
    // Taken at construction, so the reported times include loading the file and opening the port,
    // not just the transfer.
    Clock::time_point started_ = Clock::now();
};

protocol::HostSelection SelectionOf(const Request& r)
{
    protocol::HostSelection s;
    s.typeCode = r.typeCode;
    s.familyText = r.familyText;
    s.oscillatorText = std::to_string(r.oscMHz);
    s.rateText = std::to_string(r.baud);
    return s;
}

Runner::Runner(const Request& r) : r_(r), family_(protocol::FamilyOf(r.typeCode)), host_(SelectionOf(r))
{
    // Keeps the selected rate text in step with a rate index the host reports. The lambda captures
    // `this`, so the Runner must not be moved or copied while its host is in use.
    host_.onRateIndex = [this](int index) {
        const auto& items = protocol::RateListItems();
        // An index outside the list, such as -1, leaves the rate text as it was.
        if (index >= 0 && index < int(items.size()))
            host_.selection().rateText = items[std::size_t(index)];
    };
}

// Goes to standard output and is dropped when quiet. Findings such as a difference or the first
// used address are printed directly instead, so they appear even then.
void Runner::Summary(const std::string& text)
{
    if (!r_.quiet)
        std::printf("%s\n", text.c_str());
}

// Returns on TransferDone and throws on everything else, so the code after a call may take the
// step as done. Callers whose functions use other result codes map them to Transfer codes first.
void Runner::Check(int result, const std::string& what)
{
    // Success is tested before the cancel flag: a step that finished counts as done even if a
    // cancel arrived meanwhile.
    if (result == protocol::TransferDone)
        return;
    const std::string on = " on " + r_.port.text;
    // A cancel can surface as some other transfer error, so the flag is asked as well and wins
    // over the refused and no-answer messages.
    if (result == protocol::TransferCancelled || CancelAsked()) {
        Error(what + ": cancelled");
        throw Failure{ExitCancelled};
    }
    if (result == protocol::TransferRefused) {
        Error(what + ": the " + r_.typeName + on + " refused it");
        throw Failure{ExitRefused};
    }
    Error(what + ": no answer from the " + r_.typeName + on + " (communication error)");
    throw Failure{ExitComm};
}

// Fills `image_` from the file in one of two ways: a binary file is laid down from address 0,
// while Intel HEX data goes to the addresses its records name.
void Runner::LoadInput()
{
    const QString name = QString::fromStdString(r_.file);
    QByteArray contents;
    switch (ReadRegularFile(name, kMaxInputBytes, contents)) {
    case FileRead::Done:
        break;
    case FileRead::Missing:
        Error(r_.file + ": no such file");
        throw Failure{ExitNoInput};
    case FileRead::NotRegular:
        Error(r_.file + ": not a regular file");
        throw Failure{ExitNoInput};
    case FileRead::Unreadable:
        Error(r_.file + ": cannot be read");
        throw Failure{ExitNoInput};
    case FileRead::Busy:
        Error(r_.file + ": another program keeps its folder locked");
        throw Failure{ExitNoInput};
    // A data error rather than an input error: the file is there, but its size rules it out for
    // the device.
    case FileRead::TooLarge:
        Error(r_.file + ": does not fit the " + r_.typeName);
        throw Failure{ExitDataError};
    }
    // The same name test that picks the format of an output file decides here how the input is
    // read; any other kind is parsed as Intel HEX.
    if (OutputKindOf(r_.file) == OutputKind::Binary) {
        if (std::uint64_t(contents.size()) > r_.deviceSize) {
            Error(r_.file + ": " + std::to_string(contents.size()) + " bytes do not fit the " + r_.typeName
                  + " (" + std::to_string(r_.deviceSize) + " bytes)");
            throw Failure{ExitDataError};
        }
        // The rest of the device is padded with 0xFF: 1000 bytes for a 65536-byte device fill
        // addresses 0 to 999, and 1000 to 65535 stay 0xFF.
        image_.assign(r_.deviceSize, 0xFF);
        std::copy(contents.begin(), contents.end(), image_.begin());
        return;
    }
    hexedit::HexParseResult parsed;
    if (!hexedit::ParseIntelHex(contents.constData(), std::size_t(contents.size()), parsed)) {
        Error(r_.file + ": not valid Intel HEX (a bad record or checksum, or two values for one address)");
        throw Failure{ExitDataError};
    }
    if (!hexedit::PlaceIntelHex(parsed, 0, r_.deviceSize, false, image_)) {
        // `extent` is one past the highest address, hence the minus 1: an extent of 0x12000 is
        // reported as 11FFF.
        Error(r_.file + ": data up to address " + Hex(std::uint32_t(parsed.extent - 1), 5)
              + " does not fit the " + r_.typeName + " (0-" + Hex(r_.deviceSize - 1, Digits()) + ")");
        throw Failure{ExitDataError};
    }
    // Brings the image to the full device size, so that any address of the device is a valid index
    // later on.
    image_.resize(r_.deviceSize, 0xFF);
}

// Runs before the port opens, so a long read is not spent on a file that cannot be stored.
void Runner::CheckOutput()
{
    if (OutputKindOf(r_.output) == OutputKind::Stdout)
        return;
    const QString name = QString::fromStdString(r_.output);
    const QFileInfo info(name);
    const std::string folder = info.absolutePath().toStdString();
    // Creating a file needs both write and search permission on its folder, so both are asked for.
    const bool folderOk =
        QFileInfo(info.absolutePath()).isDir() && ::access(folder.c_str(), W_OK | X_OK) == 0;
    // A name that is free passes with the folder check alone. A taken one must be a regular file
    // that is not write-protected, so a folder of that name is refused.
    if (!folderOk || (FileNameTaken(name) && (!info.isFile() || WriteProtected(name)))) {
        Error(r_.output + ": cannot be written");
        throw Failure{ExitCannotCreate};
    }
}

// Finds the first and last byte that is not 0xFF; 0xFF bytes between them stay in the range, those
// at either end fall away. An image of nothing but 0xFF, as from an empty binary file, is a data
// error.
void Runner::UsedRange(std::uint32_t& start, std::uint32_t& end)
{
    const auto used = [](unsigned char b) { return b != 0xFF; };
    const auto first = std::find_if(image_.begin(), image_.end(), used);
    if (first == image_.end()) {
        Error(r_.file + ": holds no data");
        throw Failure{ExitDataError};
    }
    // This search must succeed, since the forward one found a byte.
    const auto last = std::find_if(image_.rbegin(), image_.rend(), used);
    start = std::uint32_t(first - image_.begin());
    // Turns the reverse position into an index: in an 8-byte image whose last used byte is at 5,
    // rend minus last is 6, and 6 - 1 gives 5.
    end = std::uint32_t(image_.rend() - last - 1);
}

void Runner::CheckIoWindows(std::uint32_t start, std::uint32_t end)
{
    if (!IsBoard())
        return;
    // The board's I/O windows take no data: a byte of the file there would be lost.
    for (std::uint32_t a = start; a <= end; ++a) {
        // A 0xFF passes, so a file whose data lies on both sides of a window is accepted as long
        // as the window itself is left unused.
        if (protocol::InBoardIoMap(a) && image_[a] != 0xFF) {
            Error(r_.file + ": data at " + Hex(a, 5) + " lies in a bank's I/O window (xF000-xFFFF)");
            throw Failure{ExitDataError};
        }
    }
}

void Runner::LoadInputRange(std::uint32_t& start, std::uint32_t& end)
{
    // Must come first, because both the range search and the window check read the image.
    LoadInput();
    start = r_.start;
    end = r_.end;
    // A range given by the user is taken as it is, without the check for an image that holds no
    // data.
    if (!r_.hasRange)
        UsedRange(start, end);
    CheckIoWindows(start, end);
}

void Runner::Open()
{
    const std::string refused = OpenPort(r_.port, r_.baud);
    if (!refused.empty()) {
        Error(refused);
        throw Failure{ExitComm};
    }
    opened_ = true;
}

// Needs an open port. Boards have no boot-loader session, so for them it does nothing; of the
// commands here, programming is the one that passes true.
void Runner::StartSession(bool oscillator)
{
    if (IsBoard())
        return;
    if (!opcore::StartIspSession(host_, oscillator)) {
        Error("no answer from the boot loader of the " + r_.typeName + " on " + r_.port.text);
        throw Failure{ExitComm};
    }
}

// Both ends are inclusive, and byte 0 of the result belongs to `start`, not to address 0. A failed
// or cancelled read throws, so no partial data reaches the caller.
Bytes Runner::ReadDevice(std::uint32_t start, std::uint32_t end, const char* label)
{
    ProgressBar bar(label, opcore::ReadUnits(family_, start, end), end - start + 1,
                    ProgressBar::Wanted(r_.quiet));
    Bytes data;
    const int result = opcore::ReadRange(host_, start, end, r_.deviceSize, data, [&bar] { bar.Step(); });
    // The bar is finished before Check, which may print an error message.
    bar.Finish(result == protocol::TransferDone);
    Check(result, "reading " + RangeText(start, end));
    return data;
}

void Runner::Identify()
{
    Open();
    std::string id;
    // This call reports just success or failure, so a cancel has to be told apart from a lost
    // connection by the flag.
    if (!opcore::ReadIdentification(host_, id)) {
        Check(CancelAsked() ? protocol::TransferCancelled : protocol::TransferCommError, "identification");
    }
    std::printf("%s\n", id.c_str());
}

void Runner::Read()
{
    const std::uint32_t start = r_.hasRange ? r_.start : 0;
    const std::uint32_t end = r_.hasRange ? r_.end : r_.deviceSize - 1;
    CheckOutput();
    Open();
    StartSession(false);
    const Bytes data = ReadDevice(start, end, "Reading");

    const OutputKind kind = OutputKindOf(r_.output);
    std::string text;
    // Standard output gets Intel HEX, like a HEX file; binary output skips the formatting. `start`
    // is passed along because the data buffer itself begins at index 0.
    if (kind != OutputKind::Binary && !hexedit::FormatIntelHex(data.data(), data.size(), start, text)) {
        Error(r_.output + ": cannot be written");
        throw Failure{ExitCannotCreate};
    }
    if (kind == OutputKind::Stdout) {
        // Output is buffered, so a full disk or a closed pipe may show up at the flush rather than
        // at the write; both are checked.
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
            Error("standard output: cannot be written");
            throw Failure{ExitCannotCreate};
        }
        // Returns without the summary, which would otherwise land in the same stream behind the
        // HEX text.
        return;
    }
    // The window's save: a failed write leaves an existing file whole.
    const bool saved =
        kind == OutputKind::Binary
            ? WriteRegularFile(QString::fromStdString(r_.output), reinterpret_cast<const char*>(data.data()),
                               qint64(data.size()))
            : WriteRegularFile(QString::fromStdString(r_.output), text.data(), qint64(text.size()));
    if (!saved) {
        Error(r_.output + ": cannot be written");
        throw Failure{ExitCannotCreate};
    }
    Summary("read " + RangeText(start, end) + ", " + std::to_string(data.size()) + " bytes to " + r_.output
            + " in " + ElapsedText(started_));
}

// Takes one of three routes: whole board bank by bank, part of a board as a window, or a
// boot-loader check in one call. Each leaves its finding in `found` and `firstUsed`, and the
// common end prints it.
void Runner::Blank()
{
    Open();
    StartSession(false);
    const bool whole = !r_.hasRange;
    const std::uint32_t start = whole ? 0 : r_.start;
    const std::uint32_t end = whole ? r_.deviceSize - 1 : r_.end;
    bool found = false;
    std::uint32_t firstUsed = 0;
    if (IsBoard() && whole) {
        std::vector<int> banks;
        // Banks that begin beyond the device's size are left out.
        for (int b = 0; b < protocol::kBankCount && protocol::BankFirst(b) < r_.deviceSize; ++b)
            banks.push_back(b);
        ProgressBar bar("Checking", int(banks.size()), r_.deviceSize, ProgressBar::Wanted(r_.quiet));
        int bank = 0;
        std::uint16_t first = 0;
        const int result = opcore::BlankCheckBoardBanks(
            host_, banks, [this](int) { return !host_.AbortRequested(); }, [&bar] { bar.Step(); }, bank,
            first);
        // Success has its own code here, BoardBankBlank, and a bank with data is a finding rather
        // than an error, so neither goes through Check.
        bar.Finish(result == protocol::BoardBankBlank);
        if (result == protocol::BoardBankNotBlank) {
            found = true;
            // `first` is a 16-bit offset within the bank: in a bank starting at 0x10000, an offset
            // of 0x0123 is reported as address 0x10123.
            firstUsed = protocol::BankFirst(bank) + first;
        } else if (result != protocol::BoardBankBlank) {
            Check(result == protocol::TransferCancelled ? protocol::TransferCancelled
                                                        : protocol::TransferCommError,
                  "blank check of bank " + std::to_string(bank));
        }
    } else if (IsBoard()) {
        ProgressBar bar("Checking", opcore::ReadUnits(family_, start, end), end - start + 1,
                        ProgressBar::Wanted(r_.quiet));
        opcore::BoardBlankFinding finding;
        const int result = opcore::BlankCheckBoardWindow(host_, start, end, finding, [&bar] { bar.Step(); });
        bar.Finish(result == protocol::TransferDone);
        Check(result, "blank check of " + RangeText(start, end));
        found = finding.found;
        firstUsed = finding.lowest;
    } else {
        // The whole check is a single call without a step callback, so the bar has one unit.
        ProgressBar bar("Checking", 1, end - start + 1, ProgressBar::Wanted(r_.quiet));
        std::uint16_t first = 0;
        const int result = opcore::BlankCheckIspRange(host_, start, end, first);
        bar.Finish(result == protocol::IspRangeBlank);
        // Asked before the result is looked at, so after a cancel even a blank result is reported
        // as cancelled.
        if (CancelAsked())
            Check(protocol::TransferCancelled, "blank check of " + RangeText(start, end));
        if (result == protocol::IspRangeHasData) {
            found = true;
            firstUsed = first;
        } else if (result != protocol::IspRangeBlank) {
            Check(result == protocol::IspBlankRefused ? protocol::TransferRefused
                                                      : protocol::TransferCommError,
                  "blank check of " + RangeText(start, end));
        }
    }
    // Data in the range is the command's negative answer: printed on standard output even when
    // quiet, and signalled to scripts by the exit status.
    if (found) {
        std::printf("blank %s: data at %s\n", RangeText(start, end).c_str(),
                    Hex(firstUsed, Digits()).c_str());
        throw Failure{ExitRefused};
    }
    Summary("blank " + RangeText(start, end) + ": blank, checked in " + ElapsedText(started_));
}

// Erases the listed sectors or blocks through the boot loader. EraseIspUnits is given the full
// unit count and asks `ticked` which of them to take.
void Runner::EraseUnits(bool sector, const std::vector<int>& units)
{
    ProgressBar bar("Erasing", int(units.size()), 0, ProgressBar::Wanted(r_.quiet));
    const int count = sector ? protocol::kSectorCount : protocol::kBlockCount;
    // With units 2 and 5, k = 0 answers 0 and k = 2 answers 1. The bar steps at this choice, not
    // when the erase is reported complete.
    const auto ticked = [&units, &bar](int k) {
        if (std::find(units.begin(), units.end(), k) == units.end())
            return 0;
        bar.Step();
        return 1;
    };
    const opcore::UnitEraseOutcome o = opcore::EraseIspUnits(
        host_, sector, count, ticked, [] { return true; }, protocol::kIspEraseCompletionTimeoutMs,
        kEraseSliceMs, CancelAsked);
    bar.Finish(o.end == opcore::UnitEraseEnd::Done);
    const std::string what =
        std::string(sector ? "erasing 4 KB block " : "erasing BLOCK ") + std::to_string(o.unit);
    switch (o.end) {
    case opcore::UnitEraseEnd::Done:
        break;
    case opcore::UnitEraseEnd::NotStarted:
        // The result is mapped to a refusal or a communication error, never to success, so Check
        // throws here.
        Check(o.result == protocol::IspEraseRefused ? protocol::TransferRefused : protocol::TransferCommError,
              what);
        break;
    // The erase was started but its completion never came. It has its own message, while the exit
    // status is that of a refusal.
    case opcore::UnitEraseEnd::NotCompleted:
        Error(what + ": the " + r_.typeName + " on " + r_.port.text + " did not report the erase done");
        throw Failure{ExitRefused};
    case opcore::UnitEraseEnd::Stopped:
        Check(protocol::TransferCancelled, what);
        break;
    }
}

void Runner::EraseBoardRange(std::uint32_t start, std::uint32_t end)
{
    ProgressBar bar("Erasing", opcore::EraseBoardRangeUnits(start, end), end - start + 1,
                    ProgressBar::Wanted(r_.quiet));
    // The bytes around the range in its pages are read from the board first:
    // they stay as they were.
    int readResult = protocol::TransferDone;
    // Reads `count` bytes into the caller's buffer; the end passed on is inclusive, so 0x80 bytes
    // from 0x100 end at 0x17F. These reads do not move the bar, which counts the erase units.
    const auto fromDevice = [this, &readResult](std::uint32_t first, std::size_t count, unsigned char* dst) {
        Bytes data;
        readResult =
            opcore::ReadRange(host_, first, first + std::uint32_t(count) - 1, r_.deviceSize, data, {});
        if (readResult != protocol::TransferDone || data.size() != count)
            return false;
        std::copy(data.begin(), data.end(), dst);
        return true;
    };
    const int result = opcore::EraseBoardRange(host_, start, end, fromDevice, [&bar] { bar.Step(); });
    bar.Finish(result == protocol::TransferDone);
    Check(result == opcore::kPageSourceFailed ? readResult : result, "erasing " + RangeText(start, end));
}

void Runner::Erase()
{
    Open();
    StartSession(false);
    std::string what;
    switch (r_.eraseWhat) {
    case EraseWhat::Chip:
        what = "the whole chip";
        if (IsBoard()) {
            Check(protocol::EraseBoardBank(host_, protocol::kBoardEraseWholeChip), "erasing the whole chip");
        } else {
            const int started = protocol::EraseIspChip(host_);
            // The boot loader first acknowledges the start; the wait for completion makes sense
            // only after that, and a failed start throws before it.
            if (started != protocol::IspEraseStarted)
                Check(started == protocol::IspEraseRefused ? protocol::TransferRefused
                                                           : protocol::TransferCommError,
                      "erasing the whole chip");
            // A false result means either a cancel or a wait that ran out, and the flag decides
            // which. A wait that ran out is reported as a refusal.
            if (!opcore::AwaitEraseCompletion(protocol::kIspEraseCompletionTimeoutMs, kEraseSliceMs,
                                              CancelAsked))
                Check(CancelAsked() ? protocol::TransferCancelled : protocol::TransferRefused,
                      "erasing the whole chip");
        }
        break;
    case EraseWhat::Banks:
        what = "bank";
        for (int b : r_.eraseUnits) {
            // The cancel flag is looked at between two banks; the banks erased before it stay
            // erased.
            if (CancelAsked())
                Check(protocol::TransferCancelled, "erasing bank " + std::to_string(b));
            Check(protocol::EraseBoardBank(host_, static_cast<unsigned char>(b)),
                  "erasing bank " + std::to_string(b));
            what += " " + std::to_string(b);
        }
        break;
    case EraseWhat::Blocks: {
        // The device type decides whether the given numbers mean 4 KB blocks or the larger-named
        // BLOCK units.
        const bool sector = protocol::ErasesIn4KbBlocks(r_.typeCode);
        EraseUnits(sector, r_.eraseUnits);
        what = sector ? "4 KB block" : "BLOCK";
        for (int k : r_.eraseUnits)
            what += " " + std::to_string(k);
        break;
    }
    case EraseWhat::Range:
        EraseBoardRange(r_.start, r_.end);
        what = RangeText(r_.start, r_.end);
        break;
    case EraseWhat::None:
        break;
    }
    Summary("erased " + what + " in " + ElapsedText(started_));
}

// Reads the whole range first, then stops at the first difference, which it prints even when
// quiet.
void Runner::Compare(std::uint32_t start, std::uint32_t end)
{
    const Bytes device = ReadDevice(start, end, "Verifying");
    for (std::uint32_t a = start; a <= end; ++a) {
        // A board's I/O window reads as 0xFF and holds none of the file.
        if (IsBoard() && protocol::InBoardIoMap(a))
            continue;
        // The device buffer starts at the range and the image at address 0: with start 0x2000,
        // address 0x2010 compares device[0x10] with image_[0x2010].
        if (device[a - start] != image_[a]) {
            std::printf("verify %s: differs at %s (file %02X, device %02X)\n", RangeText(start, end).c_str(),
                        Hex(a, Digits()).c_str(), image_[a], device[a - start]);
            throw Failure{ExitRefused};
        }
    }
}

// The order matters: the file is checked before the port opens, the page surroundings are merged
// into the image, then come the optional erase, the write and the optional verify. A throw at any
// step skips those after it.
void Runner::Program()
{
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    LoadInputRange(start, end);
    Open();
    StartSession(true);

    if (IsBoard()) {
        // A board writes whole pages: what lies around the range in its
        // first and last page stays as the board holds it.
        const std::uint32_t page = protocol::kBoardPageSize;
        // Rounds down to a page start. With 256-byte pages, a range of 0x1234-0x1310 gives a first
        // page at 0x1200 and a last page ending at 0x13FF.
        const std::uint32_t firstPage = start / page * page;
        // The minimum keeps the last page from running past the end of the device and of the
        // image.
        const std::uint32_t lastPageEnd = std::min(r_.deviceSize - 1, end / page * page + page - 1);
        // When the range starts on a page boundary nothing lies before it, and skipping the read
        // also avoids an end address below the start.
        if (start > firstPage) {
            const Bytes before = ReadDevice(firstPage, start - 1, "Reading");
            // The device's own bytes go into the image because the write takes its data from
            // there. `start` and `end` are unchanged, so the summary and the verify still cover
            // the requested range.
            std::copy(before.begin(), before.end(), image_.begin() + firstPage);
        }
        if (end < lastPageEnd) {
            const Bytes after = ReadDevice(end + 1, lastPageEnd, "Reading");
            std::copy(after.begin(), after.end(), image_.begin() + end + 1);
        }
    }
    if (r_.erase) {
        if (IsBoard()) {
            EraseBoardRange(start, end);
        } else {
            const bool sector = protocol::ErasesIn4KbBlocks(r_.typeCode);
            std::vector<int> units;
            if (sector) {
                // Takes each sector the range touches, even by one byte: with 4 KB sectors,
                // 0x1800-0x3000 gives 1, 2 and 3. Sectors are erased whole.
                for (std::uint32_t s = start / protocol::kSectorSize; s <= end / protocol::kSectorSize; ++s)
                    units.push_back(int(s));
            } else {
                for (int k = 0; k < protocol::kBlockCount; ++k) {
                    const protocol::Block& b = protocol::BlockAt(k);
                    // Overlap test with inclusive ends: a block 0x2000-0x3FFF and a range
                    // 0x3FFF-0x4100 share one byte, so the block is taken.
                    if (b.first <= end && b.last >= start)
                        units.push_back(k);
                }
            }
            EraseUnits(sector, units);
        }
    }

    ProgressBar bar("Writing", opcore::ProgramUnits(family_, start, end), end - start + 1,
                    ProgressBar::Wanted(r_.quiet));
    // The image is passed from address 0 with its full size, not from `start`; the range ends are
    // device addresses into it.
    const int result =
        opcore::ProgramRange(host_, start, end, image_.data(), image_.size(), [&bar] { bar.Step(); });
    bar.Finish(result == protocol::TransferDone);
    Check(result, "writing " + RangeText(start, end));
    // A difference throws, so the summary below does not claim a programmed device when the verify
    // failed.
    if (r_.verify)
        Compare(start, end);
    Summary("programmed " + RangeText(start, end) + ", " + std::to_string(end - start + 1) + " bytes"
            + (r_.verify ? ", verified," : "") + " in " + ElapsedText(started_));
}

void Runner::Verify()
{
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    LoadInputRange(start, end);
    Open();
    StartSession(false);
    Compare(start, end);
    Summary("verify " + RangeText(start, end) + ": equal, " + std::to_string(end - start + 1) + " bytes in "
            + ElapsedText(started_));
}

std::string ConfigLine(const protocol::IspConfig& c)
{
    std::string reset;
    switch (protocol::ResetTargetOf(c)) {
    case protocol::IspResetTarget::UserProgram:
        reset = "user program";
        break;
    case protocol::IspResetTarget::Loader:
        reset = "boot loader";
        break;
    // The vector byte is shown as the high byte of the reset address: 0x1C is printed as 1C00.
    case protocol::IspResetTarget::MissesLoader:
        reset = Hex(c.vector, 2) + "00 (misses the boot loader)";
        break;
    }
    return "vector " + Hex(c.vector, 2) + " status " + Hex(c.status, 2) + " security " + Hex(c.security, 2)
           + " reset " + reset;
}

// Reading prints the configuration as the command's result, even when quiet; writing reports it
// through the summary.
void Runner::Config()
{
    Open();
    if (!r_.configWrite) {
        protocol::IspConfig config;
        Check(opcore::ReadConfig(host_, config), "reading the configuration");
        std::printf("%s\n", ConfigLine(config).c_str());
        return;
    }
    const opcore::ConfigWriteResult w = opcore::WriteConfig(host_, r_.wanted);
    if (!w.ok()) {
        // After a failed write the user is told what the device now holds, provided that reading
        // it back worked and the old configuration had been read.
        if (w.readBack == protocol::TransferDone && w.before)
            Error("the " + r_.typeName + " now holds: " + ConfigLine(w.after));
        // Without `before` the failure came while reading the old configuration, so the message
        // names that step.
        Check(w.result, w.before ? "writing the configuration" : "reading the configuration");
    }
    Summary("configured: " + ConfigLine(w.after));
}

// Treats each command word other than "run" as a stop, and Run sends here whatever it did not
// match itself.
void Runner::RunControl()
{
    Open();
    if (r_.command == "run") {
        protocol::EnterRunMode(host_);
        Summary("run: the " + r_.typeName + " on " + r_.port.text + " runs its program");
    } else {
        protocol::EnterIspMode(host_);
        Summary("stop: the " + r_.typeName + " on " + r_.port.text + " is in its boot loader");
    }
}

// The one place where a Failure is caught. The methods throw past their own remaining steps and
// leave the port to be closed here.
int Runner::Run()
{
    int status = ExitDone;
    try {
        const std::string& c = r_.command;
        if (c == "id")
            Identify();
        else if (c == "read")
            Read();
        else if (c == "blank")
            Blank();
        else if (c == "erase")
            Erase();
        else if (c == "program")
            Program();
        else if (c == "verify")
            Verify();
        else if (c == "config")
            Config();
        else
            RunControl();
    } catch (const Failure& f) {
        status = f.status;
    }
    // Reached after a success and after a Failure alike.
    if (opened_)
        ClosePort();
    std::fflush(stdout);
    return status;
}

} // namespace

int Run(const QStringList& arguments)
{
    Request request;
    std::string message;
    switch (ParseArguments(arguments, request, message)) {
    // The parser has already printed its text, so nothing is left to run and the status is
    // success.
    case ParseOutcome::Printed:
        return ExitDone;
    case ParseOutcome::Usage:
        Error(message);
        return ExitUsage;
    case ParseOutcome::Run:
        break;
    }
    // Installed after parsing and before the Runner starts, so that a cancel is noticed from the
    // first device access on.
    InstallCancelHandlers();
    // The temporary Runner keeps a reference to the local `request`, which outlives it.
    return Runner(request).Run();
}

} // namespace cli
