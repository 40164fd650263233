// orvane-sim: a simulated download board or chip boot loader on a new
// pseudo-terminal, so that Orvane can be tried without hardware.
//
//   orvane-sim board|chip [--type CODE] [--link PATH] [--image FILE | --hex FILE]
//              [--baud N] [--pace] [--turnaround MS] [--erase-delay MS] [--synced]
//              [--adapter plain|ftdi[:MS]|ch340|cp2102] [--answer-delay MIN[-MAX]]
//
// Prints the device path to put in KESTRIN_COM1 and runs until SIGINT or
// SIGTERM. --link makes PATH a symbolic link to the device; --image keeps the
// memory image in FILE (read at start, written after every change and at exit);
// --hex starts with the bytes of an Intel HEX file in memory (the file is only
// read, with the program's own reader).
#include "boardsimulator.h"
#include "chipsimulator.h"

#include "controls/hexedit_model.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How often the image file is brought up to date while the device runs.
constexpr int kSaveIntervalMs = 250;
constexpr int kDefaultBoardType = 0; // "KX-10"
constexpr int kDefaultChipType = 13; // "KX-40" / "P89C668"

struct Options {
    std::string kind;
    int type = -1;
    std::string link;
    std::string image;
    std::string hex;
    int baud = 0;
    bool pace = false;
    int eraseDelayMs = -1;
    int turnaroundMs = -1;
    bool synced = false;
    sim::Adapter adapter;
    int answerDelayMinMs = 0;
    int answerDelayMaxMs = 0;
};

void usage()
{
    std::cerr << "usage: orvane-sim board|chip [--type CODE] [--link PATH] [--image FILE | --hex FILE]\n"
                 "                  [--baud N] [--pace] [--turnaround MS] [--erase-delay MS] [--synced]\n"
                 "  board   download board (type 0, 1, 3: 512 KB; 2 \"KX-30\": 64 KB)\n"
                 "  chip    boot loader (type 4..20, default 13)\n"
                 "  --image the memory, kept in a binary file\n"
                 "  --hex   the memory starts with this Intel HEX file's bytes\n"
                 "  --baud  answer only at this line rate (default: any)\n"
                 "  --pace  every character takes its time on the line, both ways; a\n"
                 "          board answers once the frame's last byte has crossed it\n"
                 "  --turnaround  board: pause before each answer (default: none paced,\n"
                 "          10 ms unpaced)\n"
                 "  --synced  the boot loader starts past its autobaud\n"
                 "  --adapter  hand the answers on as a USB-serial adapter does: ftdi\n"
                 "          (62-byte packets or its latency timer, MS, default 16),\n"
                 "          ch340 (32 bytes after a few quiet ms), cp2102 (64 bytes after\n"
                 "          ~1.5 ms); use with --pace\n"
                 "  --answer-delay  each answer starts MIN to MAX ms late (varying)\n";
}

bool parseInt(const char* text, int& out)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v < 0 || v > 10000000)
        return false;
    out = static_cast<int>(v);
    return true;
}

bool parseAdapter(const std::string& text, sim::Adapter& adapter)
{
    if (text == "plain" || text == "ch340" || text == "cp2102") {
        adapter.kind = text == "plain"   ? sim::AdapterKind::Plain
                       : text == "ch340" ? sim::AdapterKind::Ch340
                                         : sim::AdapterKind::Cp2102;
        return true;
    }
    if (text.rfind("ftdi", 0) != 0)
        return false;
    adapter.kind = sim::AdapterKind::Ftdi;
    if (text.size() == 4)
        return true;
    return text[4] == ':' && parseInt(text.c_str() + 5, adapter.latencyMs) && adapter.latencyMs >= 1
           && adapter.latencyMs <= 255;
}

bool parseRange(const std::string& text, int& low, int& high)
{
    const auto dash = text.find('-');
    if (dash == std::string::npos)
        return parseInt(text.c_str(), low) && parseInt(text.c_str(), high);
    return parseInt(text.substr(0, dash).c_str(), low) && parseInt(text.substr(dash + 1).c_str(), high)
           && low <= high;
}

