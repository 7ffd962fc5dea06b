/*
 * Runs a child program under a heartbeat watch and implements both sides of that watch. The parent
 * side creates a pipe in runOnce and passes the write end's number to the child in
 * kHeartbeatVariable. It then polls the read end every 100 ms, feeds the bytes to Beats and ends
 * the child with TerminateProcess when Beats::silence names a reason or endChild was called. The
 * child side uses takeBeatPipe and sendBeat. RepeatedLine thins out failure lines that repeat.
 * processLock keeps signalChild from reaching a process whose handles runOnce is closing.
 */
#include "app/core/supervisor/Supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "src/log/Logger.h"

extern char** environ;

namespace supervisor {

// Each byte is judged alone, so a burst read at once updates every time to the same now. A second
// kEnding is ignored, so endingAt stays at the first announcement.
void Beats::take(const char* bytes, size_t count, DWORD now) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == kAliveBeat) {
            alive = true;
            lastAlive = now;
        } else if (bytes[i] == kFrameBeat) {
            streaming = true;
            lastFrame = now;
        } else if (bytes[i] == kStreamStopped) {
            streaming = false;
        } else if (bytes[i] == kEnding && !ending) {
            ending = true;
            endingAt = now;
        }
    }
}

// The differences are unsigned, so they stay right across a tick-count wrap. Example: startLimit
// 30000, endingAt 1000 and now 31000 give NotEnded, while now 30999 still gives None.
Beats::Silence Beats::silence(DWORD now, DWORD startLimit) const {
    if (ending) return now - endingAt >= startLimit ? Silence::NotEnded : Silence::None;
    if (!alive) return now - started >= startLimit ? Silence::NotStarted : Silence::None;
    if (now - lastAlive >= kSilenceLimit) return Silence::Silent;
    // A video check applies only between a frame beat and a kStreamStopped; a child that never
    // streams is judged by its alive beats alone.
    if (streaming && now - lastFrame >= kSilenceLimit) return Silence::VideoSilent;
    return Silence::None;
}

// Example with interval 60000: "x" at 0 is returned, "x" at 10000 and 20000 return "" and skipped
// becomes 2, and "x" at 61000 returns "x (2 more times since it was last said)". A different line
// at any time is returned at once and resets the count.
std::string RepeatedLine::pass(const std::string& line, DWORD now) {
    if (line != last) {
        last = line;
        skipped = 0;
        loggedAt = now;
        return line;
    }
    if (now - loggedAt < interval) {
        ++skipped;
        return "";
    }
    const std::string text = line + " (" + std::to_string(skipped) + " more times since it was last said)";
    skipped = 0;
    loggedAt = now;
    return text;
}

int takeInherited(const char* variable) {
    const char* value = std::getenv(variable);
    // Unset or empty: nothing to take.
    if (!value || !*value) return -1;
    char* end = nullptr;
    const long fd = std::strtol(value, &end, 10);
    // The whole value must be digits; "12a" stops strtol early, so end does not point at the
    // terminator.
    const bool number = *end == 0;
    ::unsetenv(variable);  // for this process only, not for what it starts
    // Setting close-on-exec also checks that the number is an open descriptor, since fcntl fails
    // on a closed one. The variable is already removed at this point, even when the value is
    // refused.
    if (!number || fd < 0 || fd > 1 << 20 || ::fcntl(int(fd), F_SETFD, FD_CLOEXEC) != 0) return -1;
    ::fcntl(int(fd), F_SETFL, ::fcntl(int(fd), F_GETFL) | O_NONBLOCK);
    return int(fd);
}

int takeBeatPipe() {
    const int fd = takeInherited(kHeartbeatVariable);
    // A write to a reader that is gone fails with EPIPE instead of ending the process unseen.
    if (fd >= 0) ::signal(SIGPIPE, SIG_IGN);
    return fd;
}

bool sendBeat(int fd, char beat) {
    if (fd < 0) return false;
    ssize_t n;
    do n = ::write(fd, &beat, 1);
    while (n < 0 && errno == EINTR);
    // Only EPIPE reports a lost reader. On a non-blocking pipe that is full, write fails with
    // EAGAIN and true is returned, so that beat is simply dropped.
    return n == 1 || errno != EPIPE;
}

namespace {

// Why CreateProcessA failed, in words.
std::string startFailure(DWORD error) {
    if (error == ERROR_FILE_NOT_FOUND) return "the program was not found";
    if (error == ERROR_ACCESS_DENIED) return "the program may not be run";
    return "error " + std::to_string(error);
}

// The caller's environment with the heartbeat's entry and those given, as CreateProcessA takes it.
std::vector<char> environmentBlock(const std::vector<std::string>& more) {
    std::vector<char> block;
    const size_t nameLength = std::strlen(kHeartbeatVariable);
    // Each entry is copied with its terminating NUL.
    auto add = [&block](const std::string& entry) { block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1); };
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, kHeartbeatVariable, nameLength) != 0 || (*e)[nameLength] != '=') add(*e);
    for (const std::string& entry : more) add(entry);
    // The extra NUL ends the block.
    block.push_back(0);
    return block;
}

}  // namespace

Supervisor::Supervisor(Settings settings, Logger* logger) : settings(std::move(settings)), logger(logger) {}

void Supervisor::log(const std::string& line) {
    if (logger && !line.empty()) logger->log(line);
}

