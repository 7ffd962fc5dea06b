// The lock keeper (LockKeeper.h): switches the input to the lock desktop, runs unlock screens on it
// until one ends with an unlock status, and switches back. It lives in a session of its own and
// shrugs off the signals that end a terminal's or a desktop's programs, so the tray's end (a kill,
// a crash, its group's signals) leaves the lock as it is.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/core/ProductConstants.h"
#include "app/core/LockKeeper.h"
#include "platform/cover/LockCover.h"
#include "platform/kernel.h"
#include "platform/user.h"
#include "src/log/Logger.h"

namespace {

struct Options {
    std::string desktop, logFile, statusFile, command, screenProgram;
    DWORD startLimit = 30000;
    DWORD restartInterval = 1000;
};

Logger* g_log = nullptr;
void log(const std::string& line) {
    if (g_log) g_log->log(line);
}

// The screens' supervisor, once there is one: the tray's SIGUSR1 ends the running screen.
std::atomic<supervisor::Supervisor*> g_screens{nullptr};
void askRestart(int) {
    if (supervisor::Supervisor* screens = g_screens) screens->endChild();
}

bool parse(int argc, char** argv, Options& o) {
    int i = 1;
    for (; i + 1 < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--desktop")
            o.desktop = value;
        else if (name == "--log")
            o.logFile = value;
        else if (name == "--status")
            o.statusFile = value;
        else if (name == "--start-limit")
            o.startLimit = DWORD(std::strtoul(value.c_str(), nullptr, 10));
        else if (name == "--restart-interval")
            o.restartInterval = DWORD(std::strtoul(value.c_str(), nullptr, 10));
        else
            return false;
    }
    if (i >= argc || std::strcmp(argv[i], "--") != 0) return false;
    if (i + 1 < argc) o.screenProgram = lockkeeper::programNamed(argv[i + 1]);
    for (++i; i < argc; ++i) o.command += (o.command.empty() ? "" : " ") + lockkeeper::quoted(argv[i]);
    return !o.desktop.empty() && !o.command.empty();
}

// The tray's end of the heartbeat (none when a tray did not start this keeper, or once it is gone).
int g_up = -1;
void beatUp(char beat = lockkeeper::kGuiBeat) {
    // A tray that is gone leaves the lock to this keeper: beats just stop.
    if (g_up >= 0 && !supervisor::sendBeat(g_up, beat)) {
        ::close(g_up);
        g_up = -1;
    }
}

// One of the lock's files for a tray (its status, the note); one that cannot be written is said,
// and the lock goes on.
void writeForTray(const std::string& path, const std::string& text) {
    std::string why;
    if (!lockkeeper::writeLockFile(path, text, why))
        log("ERROR: The lock keeper cannot write " + path + " (" + why + ")");
}

// The status for a tray: still locked once the cover is up, the end status before the name goes.
void writeStatus(const std::string& path, DWORD status) {
    if (!path.empty()) writeForTray(path, lockkeeper::statusText(status));
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s --desktop NAME [--log FILE] [--status FILE] [--start-limit MS] "
                     "[--restart-interval MS] -- COMMAND...\n",
                     argv[0]);
        return kStillLocked;
    }
    // Out of the tray's session and group: what ends them does not reach here.
    ::setsid();
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) std::signal(s, SIG_IGN);
    struct sigaction restart {};
    restart.sa_handler = askRestart;
    sigaction(SIGUSR1, &restart, nullptr);

    g_up = supervisor::takeBeatPipe();
    // The lock's secret from the tray; the screens get it from here.
    lockkeeper::HandedSecret secret(lockkeeper::takeSecret());
    // The tray's log, held to the tray's running limit: nothing the lock hears grows it without bound.
    FileLogger logger(options.logFile.empty() ? "/dev/null" : options.logFile, false, kLogFileRunningLimit);
    g_log = &logger;
    LogIndent indent(g_log);
    lockcover::setLog([](const std::string& line) { log(line); });
    // Only another keeper's cover takes the lock over from this one's.
    const std::string self = lockcover::programBeside(lockkeeper::kProgram);
    lockcover::setSuccessors([self](int pid) { return lockcover::runsProgram(pid, self); });
    lockcover::setPeers(lockkeeper::lockPrograms(options.screenProgram));

    HANDLE name = CreateMutexA(nullptr, TRUE, lockkeeper::kMutex);
    const DWORD nameError = GetLastError();
    if (name && nameError == ERROR_ALREADY_EXISTS) {
        // Another keeper of this account holds a lock: it stays up, and this one is no unlock.
        log("ERROR: Another lock keeper holds the session, ending...");
        return kStillLocked;
    }
    // A name that cannot be had at all never keeps the session open: the lock goes on without it.
    if (!name)
        log("WARNING: The lock's name cannot be had (" +
            lockkeeper::nameUnavailable(nameError, tarvelo_platform::privateRuntimeFolder().empty()) +
            "), locking anyway...");

    // A status left by an earlier keeper must not be read as this one's. The notes of what other
    // programs held are the lock's, left by any of its programs: the tray clears them at its start.
    if (!options.statusFile.empty()) ::unlink(options.statusFile.c_str());
    log("Saving original desktop handles...");
    HDESK savedThreadDesktop = GetThreadDesktop(GetCurrentThreadId());
    HDESK savedInputDesktop = OpenInputDesktop(0, FALSE, DESKTOP_SWITCHDESKTOP);
    log("Creation of a new desktop...");
    HDESK lockDesktop = CreateDesktopA(options.desktop.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);

    supervisor::Supervisor screens({"unlock screen", options.command, options.desktop,
                                    "Execute a new instance of Tarvelo in the new desktop...",
                                    "ERROR: Failed to execute a new instance of Tarvelo in the new desktop",
                                    "Waiting until until process exits...", options.startLimit,
                                    options.restartInterval, DWORD(kStillLocked)},
                                   g_log);
    g_screens = &screens;
    // The keys the cover holds go to the running screen alone.
    lockkeeper::ScreenKeys keys;
    screens.beforeStart = [&](std::vector<std::string>& environment) {
        keys.give(environment);
        secret.give(environment);
        if (!options.statusFile.empty())
            environment.push_back(std::string(lockkeeper::kStatusVariable) + "=" + options.statusFile);
    };
    lockkeeper::CoverWatch cover(screens, [](const std::string& line) { log(line); });
    // What another program held is left for the tray as soon as the cover finds it.
    lockkeeper::HeldNotes notes(options.statusFile);
    const auto leaveNote = [](const std::string& note) { writeForTray(note, ""); };
    // The tray hears from this loop while it waits on a screen or for the next start.
    screens.tick = [&](const supervisor::Beats* beats) {
        if (beats) {
            keys.started();
            secret.started();
        }
        beatUp();
        cover.tick();
        notes.leaveWhatTheCoverFound(leaveNote);
    };
    DWORD status = DWORD(kStillLocked);
    // A screen that cannot start is said so by the supervisor, no more than once a minute.
    for (bool ended = false;;) {
        if (ended) log("ERROR: The unlock screen ended without authentication, starting it again...");
        screens.waitForRestart();
        if (cover.gone) break;
        // Without the lock desktop the unlock screen still covers the screen on its own.
        if (!cover.switched) {
            log("Switch to the new desktop...");
            cover.switched = lockDesktop && SetThreadDesktop(lockDesktop) && SwitchDesktop(lockDesktop);
            if (!cover.switched) log("ERROR: Failed to switch to the new desktop");
            beatUp();  // the cover is up (or cannot be): the tray may take its own down
            // The cover is up: the status says so to a tray that holds a sleep back for it.
            if (cover.switched) writeStatus(options.statusFile, DWORD(kStillLocked));
        }
        const supervisor::Supervisor::Run run = screens.runOnce();
        keys.ended();
        secret.started();
        // A screen ended here (silent, a restart asked by the tray, the cover put up again) opened nothing.
        status = lockkeeper::runStatus(run);
        if (lockkeeper::isUnlockStatus(status) || cover.gone) break;
        ended = run.started;
    }
    g_screens = nullptr;
    notes.leaveWhatTheCoverFound(leaveNote);
    if (cover.gone) {
        // Nothing of that session is left to cover: a tray of a new one must not wait for this lock.
        lockcover::setLog(nullptr);
        writeStatus(options.statusFile, DWORD(kDisplayGone));
        if (name) CloseHandle(name);
        return kDisplayGone;
    }
    beatUp(lockkeeper::kUnlocking);
    // The status first: a screen of an earlier keeper that handed the lock over learns of the unlock
    // from it (and from the covers' word) as this cover goes.
    writeStatus(options.statusFile, status);
    lockcover::sayLockEnded();

    log("Restoration of the original desktop...");
    if (savedInputDesktop) SwitchDesktop(savedInputDesktop);
    if (savedThreadDesktop) SetThreadDesktop(savedThreadDesktop);
    log("Closing the new desktop...");
    if (lockDesktop) CloseDesktop(lockDesktop);
    if (savedInputDesktop) CloseDesktop(savedInputDesktop);
    lockcover::setLog(nullptr);
    if (name) CloseHandle(name);
    return int(status);
}
