// The kind of a name is looked at before anything opens it: opening a FIFO
// waits for a writer, and opening a serial device raises its modem lines,
// so a refusal after the open comes too late. The opens themselves are
// watched with inotify, which reports the opens of FIFOs and device nodes
// as of any file.
#include "platform/inifile.h"
#include "platform/regularfile.h"

#include "tests/support/cutsave.h"
#include "tests/support/hostilefiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Counts the opens of one node, as they happen.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& node) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ >= 0 && ::inotify_add_watch(fd_, node.c_str(), IN_OPEN) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~OpenWatch()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool ok() const { return fd_ >= 0; }

    // The opens reported since the last call. The event is queued by the
    // open call itself, so nothing is waited for.
    int opens()
    {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return count;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN)
                    ++count;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
};

// Where the program looks for the node: under the name itself, at the end
// of a link under the name, or under the name of the recovery copy that a
// save cut short left beside a regular file of that name.
enum class Place { Name, LinkAtName, RecoveryName };

// The name of the recovery copy that a save of "image.hex" (with a second
// name, so rewritten in place) cut short in `dir` leaves; the file then gets
// its old content `old` back by hand. Empty when no copy was left.
QString CutSavesCopy(const QTemporaryDir& dir, const QByteArray& old)
{
    const QString name = dir.filePath("image.hex");
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly) || file.write(old) != old.size())
        return QString();
    file.close();
    if (::link(QFile::encodeName(name).constData(), QFile::encodeName(dir.filePath("other name")).constData())
        != 0)
        return QString();
    const bool cut = CutSaveShort(name, QByteArray(64, 'N'));
    const QStringList copies =
        QDir(dir.path()).entryList({".orvane-recovery-????????????????"}, QDir::Files | QDir::Hidden);
    if (!cut || copies.size() != 1 || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(old) != old.size())
        return QString();
    return dir.filePath(copies[0]);
}

// Makes a FIFO or a character device (/dev/zero's numbers, in a node of our
// own: a watch on the machine's own node would see every other program's
// opens) for the name "image.hex" in `dir`; its path, empty when it cannot
// be made.
std::string MakeNode(const QTemporaryDir& dir, bool fifo, Place place)
{
    const QString name = dir.filePath("image.hex");
    QString node = place == Place::Name ? name : dir.filePath("elsewhere");
    if (place == Place::RecoveryName) {
        node = CutSavesCopy(dir, ":00000001FF\r\n");
        if (node.isEmpty() || ::unlink(QFile::encodeName(node).constData()) != 0)
            return std::string();
    }
    const std::string path = QFile::encodeName(node).toStdString();
    if ((fifo ? ::mkfifo(path.c_str(), 0666) : ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 5))) != 0)
        return std::string();
    if (place == Place::LinkAtName && ::symlink(path.c_str(), QFile::encodeName(name).constData()) != 0)
        return std::string();
    return path;
}

// Why the rows of a FIFO or of a device cannot run here, tried on a node of
// its own; nullptr when they can. Anyone may make a FIFO; a device node
// needs the right to make one (root).
const char* WhyNodesCannotRun(bool fifo)
{
    QTemporaryDir dir;
    const std::string node = MakeNode(dir, fifo, Place::Name);
    if (node.empty())
        return fifo ? "no FIFO can be made here" : "needs root to make a device node";
    const int held = fifo ? ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
    OpenWatch watch(node);
    const int own = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (own >= 0)
        ::close(own);
    const bool seen = watch.ok() && own >= 0 && watch.opens() == 1;
    if (held >= 0)
        ::close(held);
    return seen ? nullptr : "its opens are not reported here";
}

