#pragma once
// Supervising a child process: started with a heartbeat pipe, watched through its beats, ended with
// SIGKILL (which also ends a stopped process) when it falls silent or is asked to end, and started
// again no more than once per restart interval. The lock keeper watches its unlock screens so, and
// the tray its lock keeper.
//
// The beats: the child finds a pipe's write end in kHeartbeatVariable and writes one byte per beat:
// kAliveBeat at least every kBeatInterval from the loop that must not stall, kFrameBeat for each
// frame while frames stream, kStreamStopped when they stop, kEnding when it ends on its own accord
// (from then its exit is awaited, not its beats). Silence of kSilenceLimit from a loop that should
// beat ends the child; so does a first beat, or an announced end, that does not come within the
// start limit.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel.h"

class Logger;

namespace supervisor {

constexpr const char* kHeartbeatVariable = "TARVELO_HEARTBEAT_FD";
constexpr char kAliveBeat = 'g';
constexpr char kFrameBeat = 'f';
constexpr char kStreamStopped = 'x';
constexpr char kEnding = 'u';
constexpr unsigned kSilenceLimit = 5000;  // ms
constexpr unsigned kBeatInterval = 1000;  // ms
// How often a line that repeats for the same cause is logged again (ms).
constexpr unsigned kRepeatInterval = 60000;

// What a child's beats said so far; times are GetTickCount values.
struct Beats {
    enum class Silence { None, NotStarted, NotEnded, Silent, VideoSilent };

    explicit Beats(DWORD now = 0) : started(now) {}
    void take(const char* bytes, size_t count, DWORD now);
    // Why the child must be ended now; None while it is alive.
    Silence silence(DWORD now, DWORD startLimit) const;

    DWORD started, lastAlive = 0, lastFrame = 0, endingAt = 0;
    bool alive = false;      // a first alive beat came
    bool streaming = false;  // frames come, and no stop was said since
    bool ending = false;
};

// Ms still to wait before the next start, the last one having been at lastStart.
inline DWORD restartWait(DWORD lastStart, DWORD now, DWORD interval) {
    const DWORD since = now - lastStart;
    return since < interval ? interval - since : 0;
}

// A line that may repeat for the same cause: the first of a run is logged, then one per interval
// with how many were left out; another line starts a new run.
class RepeatedLine {
  public:
    explicit RepeatedLine(DWORD interval = kRepeatInterval) : interval(interval) {}
    // The text to log now; "" when it is left out.
    std::string pass(const std::string& line, DWORD now);

  private:
    DWORD interval, loggedAt = 0;
    std::string last;
    unsigned skipped = 0;
};

// The child's side: a descriptor its parent named in that environment variable, taken out of the
// environment, closed on exec and non-blocking; -1 when none was given.
int takeInherited(const char* variable);
// The pipe found in kHeartbeatVariable, as takeInherited takes it.
int takeBeatPipe();
// Writes one beat; false when nobody reads the pipe any more (a full pipe only loses the beat).
bool sendBeat(int fd, char beat);

class Supervisor {
  public:
    struct Settings {
        std::string name;         // in the log's lines: "unlock screen", "lock keeper"
        std::string command;      // CreateProcessA's command line
        std::string desktop;      // the desktop it is started on; "" the caller's
        std::string startLine;    // logged before each start
        std::string failureLine;  // logged, with why, when it cannot start
        std::string waitLine;     // logged once it runs ("" none)
        DWORD startLimit = 30000;      // ms to a first beat, and from an announced end to the exit
        DWORD restartInterval = 1000;  // least ms between two starts
        DWORD endedStatus = 1;         // the status of a child ended here, whatever its exit code
    };
    // How one child's run went.
    struct Run {
        bool started = false;
        bool alive = false;      // it beat at least once
        bool endedHere = false;  // ended by the supervisor
        DWORD status = 0;        // its exit code, endedStatus when ended here
        std::string failure;     // why it could not start
    };

    Supervisor(Settings settings, Logger* logger);

    // Before each start: more "NAME=value" entries for the child's environment (a descriptor
    // named there must be open without close-on-exec until the start).
    std::function<void(std::vector<std::string>& environment)> beforeStart;
    // Every round of a wait, at most 100 ms apart: the child's beats, null between children.
    std::function<void(const Beats*)> tick;

    // Waits, ticking, until the restart interval since the last start has passed.
    void waitForRestart();
    // Starts one child and watches it to its end.
    Run runOnce();
    // Ends the running child at the next round (an ask between two children is dropped by the next
    // start). Any thread; lock-free, so also from a signal handler.
    void endChild() { endAsked = true; }
    // Sends that signal to the running child; false when none runs. Any thread.
    bool signalChild(int signal);

  private:
    void log(const std::string& line);

    Settings settings;
    Logger* logger;
    bool startedOnce = false;
    bool lastFailed = false;  // the last start failed: its start line waits for its failure's
    DWORD lastStart = 0;
    RepeatedLine failures;
    std::atomic<bool> endAsked{false};
    std::mutex processLock;  // guards process against signalChild
    PROCESS_INFORMATION process{};
};

}  // namespace supervisor
