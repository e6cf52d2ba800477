// Exclusive locks between processes on an open file (or device node). The kernel keeps such a
// lock on the open file and drops it when the last descriptor of it closes, however its process
// ends, so a lock is never left behind.
#pragma once

namespace KivaPlatform::FileLock {

// Takes the exclusive lock on the open file without waiting: 0, -EWOULDBLOCK while another open
// file of the same file holds it (in this process or another), or the negated errno.
int lockExclusive(int fd);

// The process the kernel lists as holding a lock on the open file (Linux's /proc/locks); 0 when
// it does not say.
long holder(int fd);

} // namespace KivaPlatform::FileLock