bool parse(int argc, char** argv, Options& o)
{
    if (argc < 2)
        return false;
    o.kind = argv[1];
    if (o.kind != "board" && o.kind != "chip")
        return false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--type" && hasValue) {
            if (!parseInt(argv[++i], o.type))
                return false;
        } else if (a == "--link" && hasValue) {
            o.link = argv[++i];
        } else if (a == "--image" && hasValue) {
            o.image = argv[++i];
        } else if (a == "--hex" && hasValue) {
            o.hex = argv[++i];
        } else if (a == "--baud" && hasValue) {
            if (!parseInt(argv[++i], o.baud))
                return false;
        } else if (a == "--turnaround" && hasValue) {
            if (!parseInt(argv[++i], o.turnaroundMs))
                return false;
        } else if (a == "--erase-delay" && hasValue) {
            if (!parseInt(argv[++i], o.eraseDelayMs))
                return false;
        } else if (a == "--adapter" && hasValue) {
            if (!parseAdapter(argv[++i], o.adapter))
                return false;
        } else if (a == "--answer-delay" && hasValue) {
            if (!parseRange(argv[++i], o.answerDelayMinMs, o.answerDelayMaxMs))
                return false;
        } else if (a == "--pace") {
            o.pace = true;
        } else if (a == "--synced") {
            o.synced = true;
        } else {
            return false;
        }
    }
    if (!o.image.empty() && !o.hex.empty())
        return false;
    if (o.type < 0)
        o.type = o.kind == "board" ? kDefaultBoardType : kDefaultChipType;
    if (o.kind == "board" ? o.type > 3 : (o.type < 4 || o.type > 20))
        return false;
    return true;
}

bool loadImage(const std::string& path, sim::PtySimulator& device)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return errno == ENOENT; // a new file is made at the first save
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    device.setBytes(0, bytes);
    return true;
}

// The HEX file's bytes at their addresses; false (with the reason) when the
// file cannot be read, is no valid Intel HEX, or reaches past the memory.
bool loadHex(const std::string& path, sim::PtySimulator& device, std::string& why)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = std::strerror(errno);
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        why = "read error";
        return false;
    }
    hexedit::HexParseResult parsed;
    if (!hexedit::ParseIntelHex(text.data(), text.size(), parsed)) {
        why = "not a valid Intel HEX file";
        return false;
    }
    std::vector<std::uint8_t> image;
    if (!hexedit::PlaceIntelHex(parsed, 0, device.memorySize(), false, image)) {
        why = "data beyond the device's memory";
        return false;
    }
    device.setBytes(0, image); // the gaps stay 0xFF, as in a blank device
    return true;
}

// Written beside the target and renamed over it, so that a kill in the middle
// never leaves half an image.
bool saveImage(const std::string& path, const sim::PtySimulator& device)
{
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        const auto bytes = device.image();
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

bool makeLink(const std::string& link, const std::string& target)
{
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            return false;
        ::unlink(link.c_str());
    }
    return ::symlink(target.c_str(), link.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }

    // Blocked before the device's thread starts, so that only sigtimedwait
    // below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::unique_ptr<sim::PtySimulator> device;
    try {
        if (o.kind == "board") {
            auto board = std::make_unique<sim::BoardSimulator>(o.type);
            if (o.turnaroundMs >= 0)
                board->setTurnaroundMs(o.turnaroundMs);
            device = std::move(board);
        } else {
            auto chip = std::make_unique<sim::ChipSimulator>(o.type);
            if (o.eraseDelayMs >= 0)
                chip->setEraseDelay(o.eraseDelayMs);
            chip->setSynced(o.synced);
            device = std::move(chip);
        }
    } catch (const std::exception& e) {
        std::cerr << "orvane-sim: " << e.what() << "\n";
        return 1;
    }
    device->setAnswerBaud(o.baud);
    device->setPacing(o.pace);
    device->setAdapter(o.adapter);
    device->setAnswerDelay(o.answerDelayMinMs, o.answerDelayMaxMs);

    if (!o.image.empty() && !loadImage(o.image, *device)) {
        std::cerr << "orvane-sim: cannot read " << o.image << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    if (!o.hex.empty()) {
        std::string why;
        if (!loadHex(o.hex, *device, why)) {
            std::cerr << "orvane-sim: cannot load " << o.hex << ": " << why << "\n";
            return 1;
        }
    }
    if (!o.link.empty() && !makeLink(o.link, device->devicePath())) {
        std::cerr << "orvane-sim: cannot make the link " << o.link << "\n";
        return 1;
    }
    std::cout << device->devicePath() << std::endl;

    std::uint64_t saved = device->imageGeneration();
    int exitCode = 0;
    const timespec interval{0, kSaveIntervalMs * 1000L * 1000L};
    for (;;) {
        const int sig = sigtimedwait(&stopSignals, nullptr, &interval);
        const std::uint64_t now = device->imageGeneration();
        if (!o.image.empty() && now != saved) {
            if (saveImage(o.image, *device)) {
                saved = now;
            } else {
                std::cerr << "orvane-sim: cannot write " << o.image << "\n";
                exitCode = 1;
            }
        }
        if (sig > 0)
            break;
    }
    if (!o.link.empty())
        ::unlink(o.link.c_str());
    return exitCode;
}
