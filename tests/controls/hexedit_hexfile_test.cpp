// Intel HEX and binary files of the hex buffer.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>
#include <functional>
#include <memory>

#include "tests/controls/hexedit_testing.h"
#include "tests/support/hostilefiles.h"

namespace {

// An independent record builder for the expected texts.
std::string Record(unsigned type, unsigned address, const std::vector<std::uint8_t>& data)
{
    // The checksum makes all bytes of a record add up to 0 modulo 256. For Record(4, 0, {0x00,
    // 0x01}) the sum is 2 + 4 + 1 = 7 and the last byte F9.
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    char buf[16];
    std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address & 0xFFFF,
                  type);
    std::string out = buf;
    for (std::uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
        sum += b;
    }
    // The outer mask matters for a sum that ends in 00: 0x100 would otherwise print as three
    // digits.
    std::snprintf(buf, sizeof buf, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return out + buf;
}

std::string DataRecord(unsigned address, const std::vector<std::uint8_t>& data)
{
    return Record(0, address, data);
}

const std::string kEnd = ":00000001FF\r\n";

class HexFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    // Saves under a fixed name and returns the bytes of the file. It stays in dir_, so a test can
    // load it again as out.hex.
    std::string SaveText(THexEdit& edit)
    {
        const QString name = Path("out.hex");
        EXPECT_TRUE(edit.SaveToHexFile(name));
        return ReadFile(name);
    }

    QTemporaryDir dir_;
};

} // namespace

// Each case writes into a fresh buffer and compares the whole file text. A cell holding 0xFF
// counts as empty, and cells that no write touches must give no records of their own.
TEST_F(HexFiles, WriterGroupsRunsOfDataIntoRecords)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::vector<std::uint8_t>>> writes;
        std::string expected;
    };
    std::vector<std::uint8_t> nineteen(19);
    // The values end at 18 * 7 = 126, so none is 0xFF and no cell of the run looks empty.
    for (int i = 0; i < 19; ++i) {
        nineteen[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7);
    }
    std::vector<std::uint8_t> sixteen(nineteen.begin(), nineteen.begin() + 16);
    std::vector<std::uint8_t> three(nineteen.begin() + 16, nineteen.end());
    std::vector<std::uint8_t> fifteen(15, 0x42);
    // 15 bytes at 0x100 come out as one record with count 0x10, whose last byte is the empty cell
    // 0x10F. A run of two before a gap is not padded in this way.
    std::vector<std::uint8_t> fifteenFF = fifteen;
    fifteenFF.push_back(0xFF);
    std::vector<std::uint8_t> tail = {1, 2, 3};

    // In the fourth case the single empty cell 0x22 must split the data into two records. The last
    // case fills 0x1FFD to 0x1FFF, so its run ends with the buffer and not at an empty cell.
    const Case cases[] = {
        {"empty buffer gives the end record only", {}, kEnd},
        {"19 bytes: one of 16 and one of 3",
         {{0, nineteen}},
         DataRecord(0, sixteen) + DataRecord(0x10, three) + kEnd},
        {"15 bytes then an empty cell: one 16-byte record ending in FF",
         {{0x100, fifteen}},
         DataRecord(0x100, fifteenFF) + kEnd},
        {"a run never crosses an empty cell",
         {{0x20, {1, 2}}, {0x23, {3}}},
         DataRecord(0x20, {1, 2}) + DataRecord(0x23, {3}) + kEnd},
        {"data up to the last cell", {{0x2000 - 3, tail}}, DataRecord(0x2000 - 3, tail) + kEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto edit = MakeHexEdit(0x2000);
        for (const auto& w : c.writes) {
            ASSERT_TRUE(edit->SetData(w.first, static_cast<int>(w.second.size()), w.second.data(), clBlack));
        }
        EXPECT_EQ(SaveText(*edit), c.expected);
    }
}

