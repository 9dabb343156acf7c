#pragma once
// The previous-instance lock: an flock on a file in the user's runtime folder, named
// after the program's path. The system drops the lock when the holder ends in any way,
// so an instance that crashed or was killed never blocks the next start.

#include <QByteArray>

namespace win {

// The folder for the lock: $XDG_RUNTIME_DIR, else /tmp/ploverix-<uid> (made 0700).
QByteArray instanceLockFolder();
// The lock file of a program path inside `folder`.
QByteArray instanceLockPath(const QByteArray& folder, const QByteArray& programPath);

enum class LockResult { Taken, HeldByOther, Failed };
// Tries to take the lock on `path` without waiting. On Taken, *fd is the open file
// that holds it (kept open for the life of the process). Uses system calls only, so a
// forked child may call it.
LockResult tryInstanceLock(const char* path, int* fd);

}  // namespace win
