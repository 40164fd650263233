/*
 * Turns the command line into a filled Request, or into a message that says why it cannot be run.
 * ParseArguments parses twice: a first parser takes the global options and stops at the command,
 * then a second one parses the rest with that command's own options. The type is resolved first,
 * because the device size, address width and family taken from it decide which ranges, banks,
 * blocks and commands are accepted. The helpers above it turn text into numbers and build the help
 * and error texts. A refusal inside the checks is thrown as Usage and caught at the end of
 * ParseArguments, so it leaves by the return value and message.
 */
#include "cli/options.h"

#include "opcore/opcore.h"
#include "protocol/devicemodel.h"
#include "protocol/isprecords.h"
#include "protocol/memorymap.h"
#include "protocol/targetlink.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cctype>
#include <cstdio>
#include <map>

namespace cli {

namespace {

// The help text of --osc and the refusal in ParseArguments spell out 1 and 40 as literals, so a
// change to either bound has to be made there as well.
constexpr int kMinOscMHz = 1;
constexpr int kMaxOscMHz = 40;

// One row of the command table. For a command without arguments the field is an empty string and
// not null, because GlobalHelp reads its first character.
struct CommandInfo {
    const char* name;
    const char* arguments;
    const char* summary;
};

// Serves both as the lookup table for command names and as the list that GlobalHelp prints, in
// this order. A new command needs its row here, its options in the map in ParseArguments, and a
// branch there if it takes arguments or depends on the type; id has no branch because it does
// neither.
const CommandInfo kCommands[] = {
    {"id", "", "print the device's identification bytes"},
    {"read", "[RANGE] -o FILE",
     "read RANGE (default: the whole device) into FILE (.hex, .bin, - for HEX on stdout)"},
    {"blank", "[RANGE]", "blank-check RANGE (default: the whole device); print the first used address"},
    {"erase", "--chip | --bank N[,N...] | --block N[,N...] | RANGE",
     "erase as the erase dialog offers for the type"},
    {"program", "FILE [RANGE] [--erase] [--verify]",
     "write FILE (Intel HEX, or binary for .bin); default: its used range"},
    {"verify", "FILE [RANGE]", "read back and compare with FILE; print the first differing address"},
    {"config", "[--vector HH --status HH [--security 1,2,3] [--six-clock off] --yes]",
     "print, or write, the boot vector, status byte and security bits"},
    {"run", "", "let the target run its program (boot-loader types)"},
    {"stop", "", "take the target back into its boot loader"},
};

// Repeats the values of ExitStatus in cli/exitstatus.h by hand, so the two have to be changed
// together.
const char* kExitText =
    "Exit status:\n"
    "  0   done (blank: the range is blank; verify: equal)\n"
    "  1   the device refused, a blank check found data, or verify found a difference\n"
    "  2   communication error: no answer, the port cannot be opened, or another program holds it\n"
    "  3   cancelled (Ctrl-C or SIGTERM)\n"
    "  64  usage error\n"
    "  65  the input file is not valid Intel HEX or does not fit the device\n"
    "  66  the input file cannot be read\n"
    "  73  the output cannot be written\n";

// Matches the whole name, case included, and returns null for an unknown one. The pointer leads
// into the static table, so it stays valid for the life of the program.
const CommandInfo* FindCommand(const std::string& name)
{
    for (const CommandInfo& c : kCommands)
        if (name == c.name)
            return &c;
    return nullptr;
}

// Joins the board names and then the chip names with commas. The separator is chosen by whether
// the text is still empty, so none stands at the front.
std::string TypeList()
{
    std::string text;
    for (const auto* names : {&protocol::BoardTypeNames(), &protocol::ChipTypeNames()})
        for (const std::string& n : *names)
            text += (text.empty() ? "" : ", ") + n;
    return text;
}

std::string RateList()
{
    std::string text;
    for (const std::string& r : protocol::RateListItems())
        text += (text.empty() ? "" : ", ") + r;
    return text;
}

// A whole decimal number without sign or other characters.
bool ParseDecimal(const std::string& text, int& value)
{
    // Nine digits are the limit because 999999999 still fits a 32-bit int, while ten digits could
    // overflow in the loop below.
    if (text.empty() || text.size() > 9)
        return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    // Written only on success, so a refused text leaves the caller's value as it was.
    value = v;
    return true;
}

// Hex digits only, at most `maxDigits`.
bool ParseHex(const std::string& text, int maxDigits, std::uint32_t& value)
{
    // Keep maxDigits at 8 or less: each digit shifts the value by four bits, and a ninth would
    // push the first out of the 32 bits.
    if (text.empty() || int(text.size()) > maxDigits)
        return false;
    std::uint32_t v = 0;
    for (char c : text) {
        const int nibble = protocol::HexDigitValue(static_cast<unsigned char>(c));
        if (nibble < 0)
            return false;
        v = v * 16 + std::uint32_t(nibble);
    }
    value = v;
    return true;
}

// Splits at commas and takes each piece through ParseDecimal, so an empty piece, as in "1,,2" or
// "1,", refuses the whole list, and so does a space. Order and duplicates are kept. After a
// refusal the vector still holds the numbers read before the bad piece.
bool ParseList(const std::string& text, std::vector<int>& values)
{
    values.clear();
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        int v = 0;
        // On the last piece comma is npos, and substr cuts the resulting huge length at the end of
        // the text. For "1,3" the pieces are (0, 1), giving 1, and then everything from 2, giving
        // 3.
        if (!ParseDecimal(text.substr(from, comma - from), v))
            return false;
        values.push_back(v);
        if (comma == std::string::npos)
            return true;
        from = comma + 1;
    }
}

// Upper-case hex padded with zeros to the given width, so 0x7FF at 4 digits gives "07FF". A wider
// value is not cut.
std::string Hex(std::uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// Thrown by CheckRange and by the checks in ParseArguments, and caught only at the end of the
// latter. It must not be thrown outside that try block, where nothing here would catch it.
class Usage {
public:
    explicit Usage(std::string text) : text(std::move(text)) {}
    std::string text;
};

// Parses START-END into r and checks it against the device. typeCode, typeName and deviceSize have
// to be set in r beforehand. start and end may already be overwritten when it throws; hasRange is
// set only after every check has passed.
void CheckRange(const std::string& text, Request& r)
{
    // Splits at the first dash. A second dash, as in "0-10-20", lands in the end part and fails
    // there as a non-hex character, and a missing start or end fails as empty text.
    const std::size_t dash = text.find('-');
    const int digits = opcore::AddressDigits(r.typeCode);
    if (dash == std::string::npos || !ParseHex(text.substr(0, dash), digits, r.start)
        || !ParseHex(text.substr(dash + 1), digits, r.end))
        throw Usage("range '" + text + "' is not START-END in hex (at most " + std::to_string(digits)
                    + " digits each)");
    switch (opcore::CheckRange(r.start, r.end, r.deviceSize)) {
    case opcore::RangeError::None:
        break;
    case opcore::RangeError::TooLarge:
        throw Usage("range " + text + " lies outside the " + r.typeName + " (0-"
                    + Hex(r.deviceSize - 1, digits) + ")");
    case opcore::RangeError::EndBeforeStart:
        throw Usage("range " + text + " ends before it starts");
    }
    // Only boards have the I/O window, so the same addresses are accepted on other families. The
    // test looks at where the range begins and ends; one that merely spans a window is not refused
    // by this message's rule.
    if (protocol::FamilyOf(r.typeCode) == protocol::DeviceFamily::Board
        && opcore::TouchesBoardIoMap(r.start, r.end))
        throw Usage("range " + text + " begins or ends in a bank's I/O window (xF000-xFFFF)");
    r.hasRange = true;
}

// Puts the command table, Qt's own option list, the type and rate names and the exit statuses into
// one text.
std::string GlobalHelp(const QCommandLineParser& parser)
{
    std::string text = "Usage: orvane-cli [OPTIONS] COMMAND [ARGUMENTS]\n"
                       "Programs 80C51-family flash microcontrollers over a serial port.\n\nCommands:\n";
    for (const CommandInfo& c : kCommands) {
        std::string head = std::string("  ") + c.name + (*c.arguments ? " " : "") + c.arguments;
        text += head + "\n      " + c.summary + "\n";
    }
    text += "\nRANGE is START-END in hex, inside the device and, on a board, neither beginning nor\n"
            "ending in a bank's I/O window. 'orvane-cli COMMAND --help' shows a command's options.\n\n";
    QString options = parser.helpText();
    // Of Qt's help text only the option list is kept: what stands before "Options:" and from
    // "Arguments:" on is cut, since the command table above replaces it. If a heading is not
    // found, that cut is skipped and the text stays longer.
    const int at = options.indexOf(QStringLiteral("Options:"));
    options = at >= 0 ? options.mid(at) : options;
    const int arguments = options.indexOf(QStringLiteral("\nArguments:"));
    if (arguments >= 0)
        options.truncate(arguments + 1);
    // Truncating at the found position plus one keeps the line break that ends the last option.
    text += options.toStdString();
    text += "\nTypes: " + TypeList() + "\nRates: " + RateList() + "\n\n" + kExitText;
    return text;
}

} // namespace

// Decides by name alone: "-" is stdout, a .bin ending is binary, and any other name, with or
// without an extension, is HEX.
OutputKind OutputKindOf(const std::string& name)
{
    // ".bin" in either case, as a file chooser shows it.
    const auto endsWith = [&name](const char* suffix) {
        // Only the name is lowered before comparing, so the suffix passed in has to be lower case.
        const std::string s(suffix);
        // The name must be longer than the suffix, so a file called just ".bin" counts as HEX.
        if (name.size() <= s.size())
            return false;
        for (std::size_t i = 0; i < s.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(name[name.size() - s.size() + i])) != s[i])
                return false;
        return true;
    };
    if (name == "-")
        return OutputKind::Stdout;
    return endsWith(".bin") ? OutputKind::Binary : OutputKind::Hex;
}