TEST_F(HexFiles, FullZeroSixtyFourKilobytesGivesPlainRecordsThatReadBack)
{
    auto edit = MakeHexEdit(0x10000);
    std::vector<std::uint8_t> zeros(0x10000, 0x00);
    edit->SetData(0, 0x10000, zeros.data(), clBlack);
    const std::string text = SaveText(*edit);
    std::size_t lines = 0;
    std::size_t pos = 0;
    while ((pos = text.find('\n', pos)) != std::string::npos) {
        ASSERT_GT(pos, 0u);
        ASSERT_EQ(text[pos - 1], '\r');
        ASSERT_TRUE(pos < 2 || text[pos - 2] != '\r') << "exactly one CR";
        ++lines;
        ++pos;
    }
    // Zero is data, not an empty cell: 0x10000 / 16 = 4096 data records, and the end record.
    EXPECT_EQ(lines, 4097u);
    EXPECT_EQ(text.find(":02000004"), std::string::npos) << "no extended records up to 64 KB";
    // A full data record has 45 characters: 9 for mark, count, address and type, 32 for the data,
    // 2 for the checksum, then CR LF.
    EXPECT_EQ(text.substr(0, 45), DataRecord(0, std::vector<std::uint8_t>(16, 0)));

    auto back = MakeHexEdit(0x10000);
    ASSERT_TRUE(back->LoadFromHexFile(Path("out.hex")));
    EXPECT_EQ(Contents(*back), zeros);
}

// The 16 bytes at 0xFFF8 cross from 0xFFFF to 0x10000. The writer must end the first record after
// 8 bytes, give the upper address 0001 in a type 4 record and go on at 0000. The first 64 KB get
// no such record.
TEST_F(HexFiles, LargeBuffersUseExtendedLinearRecordsSplitAtSixtyFourKilobytes)
{
    auto edit = MakeHexEdit(0x20000);
    std::vector<std::uint8_t> run(16);
    for (int i = 0; i < 16; ++i) {
        run[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0xA0 + i);
    }
    edit->SetData(0xFFF8, 16, run.data(), clBlack);
    const std::string expected = DataRecord(0xFFF8, std::vector<std::uint8_t>(run.begin(), run.begin() + 8))
                                 + Record(4, 0, {0x00, 0x01})
                                 + DataRecord(0x0000, std::vector<std::uint8_t>(run.begin() + 8, run.end()))
                                 + kEnd;
    // This text depends on Record, the literal below does not, so the same mistake in builder and
    // writer cannot hide. Its first checksum: 08 + FF + F8 + 00 and A0 to A7 add up to 0x71B, and
    // 0x100 - 0x1B = 0xE5.
    EXPECT_EQ(SaveText(*edit), expected);
    // The same, spelt out: the records as the writer must form them.
    EXPECT_EQ(SaveText(*edit), ":08FFF800A0A1A2A3A4A5A6A7E5\r\n"
                               ":020000040001F9\r\n"
                               ":08000000A8A9AAABACADAEAF9C\r\n"
                               ":00000001FF\r\n");
}

// Saves one image as HEX and as plain binary and loads each into a fresh buffer. 0x2000 and
// 0x10000 fit 16-bit addresses; 0x80000 spans eight banks of 64 KB and needs extended records.
TEST_F(HexFiles, GappyImagesRoundTripAtEveryDeviceSize)
{
    for (const int size : {0x2000, 0x10000, 0x80000}) {
        SCOPED_TRACE(size);
        auto edit = MakeHexEdit(size);
        const std::vector<std::uint8_t> img = GappyImage(static_cast<std::size_t>(size), 7);
        ASSERT_TRUE(edit->SetData(0, size, img.data(), clBlack));
        ASSERT_TRUE(edit->SaveToHexFile(Path("round.hex")));
        ASSERT_TRUE(edit->SaveToFile(Path("round.bin")));

        auto hex = MakeHexEdit(size);
        ASSERT_TRUE(hex->LoadFromHexFile(Path("round.hex")));
        EXPECT_TRUE(Contents(*hex) == img);
        EXPECT_EQ(hex->Caret().area, hexedit::kAreaNone) << "no caret until a click";

        auto bin = MakeHexEdit(size);
        ASSERT_TRUE(bin->LoadFromFile(Path("round.bin")));
        EXPECT_TRUE(Contents(*bin) == img);
    }
}

