// Saves on a real ext4 file system that is nearly full, as a small partition
// or a USB stick is: what the kernel does when the room runs out part way
// (a reservation cut short, a write refused), not a size limit standing in
// for it. The image is mounted in a child's own mount namespace, which goes
// with the child, mount and all.
#include "platform/regularfile.h"

#include "tests/support/cutsave.h"
#include "tests/support/filetext.h"
#include "tests/support/hostilefiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr off_t kImageBytes = 4 << 20;
constexpr off_t kSmallestGrab = 1024; // a block of so small an ext4

// Runs a system tool and waits for it; true when it ends with 0.
bool RunTool(const std::vector<std::string>& argv)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

off_t SizeOf(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

// Grows the file `fd` over all the room of its file system, then gives back
// `leave` bytes. A reservation the disk cuts short keeps what it took.
void TakeTheRoom(int fd, off_t leave)
{
    for (off_t chunk = 1 << 20; chunk >= kSmallestGrab; chunk /= 2) {
        while (::posix_fallocate(fd, SizeOf(fd), chunk) == 0) {
        }
    }
    if (leave > 0)
        (void)::ftruncate(fd, std::max<off_t>(0, SizeOf(fd) - leave));
}

// True when not one more block can be had.
bool NoRoomLeft(int fd)
{
    const off_t size = SizeOf(fd);
    const int r = ::posix_fallocate(fd, size, kSmallestGrab);
    (void)::ftruncate(fd, size);
    return r == ENOSPC;
}

bool WriteFileSynced(const std::string& path, const QByteArray& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.constData(), bytes.size()) == bytes.size() && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

QByteArray readAll(const std::string& path)
{
    QFile f(QFile::decodeName(path.c_str()));
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

// An Intel HEX text of `lines` records.
QByteArray HexText(int lines, char fill)
{
    QByteArray text;
    for (int i = 0; i < lines; ++i)
        text += ":10" + QByteArray::number(i * 16 % 0x10000, 16).rightJustified(4, '0').toUpper() + "00"
                + QByteArray(32, fill) + "FF\r\n";
    return text + ":00000001FF\r\n";
}

// What a failed save on the disk left, as bits for the parent to read.
enum Left {
    kSaved = 1,
    kOtherBytes = 2,     // the file does not hold its old bytes
    kOtherLinkBytes = 4, // nor does its second name
    kLeftOver = 8,       // a recovery copy or a temporary is left
    kNotAsArranged = 16, // the disk did not do what the case needs
};

class RealDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to mount a file system";
        ASSERT_TRUE(top.isValid());
        image = QFile::encodeName(top.filePath("disk.img")).toStdString();
        mountPoint = QFile::encodeName(top.filePath("disk")).toStdString();
        cache = QFile::encodeName(top.filePath("cache")).toStdString();
        ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kImageBytes), 0);
        ::close(fd);
        if (!RunTool({"mkfs.ext4", "-q", "-F", image}))
            GTEST_SKIP() << "mkfs.ext4 cannot make a file system here";
        if (!hostile::Probe([this] { return Mount() && ::umount2(mountPoint.c_str(), 0) == 0; }))
            GTEST_SKIP() << "no loop mount of an image here";
    }

    // Mounts the image at `mountPoint` in a mount namespace of the calling
    // process's own, which goes with it, mount and all.
    bool Mount() const
    {
        return ::unshare(CLONE_NEWNS) == 0
               && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
               && RunTool({"mount", "-t", "ext4", "-o", "loop", image, mountPoint});
    }

    // Runs `body` in a child with the image mounted at `mountPoint`.
    int OnTheDisk(const std::function<int()>& body)
    {
        return hostile::RunInChild({false, -1, cache}, [&] {
            if (!Mount())
                return hostile::kCannotStart;
            const int result = body();
            ::umount2(mountPoint.c_str(), 0);
            return result;
        });
    }

    // How the disk differs from the old file under both its names and
    // nothing else: kOtherBytes, kOtherLinkBytes, kLeftOver.
    int WhatTheSaveLeft(const std::string& file, const QByteArray& old) const
    {
        int left = 0;
        const QByteArray now = readAll(file);
        if (now != old) {
            std::fprintf(stderr, "the file holds %lld bytes, not its old %lld; its first 16 are %s\n",
                         static_cast<long long>(now.size()), static_cast<long long>(old.size()),
                         now.left(16).toHex().constData());
            left |= kOtherBytes;
        }
        if (readAll(mountPoint + "/other name") != old)
            left |= kOtherLinkBytes;
        const std::string extra = LeftOver({"image.hex", "other name", "filler"});
        if (!extra.empty()) {
            std::fprintf(stderr, "left on the disk: %s\n", extra.c_str());
            left |= kLeftOver;
        }
        return left;
    }

    // Anything in the disk's root but the names the case made.
    std::string LeftOver(const QStringList& made) const
    {
        QStringList left =
            QDir(QFile::decodeName(mountPoint.c_str())).entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : made)
            left.removeAll(name);
        return left.join(' ').toStdString();
    }

    QTemporaryDir top;
    std::string image;
    std::string mountPoint;
    std::string cache;
};

