/*
 * Simulates a boot loader that hears one character at a time, echoes it and answers whole hex
 * records. The onByte method drops input during an erase, waits for the autobaud character, then
 * passes bytes to idleByte or adds them to the record that a ':' opened. A complete record goes
 * through handleRecord, which checks it, has execute act on memory and configuration, and sends
 * the answer or a padded refusal. One fault, fetched at the ':', governs both echo and answer of
 * its record. The public setters and getters lock mutex_, since tests use them while the simulator
 * runs.
 */
#include "chipsimulator.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

// A pause this long inside a record means the host gave up on it.
constexpr auto kRecordGap = std::chrono::milliseconds(250);
// Counted in characters: 1 + 2 + 4 + 2 + 2. Each data byte adds two more.
constexpr std::size_t kRecordOverhead = 11; // ':', count, address, type, checksum
constexpr std::size_t kDisplayLine = 16;

enum RecordType : std::uint8_t {
    kData = 0x00,
    kOscillator = 0x02,
    kErase = 0x03,
    kDisplay = 0x04,
    kMisc = 0x05,
};

// Misc write and read functions of the configuration bytes.
constexpr std::uint8_t kConfigEraseVectorStatus = 0x04;
constexpr std::uint8_t kConfigProgramSecurity = 0x05;
constexpr std::uint8_t kConfigProgramByte = 0x06;
constexpr std::uint8_t kConfigRead = 0x07;

// Returns -1 for anything but a hex digit, so callers must test the result before combining two
// nibbles.
int nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Keeps only the low byte, which hex4 relies on: 1234h gives "12" from the shifted value and "34"
// from the unshifted one.
std::string hex2(unsigned v)
{
    char b[3];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

std::string hex4(unsigned v)
{
    return hex2(v >> 8) + hex2(v);
}

std::string okLine()
{
    return ".\r\n";
}

} // namespace

namespace chip {

// Codes not listed get the full 64 KB, so an unknown type still yields a working simulator.
// Addresses beyond the size returned here are refused in execute.
std::size_t memorySizeForType(int typeCode)
{
    switch (typeCode) {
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
        return 0x10000;
    }
}

std::string record(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data)
{
    // The count field is a single byte, so data must hold at most 255 bytes.
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(data.size()),
                                    static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address & 0xFF), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    std::string r = ":";
    for (std::uint8_t b : bytes)
        r += hex2(b);
    return r + hex2(checksum8(bytes.data(), bytes.size()));
}

} // namespace chip

ChipSimulator::ChipSimulator(int typeCode)
    : PtySimulator(chip::memorySizeForType(typeCode)), typeCode_(typeCode),
      syncChar_(typeCode == chip::kXaTypeCode ? 'f' : 'U')
{
    // Started only once every member has its value, since onByte depends on nearly all of them.
    start();
}

ChipSimulator::~ChipSimulator()
{
    // Stopped here while the members still exist; they are destroyed after this body ends.
    stop();
}

void ChipSimulator::setSynced(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    synced_ = on;
}

bool ChipSimulator::synced() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return synced_;
}

int ChipSimulator::syncCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return syncCount_;
}

void ChipSimulator::setEraseDelay(int ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    eraseDelayMs_ = ms;
}

int ChipSimulator::oscillatorMHz() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return oscMHz_;
}

void ChipSimulator::setMiscBytes(const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    misc_ = bytes;
}

void ChipSimulator::setFlashProgramming(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    flash_ = on;
}

void ChipSimulator::setFillBlankAnswer(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fillBlank_ = on;
}

// The edit runs with the state locked, so it must not call the locking setters or getters of this
// object: the mutex is not recursive.
void ChipSimulator::setAnswerEdit(AnswerEdit edit)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answerEdit_ = std::move(edit);
}

void ChipSimulator::setConfig(std::uint8_t status, std::uint8_t vector, std::uint8_t security)
{
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    vector_ = vector;
    security_ = security;
}

std::uint8_t ChipSimulator::statusByte() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

std::uint8_t ChipSimulator::bootVector() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return vector_;
}

std::uint8_t ChipSimulator::securityByte() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return security_;
}

unsigned ChipSimulator::resetAddress() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // With the default vector FCh and a nonzero status this gives FC00h.
    return status_ == 0 ? 0x0000u : unsigned(vector_) << 8;
}

void ChipSimulator::failConfigWrite(std::uint8_t function, std::uint8_t select, chip::ConfigFault how)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call for the same pair replaces the earlier fault.
    configFaults_[{function, select}] = how;
}

void ChipSimulator::clearConfigFaults()
{
    std::lock_guard<std::mutex> lock(mutex_);
    configFaults_.clear();
}