TEST_F(HexFiles, AcceptedVariantsOfTheFormat)
{
    const std::string rec = DataRecord(0x10, {0xDE, 0xAD});
    std::string lower = rec;
    for (char& ch : lower) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    std::string lfOnly = rec.substr(0, rec.size() - 2) + "\n" + ":00000001FF\n";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<int, std::uint8_t>> bytes;
    };
    // In the segment case the value 0x0100 times 16 gives the base 0x1000, and the record's own
    // address 0x0004 leads to 0x1004. Start address records (types 3 and 5) have four data bytes
    // here and place nothing in the buffer.
    const Case cases[] = {
        {"lower-case digits", lower + kEnd, {{0x10, 0xDE}, {0x11, 0xAD}}},
        {"DOS end-of-file mark after the end record", rec + kEnd + "\x1A", {{0x10, 0xDE}}},
        {"anything after the end record", rec + kEnd + "garbage\r\n", {{0x11, 0xAD}}},
        {"line feeds only", lfOnly, {{0x10, 0xDE}}},
        {"no end record", rec, {{0x10, 0xDE}}},
        {"trailing blanks on a line", rec.substr(0, rec.size() - 2) + "  \r\n" + kEnd, {{0x10, 0xDE}}},
        {"segment address record",
         Record(2, 0, {0x01, 0x00}) + DataRecord(0x0004, {0x77}) + kEnd,
         {{0x1004, 0x77}}},
        {"linear address record of bank 0", Record(4, 0, {0, 0}) + rec + kEnd, {{0x10, 0xDE}}},
        {"start address records are ignored",
         Record(5, 0, {0, 0, 1, 0}) + Record(3, 0, {0, 0, 1, 0}) + rec + kEnd,
         {{0x10, 0xDE}}},
        {"data ending at 0x1233", DataRecord(0x1230, {1, 2, 3, 4}) + kEnd, {{0x1233, 4}, {0x1234, 0xFF}}},
        {"only the end record", kEnd, {{0, 0xFF}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(Path("in.hex"), c.text));
        auto edit = MakeHexEdit(0x10000);
        // The old content differs from 0xFF and from each expected byte, so a loader that laid the
        // records over the buffer without blanking it first would fail the checks on empty cells.
        const std::vector<std::uint8_t> junk(0x10000, 0x33);
        edit->SetData(0, 0x10000, junk.data(), clBlack);
        ASSERT_TRUE(edit->LoadFromHexFile(Path("in.hex")));
        const std::vector<std::uint8_t> got = Contents(*edit);
        for (const auto& b : c.bytes) {
            EXPECT_EQ(got[static_cast<std::size_t>(b.first)], b.second) << std::hex << b.first;
        }
        EXPECT_EQ(got[0xFFFF], 0xFF) << "cells the file does not name are empty";
    }
}

// A good record in front of a bad one must not reach the buffer either, so the loader has to judge
// the whole file before it changes a cell.
TEST_F(HexFiles, MalformedFilesFailAndLeaveTheBufferUntouched)
{
    const std::string rec = DataRecord(0x10, {0xDE, 0xAD});
    std::string badSum = rec;
    // rec ends in two checksum digits and CR LF, so size - 3 is the last checksum digit. 63
    // becomes 60: still valid hex, wrong only as a sum.
    badSum[rec.size() - 3] = badSum[rec.size() - 3] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string text;
    };
    // Several texts carry a correct checksum, so that only the named defect can refuse them. In
    // :01000001AA54 the sum is 01 + 01 + AA = AC, and 100 - AC = 54. The two-byte start address
    // records add up as well (2 + 3 = 5 gives FB); AcceptedVariantsOfTheFormat loads them with
    // four bytes. The segment case reaches 0x0200 * 16 + 0x10 = 0x2010, past the last cell 0x1FFF.
    const Case cases[] = {
        {"empty file", ""},
        {"only blank lines", "\r\n\r\n  \n"},
        {"bad checksum after good records", rec + badSum + kEnd},
        {"bad checksum in the first record", badSum + kEnd},
        {"count larger than the data", ":0400100001025A\r\n" + kEnd},
        {"record too short", ":0000\r\n" + kEnd},
        {"odd number of digits", ":0100100011E\r\n" + kEnd},
        {"stray character inside a record", ":02001000DGAD63\r\n" + kEnd},
        {"space inside a record", ":02001000 DEAD63\r\n" + kEnd},
        {"stray character between records", rec + "x\r\n" + kEnd},
        {"text before the record mark", "hello" + rec + kEnd},
        {"truncated last record", rec + ":020020"},
        {"data beyond the buffer", DataRecord(0x1FFF, {1, 2}) + kEnd},
        {"extended address beyond the buffer", Record(4, 0, {0, 1}) + rec + kEnd},
        {"segment address beyond the buffer", Record(2, 0, {0x02, 0x00}) + rec + kEnd},
        {"end record with data", ":01000001AA54\r\n"},
        {"malformed extended address record", ":0300000400010FE9\r\n" + kEnd},
        {"start segment address record of two bytes", ":020000030000FB\r\n" + rec + kEnd},
        {"start linear address record of two bytes", ":020000050000F9\r\n" + rec + kEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(Path("bad.hex"), c.text));
        auto edit = MakeHexEdit(0x2000);
        const std::vector<std::uint8_t> before = GappyImage(0x2000, 11);
        edit->SetData(0, 0x2000, before.data(), clBlack);
        EXPECT_FALSE(edit->LoadFromHexFile(Path("bad.hex")));
        EXPECT_TRUE(Contents(*edit) == before);
    }
    auto edit = MakeHexEdit(0x2000);
    const std::vector<std::uint8_t> before = GappyImage(0x2000, 12);
    edit->SetData(0, 0x2000, before.data(), clBlack);
    EXPECT_FALSE(edit->LoadFromHexFile(Path("missing.hex")));
    EXPECT_FALSE(edit->LoadFromFile(Path("missing.bin")));
    EXPECT_FALSE(edit->LoadFromBinFile(Path("missing.bin")));
    EXPECT_TRUE(Contents(*edit) == before);
}

