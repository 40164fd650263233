// THexEdit: Intel HEX and binary files. Every reader checks the whole file
// before the buffer changes, so a file that fails leaves the image as it was.
#include "controls/hexedit.h"

#include "platform/regularfile.h"

#include <algorithm>

namespace {

// A valid image file is a few megabytes at most; a larger one is refused
// instead of being read into memory.
constexpr qint64 kMaxFileBytes = 256 * 1024 * 1024;

bool ReadWholeFile(const QString& name, QByteArray& contents)
{
    return ReadRegularFile(name, kMaxFileBytes, contents) == FileRead::Done;
}

// The whole of an Intel HEX file, parsed; false when it cannot be read or
// is not a good HEX file.
bool ReadHexFile(const QString& name, hexedit::HexParseResult& parsed)
{
    QByteArray text;
    return ReadWholeFile(name, text)
           && hexedit::ParseIntelHex(text.constData(), static_cast<std::size_t>(text.size()), parsed);
}

} // namespace

int THexEdit::ConvertCharToHex(char high, char low)
{
    return hexedit::HexPairValue(high, low);
}

bool THexEdit::LoadFromHexFile(const QString& FileName)
{
    hexedit::HexParseResult parsed;
    if (!ReadHexFile(FileName, parsed)) {
        return false;
    }
    const std::uint64_t limit = DisplayFixedLength_ ? static_cast<std::uint64_t>(image_.Size())
                                                    : static_cast<std::uint64_t>(hexedit::kMaxCells);
    std::vector<std::uint8_t> image;
    if (!hexedit::PlaceIntelHex(parsed, 0, limit, false, image)) {
        return false;
    }
    return CommitImage(image, !DisplayFixedLength_);
}

bool THexEdit::LoadFromHexFileEx(const QString& FileName, int start, int count)
{
    if (start < 0 || count < 0) {
        return false;
    }
    hexedit::HexParseResult parsed;
    if (!ReadHexFile(FileName, parsed)) {
        return false;
    }
    // A window of the file's address space: bytes outside it are not wanted.
    const std::uint64_t limit = static_cast<std::uint64_t>(std::min(count, image_.Size()));
    std::vector<std::uint8_t> image;
    if (!hexedit::PlaceIntelHex(parsed, static_cast<std::uint64_t>(start), limit, true, image)) {
        return false;
    }
    return CommitImage(image, false);
}

bool THexEdit::SaveToHexFile(const QString& FileName, bool keepBackup)
{
    std::string text;
    if (!hexedit::FormatIntelHex(image_.Bytes(), static_cast<std::size_t>(image_.Size()), 0, text)) {
        return false;
    }
    return WriteRegularFile(FileName, text.data(), static_cast<qint64>(text.size()), keepBackup);
}

bool THexEdit::SaveToHexFileEx(const QString& FileName, int offset, int count)
{
    (void)count; // the records always cover the whole buffer
    if (offset < 0) {
        return false;
    }
    std::string text;
    if (!hexedit::FormatIntelHex(image_.Bytes(), static_cast<std::size_t>(image_.Size()),
                                 static_cast<std::uint64_t>(offset), text)) {
        return false;
    }
    return AppendRegularFile(FileName, text.data(), static_cast<qint64>(text.size()));
}

bool THexEdit::LoadFromFile(const QString& FileName)
{
    QByteArray contents;
    if (!ReadWholeFile(FileName, contents)) {
        return false;
    }
    const qint64 limit = DisplayFixedLength_ ? image_.Size() : hexedit::kMaxCells;
    if (contents.size() > limit) {
        return false; // the bytes beyond the buffer would be lost
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(contents.constData());
    return CommitImage(std::vector<std::uint8_t>(p, p + contents.size()), !DisplayFixedLength_);
}

bool THexEdit::LoadFromBinFile(const QString& FileName)
{
    QByteArray contents;
    if (!ReadWholeFile(FileName, contents)) {
        return false;
    }
    if (contents.size() > image_.Size()) {
        return false;
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(contents.constData());
    return CommitImage(std::vector<std::uint8_t>(p, p + contents.size()), !DisplayFixedLength_);
}

bool THexEdit::LoadFromBinFileEx(const QString& FileName, int start, int count)
{
    if (start < 0 || count < 0) {
        return false;
    }
    QByteArray contents;
    if (!ReadWholeFile(FileName, contents)) {
        return false;
    }
    if (contents.size() > image_.Size()) {
        return false;
    }
    const qint64 n = std::min<qint64>(count, contents.size());
    if (!hexedit::RangeInside(start, n, image_.Size())) {
        return false; // the bytes beyond the buffer would be lost
    }
    std::vector<std::uint8_t> image(static_cast<std::size_t>(start + n), hexedit::kEmptyByte);
    std::copy(contents.constData(), contents.constData() + n, image.begin() + start);
    return CommitImage(image, false);
}

bool THexEdit::SaveToFile(const QString& FileName)
{
    return WriteRegularFile(FileName, reinterpret_cast<const char*>(image_.Bytes()), image_.Size());
}

bool THexEdit::SaveToBinFile(const QString& FileName)
{
    int used = image_.Size();
    while (used > 0 && image_.Byte(used - 1) == hexedit::kEmptyByte) {
        --used;
    }
    return WriteRegularFile(FileName, reinterpret_cast<const char*>(image_.Bytes()), used);
}

bool THexEdit::SaveToBinFileEx(const QString& FileName, int start, int count)
{
    (void)FileName;
    (void)start;
    (void)count;
    return false;
}
