#include "backgroundpriority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

void setBackgroundPriority()
{
    // Nice 19 rather than SCHED_IDLE: the window's thread fared the same under both, and a nice thread
    // still gets its share when something else keeps the station busy, so a transfer never starves.
    constexpr int kBackgroundNice = 19;
    // On Linux the nice value belongs to the thread, so the process's other threads keep theirs.
    const id_t self = id_t(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0 && current < kBackgroundNice)
        ::setpriority(PRIO_PROCESS, self, kBackgroundNice);
}
