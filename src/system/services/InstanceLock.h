#pragma once
// The previous-instance lock. The lock is an abstract Unix socket bound under a name
// made of the user id and the program's path: every start of that program by that user
// sees it whatever its environment (no runtime folder, another XDG_RUNTIME_DIR), nobody
// can delete it, and the system drops it when the holder ends in any way, so an
// instance that crashed or was killed never blocks the next start. A name taken by
// another user's process cannot keep us out: then the lock is an flock on a file in the
// user's runtime folder instead, as it is where abstract sockets are refused.

#include <QByteArray>

#include <sys/types.h>

namespace win {

// The folder for the fallback lock: $XDG_RUNTIME_DIR, else /tmp/ploverix-<uid> (made 0700).
QByteArray instanceLockFolder();
// The fallback lock file of a program path inside `folder`.
QByteArray instanceLockPath(const QByteArray& folder, const QByteArray& programPath);
// The abstract socket name of a user's instances of a program (without the leading NUL).
QByteArray instanceLockName(uid_t user, const QByteArray& programPath);

enum class LockResult { Taken, HeldByOther, Failed };
// Tries to take the lock on `path` without waiting. On Taken, *fd is the open file
// that holds it (kept open for the life of the process). Uses system calls only, so a
// forked child may call it.
LockResult tryInstanceLock(const char* path, int* fd);
// Tries to take the abstract socket `name`. HeldByOther only when a process of this
// user holds it; Failed when it cannot be told (sockets refused, the name held by
// another user). On Taken, *fd is the socket (kept open for the life of the process).
LockResult tryInstanceSocket(const QByteArray& name, int* fd);

// The whole question for a program path: the socket, else the file in the folder.
// True when another instance of this user holds the lock; the lock taken otherwise is
// kept until the process ends.
bool anotherInstanceHolds(const QByteArray& programPath);

}  // namespace win