// Returns Run with r filled, Printed after help or version went to stdout, or Usage with the
// reason in message. r is filled step by step, so after Usage it may hold part of the request and
// should not be run.
ParseOutcome ParseArguments(const QStringList& arguments, Request& r, std::string& message)
{
    const QCommandLineOption port({"p", "port"},
                                  "COM1 to COM4 (KESTRIN_COMn applies) or a device path (default COM1).",
                                  "PORT", "COM1");
    const QCommandLineOption type({"t", "type"},
                                  "The device type as the window's type lists name it (default KX-10).",
                                  "TYPE", "KX-10");
    const QCommandLineOption baud({"b", "baud"}, "Line rate, one of the window's rates (default 57600).",
                                  "RATE", "57600");
    const QCommandLineOption osc("osc", "Oscillator frequency in MHz, 1 to 40 (default 11).", "MHZ", "11");
    const QCommandLineOption quiet({"q", "quiet"}, "No progress bar and no summary line.");
    const QCommandLineOption help({"h", "help"}, "Show this help (also: COMMAND --help).");
    const QCommandLineOption version({"V", "version"}, "Show the version.");
    const QList<QCommandLineOption> globals{port, type, baud, osc, quiet, help, version};

    QCommandLineParser parser;
    // A single dash before a word then means the long option: "-port" is "--port", not a bundle of
    // one-letter options. The second parser is set the same way, so both sides of the command read
    // alike.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Everything from the command on stays positional here. Without this the first parser would
    // meet options such as --chip or -o, which it does not know, and report an error.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.addOptions(globals);
    parser.addPositionalArgument("command", "The command to run.");
    if (!parser.parse(arguments)) {
        message = parser.errorText().toStdString();
        return ParseOutcome::Usage;
    }
    // Tested before help and before the command, so it needs neither a command nor a valid type.
    if (parser.isSet(version)) {
        std::printf("orvane-cli %s\n", ORVANE_VERSION);
        return ParseOutcome::Printed;
    }
    const QStringList rest = parser.positionalArguments();
    // A call without a command is a usage error, but with --help it prints the global help. --help
    // ahead of a command also ends here; after the command it is left to the second parser.
    if (parser.isSet(help) || rest.isEmpty()) {
        if (!parser.isSet(help) && rest.isEmpty()) {
            message = "no command given (orvane-cli --help lists them)";
            return ParseOutcome::Usage;
        }
        std::fputs(GlobalHelp(parser).c_str(), stdout);
        return ParseOutcome::Printed;
    }
    r.command = rest.first().toStdString();
    const CommandInfo* info = FindCommand(r.command);
    if (!info) {
        message = "unknown command '" + r.command + "' (orvane-cli --help lists them)";
        return ParseOutcome::Usage;
    }

    // The command's own options; the global ones are taken here too.
    const QCommandLineOption output({"o", "output"},
                                    "The file to write (.hex, .bin, or - for HEX on stdout).", "FILE");
    const QCommandLineOption chip("chip", "Erase the whole chip.");
    const QCommandLineOption bank("bank", "Erase board banks N (0 to 7).", "N[,N...]");
    const QCommandLineOption block("block", "Erase BLOCKs N (4 KB blocks on P89C60X2/P89C61X2 types).",
                                   "N[,N...]");
    const QCommandLineOption verifyOpt("verify", "Read the written range back and compare it.");
    const QCommandLineOption eraseOpt("erase", "Erase what the range touches first.");
    const QCommandLineOption vector("vector", "Boot vector to write, two hex digits.", "HH");
    const QCommandLineOption status("status", "Status byte to write, two hex digits.", "HH");
    const QCommandLineOption security("security", "Security bits to program (1 to 3).", "N[,N...]");
    const QCommandLineOption sixClock(
        "six-clock", "Clock mode: only 'off' (the 6-clock bit is never programmed).", "on|off");
    const QCommandLineOption yes("yes", "Write the configuration without asking.");
    // Commands without options of their own have no entry. The lookups by operator[] then create
    // an empty list, which is why the map is not const.
    std::map<std::string, QList<QCommandLineOption>> own{
        {"read", {output}},
        {"erase", {chip, bank, block}},
        {"program", {verifyOpt, eraseOpt}},
        {"config", {vector, status, security, sixClock, yes}},
    };
    // Keeps Qt's default of accepting options after positional arguments, so "program a.hex
    // --verify" and "program --verify a.hex" mean the same.
    QCommandLineParser sub;
    sub.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    sub.addOptions(globals);
    sub.addOptions(own[r.command]);
    // Qt skips the first element as the program's name. Here that is the command, so
    // positionalArguments() later holds only what follows it.
    if (!sub.parse(rest)) {
        message = r.command + ": " + sub.errorText().toStdString();
        return ParseOutcome::Usage;
    }
    // Answered before any value is checked, so "read --help" works without -o and even with a bad
    // type.
    if (sub.isSet(help)) {
        std::string text = std::string("Usage: orvane-cli [OPTIONS] ") + info->name + " " + info->arguments
                           + "\n" + info->summary + "\n";
        if (!own[r.command].isEmpty()) {
            text += "\nOptions of " + r.command + ":\n";
            for (const QCommandLineOption& o : own[r.command]) {
                std::string names;
                for (const QString& n : o.names())
                    names += (names.empty() ? "" : ", ") + std::string(n.size() == 1 ? "-" : "--")
                             + n.toStdString();
                if (!o.valueName().isEmpty())
                    names += " " + o.valueName().toStdString();
                text += "  " + names + "\n      " + o.description().toStdString() + "\n";
            }
        }
        text += "\nGlobal options and exit statuses: orvane-cli --help\n";
        std::fputs(text.c_str(), stdout);
        return ParseOutcome::Printed;
    }
    // A value given after the command wins over one given before it, and with neither the first
    // parser supplies the default. "-p COM2 read -p COM3 -o a.hex" uses COM3.
    const auto value = [&](const QCommandLineOption& o) {
        return (sub.isSet(o) ? sub.value(o) : parser.value(o)).toStdString();
    };
    const auto isSet = [&](const QCommandLineOption& o) { return sub.isSet(o) || parser.isSet(o); };

    try {
        r.quiet = isSet(quiet);
        r.typeName = value(type);
        // The type comes first because the texts and checks below, CheckRange above all, rely on
        // typeCode, typeName and deviceSize.
        r.typeCode = protocol::DeviceTypeCodeForName(r.typeName);
        if (r.typeCode == protocol::kNoDeviceType)
            throw Usage("unknown type '" + r.typeName + "'; types: " + TypeList());
        bool boardName = false;
        for (const std::string& n : protocol::BoardTypeNames())
            boardName = boardName || n == r.typeName;
        r.familyText = boardName ? protocol::kFamilyBoard : protocol::kFamilyPhilips;
        r.deviceSize = std::uint32_t(protocol::MemorySizeForCode(r.typeCode));

        const std::string portText = value(port);
        if (!ParsePortName(portText, r.port))
            throw Usage("port '" + portText + "' is neither COM1 to COM4 nor a device path");
        const std::string rateText = value(baud);
        // Compared as text with the offered rates, so a different spelling such as "057600" is
        // refused although its number is the same.
        bool rateKnown = false;
        for (const std::string& item : protocol::RateListItems())
            rateKnown = rateKnown || item == rateText;
        if (!rateKnown || !ParseDecimal(rateText, r.baud))
            throw Usage("rate '" + rateText + "' is not one of " + RateList());
        const std::string oscText = value(osc);
        // ParseDecimal takes digits only, so a fraction such as "11.0592" is refused rather than
        // rounded.
        if (!ParseDecimal(oscText, r.oscMHz) || r.oscMHz < kMinOscMHz || r.oscMHz > kMaxOscMHz)
            throw Usage("oscillator '" + oscText + "' is not a whole number of MHz from 1 to 40");

        // The parser takes the command for the program's name.
        QStringList args = sub.positionalArguments();
        // Takes the first remaining argument, so it has to run before takeRange in commands that
        // accept both.
        const auto takeFile = [&] {
            if (args.isEmpty())
                throw Usage(r.command + ": no FILE given");
            r.file = args.takeFirst().toStdString();
            if (r.file.empty())
                throw Usage(r.command + ": FILE is empty");
        };
        // The range is optional: with no argument left r is not touched. What is taken leaves
        // args, so the final check sees only surplus ones.
        const auto takeRange = [&] {
            if (!args.isEmpty())
                CheckRange(args.takeFirst().toStdString(), r);
        };
        const protocol::DeviceFamily family = protocol::FamilyOf(r.typeCode);

        if (r.command == "read") {
            takeRange();
            // Asks the second parser alone, since the first one does not know the command options.
            if (!sub.isSet(output))
                throw Usage("read: no output given (-o FILE)");
            r.output = sub.value(output).toStdString();
            if (r.output.empty())
                throw Usage("read: the output name is empty");
        } else if (r.command == "blank") {
            takeRange();
        } else if (r.command == "program" || r.command == "verify") {
            takeFile();
            takeRange();
            // The command is tested first because both options are declared for program only; the
            // verify command shares this branch and gets false for both.
            r.verify = r.command == "program" && sub.isSet(verifyOpt);
            r.erase = r.command == "program" && sub.isSet(eraseOpt);
        } else if (r.command == "erase") {
            // Each of the three options and the presence of arguments counts as one way. "erase"
            // alone gives 0 and "erase --chip 0-FF" gives 2, and both are refused. Several
            // arguments still count once; the surplus is caught by the final check.
            const int ways =
                int(sub.isSet(chip)) + int(sub.isSet(bank)) + int(sub.isSet(block)) + int(!args.isEmpty());
            if (ways != 1)
                throw Usage("erase: give exactly one of --chip, --bank, --block or a RANGE");
            if (sub.isSet(chip)) {
                if (protocol::IsXaChip(r.typeCode))
                    throw Usage("erase: the " + r.typeName + " offers no whole-chip erase");
                r.eraseWhat = EraseWhat::Chip;
            } else if (sub.isSet(bank)) {
                if (family != protocol::DeviceFamily::Board)
                    throw Usage("erase: the " + r.typeName + " has no banks (use --block)");
                // Rounds up, so a last bank that is only partly there counts: a size of one bank
                // plus one byte gives 2, and banks 0 and 1 are accepted.
                const int banks = int((r.deviceSize + protocol::kBankSize - 1) / protocol::kBankSize);
                if (!ParseList(sub.value(bank).toStdString(), r.eraseUnits))
                    throw Usage("erase: --bank takes bank numbers separated by commas");
                // Only the upper bound needs a test, because ParseDecimal accepts no sign and so
                // never yields a negative number.
                for (int b : r.eraseUnits)
                    if (b >= banks)
                        throw Usage("erase: bank " + std::to_string(b) + " is not on the " + r.typeName
                                    + " (0 to " + std::to_string(banks - 1) + ")");
                r.eraseWhat = EraseWhat::Banks;
            } else if (sub.isSet(block)) {
                if (family != protocol::DeviceFamily::Isp)
                    throw Usage("erase: the " + r.typeName + " has no BLOCKs (use --bank)");
                // The number of blocks depends on how the type erases: types with 4 KB blocks use
                // the sector count, the others the blocks offered for them.
                const int count = protocol::ErasesIn4KbBlocks(r.typeCode)
                                      ? protocol::kSectorCount
                                      : protocol::BlocksOffered(r.typeCode);
                if (!ParseList(sub.value(block).toStdString(), r.eraseUnits))
                    throw Usage("erase: --block takes block numbers separated by commas");
                for (int k : r.eraseUnits)
                    if (k >= count)
                        throw Usage("erase: block " + std::to_string(k) + " is not on the " + r.typeName
                                    + " (0 to " + std::to_string(count - 1) + ")");
                r.eraseWhat = EraseWhat::Blocks;
            } else {
                if (family != protocol::DeviceFamily::Board)
                    throw Usage("erase: the " + r.typeName + " erases by --chip or --block only");
                // Exactly one way was given and it was none of the options, so an argument is
                // present and the range is always set here.
                takeRange();
                r.eraseWhat = EraseWhat::Range;
            }
        } else if (r.command == "config") {
            if (!protocol::TakesIspConfigRecords(r.typeCode))
                throw Usage("config: the " + r.typeName + " has no boot vector or status byte to set");
            // --yes is left out on purpose of the count: alone it asks for no write, and the
            // command only prints the configuration.
            const bool anyWrite =
                sub.isSet(vector) || sub.isSet(status) || sub.isSet(security) || sub.isSet(sixClock);
            if (anyWrite) {
                std::uint32_t v = 0;
                std::uint32_t s = 0;
                // Both bytes are required for any write, so --security or --six-clock alone is
                // refused here too.
                if (!sub.isSet(vector) || !sub.isSet(status))
                    throw Usage("config: a write takes both --vector HH and --status HH");
                if (!ParseHex(sub.value(vector).toStdString(), 2, v)
                    || !ParseHex(sub.value(status).toStdString(), 2, s))
                    throw Usage("config: --vector and --status take hex numbers 00 to FF");
                // At most two hex digits were accepted, so the value is 0xFF or less and the cast
                // loses nothing.
                r.wanted.vector = static_cast<unsigned char>(v);
                r.wanted.status = static_cast<unsigned char>(s);
                if (sub.isSet(security)) {
                    std::vector<int> bits;
                    if (!ParseList(sub.value(security).toStdString(), bits))
                        throw Usage("config: --security takes bit numbers 1 to 3 separated by commas");
                    for (int b : bits) {
                        // Zero passes ParseDecimal, and without the lower bound it would index
                        // before the start of securityBits.
                        if (b < 1 || b > protocol::kIspSecurityBits)
                            throw Usage("config: security bit " + std::to_string(b)
                                        + " does not exist (1 to 3)");
                        // Bits are numbered from 1 and stored from 0: "1,3" sets entries 0 and 2.
                        // Naming a bit twice just sets it again.
                        r.wanted.securityBits[std::size_t(b - 1)] = true;
                    }
                }
                // Checks the word only; nothing is stored in r, since "off" is the one accepted
                // mode.
                if (sub.isSet(sixClock)) {
                    const std::string mode = sub.value(sixClock).toStdString();
                    if (mode == "on")
                        throw Usage("config: the 6-clock bit cannot be programmed on these chips");
                    if (mode != "off")
                        throw Usage("config: --six-clock takes on or off");
                }
                // Tested last, so mistakes in the values are reported before the missing
                // confirmation. configWrite is set only past this point.
                if (!sub.isSet(yes))
                    throw Usage("config: writing the boot vector and status byte needs --yes");
                r.configWrite = true;
            }
        } else if (r.command == "run" || r.command == "stop") {
            if (!protocol::IsBootLoaderFamily(r.typeCode))
                throw Usage(r.command + ": the " + r.typeName + " has no run control");
        }
        // Shared by all commands: whatever the branch did not take is refused, such as a second
        // range after blank or any argument to id, run, stop or config.
        if (!args.isEmpty())
            throw Usage(r.command + ": unexpected argument '" + args.first().toStdString() + "'");
    } catch (const Usage& u) {
        message = u.text;
        return ParseOutcome::Usage;
    }
    return ParseOutcome::Run;
}

} // namespace cli
