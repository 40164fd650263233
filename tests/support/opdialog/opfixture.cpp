// The simulators come first: they name a member emit, which Qt defines away.
#include "boardsimulator.h"
#include "chipsimulator.h"

#include "tests/support/opdialog/opfixture.h"

#include "protocol/seriallink.h"

#include <QCoreApplication>

#include <cstdlib>

TestOpHost::TestOpHost()
{
    target_.selection().rateText = "57600";
    target_.selection().familyText = "KX下载实验仪";
    target_.selection().oscillatorText = "11";
    target_.onLinkGood = [this] {
        ++linkGood_;
        linkShownGood_ = true;
    };
    target_.onLinkFailed = [this] {
        ++linkFailed_;
        linkShownGood_ = false;
    };
    // Counts how deep message pumping nests: an event handler that pumps again raises the depth to
    // 2, and the maximum keeps that after both calls return. duringTransfer runs inside the count.
    target_.onProcessMessages = [this] {
        ++processDepth_;
        maxProcessDepth_ = std::max(maxProcessDepth_, processDepth_);
        QCoreApplication::processEvents();
        if (duringTransfer)
            duringTransfer();
        --processDepth_;
    };
}

void TestOpHost::setType(int code, std::size_t bufferSize)
{
    target_.selection().typeCode = code;
    // Rows hold 16 bytes and the division drops a remainder: 4096 bytes give 256 rows, and so do
    // 4100.
    hex_.ModifyDisplayMainSize(int(bufferSize / 16));
}

std::vector<unsigned char> TestOpHost::buffer() const
{
    const int size = hex_.GetFullLine() * 16 + hex_.GetLastLines();
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    hex_.GetData(0, size, bytes.data());
    return bytes;
}

void TestOpHost::setBuffer(const std::vector<unsigned char>& bytes)
{
    hex_.SetData(0, int(bytes.size()), bytes.data(), hex_.GetDataFontColor());
}

void TestOpHost::fillAddressEdit(QLineEdit* edit, bool first)
{
    const std::vector<unsigned char> bytes = buffer();
    // A buffer of nothing but 0xFF keeps this default; otherwise the scan from the chosen end
    // stops at the first other byte.
    std::size_t address = first ? 0 : bytes.size() - 1;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t at = first ? i : bytes.size() - 1 - i;
        if (bytes[at] != 0xFF) {
            address = at;
            break;
        }
    }
    // Four hex digits reach FFFF, the last address of a 0x10000-byte buffer; a larger buffer gets
    // five, so 1F becomes 0001F.
    edit->setText(QString::number(address, 16)
                      .toUpper()
                      .rightJustified(bytes.size() > 0x10000 ? 5 : 4, QLatin1Char('0')));
}

OpFixture::OpFixture() = default;

OpFixture::~OpFixture() = default;

void OpFixture::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    iniPath = dir.filePath(QStringLiteral("orvane.INI"));
    setIniFilePath(iniPath);
    scopedHost_ = std::make_unique<ScopedOpHost>(host);
    scopedBoxes_ = std::make_unique<ScopedMessageBoxes>(boxes);
}

void OpFixture::TearDown()
{
    // The port closes while the simulator behind its pseudo-terminal still exists; the scoped
    // objects then go in the reverse of their setup order.
    serialLink().ClosePort();
    board.reset();
    chip.reset();
    scopedBoxes_.reset();
    scopedHost_.reset();
    setIniFilePath(QString());
}

void OpFixture::openPort(const std::string& devicePath, int baud)
{
    // Must be set before the port is opened. A failed ASSERT below leaves only this function:
    // startBoard and startChip carry on, and the rate text stays as it was.
    setenv("KESTRIN_COM1", devicePath.c_str(), 1);
    ISerialLink& link = serialLink();
    link.ClosePort();
    ASSERT_TRUE(link.SetCommPort(1));
    ASSERT_TRUE(link.SetCommBaud(baud));
    ASSERT_EQ(link.OpenPort(8, 0, 0), 0);
    ASSERT_TRUE(link.SetFrameHead(0x52));
    host.target_.selection().rateText = std::to_string(baud);
}

namespace {

// An empty result tells the callers to keep the simulator's own bytes. With seedPlusType, seed 5
// and type code 3 fill from seed 8.
std::vector<unsigned char> fillBytes(const DeviceFill& fill, int code, std::size_t size)
{
    switch (fill.kind) {
    case DeviceFill::Kind::AsSimulated:
        break;
    case DeviceFill::Kind::Blank:
        return std::vector<unsigned char>(size, 0xFF);
    case DeviceFill::Kind::Pattern:
        return pattern(size, fill.seed + (fill.seedPlusType ? unsigned(code) : 0u));
    }
    return {};
}

} // namespace

sim::BoardSimulator& OpFixture::startBoard(int code, std::size_t size)
{
    board = std::make_unique<sim::BoardSimulator>(code);
    startBytes = fillBytes(boardFill, code, size);
    if (boardFill.kind == DeviceFill::Kind::Blank)
        board->fill(0xFF);
    else if (!startBytes.empty())
        board->setBytes(0, startBytes);
    openPort(board->devicePath());
    host.setType(code, size);
    // Runs last, so that a suite's override finds the bytes loaded and the host's type set.
    boardStarted(*board);
    return *board;
}

sim::ChipSimulator& OpFixture::startChip(int code, std::size_t size, const char* family)
{
    chip = std::make_unique<sim::ChipSimulator>(code);
    startBytes = fillBytes(chipFill, code, size);
    if (chipFill.kind == DeviceFill::Kind::Blank)
        chip->fill(0xFF);
    else if (!startBytes.empty())
        chip->setBytes(0, startBytes);
    openPort(chip->devicePath(), 9600);
    host.setType(code, size);
    host.target_.selection().familyText = family;
    chipStarted(*chip);
    return *chip;
}

// Unsigned overflow wraps, so equal seeds give equal bytes and a shorter pattern is the start of a
// longer one. Seed 0 starts at x = 1, steps to 0x41C67EA6 and yields 0xC6.
std::vector<unsigned char> pattern(std::size_t n, unsigned seed)
{
    std::vector<unsigned char> bytes(n);
    unsigned x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
        // No byte may look blank: fillAddressEdit then finds 0 and n - 1 as the ends of a buffer
        // holding n pattern bytes.
        if (b == 0xFF)
            b = 0x5A;
    }
    return bytes;
}
