// One writer at a time for the user's files. A lock on a file's own inode
// would not outlive the rename that replaces it, so the lock is taken on the
// folder that holds the file: every read (shared) and every save (exclusive)
// of the files in a folder through this layer takes it, in every copy of
// the program and for every user. Where the folder cannot be locked (no read
// right on it, a network file system that refuses), a lock file named after
// the folder in the user's runtime folder stands in: it keeps apart only the
// programs of that user (who share that runtime folder), not other users.
// Nothing is ever made beside the file.
#ifndef ORVANE_PLATFORM_FOLDERLOCK_H
#define ORVANE_PLATFORM_FOLDERLOCK_H

#include <QString>

class FolderLock {
public:
    enum class Mode { Shared, Exclusive };

    FolderLock() = default;
    ~FolderLock() { release(); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Locks `folder` (a canonical path), waiting up to kWaitMs on the
    // program's clock while another holder keeps it; false when it is still
    // held then.
    bool lock(const QString& folder, Mode mode);
    void release();

    static constexpr int kWaitMs = 10000;

    // Called at each pause of a wait for another holder, on the waiting
    // thread, so that a window can repaint meanwhile; nullptr: nothing.
    static void SetPause(void (*pause)());

private:
    int fd_ = -1;
};

// The program's own folder in the user's cache ($XDG_CACHE_HOME/orvane, else
// ~/.cache/orvane), with `make` made private to the user when missing; empty
// when there is none.
QString ProgramCacheFolder(bool make = true);

#endif