// A second name makes the save rewrite the file in place, where the room is
// reserved before the first byte. On a nearly full ext4 the reservation of
// more than is left fails part way, and the end of the file has moved to
// what was taken: the save cuts it back to where it was.
TEST_F(RealDisk, AReservationThatFailsPartwayIsCutBack)
{
    const QByteArray old = HexText(100, '0');
    const QByteArray big(1 << 20, 'N');
    const int result = OnTheDisk([&] {
        const std::string file = mountPoint + "/image.hex";
        const std::string filler = mountPoint + "/filler";
        const std::string probe = mountPoint + "/probe";
        if (!WriteFileSynced(file, old) || ::link(file.c_str(), (mountPoint + "/other name").c_str()) != 0)
            return hostile::kCannotStart;
        const int fill = ::open(filler.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // Room for the recovery copy and a part of the new content.
        TakeTheRoom(fill, 64 << 10);
        int left = 0;
        // The case needs a reservation that the disk cuts short and that
        // moves the end: tried on a file of its own first.
        const int p = ::open(probe.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const int probed = ::posix_fallocate(p, 0, big.size());
        const off_t probeSize = SizeOf(p);
        ::close(p);
        ::unlink(probe.c_str());
        ::syncfs(fill);
        if (probed != ENOSPC || probeSize <= 0) {
            std::fprintf(stderr, "a reservation beyond the room gave %d and left the size %lld\n", probed,
                         static_cast<long long>(probeSize));
            left |= kNotAsArranged;
        }

        if (WriteRegularFile(QFile::decodeName(file.c_str()), big))
            left |= kSaved;
        left |= WhatTheSaveLeft(file, old);
        ::close(fill);
        return left;
    });
    ASSERT_GE(result, 0);
    EXPECT_EQ(result & kNotAsArranged, 0) << "the disk did not cut the reservation short";
    EXPECT_EQ(result & kSaved, 0) << "a save beyond the room was reported done";
    EXPECT_EQ(result & kOtherBytes, 0) << "the file lost its old bytes or size";
    EXPECT_EQ(result & kOtherLinkBytes, 0) << "the file's second name lost its old bytes";
    EXPECT_EQ(result & kLeftOver, 0) << "a recovery copy or a temporary is left";
}

// Filled at the first write of the file's new content, once.
dev_t targetDevice = 0;
ino_t targetInode = 0;
int diskFiller = -1;
bool filledAtWrite = false;

int FillAtTheFirstWriteOfTheFile(const SaveStep& step)
{
    struct stat st {};
    if (!filledAtWrite && step.kind == SaveStep::Write && step.fd >= 0 && ::fstat(step.fd, &st) == 0
        && st.st_dev == targetDevice && st.st_ino == targetInode) {
        TakeTheRoom(diskFiller, 0);
        filledAtWrite = NoRoomLeft(diskFiller);
    }
    return 0;
}

// A shorter new content fails part way, and by then the disk is full to the
// last block: the old bytes can go back only into the room they still hold,
// so the old tail must go only once the new content is whole on disk.
TEST_F(RealDisk, TheOldTailGoesOnlyAfterTheNewBytesAreOnDisk)
{
    const QByteArray old = HexText(1500, '0'); // some 66 KB
    const QByteArray shorter = HexText(300, 'A');
    const qint64 failAt = 8 << 10;
    const int result = OnTheDisk([&] {
        const std::string file = mountPoint + "/image.hex";
        if (!WriteFileSynced(file, old) || ::link(file.c_str(), (mountPoint + "/other name").c_str()) != 0)
            return hostile::kCannotStart;
        struct stat st {};
        ::stat(file.c_str(), &st);
        targetDevice = st.st_dev;
        targetInode = st.st_ino;
        diskFiller = ::open((mountPoint + "/filler").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // Room for the recovery copy of the old content, and a little more.
        TakeTheRoom(diskFiller, old.size() + (32 << 10));

        int left = 0;
        FailInPlaceWrites(failAt);
        WatchSaveSteps(FillAtTheFirstWriteOfTheFile);
        if (WriteRegularFile(QFile::decodeName(file.c_str()), shorter))
            left |= kSaved;
        WatchSaveSteps(nullptr);
        FailInPlaceWrites(-1);
        if (!filledAtWrite) {
            std::fprintf(stderr, "the disk was not full when the new content went in\n");
            left |= kNotAsArranged;
        }
        left |= WhatTheSaveLeft(file, old);
        ::close(diskFiller);
        return left;
    });
    ASSERT_GE(result, 0);
    EXPECT_EQ(result & kNotAsArranged, 0) << "the disk was not full when the new content went in";
    EXPECT_EQ(result & kSaved, 0) << "a save whose new content failed was reported done";
    EXPECT_EQ(result & kOtherBytes, 0) << "the old bytes did not go back whole";
    EXPECT_EQ(result & kOtherLinkBytes, 0) << "the file's second name lost its old bytes";
    EXPECT_EQ(result & kLeftOver, 0) << "a recovery copy or a temporary is left";
}

// A loop device taken up by `backing` until `release`; with autoclear it
// goes with its last user (a mount of it, else this descriptor).
class LoopTaken {
public:
    explicit LoopTaken(const std::string& backing)
    {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int backingFd = ::open(backing.c_str(), O_RDWR | O_CLOEXEC);
        const int free = control >= 0 ? ::ioctl(control, LOOP_CTL_GET_FREE) : -1;
        if (free >= 0 && backingFd >= 0) {
            number_ = free;
            fd_ = ::open(device().c_str(), O_RDWR | O_CLOEXEC);
            loop_info64 info{};
            info.lo_flags = LO_FLAGS_AUTOCLEAR; // it goes with its last close
            if (fd_ >= 0
                && (::ioctl(fd_, LOOP_SET_FD, backingFd) != 0
                    || ::ioctl(fd_, LOOP_SET_STATUS64, &info) != 0)) {
                ::close(fd_);
                fd_ = -1;
            }
        }
        if (backingFd >= 0)
            ::close(backingFd);
        if (control >= 0)
            ::close(control);
    }
    ~LoopTaken() { release(); }
    LoopTaken(const LoopTaken&) = delete;
    LoopTaken& operator=(const LoopTaken&) = delete;

    bool taken() const { return fd_ >= 0; }
    int number() const { return number_; }
    std::string device() const { return "/dev/loop" + std::to_string(number_); }
    void release()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    int number_ = -1;
};

constexpr unsigned kLoopMajor = 7;

// Mounts `image` at `mountPoint` through a loop device of another number
// than the one `avoid` names. The loop device of an earlier mount may still
// be on its way out, and other tests take loop devices meanwhile: a device of
// the avoided number is held aside while another is taken.
bool MountOnAnotherLoop(const std::string& image, const std::string& mountPoint, dev_t avoid)
{
    std::vector<std::unique_ptr<LoopTaken>> heldAside;
    for (int tries = 0; tries < 16; ++tries) {
        auto loop = std::make_unique<LoopTaken>(image);
        if (!loop->taken())
            continue;
        if (makedev(kLoopMajor, unsigned(loop->number())) == avoid) {
            heldAside.push_back(std::move(loop));
            continue;
        }
        return ::mount(loop->device().c_str(), mountPoint.c_str(), "ext4", 0, nullptr) == 0;
    }
    return false;
}

// A save cut short on a disk that then comes back under another device
// number (a USB stick plugged in again, a loop device renumbered): the copy
// still stands in, the next backup is whole, and nothing is left.
TEST_F(RealDisk, ACutSaveIsFoundAfterTheDiskComesBackUnderAnotherDeviceNumber)
{
    const QByteArray old = HexText(100, '0');
    const int result = hostile::RunInChild({false, -1, cache}, [&] {
        if (!Mount())
            return hostile::kCannotStart;
        const QString file = QFile::decodeName((mountPoint + "/image.hex").c_str());
        writeAll(file, old);
        if (::link(native(file).c_str(), (mountPoint + "/other name").c_str()) != 0
            || !CutSaveShort(file, HexText(100, 'A')))
            return int(kNotAsArranged);
        const QByteArray torn = readAll(file);
        struct stat before {};
        ::stat(native(file).c_str(), &before);
        ::umount2(mountPoint.c_str(), 0);
        if (!MountOnAnotherLoop(image, mountPoint, before.st_dev))
            return int(kNotAsArranged);
        struct stat after {};
        if (::stat(native(file).c_str(), &after) != 0 || after.st_dev == before.st_dev || torn == old) {
            ::umount2(mountPoint.c_str(), 0);
            return int(kNotAsArranged);
        }
        int left = 0;
        QByteArray contents;
        if (ReadRegularFile(file, 1 << 20, contents) != FileRead::Done || contents != old)
            left |= kOtherBytes;
        if (!WriteRegularFile(file, HexText(50, 'B'), true) || readAll(file + ".bak") != old)
            left |= kOtherLinkBytes;
        if (!LeftOver({"image.hex", "image.hex.bak", "other name"}).empty())
            left |= kLeftOver;
        ::umount2(mountPoint.c_str(), 0);
        return left;
    });
    ASSERT_GE(result, 0);
    EXPECT_EQ(result & kNotAsArranged, 0) << "the disk did not come back under another device number";
    EXPECT_EQ(result & kOtherBytes, 0) << "the read after the remount was not the whole old content";
    EXPECT_EQ(result & kOtherLinkBytes, 0) << "the next save failed or its backup is not the old content";
    EXPECT_EQ(result & kLeftOver, 0) << "the cut save left something behind";
}

} // namespace