// The order of the tests matters: busy, then unsynchronised, then the gap, then idle or inside a
// record. An empty record_ is what marks the idle state.
void ChipSimulator::onByte(std::uint8_t byte, SimClock::time_point at, int baud)
{
    // An erasing chip runs no boot-loader code: it hears nothing.
    if (at < busyUntil_)
        return;
    const char c = static_cast<char>(byte);
    if (!synced_) {
        // Until this character arrives everything else is dropped without echo. The character
        // itself is sent back after the answer delay.
        if (c == syncChar_) {
            ++syncCount_;
            synced_ = true;
            emit(std::string(1, c), at + answerDelay());
        }
        return;
    }
    // The late byte is not lost: with the old record cleared it is handled as an idle byte and may
    // open a new record. A pause of exactly the limit still continues the old one.
    if (!record_.empty() && at - lastByte_ > kRecordGap)
        record_.clear();
    lastByte_ = at;
    if (record_.empty()) {
        idleByte(byte, at);
        return;
    }
    record_ += c;
    echo(c, record_.size() - 1);
    // The two count digits are now in, so the full length is known: ":10" announces 16 data bytes
    // and gives 11 + 32 = 43 characters. An invalid digit makes the count zero, so the record ends
    // after 11 characters and is then refused as malformed.
    if (record_.size() == 3) {
        const int hi = nibble(record_[1]), lo = nibble(record_[2]);
        expected_ = kRecordOverhead + 2 * static_cast<std::size_t>(hi < 0 || lo < 0 ? 0 : hi * 16 + lo);
    }
    if (record_.size() >= 3 && record_.size() == expected_)
        handleRecord(baud, at);
}

void ChipSimulator::idleByte(std::uint8_t byte, SimClock::time_point at)
{
    const char c = static_cast<char>(byte);
    // The '.' that follows a display or blank-check record starts its output;
    // it is not echoed.
    const bool swallow = swallowDot_ && c == '.';
    // Cleared by whatever byte comes next, so only a '.' directly after the record is swallowed.
    swallowDot_ = false;
    if (swallow)
        return;
    if (c == syncChar_)
        ++syncCount_;
    if (c != ':') {
        emit(std::string(1, c), c == syncChar_ ? at + answerDelay() : at);
        return;
    }
    // Fetched once per record and kept until handleRecord takes it, so that echo and answer follow
    // the same fault.
    fault_ = nextFault();
    record_ = ":";
    expected_ = 0;
    echo(c, 0);
}

// Position 0 is the ':'. A negative fault parameter selects a default: the first count digit for a
// dropped or wrong echo, two characters for noise. Fault kinds that concern only the answer leave
// the echo as it is.
void ChipSimulator::echo(char c, std::size_t position)
{
    if (!fault_) {
        emit(std::string(1, c));
        return;
    }
    const Fault f = *fault_;
    const std::size_t target = f.param < 0 ? 1 : static_cast<std::size_t>(f.param);
    switch (f.kind) {
    case FaultKind::Silence:
        return;
    case FaultKind::Noise:
        if (position == 0)
            emit(std::string(f.param < 0 ? 2 : f.param, '#'));
        break;
    case FaultKind::Delay:
        if (position == 0) {
            emit(std::string(1, c), SimClock::now() + std::chrono::milliseconds(std::max(f.param, 0)));
            return;
        }
        break;
    case FaultKind::DropEcho:
        if (position == target)
            return;
        break;
    case FaultKind::BadEcho:
        if (position == target) {
            // The substitute must differ from the character heard, hence '$' when that is itself
            // '#'.
            emit(std::string(1, c == '#' ? '$' : '#'));
            return;
        }
        break;
    default:
        break;
    }
    emit(std::string(1, c));
}

