// Keeps a program's secrets out of core dumps and away from other processes
// of its user: what every program that holds a community or SNMPv3 keys
// calls once it has them (or is about to read them).
#pragma once

#include <sys/prctl.h>

namespace upsprobe {

// Makes the process non-dumpable: no core file is written when it
// crashes, whatever the core limit, and processes of the same user can
// neither ptrace it nor read its memory; its /proc/PID files then belong to
// root. It stays so until the process ends or runs another program.
inline void ForbidCoreDumps() noexcept { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace upsprobe
