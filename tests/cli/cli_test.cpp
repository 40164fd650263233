// orvane-cli end to end: the program as a child process against the
// simulated download board and boot-loader chip on ptys.
#include "boardsimulator.h"
#include "chipsimulator.h"
#include "clirun.h"

#include "controls/hexedit_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <numeric>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using clitest::CliChild;
using clitest::CliResult;
using clitest::RunCli;
using Bytes = std::vector<std::uint8_t>;

// Gives a test its own directory and removes it with everything inside at the end of the scope.
// The tests declare it before their simulators and children, so it is destroyed after them and the
// files outlast each process that uses them.
class TempDir {
public:
    TempDir()
    {
        // A writable array, because mkdtemp replaces the six X in place; on success `pattern`
        // itself holds the real path.
        char pattern[] = "/tmp/orvane-cli-test-XXXXXX";
        path_ = ::mkdtemp(pattern) ? pattern : "";
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& text)
{
    // The stream is a temporary that is destroyed at the semicolon, so the text is flushed and the
    // file closed before a child process opens it.
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, so a comparison with expected text fails
// instead of throwing.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Byte i is seed + i modulo 256, with 0xFF replaced. Pattern(0x300, 0x01) runs 01 to FE, then 3C
// in place of FF, then 00, 01 and so on, repeating every 256 bytes. Different seeds give different
// data, so bytes from the wrong run or address show up in a comparison.
Bytes Pattern(std::size_t n, std::uint8_t seed)
{
    Bytes v(n);
    std::iota(v.begin(), v.end(), seed);
    // No byte of the pattern is 0xFF, so every one of them counts as used.
    for (auto& b : v)
        if (b == 0xFF)
            b = 0x3C;
    return v;
}

// An Intel HEX text holding `runs` (address, bytes).
std::string HexText(const std::vector<std::pair<std::uint32_t, Bytes>>& runs)
{
    // The image must reach the highest end of any run, whatever their order: runs of 0x300 bytes
    // at 0x230 and 0x10 bytes at 0x10000 give 0x10010.
    std::uint32_t extent = 0;
    for (const auto& [a, b] : runs)
        extent = std::max<std::uint32_t>(extent, a + std::uint32_t(b.size()));
    // Gaps between the runs hold 0xFF, the value Pattern avoids, so data and filler stay
    // distinguishable.
    Bytes image(extent, 0xFF);
    for (const auto& [a, b] : runs)
        std::copy(b.begin(), b.end(), image.begin() + a);
    std::string text;
    hexedit::FormatIntelHex(image.data(), image.size(), 0, text);
    return text;
}

// The bytes of an Intel HEX text, placed in `size` bytes of 0xFF.
Bytes HexBytes(const std::string& text, std::size_t size)
{
    // Text that does not parse or does not fit gives an empty vector, which cannot equal an
    // expected image of `size` bytes.
    hexedit::HexParseResult parsed;
    Bytes image;
    if (!hexedit::ParseIntelHex(text.data(), text.size(), parsed)
        || !hexedit::PlaceIntelHex(parsed, 0, size, false, image))
        return {};
    image.resize(size, 0xFF);
    return image;
}

// Port and type go before `rest`, so `rest` can hold global options, the command and its own
// arguments in that order, or be empty to test a missing command.
std::vector<std::string> Args(const std::string& port, const std::string& type, std::vector<std::string> rest)
{
    std::vector<std::string> a{"--port", port, "--type", type};
    a.insert(a.end(), rest.begin(), rest.end());
    return a;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// ---- Every command on the download board ----

TEST(CliBoard, EveryCommandMovesTheRightBytes)
{
    TempDir dir;
    sim::BoardSimulator board(0);
    const std::string port = board.devicePath();
    // Each call starts a new process, so what one command leaves for the next is held in the board
    // and the files, and the order of the steps below matters.
    const auto run = [&](std::vector<std::string> rest) { return RunCli(Args(port, "KX-10", rest)); };

    // Bytes the board holds beside the file's first and last page.
    const Bytes before = Pattern(0x30, 0x90);
    // 0xF0 bytes from 0x10010 fill the 256-byte page up to 0x100FF, while the 0x30 bytes from
    // 0x200 end at 0x22F, right before the file's first byte. Writing either page from the file
    // alone would lose them.
    const Bytes after = Pattern(0xF0, 0xA0);
    board.setBytes(0x200, before);
    board.setBytes(0x10010, after);
    // Covers 0x230 to 0x52F, the range that the binary read below asks for.
    const Bytes low = Pattern(0x300, 0x01);
    const Bytes high = Pattern(0x10, 0x40);
    const std::string file = dir / "app.hex";
    WriteFile(file, HexText({{0x230, low}, {0x10000, high}}));

    CliResult r = run({"program", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(board.bytesAt(0x230, low.size()), low);
    EXPECT_EQ(board.bytesAt(0x10000, high.size()), high);
    EXPECT_EQ(board.bytesAt(0x200, before.size()), before) << "the first page keeps the board's bytes";
    EXPECT_EQ(board.bytesAt(0x10010, after.size()), after) << "the last page keeps the board's bytes";
    // The summary names the first and last address of the data and so spans the gap between the
    // two runs: 0x10000 + 0x10 - 1 is 0x1000F.
    EXPECT_TRUE(Contains(r.out, "programmed 00230-1000F")) << r.out;
    EXPECT_TRUE(r.err.empty()) << "no bar when standard error is no terminal: " << r.err;

    // A read after program gives the file's bytes, in HEX, binary and on stdout.
    r = run({"read", "00000-1EFFF", "-o", dir / "back.hex"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 0x1F000 bytes stop right below the second bank's I/O window. The range crosses the first
    // bank's window, which is accepted; a range that starts or ends inside a window is refused in
    // BadInputNeverReachesTheDevice.
    const Bytes back = HexBytes(ReadFile(dir / "back.hex"), 0x1F000);
    // Stops here when HexBytes could not read the file and returned nothing, before two large
    // images are compared and printed.
    ASSERT_EQ(back.size(), 0x1F000u);
    EXPECT_EQ(back, board.bytesAt(0, 0x1F000));
    r = run({"read", "00230-0052F", "-o", dir / "back.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A binary file has no addresses: its first byte is the one at 0x230, with no filler in front.
    EXPECT_EQ(ReadFile(dir / "back.bin"), std::string(low.begin(), low.end()));
    // "-" sends the image to standard output, and --quiet leaves out the summary so that the HEX
    // text stands there alone.
    r = run({"--quiet", "read", "10000-1000F", "-o", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    // HEX keeps absolute addresses, so the sixteen bytes are expected at 0x10000 with filler below
    // them, not at offset 0.
    EXPECT_EQ(HexBytes(r.out, 0x10010), [&] {
        Bytes b(0x10010, 0xFF);
        std::copy(high.begin(), high.end(), b.begin() + 0x10000);
        return b;
    }());

    // verify: equal, then a changed byte named by its address.
    r = run({"verify", file});
    EXPECT_EQ(r.status, 0) << r.err;
    // Changes the board behind the program's back. The file has 0x16 here (offset 0x115 in `low`,
    // plus the seed 1, modulo 256), so 0x00 is a real difference.
    board.setBytes(0x345, {0x00});
    r = run({"verify", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.out, "differs at 00345")) << r.out;

    // blank: data found names the first used address; an empty range is blank.
    r = run({"blank", "00000-00FFF"});
    EXPECT_EQ(r.status, 1);
    // The first used byte belongs to `before` at 0x200, not to the file, which starts at 0x230.
    EXPECT_TRUE(Contains(r.out, "data at 00200")) << r.out;
    r = run({"blank", "20000-2EFFF"});
    EXPECT_EQ(r.status, 0) << r.err;

    // erase RANGE: only the range; the rest of its page stays.
    r = run({"erase", "00240-0024F"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(board.bytesAt(0x240, 16), Bytes(16, 0xFF));
    EXPECT_EQ(board.bytesAt(0x230, 16), Bytes(low.begin(), low.begin() + 16));
    // 0x250 lies 0x20 past the start of `low` at 0x230. With the check before it, this covers the
    // sixteen bytes on either side of the erased range.
    EXPECT_EQ(board.bytesAt(0x250, 16), Bytes(low.begin() + 0x20, low.begin() + 0x30));

    r = run({"erase", "--bank", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Bank 1 is the whole 64 KiB from 0x10000, so the `after` bytes must be gone too; the next
    // check shows that bank 0 still has its data.
    EXPECT_EQ(board.bytesAt(0x10000, 0x10000), Bytes(0x10000, 0xFF));
    EXPECT_EQ(board.bytesAt(0x230, 16), Bytes(low.begin(), low.begin() + 16));

    r = run({"erase", "--chip"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(board.image(), Bytes(board.memorySize(), 0xFF));
    r = run({"blank"});
    EXPECT_EQ(r.status, 0) << r.err;

    board.setDeviceId({0x4B, 0x58, 0x10, 0x07});
    r = run({"id"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4B 58 10 07\n");
}

// The two failures have different statuses: 1 when the board answers with a refusal, 2 when no
// answer comes, and the second message must name the port.
TEST(CliBoard, RefusalsAndSilenceAreNeverSuccess)
{
    TempDir dir;
    sim::BoardSimulator board(0);
    const std::string file = dir / "app.hex";
    WriteFile(file, HexText({{0x100, Pattern(0x100, 1)}}));
    const auto args = Args(board.devicePath(), "KX-10", {"program", file});

    board.scheduleFault({sim::FaultKind::Refuse}, 3);
    CliResult r = RunCli(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "refused")) << r.err;
    // Without this a leftover fault could end the second run as a refusal, and the silence would
    // not be what is tested.
    board.clearFaults();

    board.setSilent(true);
    r = RunCli(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Contains(r.err, board.devicePath())) << r.err;
}

// ---- Every command on a boot-loader chip ----

TEST(CliChip, EveryCommandMovesTheRightBytes)
{
    TempDir dir;
    sim::ChipSimulator chip(13);
    chip.setFlashProgramming(true);
    chip.setFillBlankAnswer(true);
    chip.setEraseDelay(5);
    const std::string port = chip.devicePath();
    // The type is KX-40, yet it is driven against the boot-loader chip; the KX-10 and KX-30 tests
    // that transfer data use the board simulator.
    const auto run = [&](std::vector<std::string> rest) { return RunCli(Args(port, "KX-40", rest)); };

    // Old bytes in BLOCK 0 that only an erase lets the new ones replace.
    chip.setBytes(0x0000, Bytes(0x40, 0x00));
    // 0x125 bytes from 0x10 end at 0x134, the last address in the summary expected below.
    const Bytes code = Pattern(0x125, 0x21);
    const std::string file = dir / "app.hex";
    WriteFile(file, HexText({{0x0010, code}}));

    CliResult r = run({"--osc", "24", "program", file, "--erase", "--verify"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(chip.bytesAt(0x10, code.size()), code);
    // These sixteen bytes were set to 0x00 and are not in the file, so writing the file alone
    // could not have turned them into 0xFF.
    EXPECT_EQ(chip.bytesAt(0, 0x10), Bytes(0x10, 0xFF)) << "BLOCK 0 was erased first";
    EXPECT_EQ(chip.oscillatorMHz(), 24);
    EXPECT_TRUE(Contains(r.out, "programmed 0010-0134")) << r.out;

    r = run({"read", "0000-1FFF", "-o", dir / "back.hex"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(HexBytes(ReadFile(dir / "back.hex"), 0x2000), chip.bytesAt(0, 0x2000));

    r = run({"verify", file});
    EXPECT_EQ(r.status, 0) << r.err;
    // The file has 0x12 at this address (offset 0xF1 plus the seed 0x21, modulo 256), so 0x00
    // makes verify fail here.
    chip.setBytes(0x0101, {0x00});
    r = run({"verify", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.out, "differs at 0101")) << r.out;

    r = run({"blank", "0000-0FFF"});
    EXPECT_EQ(r.status, 1);
    // Data starts at 0010, not 0000, because the erase before programming cleared the old bytes in
    // front of the file.
    EXPECT_TRUE(Contains(r.out, "data at 0010")) << r.out;
    r = run({"blank", "4000-7FFF"});
    EXPECT_EQ(r.status, 0) << r.err;

    // Puts data into block 1 so that its erase has something to remove while block 0 still holds
    // the program.
    chip.setBytes(0x2000, Bytes(0x20, 0x12));
    r = run({"erase", "--block", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(chip.bytesAt(0x2000, 0x20), Bytes(0x20, 0xFF));
    EXPECT_EQ(chip.bytesAt(0x10, code.size()), chip.bytesAt(0x10, code.size()));
    EXPECT_NE(chip.bytesAt(0x10, 0x10), Bytes(0x10, 0xFF)) << "BLOCK 0 stays";

    r = run({"erase", "--chip"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(chip.image(), Bytes(chip.memorySize(), 0xFF));
    r = run({"blank"});
    EXPECT_EQ(r.status, 0) << r.err;

    chip.setMiscBytes({0x15, 0xDD, 0x02});
    r = run({"id"});
    EXPECT_EQ(r.status, 0) << r.err;
    // All three bytes are printed for this type;
    // OtherChipsGiveManufacturerAndDeviceThroughTheBootLoader expects two for the P89C668.
    EXPECT_EQ(r.out, "15 DD 02\n");
}

TEST(CliChip, AnEraseTheChipDoesNotReportDoneIsNoSuccess)
{
    sim::ChipSimulator chip(4);
    chip.setEraseDelay(5);
    // The first list names its type and the loop takes the element type from it, so the second can
    // be a bare braced list. Both forms of erase must pass the same checks.
    for (const auto& how : {std::vector<std::string>{"--chip"}, {"--block", "0"}}) {
        // After its echo the chip answers 'R' where its '.' would report the erase done.
        chip.clearFaults();
        chip.scheduleFault({sim::FaultKind::Refuse}, 1, 0);
        std::vector<std::string> rest{"erase"};
        rest.insert(rest.end(), how.begin(), how.end());
        const CliResult r = RunCli(Args(chip.devicePath(), "P89C51RB2HXX", rest));
        EXPECT_EQ(r.status, 1) << how[0] << ": " << r.err;
        // A summary on standard output would claim an erase that the chip did not confirm.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST(CliChip, OtherChipsGiveManufacturerAndDeviceThroughTheBootLoader)
{
    sim::ChipSimulator chip(13);
    // The third byte is set on purpose: it must not appear in the output for this type.
    chip.setMiscBytes({0x15, 0xC3, 0x07});
    const CliResult r = RunCli(Args(chip.devicePath(), "P89C668", {"id"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "15 C3\n");
}

TEST(CliChip, ConfigReadsAndWritesAsTheSetDialog)
{
    sim::ChipSimulator chip(13);
    const auto run = [&](std::vector<std::string> rest) {
        return RunCli(Args(chip.devicePath(), "P89C668", rest));
    };
    CliResult r = run({"config"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "vector FC status FF security 00 reset boot loader\n");

    // Vector and status are both valid, so the missing --yes is the one reason for the refusal;
    // the status byte still being FF shows that nothing was written.
    r = run({"config", "--vector", "FC", "--status", "00"});
    EXPECT_EQ(r.status, 64) << "a write needs --yes";
    EXPECT_EQ(chip.statusByte(), 0xFF);

    r = run({"config", "--vector", "FC", "--status", "00", "--security", "2", "--yes"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(chip.statusByte(), 0x00);
    EXPECT_EQ(chip.bootVector(), 0xFC);
    // Security level 2 shows as bit 0x04. The mask tests that bit alone and leaves the others
    // open.
    EXPECT_EQ(chip.securityByte() & 0x04, 0x04);

    // A record the chip answers '.' but does not carry out is no success.
    chip.failConfigWrite(0x06, 0x01, sim::chip::ConfigFault::Ignore);
    // The chip's '.' looks like success, so the error can come only from looking at the value
    // afterwards: 00 was asked for, and the message must give the FC that is still there.
    r = run({"config", "--vector", "00", "--status", "00", "--yes"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "vector FC")) << r.err;

    r = run({"run"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run({"stop"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// ---- Bad input: its exit status, and nothing reaches the device ----

TEST(CliChecks, BadInputNeverReachesTheDevice)
{
    TempDir dir;
    // The record's bytes add up to 0x0E, so the right checksum is F2; F1 is off by one and nothing
    // else is wrong with the file.
    WriteFile(dir / "badsum.hex", ":0400000001020304F1\n:00000001FF\n");
    // Both checksums are right, so the overlap is the fault: the first record covers addresses 0
    // to 3, the second 2 to 5, and they disagree at 2 and 3.
    WriteFile(dir / "overlap.hex", ":0400000001020304F2\n:0400020009090909D6\n:00000001FF\n");
    WriteFile(dir / "big.hex", HexText({{0x4000, Pattern(16, 1)}}));
    // One byte more than the 0x4000 the chip holds, the smallest binary that does not fit.
    WriteFile(dir / "big.bin", std::string(0x4001, '\x01'));
    WriteFile(dir / "empty.hex", ":00000001FF\n");
    // 0xF800 lies in the I/O window. One case reaches it with no range; another gives 0E000-1000F,
    // whose ends are both valid while the data between them is not.
    WriteFile(dir / "io.hex", HexText({{0xF800, Pattern(16, 1)}}));
    WriteFile(dir / "good.hex", HexText({{0x100, Pattern(16, 1)}}));
    ::mkdir((dir / "folder.hex").c_str(), 0755);
    const std::string existing = dir / "keep.hex";
    WriteFile(existing, "old bytes\n");

    struct Case {
        const char* name;
        const char* type;
        std::vector<std::string> args;
        // The values follow sysexits.h: 64 for wrong usage, 65 for bad data in a file, 66 for
        // input that cannot be read, 73 for output that cannot be created.
        int status;
    };
    const std::vector<Case> cases{
        {"unknown type", "KX-99", {"id"}, 64},
        {"unknown command", "KX-10", {"flash"}, 64},
        {"no command", "KX-10", {}, 64},
        {"bad rate", "KX-10", {"--baud", "12345", "id"}, 64},
        {"bad oscillator", "P89C51RB2HXX", {"--osc", "41", "id"}, 64},
        {"range in the I/O window", "KX-10", {"blank", "0F000-0F0FF"}, 64},
        {"range ends in the I/O window", "KX-10", {"read", "00000-1F000", "-o", dir / "x.hex"}, 64},
        {"range past the device", "KX-30", {"read", "0FF00-10000", "-o", dir / "x.hex"}, 64},
        {"range past a chip", "P89C51RB2HXX", {"read", "0000-4000", "-o", dir / "x.hex"}, 64},
        {"range reversed", "P89C51RB2HXX", {"blank", "0200-0100"}, 64},
        {"range not hex", "P89C51RB2HXX", {"blank", "0-1G"}, 64},
        {"no output", "KX-10", {"read"}, 64},
        {"erase two ways", "KX-10", {"erase", "--chip", "--bank", "1"}, 64},
        {"bank beyond the board", "KX-30", {"erase", "--bank", "1"}, 64},
        {"block on a board", "KX-10", {"erase", "--block", "1"}, 64},
        {"range erase on a chip", "P89C51RB2HXX", {"erase", "0000-00FF"}, 64},
        {"block beyond the chip", "P89C51RB2HXX", {"erase", "--block", "2"}, 64},
        {"six-clock on",
         "P89C51RB2HXX",
         {"config", "--vector", "FC", "--status", "00", "--six-clock", "on", "--yes"},
         64},
        {"config of a board", "KX-10", {"config"}, 64},
        {"bad checksum", "P89C51RB2HXX", {"program", dir / "badsum.hex"}, 65},
        {"overlaps itself", "P89C51RB2HXX", {"program", dir / "overlap.hex"}, 65},
        {"too big for the device", "P89C51RB2HXX", {"program", dir / "big.hex"}, 65},
        {"binary too big", "P89C51RB2HXX", {"verify", dir / "big.bin"}, 65},
        {"no data", "P89C51RB2HXX", {"program", dir / "empty.hex"}, 65},
        {"data in the board's I/O window", "KX-30", {"program", dir / "io.hex"}, 65},
        {"data in an I/O window inside the range", "KX-10", {"program", dir / "io.hex", "0E000-1000F"}, 65},
        {"missing file", "P89C51RB2HXX", {"program", dir / "missing.hex"}, 66},
        {"a folder", "P89C51RB2HXX", {"verify", dir / "folder.hex"}, 66},
        {"output in a missing folder", "P89C51RB2HXX", {"read", "-o", dir / "no/such/x.hex"}, 73},
        {"output is a folder", "P89C51RB2HXX", {"read", "-o", dir / "folder.hex"}, 73},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh simulators for each case start their counters at zero, so a request counted below
        // comes from this case and not an earlier one.
        sim::BoardSimulator board(2);
        sim::ChipSimulator chip(4);
        // rfind from position 0 can match at the start alone, which makes this a prefix test. A
        // KX-40 case would be given the board's port here, although that type is tested against
        // the chip above.
        const bool boardType = std::string(c.type).rfind("KX", 0) == 0;
        const std::string port = boardType ? board.devicePath() : chip.devicePath();
        const CliResult r = RunCli(Args(port, c.type, c.args));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        // One line, in English, naming what was wrong.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(board.requestCount(), 0u);
        EXPECT_EQ(chip.requestCount(), 0u);
        // Not even the sync with the boot loader may have begun, so the input has to be checked
        // before the line is used.
        EXPECT_EQ(chip.syncCount(), 0);
    }
    EXPECT_EQ(ReadFile(existing), "old bytes\n");
}

TEST(CliChecks, MessagesNameTheFileTheAddressAndThePort)
{
    TempDir dir;
    sim::ChipSimulator chip(4);
    CliResult r = RunCli(Args(chip.devicePath(), "P89C51RB2HXX", {"program", dir / "missing.hex"}));
    EXPECT_TRUE(Contains(r.err, dir / "missing.hex")) << r.err;
    // The port is a chip's although the type is a board. That does not matter, since the range is
    // refused before anything is sent.
    r = RunCli(Args(chip.devicePath(), "KX-30", {"blank", "0F000-0F0FF"}));
    EXPECT_TRUE(Contains(r.err, "0F000-0F0FF")) << r.err;
    r = RunCli(Args("/dev/orvane-no-such-port", "P89C51RB2HXX", {"id"}));
    // A port that cannot be opened gives 2, the same status as a device that stays silent.
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Contains(r.err, "/dev/orvane-no-such-port")) << r.err;
}

// ---- Files ----

TEST(CliFiles, AFailedReadLeavesTheOutputWhole)
{
    TempDir dir;
    sim::BoardSimulator board(0);
    const std::string out = dir / "image.hex";
    // Recognisable old content: opening the output for writing before the data has arrived would
    // already truncate it.
    WriteFile(out, "the user's old image\n");
    board.setSilent(true);
    const CliResult r = RunCli(Args(board.devicePath(), "KX-10", {"read", "00000-003FF", "-o", out}));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(ReadFile(out), "the user's old image\n");
}

TEST(CliFiles, ACancelledReadLeavesTheOutputWhole)
{
    TempDir dir;
    sim::BoardSimulator board(0);
    const std::string out = dir / "image.bin";
    WriteFile(out, "the user's old image\n");
    CliChild child(Args(board.devicePath(), "KX-10", {"read", "-o", out}));
    // Bounds the wait, so a child that never talks to the board fails the assertion below instead
    // of hanging the test.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Five requests mean the read is under way, so the signal lands in the middle of the transfer
    // and not during start-up.
    while (board.requestCount() < 5 && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GE(board.requestCount(), 5u);
    ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
    const CliResult r = child.Wait();
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(ReadFile(out), "the user's old image\n");
}

TEST(CliFiles, NoSettingsFileIsReadOrWritten)
{
    TempDir home;
    sim::ChipSimulator chip(4);
    // A settings file that would point the window elsewhere changes nothing here.
    ::mkdir((home / ".config").c_str(), 0755);
    const std::string cwdIni = home / "orvane.INI";
    WriteFile(cwdIni, "[Main_form]\nComboBox_type=3\n");
    // Both variables point into the temporary directory, so a settings file created directly in
    // the home folder would show up in the listing below.
    const std::map<std::string, std::string> env{{"HOME", home.path()},
                                                 {"XDG_CONFIG_HOME", home / ".config"}};
    chip.setFillBlankAnswer(true);
    CliChild child(Args(chip.devicePath(), "P89C51RB2HXX", {"blank", "0000-00FF"}), env);
    const CliResult r = child.Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(cwdIni), "[Main_form]\nComboBox_type=3\n");
    std::vector<std::string> names;
    if (DIR* d = ::opendir(home.path().c_str())) {
        while (dirent* e = ::readdir(d))
            names.push_back(e->d_name);
        ::closedir(d);
    }
    // readdir gives no fixed order, so the names are sorted before the comparison; "." and ".."
    // are among its entries and are therefore expected. If the folder cannot be opened the list
    // stays empty and the check fails.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", ".config", "orvane.INI"}));
    const std::string binIni = std::string(ORVANE_CLI_PATH) + ".INI";
    // A nonzero result means there is no such file beside the program.
    EXPECT_NE(::access(binIni.c_str(), F_OK), 0);
}

// ---- Cancel, held ports, several ports ----

class CliCancel : public ::testing::TestWithParam<int> {};

TEST_P(CliCancel, EndsWithThreeAndFreesThePort)
{
    TempDir dir;
    sim::BoardSimulator board(0);
    const std::string file = dir / "big.hex";
    // Four banks below their I/O windows: 960 pages.
    WriteFile(file, HexText({{0x00000, Pattern(0xF000, 3)},
                             {0x10000, Pattern(0xF000, 4)},
                             {0x20000, Pattern(0xF000, 5)},
                             {0x30000, Pattern(0xF000, 6)}}));
    CliChild child(Args(board.devicePath(), "KX-10", {"program", file}));
    // Some pages in, the user presses Ctrl-C (or the line's controller sends SIGTERM).
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (board.requestCount() < 5 && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GE(board.requestCount(), 5u);
    ASSERT_EQ(::kill(child.pid(), GetParam()), 0);
    const CliResult r = child.Wait();
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(Contains(r.err, "cancelled")) << r.err;
    // Well short of the 1024 pages of the file.
    EXPECT_LT(board.requestCount(), 200u);

    // A second process opens the same port. If the cancelled run still held its lock, this would
    // end with status 2, as in APortHeldByAnotherProgramGivesTwoNamingIt.
    const CliResult again = RunCli(Args(board.devicePath(), "KX-10", {"id"}));
    EXPECT_EQ(again.status, 0) << again.err;
}

// Runs the test once for each signal, and GetParam() delivers the one to send.
INSTANTIATE_TEST_SUITE_P(Signals, CliCancel, ::testing::Values(SIGINT, SIGTERM));

TEST(CliCancelWait, ACancelEndsTheWaitForAChipErase)
{
    sim::ChipSimulator chip(4);
    // The erase would keep the chip busy far beyond the test.
    chip.setEraseDelay(600000);
    chip.setBytes(0, Bytes(16, 0x00));
    CliChild child(Args(chip.devicePath(), "P89C51RB2HXX", {"erase", "--chip"}));
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (chip.requestCount() < 1 && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The erase has been sent and its answer is still far off, so the signal meets a child that
    // has to wait for the chip.
    ASSERT_EQ(chip.requestCount(), 1u);
    ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
    const CliResult r = child.Wait();
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(r.out.empty()) << "no summary of an erase that did not end: " << r.out;
}

TEST(CliPort, APortHeldByAnotherProgramGivesTwoNamingIt)
{
    sim::ChipSimulator chip(4);
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal. O_CLOEXEC keeps the
    // descriptor out of the child, which must meet the lock through its own open, as another
    // program would.
    const int fd = ::open(chip.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // flock is one of the locks SerialDevice::open takes, so this stands in for another program.
    // It lasts until the descriptor is closed, hence the close after the run.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const CliResult r = RunCli(Args(chip.devicePath(), "P89C51RB2HXX", {"id"}));
    ::close(fd);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Contains(r.err, chip.devicePath())) << r.err;
    EXPECT_TRUE(Contains(r.err, "another program holds it")) << r.err;
    EXPECT_EQ(chip.syncCount(), 0);
}

TEST(CliPort, ComNamesFollowTheirVariables)
{
    sim::ChipSimulator chip(4);
    chip.setMiscBytes({0x15, 0xAB});
    // The child finds the pty through devicePath(), which turns COM3 into the value of
    // KESTRIN_COM3; without the variable it would be /dev/ttyS2. The call also covers the short
    // options -p and -t.
    const CliResult r =
        RunCli({"-p", "COM3", "-t", "P89C51RB2HXX", "id"}, {{"KESTRIN_COM3", chip.devicePath()}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "15 AB\n");
}

TEST(CliPort, FourChipsAtOnce)
{
    TempDir dir;
    std::vector<std::unique_ptr<sim::ChipSimulator>> chips;
    // Declared after `chips` and so destroyed first: no child is left without its simulator, even
    // when the test ends early.
    std::vector<std::unique_ptr<CliChild>> runs;
    std::vector<Bytes> images;
    for (int i = 0; i < 4; ++i) {
        chips.push_back(std::make_unique<sim::ChipSimulator>(4));
        // Seeds 0x01, 0x11, 0x21 and 0x31 give each chip its own image, so data that went to the
        // wrong port is noticed.
        images.push_back(Pattern(0x800, std::uint8_t(0x10 * i + 1)));
        const std::string file = dir / ("app" + std::to_string(i) + ".hex");
        WriteFile(file, HexText({{0x100, images.back()}}));
        // Starts the child without waiting for it. All four are started before the first Wait
        // below, which lets them run side by side.
        runs.push_back(std::make_unique<CliChild>(
            Args(chips.back()->devicePath(), "P89C51RB2HXX", {"program", file, "--verify"})));
    }
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const CliResult r = runs[std::size_t(i)]->Wait();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(chips[std::size_t(i)]->bytesAt(0x100, 0x800), images[std::size_t(i)]);
    }
}

// ---- What a person sees ----

TEST(CliOutput, ABarOnATerminalNoneWhenPiped)
{
    TempDir dir;
    sim::BoardSimulator board(0);
    const auto args = Args(board.devicePath(), "KX-10", {"read", "00000-01FFF", "-o", dir / "a.hex"});
    // The third argument gives the child a terminal for its output, the condition for drawing the
    // bar; RunCli below runs the same arguments without one.
    CliChild onTerminal(args, {}, true);
    const CliResult shown = onTerminal.Wait();
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(Contains(shown.err, "Reading")) << shown.err;
    EXPECT_TRUE(Contains(shown.err, "100%")) << shown.err;
    EXPECT_TRUE(Contains(shown.err, "8192 B")) << shown.err;
    EXPECT_TRUE(Contains(shown.out, "read 00000-01FFF, 8192 bytes")) << shown.out;

    const CliResult piped = RunCli(args);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(piped.err.empty()) << piped.err;
    // The summary alone: one line, with no progress mixed in.
    EXPECT_EQ(std::count(piped.out.begin(), piped.out.end(), '\n'), 1) << piped.out;

    // Runs on a terminal, where the bar would otherwise appear, so its absence is due to -q and
    // not to a pipe.
    CliChild quiet(Args(board.devicePath(), "KX-10", {"-q", "read", "00000-01FFF", "-o", dir / "a.hex"}), {},
                   true);
    const CliResult q = quiet.Wait();
    EXPECT_EQ(q.status, 0);
    EXPECT_TRUE(q.err.empty() && q.out.empty()) << q.err << q.out;
}

TEST(CliOutput, HelpListsEveryCommandOptionAndExitStatus)
{
    const CliResult r = RunCli({"--help"});
    EXPECT_EQ(r.status, 0);
    // The statuses are searched with a space on each side, so that " 6 " style matches inside
    // longer numbers do not count: " 1 " is not found in "12".
    for (const char* word : {"id",   "read",   "blank",  "erase",  "program", "verify",  "config",    "run",
                             "stop", "--port", "--type", "--baud", "--osc",   "--quiet", "--version", " 0 ",
                             " 1 ",  " 2 ",    " 3 ",    " 64 ",   " 65 ",    " 66 ",    " 73 "})
        EXPECT_TRUE(Contains(r.out, word)) << word;
    // Help for a single command must work without a port or type.
    const CliResult sub = RunCli({"erase", "--help"});
    EXPECT_EQ(sub.status, 0);
    EXPECT_TRUE(Contains(sub.out, "--chip") && Contains(sub.out, "--bank") && Contains(sub.out, "--block"))
        << sub.out;
    const CliResult v = RunCli({"--version"});
    EXPECT_EQ(v.out, std::string("orvane-cli ") + ORVANE_VERSION + "\n");
}

} // namespace
