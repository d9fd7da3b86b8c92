#include "Support/ChildProcess.h"

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

void ChildProcess::endWithTest(QProcess &process)
{
    const pid_t test = getpid();
    // Runs in the child between fork and exec: the kernel kills it when the test goes, and a
    // test that went before the request was made leaves it an orphan already.
    process.setChildProcessModifier([test] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != test)
            _exit(1);
    });
}
