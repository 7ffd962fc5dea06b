#pragma once
// Runs calls in a child process and gives its exit status, or -1 when it had not ended after a
// generous bound (it is then killed): a call that waits on a FIFO never returns by itself.
#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

template <class Calls>
int endsOnItsOwn(Calls calls) {
    const pid_t child = fork();
    if (child == 0) _exit(calls());
    int status = 0;
    for (int i = 0; i < 400; ++i) {
        if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        usleep(25000);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
}

}  // namespace testutil