void ChipSimulator::handleRecord(int baud, SimClock::time_point at)
{
    std::string text;
    // Emptying record_ before any return puts the loader back in the idle state for the next byte.
    text.swap(record_);
    logRequest(std::vector<std::uint8_t>(text.begin(), text.end()), baud);
    const std::optional<Fault> fault = fault_;
    fault_.reset();
    if (fault && fault->kind == FaultKind::Silence)
        return;

    std::vector<std::uint8_t> bytes;
    bool wellFormed = true;
    // Starts after the ':' and takes two digits per byte. An invalid digit counts as 0, which
    // keeps the later bytes in their places so the type can still be read for a refusal.
    for (std::size_t i = 1; i + 1 < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        wellFormed = wellFormed && hi >= 0 && lo >= 0;
        bytes.push_back(static_cast<std::uint8_t>((hi < 0 ? 0 : hi) * 16 + (lo < 0 ? 0 : lo)));
    }
    // Set before the record is checked, so the '.' after a refused display record is swallowed
    // too.
    if (bytes.size() > 3 && bytes[3] == kDisplay)
        swallowDot_ = true;

    char refusal = 0;
    std::string answer;
    // The last byte is the checksum received; it is left out of the sum it is compared with.
    const bool intact = wellFormed && checksum8(bytes.data(), bytes.size() - 1) == bytes.back();
    if (!intact || (fault && fault->kind == FaultKind::BadChecksum))
        refusal = 'X';
    else if (fault && fault->kind == FaultKind::Refuse)
        refusal = fault->param < 0 ? 'R' : static_cast<char>(fault->param);
    else
        answer = execute(bytes, refusal, at);
    // Padding keeps the accepted length: a 16-byte display takes 41 characters, so the refusal is
    // one character, 38 spaces and "\r\n". An erase answer has length 1 and gets the bare
    // character.
    if (refusal) {
        const std::size_t acceptedLength = answerLength(bytes);
        answer = std::string(1, refusal);
        if (acceptedLength >= 3)
            answer += std::string(acceptedLength - 3, ' ') + "\r\n";
    }
    // Cuts from the end, one character by default and never more than the answer holds.
    if (fault && fault->kind == FaultKind::ShortReply) {
        const std::size_t cut = std::min<std::size_t>(fault->param < 0 ? 1 : fault->param, answer.size());
        answer.resize(answer.size() - cut);
    }
    // Comes last, so the edit sees refusals and shortened answers as they would go out.
    if (answerEdit_)
        answer = answerEdit_(text, answer);
    emit(answer, at + answerDelay());
}

std::size_t ChipSimulator::answerLength(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() < 5)
        return okLine().size();
    const std::uint8_t* data = bytes.data() + 4;
    switch (bytes[3]) {
    case kErase:
        return 1;
    case kDisplay:
        if (bytes[0] != 5)
            break;
        if (data[4] == 0x01)
            return 4;
        if (data[4] == 0x00) {
            const std::size_t start = (std::size_t(data[0]) << 8) | data[1];
            const std::size_t end = (std::size_t(data[2]) << 8) | data[3];
            if (end < start)
                break;
            // Each line costs 7 characters for "\r\nAAAA=", each byte 2, and the end 2. For 0000h
            // to 001Fh that is 7 * 2 + 2 * 32 + 2 = 80. This must stay in step with the output
            // built in execute.
            return 7 * ((end - start) / kDisplayLine + 1) + 2 * (end - start + 1) + 2;
        }
        break;
    case kMisc:
        return 5;
    default:
        break;
    }
    return okLine().size();
}