TEST(KindCheck, NoReadOrSaveOpensAFifoOrADevice)
{
    const char* const whyNotFifos = WhyNodesCannotRun(true);
    const char* const whyNotDevices = WhyNodesCannotRun(false);
    if (whyNotFifos && whyNotDevices)
        GTEST_SKIP() << "FIFOs: " << whyNotFifos << "; devices: " << whyNotDevices;
    struct Kind {
        const char* name;
        bool fifo; // else a character device
        Place place;
    };
    const Kind kinds[] = {
        {"FIFO", true, Place::Name},
        {"character device", false, Place::Name},
        {"link to a FIFO", true, Place::LinkAtName},
        {"link to a character device", false, Place::LinkAtName},
        {"FIFO under a recovery copy's name", true, Place::RecoveryName},
        {"character device under a recovery copy's name", false, Place::RecoveryName},
    };
    struct Operation {
        const char* name;
        // True when it refused a name that is no regular file.
        std::function<bool(const QString& name)> refused;
    };
    const QByteArray bytes = ":00000001FF\r\n";
    const Operation operations[] = {
        {"ReadRegularFile",
         [](const QString& n) {
             QByteArray contents = "untouched";
             return ReadRegularFile(n, 1 << 20, contents) == FileRead::NotRegular && contents == "untouched";
         }},
        {"TIniFile::ReadString",
         [](const QString& n) { return TIniFile(n).ReadString("ComboBox_rate", "Text", "d") == "d"; }},
        {"TIniFile::ReadInteger",
         [](const QString& n) { return TIniFile(n).ReadInteger("ComboBox_rate", "ItemIndex", 7) == 7; }},
        {"TIniFile::SectionExists",
         [](const QString& n) { return !TIniFile(n).SectionExists("ComboBox_rate"); }},
        {"TIniFile::ValueExists",
         [](const QString& n) { return !TIniFile(n).ValueExists("ComboBox_rate", "ItemIndex"); }},
        {"TIniFile::WriteString",
         [](const QString& n) { return !TIniFile(n).WriteString("ComboBox_rate", "Text", "9600"); }},
        {"WriteRegularFile", [&](const QString& n) { return !WriteRegularFile(n, bytes); }},
        {"WriteRegularFile with the backup rule",
         [&](const QString& n) { return !WriteRegularFile(n, bytes, true); }},
        {"AppendRegularFile",
         [&](const QString& n) { return !AppendRegularFile(n, bytes.constData(), bytes.size()); }},
        {"UpdateRegularFile",
         [&](const QString& n) {
             FileRead seen = FileRead::Done;
             const bool saved = UpdateRegularFile(n, 1 << 20, [&](FileRead read, QByteArray& contents) {
                 seen = read;
                 contents = bytes;
                 return true;
             });
             return !saved && seen == FileRead::NotRegular;
         }},
    };
    for (const Kind& kind : kinds) {
        if (const char* why = kind.fifo ? whyNotFifos : whyNotDevices) {
            hostile::RowNotRun(kind.name, why);
            continue;
        }
        for (const Operation& op : operations) {
            SCOPED_TRACE(std::string(kind.name) + ", " + op.name);
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const std::string node = MakeNode(dir, kind.fifo, kind.place);
            ASSERT_FALSE(node.empty());
            // Both ends held open: a FIFO opened by mistake is then opened
            // at once, and seen, instead of hanging the test or failing unseen.
            const int held = kind.fifo ? ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
            ASSERT_TRUE(!kind.fifo || held >= 0);
            OpenWatch watch(node);
            ASSERT_TRUE(watch.ok());
            const int own = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (own >= 0)
                ::close(own);
            const int ownOpens = watch.opens();
            if (ownOpens != 1) {
                if (held >= 0)
                    ::close(held);
                FAIL() << "the test's own open of the " << kind.name << " was seen " << ownOpens << " times";
            }
            const bool refused = op.refused(dir.filePath("image.hex"));
            if (kind.place != Place::RecoveryName) {
                EXPECT_TRUE(refused) << op.name << " did not refuse the " << kind.name;
            }
            EXPECT_EQ(watch.opens(), 0) << op.name << " opened the " << kind.name;
            if (held >= 0)
                ::close(held);
        }
    }
}

// A save cut short leaves a recovery copy: a regular file the program made.
// A FIFO or a device under such a name is none, and stands in for no
// content: the file reads as it is, and a save with the backup rule backs up
// the file's own old content.
TEST(KindCheck, ANodeUnderARecoveryCopysNameIsNoRecoveryCopy)
{
    const QByteArray oldBytes = ":00000001FF\r\n";
    const QByteArray newBytes = ":03000000020100FA\r\n:00000001FF\r\n";
    for (const bool fifo : {true, false}) {
        const char* const kind = fifo ? "FIFO" : "character device";
        QTemporaryDir probe;
        if (!fifo && MakeNode(probe, false, Place::Name).empty()) {
            hostile::RowNotRun(kind, "needs root to make a device node");
            continue;
        }
        SCOPED_TRACE(kind);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ASSERT_FALSE(MakeNode(dir, fifo, Place::RecoveryName).empty());
        const QString name = dir.filePath("image.hex");
        QByteArray contents;
        EXPECT_EQ(ReadRegularFile(name, 1 << 20, contents), FileRead::Done);
        EXPECT_EQ(contents.toStdString(), oldBytes.toStdString());
        ASSERT_TRUE(WriteRegularFile(name, newBytes, true));
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(name + ".bak").constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the backup is no regular file";
        QFile bak(name + ".bak");
        if (S_ISREG(st.st_mode) && bak.open(QIODevice::ReadOnly)) {
            EXPECT_EQ(bak.readAll().toStdString(), oldBytes.toStdString());
        }
    }
}

} // namespace