// Two records that give one address different values leave no right image
// to pick; records that only repeat the same bytes are harmless.
TEST_F(HexFiles, OverlappingRecordsLoadOnlyWhenTheyAgree)
{
    // Fills 0x10 to 0x13 with 1 2 3 4. The record :020012000909DA used below has a correct
    // checksum and puts 9 9 where 3 4 stand, so only the contradiction can refuse it.
    const std::string first = ":0400100001020304E2\r\n";
    // 0x10000 reached once through a segment and once through a linear base.
    const std::string viaLinear = Record(4, 0, {0x00, 0x01}) + DataRecord(0x0010, {1, 2, 3, 4});
    // Segment 0x1000 times 16 is 0x10000, the base viaLinear gets from upper address 0001. The 3
    // at 0x10012 agrees with viaLinear, the 9 at 0x10013 contradicts its 4: one agreeing byte is
    // not enough.
    const std::string viaSegment = Record(2, 0, {0x10, 0x00}) + DataRecord(0x0012, {3, 9});
    struct Case {
        const char* name;
        std::string text;
        bool loads;
        std::vector<std::pair<int, std::uint8_t>> bytes;
    };
    // Records need not come in address order: {4, 5, 7} at 0x1F agrees with the earlier {5, 6} on
    // cell 0x20 and differs on 0x21. In the third case the long record ends at 0x3F, the very cell
    // the last record sets to AB. The adjacent records share no cell.
    const Case cases[] = {
        {"later record changes two bytes", first + ":020012000909DA\r\n" + kEnd, false, {}},
        {"earlier record at a lower address",
         DataRecord(0x20, {5, 6}) + DataRecord(0x1F, {4, 5, 7}) + kEnd,
         false,
         {}},
        {"short record on the last byte of a long one",
         DataRecord(0x30, std::vector<std::uint8_t>(16, 0xAA)) + DataRecord(0x20, {1})
             + DataRecord(0x3F, {0xAB}) + kEnd,
         false,
         {}},
        // The agreeing short record ends before the third one begins: only
        // the long record, which reaches furthest, covers the third.
        {"short record inside a long one after an agreeing short one",
         DataRecord(0x30, std::vector<std::uint8_t>(16, 0xAA)) + DataRecord(0x31, {0xAA})
             + DataRecord(0x38, {0xAB}) + kEnd,
         false,
         {}},
        {"contradicting records in a file without an end record", first + ":020012000909DA\r\n", false, {}},
        {"segment and linear base alias one address", viaLinear + viaSegment + kEnd, false, {}},
        {"same bytes repeated",
         first + first + DataRecord(0x12, {3}) + kEnd,
         true,
         {{0x10, 1}, {0x12, 3}, {0x13, 4}}},
        {"aliased repeat of the same bytes",
         viaLinear + Record(2, 0, {0x10, 0x00}) + DataRecord(0x0011, {2, 3}) + kEnd,
         true,
         {{0x10010, 1}, {0x10012, 3}}},
        {"adjacent records",
         DataRecord(0x10, {1, 2}) + DataRecord(0x12, {3}) + kEnd,
         true,
         {{0x11, 2}, {0x12, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(Path("overlap.hex"), c.text));
        // The aliased cases write just above 0x10000, which a 64 KB buffer would refuse for its
        // size alone.
        auto edit = MakeHexEdit(0x20000);
        const std::vector<std::uint8_t> before = GappyImage(0x20000, 5);
        edit->SetData(0, 0x20000, before.data(), clBlack);
        EXPECT_EQ(edit->LoadFromHexFile(Path("overlap.hex")), c.loads);
        const std::vector<std::uint8_t> got = Contents(*edit);
        if (!c.loads) {
            EXPECT_TRUE(got == before) << "a refused file leaves the buffer as it was";
        }
        for (const auto& b : c.bytes) {
            EXPECT_EQ(got[static_cast<std::size_t>(b.first)], b.second) << std::hex << b.first;
        }
    }
}

// A result of -1 cannot be mistaken for a byte. In ASCII, G and the colon come right after F and
// 9, where a range check one too wide would let them pass. '9' and 'c' give 9 * 16 + 12 = 0x9C.
TEST_F(HexFiles, ConvertCharToHexTakesBothCases)
{
    const struct {
        char hi;
        char lo;
        int value;
    } cases[] = {{'0', '0', 0},  {'F', 'F', 255}, {'a', 'b', 0xAB}, {'9', 'c', 0x9C},
                 {'G', '0', -1}, {'0', ' ', -1},  {':', '0', -1},   {'0', '\0', -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(THexEdit::ConvertCharToHex(c.hi, c.lo), c.value) << c.hi << c.lo;
    }
}

TEST_F(HexFiles, OffsetHexReaderTakesAWindowOfTheFile)
{
    // The first record covers 0x0FFE to 0x1001 and straddles the window start 0x1000: 1 and 2 are
    // cut off, 3 and 4 land in cells 0 and 1. The record at 0x2000 lies outside and does not fail
    // the load.
    ASSERT_TRUE(
        WriteFile(Path("win.hex"), DataRecord(0x0FFE, {1, 2, 3, 4}) + DataRecord(0x2000, {9}) + kEnd));
    auto edit = MakeHexEdit(0x100);
    ASSERT_TRUE(edit->LoadFromHexFileEx(Path("win.hex"), 0x1000, 0x10));
    const auto got = Contents(*edit);
    EXPECT_EQ(got[0], 3);
    EXPECT_EQ(got[1], 4);
    EXPECT_EQ(got[2], 0xFF);
    EXPECT_FALSE(edit->LoadFromHexFileEx(Path("win.hex"), -1, 16));
}

TEST_F(HexFiles, OffsetHexWriterAppendsRecordsAtTheOffset)
{
    auto edit = MakeHexEdit(0x20);
    const std::uint8_t b[2] = {0x12, 0x34};
    edit->SetData(0x4, 2, b, clBlack);
    ASSERT_TRUE(WriteFile(Path("app.hex"), "first\r\n"));
    // Cell 4 is written at 0x100 + 4 = 0x104, and the empty cells give no records. The old text is
    // no HEX record, yet it stays in front of what is added.
    ASSERT_TRUE(edit->SaveToHexFileEx(Path("app.hex"), 0x100, 0));
    EXPECT_EQ(ReadFile(Path("app.hex")), "first\r\n" + DataRecord(0x104, {0x12, 0x34}) + kEnd);
}

TEST_F(HexFiles, BinaryReadersAndWriters)
{
    auto edit = MakeHexEdit(0x40);
    const std::uint8_t data[3] = {0x00, 0xFF, 0x7E};
    edit->SetData(0x10, 3, data, clBlack);
    // The last non-empty cell is 0x12, hence 0x13 bytes: the 0xFF at 0x11 and the empty cells
    // below 0x10 lie before it and keep their places. SaveToFile writes all 0x40 cells.
    ASSERT_TRUE(edit->SaveToBinFile(Path("trim.bin")));
    EXPECT_EQ(ReadFile(Path("trim.bin")).size(), 0x13u) << "up to the last non-empty cell";
    ASSERT_TRUE(edit->SaveToFile(Path("all.bin")));
    EXPECT_EQ(ReadFile(Path("all.bin")).size(), 0x40u);

    auto blank = MakeHexEdit(0x40);
    ASSERT_TRUE(blank->SaveToBinFile(Path("empty.bin")));
    EXPECT_TRUE(QFileInfo::exists(Path("empty.bin")));
    EXPECT_EQ(ReadFile(Path("empty.bin")).size(), 0u);

    // The data starts at 0x10, so the cells asked for here are all empty. Unlike SaveToBinFile on
    // a blank buffer, this reports false and creates no file.
    EXPECT_FALSE(edit->SaveToBinFileEx(Path("never.bin"), 0, 4));
    EXPECT_FALSE(QFileInfo::exists(Path("never.bin")));

    // Longer than the buffer: refused, nothing loaded.
    ASSERT_TRUE(WriteFile(Path("long.bin"), std::string(0x41, '\x01')));
    const auto before = Contents(*edit);
    EXPECT_FALSE(edit->LoadFromBinFile(Path("long.bin")));
    EXPECT_FALSE(edit->LoadFromFile(Path("long.bin")));
    EXPECT_EQ(Contents(*edit), before);

    ASSERT_TRUE(WriteFile(Path("short.bin"), "\x01\x02\x03"));
    ASSERT_TRUE(edit->LoadFromBinFile(Path("short.bin")));
    auto got = Contents(*edit);
    EXPECT_EQ(got[2], 3);
    // This cell held 0x00 before, so the load must have cleared what the short file does not
    // cover.
    EXPECT_EQ(got[0x10], 0xFF) << "the rest of the buffer is blank";

    // Two of the file's three bytes go to the last two cells. Cell 0 held 1 from the load before
    // and is blank now, so this reader clears the rest too. Three bytes from 0x3F would need cells
    // up to 0x41.
    ASSERT_TRUE(edit->LoadFromBinFileEx(Path("short.bin"), 0x3E, 2));
    got = Contents(*edit);
    EXPECT_EQ(got[0x3E], 1);
    EXPECT_EQ(got[0x3F], 2);
    EXPECT_EQ(got[0], 0xFF);
    EXPECT_FALSE(edit->LoadFromBinFileEx(Path("short.bin"), 0x3F, 3)) << "would run past the end";
    EXPECT_EQ(Contents(*edit), got);
}

TEST_F(HexFiles, FailedWritesReportFalse)
{
    auto edit = MakeHexEdit(0x100);
    const QString noDir = Path("no/such/dir/out.hex");
    EXPECT_FALSE(edit->SaveToHexFile(noDir));
    EXPECT_FALSE(edit->SaveToFile(noDir));
    EXPECT_FALSE(edit->SaveToBinFile(noDir));
    EXPECT_FALSE(edit->SaveToHexFileEx(noDir, 0, 0));

    // A file without write permission bits is write-protected, for root too.
    const QString locked = Path("locked.hex");
    ASSERT_TRUE(WriteFile(locked, "keep"));
    // Root can open such a file for writing, so waiting for a failed open is not enough: the
    // writers have to look at the permission bits themselves.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    EXPECT_FALSE(edit->SaveToHexFile(locked));
    EXPECT_FALSE(edit->SaveToHexFile(locked, true));
    EXPECT_FALSE(edit->SaveToHexFileEx(locked, 0, 0));
    EXPECT_FALSE(edit->SaveToFile(locked));
    EXPECT_FALSE(edit->SaveToBinFile(locked));
    EXPECT_EQ(ReadFile(locked), "keep");
    EXPECT_FALSE(QFileInfo::exists(locked + ".bak"));
}

// What is no regular file under the chosen name: no reader waits on it or
// reads it without end, no writer writes into it or replaces it.
TEST_F(HexFiles, EveryReaderAndWriterRefusesWhatIsNoRegularFile)
{
    const std::string fifoElsewhere = Path("elsewhere.fifo").toStdString();
    for (const hostile::NodeKind& kind : hostile::NoRegularFileKinds(fifoElsewhere)) {
        SCOPED_TRACE(kind.name);
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("image.hex"));
        const std::string p = name.toStdString();
        ASSERT_TRUE(kind.make(p));
        // Where image.hex is a link, the FIFO to observe is its target, so the watch gets the
        // resolved path. It has to be in place before the first load, or an early open would go
        // unseen.
        const std::string real = QFileInfo(name).canonicalFilePath().toStdString();
        auto watch = hostile::WatchIfFifo(real);
        // lstat looks at the node itself, not at what a link points to, so a link replaced by a
        // plain file would show.
        struct stat before {};
        ASSERT_EQ(::lstat(p.c_str(), &before), 0);

        auto edit = MakeHexEdit(0x2000);
        const std::vector<std::uint8_t> image = GappyImage(0x2000, 3);
        edit->SetData(0, 0x2000, image.data(), clBlack);
        EXPECT_FALSE(edit->LoadFromHexFile(name));
        EXPECT_FALSE(edit->LoadFromHexFileEx(name, 0, 0x100));
        EXPECT_FALSE(edit->LoadFromFile(name));
        EXPECT_FALSE(edit->LoadFromBinFile(name));
        EXPECT_FALSE(edit->LoadFromBinFileEx(name, 0, 0x100));
        EXPECT_TRUE(Contents(*edit) == image) << "the buffer keeps its image";

        EXPECT_FALSE(edit->SaveToHexFile(name));
        EXPECT_FALSE(edit->SaveToHexFile(name, true));
        EXPECT_FALSE(edit->SaveToHexFileEx(name, 0, 0));
        EXPECT_FALSE(edit->SaveToFile(name));
        EXPECT_FALSE(edit->SaveToBinFile(name));
        struct stat after {};
        ASSERT_EQ(::lstat(p.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode) << "the node keeps its kind";
        EXPECT_EQ(after.st_ino, before.st_ino) << "nothing was put in its place";
        EXPECT_FALSE(QFileInfo::exists(name + ".bak"));
        if (watch) {
            EXPECT_FALSE(watch->opened()) << "the FIFO was opened";
        }
        // The watch ends before the FIFO's name is removed, and the next kind starts with that
        // path free.
        watch.reset();
        ::unlink(fifoElsewhere.c_str());
    }
}

// A disk that is full in a folder that takes no new file: the image can only
// be written in place, and must then not be written at all.
TEST_F(HexFiles, ASaveThatFindsNoRoomLeavesTheOldImageWhole)
{
    const QString folder = Path("closed");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString name = folder + QStringLiteral("/image.hex");
    const std::string old = DataRecord(0, {1, 2, 3}) + kEnd;
    ASSERT_TRUE(WriteFile(name, old));
    if (!hostile::HasUnprivilegedUser())
        GTEST_SKIP() << "needs a user for whom the folder takes no new file";
    // The copy of the old content would go to the test's own cache folder.
    const std::string cache = hostile::NobodysFolder(Path("cache").toStdString());
    const hostile::ClosedFolder closed(dir_.path().toStdString(), folder.toStdString(), {name.toStdString()});
    ASSERT_TRUE(closed.made());
    auto edit = MakeHexEdit(0x2000);
    const std::vector<std::uint8_t> image = GappyImage(0x2000, 9);
    edit->SetData(0, 0x2000, image.data(), clBlack);
    // One bit for each writer that claims success: 5 would mean the first SaveToHexFile and
    // SaveToFile. The operator is | and not ||, so all five calls run even when one returns true.
    const int saved = hostile::RunInChild({true, 512, cache}, [&] {
        return (edit->SaveToHexFile(name) ? 1 : 0) | (edit->SaveToHexFile(name, true) ? 2 : 0)
               | (edit->SaveToFile(name) ? 4 : 0) | (edit->SaveToBinFile(name) ? 8 : 0)
               | (edit->SaveToHexFileEx(name, 0, 0) ? 16 : 0);
    });
    // The lambda gives 0 to 31, so a negative value is not its answer and says nothing about the
    // writers.
    ASSERT_GE(saved, 0);
    EXPECT_EQ(saved, 0) << "every failed save is reported";
    EXPECT_EQ(ReadFile(name), old);
    EXPECT_FALSE(QFileInfo::exists(name + QStringLiteral(".bak")));
}

// Without a fixed length the buffer follows the file instead of refusing data beyond its 0x100
// cells. For HEX the length is the highest address plus one, 0x1233 + 1 = 0x1234, though the file
// holds four bytes; for binary it is the byte count, and 0x300 shows that the buffer also shrinks.
TEST_F(HexFiles, NonFixedLengthReadersSizeTheBufferToTheFile)
{
    auto edit = MakeHexEdit(0x100);
    edit->SetDisplayFixedLength(false);
    ASSERT_TRUE(WriteFile(Path("ext.hex"), DataRecord(0x1230, {1, 2, 3, 4}) + kEnd));
    ASSERT_TRUE(edit->LoadFromHexFile(Path("ext.hex")));
    EXPECT_EQ(edit->DisplayLength(), 0x1234);
    ASSERT_TRUE(WriteFile(Path("ext.bin"), std::string(0x300, '\x05')));
    ASSERT_TRUE(edit->LoadFromFile(Path("ext.bin")));
    EXPECT_EQ(edit->DisplayLength(), 0x300);
}

namespace {

// Searches PATH; the result is empty when the tool is absent, and both tests below then skip.
QString SrecCat()
{
    return QStandardPaths::findExecutable(QStringLiteral("srec_cat"));
}

// Waits at most 120000 ms. `errors` gets the tool's standard error after a success too, but a
// fixed message when the wait fails.
bool RunSrecCat(const QStringList& args, QString* errors)
{
    QProcess p;
    p.start(SrecCat(), args);
    if (!p.waitForFinished(120000)) {
        *errors = QStringLiteral("srec_cat did not finish");
        return false;
    }
    *errors = QString::fromLocal8Bit(p.readAllStandardError());
    // The exit status is checked first, because the exit code means nothing after a crash.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

TEST_F(HexFiles, ReadsWhatSrecCatWrites)
{
    if (SrecCat().isEmpty()) {
        GTEST_SKIP() << "srec_cat (Debian srecord) is not installed";
    }
    for (const int size : {0x2000, 0x10000, 0x80000}) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> img = GappyImage(static_cast<std::size_t>(size), 21);
        ASSERT_TRUE(
            WriteFile(Path("src.bin"), std::string(reinterpret_cast<const char*>(img.data()), img.size())));
        QString err;
        // -unfill 0xFF 1 cuts each run of one or more 0xFF out of the image, so the HEX file has
        // real gaps and the loader must give those cells back as 0xFF.
        ASSERT_TRUE(RunSrecCat({Path("src.bin"), QStringLiteral("-binary"), QStringLiteral("-unfill"),
                                QStringLiteral("0xFF"), QStringLiteral("1"), QStringLiteral("-o"),
                                Path("srec.hex"), QStringLiteral("-intel")},
                               &err))
            << err.toStdString();
        auto edit = MakeHexEdit(size);
        ASSERT_TRUE(edit->LoadFromHexFile(Path("srec.hex")));
        EXPECT_TRUE(Contents(*edit) == img);
    }
}

TEST_F(HexFiles, SrecCatReadsWhatWeWrite)
{
    if (SrecCat().isEmpty()) {
        GTEST_SKIP() << "srec_cat (Debian srecord) is not installed";
    }
    for (const int size : {0x2000, 0x10000, 0x80000}) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> img = GappyImage(static_cast<std::size_t>(size), 22);
        auto edit = MakeHexEdit(size);
        edit->SetData(0, size, img.data(), clBlack);
        ASSERT_TRUE(edit->SaveToHexFile(Path("ours.hex")));
        QString err;
        // -fill puts 0xFF into the holes from 0 up to `size`. Without it an image that ends in
        // empty cells would give a shorter file.
        ASSERT_TRUE(RunSrecCat({Path("ours.hex"), QStringLiteral("-intel"), QStringLiteral("-fill"),
                                QStringLiteral("0xFF"), QStringLiteral("0"), QString::number(size),
                                QStringLiteral("-o"), Path("back.bin"), QStringLiteral("-binary")},
                               &err))
            << err.toStdString();
        const std::string back = ReadFile(Path("back.bin"));
        // This must stop the test on a mismatch: std::equal below reads img.size() bytes from
        // `back` without knowing its length.
        ASSERT_EQ(back.size(), img.size());
        EXPECT_TRUE(std::equal(img.begin(), img.end(), reinterpret_cast<const std::uint8_t*>(back.data())));
    }
}