std::string ChipSimulator::execute(const std::vector<std::uint8_t>& bytes, char& refusal,
                                   SimClock::time_point at)
{
    const std::size_t count = bytes[0];
    const std::size_t address = (std::size_t(bytes[1]) << 8) | bytes[2];
    const std::uint8_t type = bytes[3];
    const std::uint8_t* data = bytes.data() + 4;
    // Refusal is the starting assumption: an early return with an empty answer refuses, and each
    // accepted path must set this to 0.
    refusal = 'R';

    switch (type) {
    case kData:
        // The sum is formed in size_t, so it cannot wrap at 64 KB: 16 bytes at FFF0h just fit, 17
        // do not.
        if (address + count > memory_.size())
            return {};
        // In flash mode a write can only turn ones into zeros: 3Ch written over F0h leaves 30h.
        for (std::size_t i = 0; i < count; ++i)
            memory_[address + i] = flash_ ? (memory_[address + i] & data[i]) : data[i];
        touchImage();
        refusal = 0;
        return okLine();

    case kOscillator:
        if (count != 1)
            return {};
        oscMHz_ = data[0];
        refusal = 0;
        return okLine();

    case kErase: {
        // Functions 04 to 06 share the erase record type but are configuration writes, so they are
        // split off first. Two data bytes are needed because configWrite looks up faults by
        // function and selection.
        if (count >= 2 && data[0] >= kConfigEraseVectorStatus && data[0] <= kConfigProgramByte) {
            bool silent = false;
            std::string answer = configWrite(data, count, refusal, silent);
            // Clearing the refusal keeps handleRecord from sending 'R'; the empty answer then
            // sends nothing.
            if (silent)
                refusal = 0;
            return answer;
        }
        // Refused or done, the answer comes after the echo, read by the host
        // as the erase's completion character.
        if (count != 2)
            return {};
        std::size_t first = 0, size = 0;
        if (data[0] == 0x07 && data[1] == 0x00) {
            size = memory_.size();
            // The whole chip: the configuration goes back to its defaults.
            status_ = chip::kDefaultStatus;
            vector_ = chip::kDefaultVector;
            security_ = 0;
        } else if (data[0] == 0x01) {
            // Pairs of high address byte and block size; a byte that matches none leaves size at 0
            // and is refused.
            static const std::pair<std::uint8_t, std::size_t> blocks[] = {
                {0x00, 0x2000}, {0x20, 0x2000}, {0x40, 0x4000}, {0x80, 0x4000}, {0xC0, 0x4000}};
            for (const auto& b : blocks)
                if (b.first == data[1]) {
                    first = std::size_t(b.first) << 8;
                    size = b.second;
                }
            if (size == 0)
                return {};
        } else if (data[0] == 0x0C) {
            first = std::size_t(data[1]) << 8;
            size = 0x1000;
        } else {
            return {};
        }
        if (first >= memory_.size())
            return {};
        // A block may run past the end of a small memory: with 2000h bytes, a 4 KB block from
        // 1F00h is cut to 100h.
        size = std::min(size, memory_.size() - first);
        std::fill(memory_.begin() + first, memory_.begin() + first + size, 0xFF);
        touchImage();
        // Memory is already blank here; only the '.' waits. It is sent from here, timed to the
        // moment onByte starts listening again, and the returned answer stays empty.
        busyUntil_ = at + std::chrono::milliseconds(eraseDelayMs_);
        emit(std::string("."), busyUntil_);
        refusal = 0;
        return {};
    }

    case kDisplay: {
        if (count != 5)
            return {};
        const std::size_t start = (std::size_t(data[0]) << 8) | data[1];
        const std::size_t end = (std::size_t(data[2]) << 8) | data[3];
        if (data[4] == 0x00) {
            if (end < start || end >= memory_.size())
                return {};
            std::string out;
            // The end address is included, and lines count from the start address, not from a
            // multiple of 16: a display from 0008h has its second line at 0018h.
            for (std::size_t a = start; a <= end; ++a) {
                if ((a - start) % kDisplayLine == 0)
                    out += "\r\n" + hex4(static_cast<unsigned>(a)) + "=";
                out += hex2(memory_[a]);
            }
            refusal = 0;
            return out + "\r\n";
        }
        if (data[4] == 0x01) {
            if (end < start || end >= memory_.size())
                return {};
            refusal = 0;
            for (std::size_t a = start; a <= end; ++a)
                if (memory_[a] != 0xFF)
                    return hex4(static_cast<unsigned>(a));
            return fillBlank_ ? ".\r\n " : ".";
        }
        return {};
    }

    case kMisc:
        if (count != 2)
            return {};
        if (data[0] == kConfigRead) {
            // The order is the selection code: 0 security, 1 status, 2 vector.
            const std::uint8_t values[] = {security_, status_, vector_};
            if (data[1] >= sizeof values)
                return {};
            refusal = 0;
            return hex2(values[data[1]]) + okLine();
        }
        if (data[0] != 0x00 || data[1] >= misc_.size())
            return {};
        refusal = 0;
        return hex2(misc_[data[1]]) + okLine();

    default:
        return {};
    }
}

std::string ChipSimulator::configWrite(const std::uint8_t* data, std::size_t count, char& refusal,
                                       bool& silent)
{
    refusal = 'R';
    // Looked up before the record is validated, so a fault set by a test wins even over a record
    // that would be refused anyway.
    const auto fault = configFaults_.find({data[0], data[1]});
    if (fault != configFaults_.end()) {
        switch (fault->second) {
        case chip::ConfigFault::Refuse:
            return {};
        case chip::ConfigFault::Silent:
            silent = true;
            return {};
        case chip::ConfigFault::Ignore:
            refusal = 0;
            return ".";
        }
    }
    switch (data[0]) {
    case kConfigEraseVectorStatus:
        if (count != 2)
            return {};
        // Erasing leaves the vector at FFh, not at its default FCh, so a reset would start at
        // FF00h until a new vector is programmed.
        status_ = 0xFF;
        vector_ = 0xFF;
        break;
    case kConfigProgramSecurity:
        if (count != 2 || data[1] > 2)
            return {};
        // Selections 0 to 2 set the masks 02h, 04h and 08h; bits already set stay set.
        security_ |= static_cast<std::uint8_t>(1u << (data[1] + 1));
        break;
    case kConfigProgramByte:
        // Selection 0 is the status byte, 1 the vector. The new value is ANDed in, so bits already
        // 0 stay 0 until an erase.
        if (count != 3 || data[1] > 1)
            return {};
        (data[1] == 0 ? status_ : vector_) &= data[2];
        break;
    default:
        return {};
    }
    refusal = 0;
    return ".";
}

} // namespace sim