void Supervisor::waitForRestart() {
    if (!startedOnce) return;
    // Slept in short rounds: a signal cuts a sleep short, and the caller ticks meanwhile.
    for (DWORD wait; (wait = restartWait(lastStart, GetTickCount(), settings.restartInterval)) > 0;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait < 100 ? wait : 100));
        if (tick) tick(nullptr);
    }
}

Supervisor::Run Supervisor::runOnce() {
    Run run;
    startedOnce = true;
    lastStart = GetTickCount();
    int pipeFds[2] = {-1, -1};
    // The write end without close-on-exec, for the child only.
    const int childEnd = ::pipe2(pipeFds, O_CLOEXEC) == 0 ? ::fcntl(pipeFds[1], F_DUPFD, 3) : -1;
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    if (childEnd < 0) {
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        run.failure = "no heartbeat pipe";
        log(failures.pass(settings.failureLine + ": " + run.failure, GetTickCount()));
        return run;
    }
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    std::vector<std::string> more{std::string(kHeartbeatVariable) + "=" + std::to_string(childEnd)};
    if (beforeStart) beforeStart(more);
    std::vector<char> environment = environmentBlock(more);

    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof(startup));
    startup.cb = 68;
    std::vector<char> desktop(settings.desktop.begin(), settings.desktop.end());
    desktop.push_back(0);
    if (!settings.desktop.empty()) startup.lpDesktop = desktop.data();
    std::vector<char> line(settings.command.begin(), settings.command.end());
    line.push_back(0);
    PROCESS_INFORMATION started;
    std::memset(&started, 0, sizeof(started));
    // After a failed start the start line is held back and logged only together with a failure
    // line that is actually said.
    if (!lastFailed) log(settings.startLine);
    endAsked = false;  // one asked before this start is met by it
    run.started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, environment.data(), nullptr,
                                 &startup, &started);
    const DWORD error = GetLastError();
    ::close(childEnd);
    int beatFd = pipeFds[0];
    if (!run.started) {
        // A start that keeps failing for the same cause is said once a minute, not at every try.
        run.failure = startFailure(error);
        const std::string said = failures.pass(settings.failureLine + ": " + run.failure, GetTickCount());
        // Keeps each logged failure preceded by the start line it belongs to.
        if (lastFailed && !said.empty()) log(settings.startLine);
        log(said);
        lastFailed = true;
        ::close(beatFd);
        return run;
    }
    if (lastFailed) log(settings.startLine);
    lastFailed = false;
    // Resets the repeat count, so the next failure after a successful start is logged at once.
    failures = RepeatedLine();
    {
        std::lock_guard<std::mutex> guard(processLock);
        // From here signalChild can reach this child.
        process = started;
    }
    log(settings.waitLine);
    // Start limits are measured from this point, after the process exists.
    Beats beats(GetTickCount());
    while (WaitForSingleObject(started.hProcess, 0) == WAIT_TIMEOUT) {
        pollfd p{beatFd, POLLIN, 0};
        ::poll(&p, beatFd >= 0 ? 1 : 0, 100);
        char buffer[256];
        for (ssize_t n; beatFd >= 0;) {
            n = ::read(beatFd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) {  // the child's end closed the pipe: only its exit is awaited now
                ::close(beatFd);
                beatFd = -1;
            }
            if (n <= 0) break;
            beats.take(buffer, size_t(n), GetTickCount());
        }
        if (tick) tick(&beats);
        // After TerminateProcess only the exit is awaited, so the ending is neither logged nor
        // requested twice.
        if (run.endedHere) continue;
        std::string why;
        switch (beats.silence(GetTickCount(), settings.startLimit)) {
        case Beats::Silence::None: break;
        case Beats::Silence::NotStarted: why = "ERROR: The " + settings.name + " did not start in time, ending it..."; break;
        case Beats::Silence::NotEnded: why = "ERROR: The " + settings.name + " did not end in time, ending it..."; break;
        case Beats::Silence::Silent: why = "ERROR: The " + settings.name + " does not answer, ending it..."; break;
        case Beats::Silence::VideoSilent:
            why = "ERROR: The " + settings.name + "'s video does not answer, ending it...";
            break;
        }
        // exchange consumes the request, so one endChild ends one child; its text replaces any
        // silence reason.
        if (endAsked.exchange(false)) why = "Killing the process...";
        if (!why.empty()) {
            log(why);
            run.endedHere = true;
            TerminateProcess(started.hProcess, settings.endedStatus);  // SIGKILL
        }
    }
    run.alive = beats.alive;
    DWORD code = settings.endedStatus;
    {
        // After this no signal can reach the process: its id may be another's.
        std::lock_guard<std::mutex> guard(processLock);
        if (!GetExitCodeProcess(started.hProcess, &code)) code = settings.endedStatus;
        CloseHandle(started.hProcess);
        CloseHandle(started.hThread);
        std::memset(&process, 0, sizeof(process));
    }
    // A child ended here reports endedStatus whatever its real exit code was.
    run.status = run.endedHere ? settings.endedStatus : code;
    if (beatFd >= 0) ::close(beatFd);
    log("The " + settings.name + " ended with the status " + std::to_string(run.status));
    return run;
}

bool Supervisor::signalChild(int signal) {
    std::lock_guard<std::mutex> guard(processLock);
    // Not reaped while it still runs, so its id is still its own.
    if (!process.hProcess || WaitForSingleObject(process.hProcess, 0) != WAIT_TIMEOUT) return false;
    return ::kill(pid_t(process.dwProcessId), signal) == 0;
}

}  // namespace supervisor
