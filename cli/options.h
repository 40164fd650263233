// The command line as orvane-cli takes it: global options, one command and
// its own arguments, parsed with QCommandLineParser and checked whole before
// anything goes to the device.
#ifndef ORVANE_CLI_OPTIONS_H
#define ORVANE_CLI_OPTIONS_H

#include "cli/session.h"
#include "protocol/ispconfig.h"

#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

enum class EraseWhat { None, Chip, Banks, Blocks, Range };

struct Request {
    std::string command;
    // Selection (the main window's on a first run by default).
    std::string typeName = "KX-10";
    int typeCode = 0;
    std::string familyText;
    PortName port;
    int baud = 57600;
    int oscMHz = 11;
    bool quiet = false;
    // The device's size in bytes.
    std::uint32_t deviceSize = 0;

    bool hasRange = false;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::string file;   // program, verify
    std::string output; // read
    bool verify = false;
    bool erase = false;
    EraseWhat eraseWhat = EraseWhat::None;
    std::vector<int> eraseUnits; // banks, BLOCKs or 4 KB blocks

    bool configWrite = false;
    protocol::IspConfigWanted wanted;
};

enum class ParseOutcome { Run, Printed, Usage };

// Fills `request` from `arguments`. Printed: help or version went to
// standard output; Usage: `message` says what was wrong.
ParseOutcome ParseArguments(const QStringList& arguments, Request& request, std::string& message);

// Output formats of read.
enum class OutputKind { Hex, Binary, Stdout };
OutputKind OutputKindOf(const std::string& name);

} // namespace cli

#endif
