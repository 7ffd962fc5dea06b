#pragma once
// Another process that holds a file's flock, as any program of the user's may: from construction
// (once held) until it lets go after the given time, or until the holder is destroyed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <string>

namespace testutil {

class LockHolder {
public:
    // releaseAfterMs < 0: held until destruction.
    explicit LockHolder(const std::string& path, int releaseAfterMs = -1) {
        int ready[2];
        if (pipe(ready) != 0) return;
        child = fork();
        if (child == 0) {
            // Only calls that are safe after a fork in a threaded program.
            close(ready[0]);
            const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
            const char one = 1;
            if (write(ready[1], &one, 1) != 1) _exit(1);
            if (releaseAfterMs < 0) {
                for (;;) pause();
            }
            const timespec wait{releaseAfterMs / 1000, (releaseAfterMs % 1000) * 1000000L};
            nanosleep(&wait, nullptr);
            _exit(0);
        }
        close(ready[1]);
        char byte = 0;
        held = child > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~LockHolder() {
        if (child <= 0) return;
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool held = false;  // the lock was taken

private:
    pid_t child = -1;
};

}  // namespace testutil
