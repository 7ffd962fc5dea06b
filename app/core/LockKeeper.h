#pragma once
// What the lock keeper, the tray that starts it and the unlock screens it starts agree on. The
// keeper holds one lock from its start to an unlock: the lock desktop's cover (and the input while
// no unlock screen shows), the unlock screen, started again whenever it ends without an unlock or
// stops beating, and the name below, so that a tray started during the lock finds it.
//
// Its command line: kProgram --desktop NAME --log FILE --status FILE --start-limit MS
// --restart-interval MS -- <the unlock screen's command line>. It ends with the unlock status
// (kUnlockedByFace, kUnlockedByPassword) after taking the cover down, having written that status
// to the status file; any other end is no unlock.
//
// The heartbeat is the supervisor's (app/core/supervisor/Supervisor.h): the unlock screen beats
// kGuiBeat from its GUI thread, kFrameBeat from the streaming thread for each frame while the
// camera streams, kStreamStopped when it stops the camera, kUnlocking when it was opened and ends.
// The keeper beats to the tray that started it the same way, from its own loop: kGuiBeat once its
// cover is up and then while it waits, kUnlocking when its lock ended with an unlock. A tray that
// cannot start a keeper covers the session itself and starts the unlock screens as the keeper
// would, with kNoticeVariable saying why in one sentence that the screen shows.
//
// The keys: the keeper holds the keyboard and the pointer on its cover for the whole lock, and
// gives each unlock screen the read end of a pipe in kKeysVariable, on which every key pressed
// while that screen runs arrives as a lockcover::KeyRecord (platform/cover/LockCover.h). A screen
// given that pipe takes no key from X and grabs nothing; started without it, it grabs both itself.
// When another program kept the keyboard (the pointer) from the lock, whichever of the lock's
// programs met it leaves heldKeyboardNote (heldPointerNote) beside the status file for the tray to tell.
//
// The secret: the tray makes one per lock (lockcover::newSecret) and hands it to each keeper it
// starts, and the keeper (or the tray that covers the session itself) to each unlock screen, through
// a pipe named in kSecretVariable; the covers of the lock's programs believe only words that carry
// it (platform/cover/CoverWords.h). The tray also keeps it in kSecretFile for the lock's length, so
// that a tray started during the lock, which locks again when its keeper dies, speaks to the screen
// that the dead keeper left.

#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/core/ProductConstants.h"
#include "app/core/supervisor/Supervisor.h"
#include "platform/cover/LockCover.h"
#include "platform/regular_file.h"
#include "platform/user.h"

namespace lockkeeper {

constexpr const char* kProgram = "TarveloKeeper";
// Held by the keeper for the whole lock; it goes with the keeper, also when it is killed.
constexpr const char* kMutex = "Global\\Tarvelo_RunOnceLock";
// In the private runtime folder: kStillLocked from the moment the keeper's cover is up, then the
// unlock status of the lock's end.
constexpr const char* kStatusFile = "Tarvelo_lock.status";
// Beside it: the lock's secret while the lock lasts.
constexpr const char* kSecretFile = "Tarvelo_lock.secret";
constexpr char kGuiBeat = supervisor::kAliveBeat;
constexpr char kFrameBeat = supervisor::kFrameBeat;
constexpr char kStreamStopped = supervisor::kStreamStopped;
constexpr char kUnlocking = supervisor::kEnding;
constexpr const char* kNoticeVariable = "TARVELO_LOCK_NOTICE";
constexpr const char* kKeysVariable = "TARVELO_KEYS_FD";
constexpr const char* kSecretVariable = "TARVELO_LOCK_SECRET_FD";
// The status file's path, for an unlock screen: where it leaves its notes, and where it learns that
// a lock it handed over ended.
constexpr const char* kStatusVariable = "TARVELO_LOCK_STATUS";

// Whether an end status of an unlock screen, and so of the keeper, opens the session.
inline bool isUnlockStatus(unsigned status) {
    return status == unsigned(kUnlockedByFace) || status == unsigned(kUnlockedByPassword);
}

// The status a supervised run (an unlock screen's, a keeper's) ends the lock with: its own, but none
// that opens for a run that did not start or that its supervisor ended (silent, or asked to end).
inline unsigned runStatus(const supervisor::Supervisor::Run& run) {
    return run.started && !run.endedHere ? unsigned(run.status) : unsigned(kStillLocked);
}

// Who holds the lock once a tray's keeper run is over: that keeper (it beat: its status tells the
// end), another tray's keeper (it started but found the lock's name held: that lock's end is this
// one's), or nobody (it could not start, or ended before its first beat: the tray covers the
// session itself). anotherHolds is asked only when it matters.
enum class KeeperRun { HeldTheLock, AnotherHolds, NoKeeper };
template <class AnotherHolds>
KeeperRun keeperRun(const supervisor::Supervisor::Run& run, AnotherHolds anotherHolds) {
    if (run.started && run.alive) return KeeperRun::HeldTheLock;
    if (run.started && anotherHolds()) return KeeperRun::AnotherHolds;
    return KeeperRun::NoKeeper;
}

// How a lock that a tray waited for (another tray's) ended, for that tray: opened (an unlock status),
// over with its X server (kDisplayGone, and no cover of a lock shows on this tray's display: nothing
// of it covered this session), or to be held again (anything else, or a cover here after all).
// coverShowsHere is asked only when it matters.
enum class AwaitedEnd { Unlocked, ServerGone, LockAgain };
template <class CoverShowsHere>
AwaitedEnd awaitedEnd(unsigned status, CoverShowsHere coverShowsHere) {
    if (isUnlockStatus(status)) return AwaitedEnd::Unlocked;
    if (status == unsigned(kDisplayGone) && !coverShowsHere()) return AwaitedEnd::ServerGone;
    return AwaitedEnd::LockAgain;
}

// The cover's keys for the unlock screens of one supervisor (the keeper's, or a tray's that covers
// the session itself), each screen through a pipe of its own.
class ScreenKeys {
  public:
    ScreenKeys() = default;
    ScreenKeys(const ScreenKeys&) = delete;
    ScreenKeys& operator=(const ScreenKeys&) = delete;
    ~ScreenKeys() { closeEnd(); }

    // Before a screen's start: its pipe, named in its environment (none when no cover holds the
    // keyboard: that screen then grabs it itself).
    void give(std::vector<std::string>& environment) {
        end = lockcover::openKeyPipe();
        if (end >= 0) environment.push_back(std::string(kKeysVariable) + "=" + std::to_string(end));
    }
    // The screen runs, with its end of the pipe: this process's goes.
    void started() { closeEnd(); }
    // The screen ended (or did not start): no more keys to it.
    void ended() {
        lockcover::closeKeyPipe();
        closeEnd();
    }

  private:
    void closeEnd() {
        if (end >= 0) ::close(end);
        end = -1;
    }
    int end = -1;  // the screen's end, until it has it
};

// A cover through the lock, for the process that holds it (the keeper, or a tray without one): the
// cover puts itself up again when the server drops it (LockCover.h), and the running screen goes on,
// its keys coming from the new cover; the lock ends once its X server has gone, the display refusing
// every connection at its socket for kDisplayGoneAfter while no cover is up (a full server is alive).
class CoverWatch {
  public:
    static constexpr DWORD kDisplayGoneAfter = 3000;  // ms

    CoverWatch(supervisor::Supervisor& screens, std::function<void(const std::string&)> log)
        : screens(screens), log(std::move(log)) {}

    // Once a round of the supervisor's waits.
    void tick() {
        if (gone || (switched && !lockcover::lost()) || !lockcover::displayRefuses()) {
            refusedSince = 0;
            return;
        }
        const DWORD now = GetTickCount();
        if (!refusedSince) refusedSince = now ? now : 1;
        if (now - refusedSince < kDisplayGoneAfter) return;
        const char* display = std::getenv("DISPLAY");
        log(std::string("ERROR: The X server of the lock is gone (the display ") + (display ? display : "") +
            " refuses every connection), the lock keeper ends...");
        gone = true;
        screens.endChild();
    }

    bool switched = false;  // the cover went up once
    bool gone = false;      // the lock's X server has gone

  private:
    supervisor::Supervisor& screens;
    std::function<void(const std::string&)> log;
    DWORD refusedSince = 0;
};

// The lock's secret for one child at a time: written into a pipe whose read end the child inherits,
// named in its environment (never the secret itself: a process's environment and command line can
// be read by others).
class HandedSecret {
  public:
    explicit HandedSecret(const lockcover::Secret& secret) : secret(secret) {}
    HandedSecret(const HandedSecret&) = delete;
    HandedSecret& operator=(const HandedSecret&) = delete;
    ~HandedSecret() { closeEnd(); }

    // Before a child's start.
    void give(std::vector<std::string>& environment) {
        closeEnd();
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        const bool written = ::write(fds[1], secret.bytes, sizeof secret.bytes) == ssize_t(sizeof secret.bytes);
        ::close(fds[1]);
        end = written ? ::fcntl(fds[0], F_DUPFD, 3) : -1;
        ::close(fds[0]);
        if (end >= 0) environment.push_back(std::string(kSecretVariable) + "=" + std::to_string(end));
    }
    // The child runs with its end (or never started): this process's goes.
    void started() { closeEnd(); }

  private:
    void closeEnd() {
        if (end >= 0) ::close(end);
        end = -1;
    }
    const lockcover::Secret secret;
    int end = -1;
};

// The secret handed to this process, when one was; otherwise a fresh one (its words then convince
// none of the lock's other programs). Given to the cover either way.
inline lockcover::Secret takeSecret() {
    lockcover::Secret secret;
    const int fd = supervisor::takeInherited(kSecretVariable);
    const bool handed = fd >= 0 && ::read(fd, secret.bytes, sizeof secret.bytes) == ssize_t(sizeof secret.bytes);
    if (fd >= 0) ::close(fd);
    if (!handed) secret = lockcover::newSecret();
    lockcover::setSecret(secret);
    return secret;
}

// The lock's secret kept for a tray that takes the lock on (written as the account's private files
// are; read only from a regular file of exactly its size). False with why.
inline bool keepSecret(const std::string& path, const lockcover::Secret& secret, std::string& why) {
    return tarvelo_platform::replaceWhole(
        path, std::string(reinterpret_cast<const char*>(secret.bytes), sizeof secret.bytes), why);
}
inline bool readKeptSecret(const std::string& path, lockcover::Secret& secret) {
    const tarvelo_platform::RegularFile file(path, O_NOFOLLOW);
    std::string bytes;
    if (!file.isOpen() || !file.read(sizeof secret.bytes + 1, bytes) || bytes.size() != sizeof secret.bytes)
        return false;
    std::memcpy(secret.bytes, bytes.data(), sizeof secret.bytes);
    return true;
}

// The lock's programs: the keeper beside this process and the unlock screens' program. A cover of
// theirs is one whose word a cover takes on what it holds.
inline lockcover::IsLockProcess lockPrograms(const std::string& screenProgram) {
    const std::string keeper = lockcover::programBeside(kProgram);
    return [keeper, screenProgram](int pid) {
        return lockcover::runsProgram(pid, keeper) || lockcover::runsProgram(pid, screenProgram);
    };
}

// The program that a command's first word names, as processes are started: beside this one's, and
// a ".exe" name without its suffix where only that is there.
inline std::string programNamed(const std::string& name) {
    const std::string path = lockcover::programBeside(name);
    const size_t bare = name.size() > 4 ? name.size() - 4 : 0;
    if (::access(path.c_str(), X_OK) == 0 || !bare || name.compare(bare, 4, ".exe") != 0) return path;
    return lockcover::programBeside(name.substr(0, bare));
}

// The status file's text, as the keeper writes it and a waiting tray reads it back.
inline std::string statusText(unsigned status) { return std::to_string(status) + "\n"; }
// Only the text statusText writes counts: decimal digits without a sign, a blank or a leading zero,
// within 32 bits, and the newline. A file cut short or damaged is no unlock.
inline bool parseStatus(const std::string& text, unsigned& status) {
    const size_t digits = text.size() - 1;
    if (text.size() < 2 || text.back() != '\n' || digits > 10 || (text[0] == '0' && digits > 1)) return false;
    unsigned long long read = 0;
    for (size_t i = 0; i < digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        read = read * 10 + unsigned(text[i] - '0');
    }
    if (read > std::numeric_limits<unsigned>::max()) return false;
    status = unsigned(read);
    return true;
}

// A status is a number and a newline: a larger file holds none and is not read.
constexpr size_t kMaxStatusBytes = 32;

// The status file (or the note) written as the account's private files are: under a fresh private
// name beside path, renamed over whatever lay there, so that a FIFO or a link at any name is never
// opened or followed. False with why.
inline bool writeLockFile(const std::string& path, const std::string& text, std::string& why) {
    return tarvelo_platform::replaceWhole(path, text, why);
}

// The status as a waiting tray reads it: a regular file only (a link, a FIFO or a device there is
// none), opened without waiting, of at most kMaxStatusBytes, as statusText writes it. False when it holds
// no status, with why; why stays empty when there is no file.
inline bool readStatus(const std::string& path, unsigned& status, std::string& why) {
    why.clear();
    const tarvelo_platform::RegularFile file(path, O_NOFOLLOW);
    std::string text;
    if (!file.isOpen())
        why = file.missing ? "" : "not a regular file";
    else if (!file.read(kMaxStatusBytes + 1, text))
        why = "unreadable";
    else if (text.size() > kMaxStatusBytes)
        why = "larger than " + std::to_string(kMaxStatusBytes) + " bytes";
    else if (!parseStatus(text, status))
        why = "damaged";
    return why.empty() && file.isOpen();
}

// The sentence a tray that holds the lock itself gives its unlock screens; "" when a keeper runs them.
inline std::string notice() {
    const char* text = std::getenv(kNoticeVariable);
    return text ? text : "";
}

// Why a name of the account's (the keeper's, an instance's) cannot be had, for the log: the error,
// and whether the account has no private folder for its names.
inline std::string nameUnavailable(unsigned long error, bool noFolder) {
    return "error " + std::to_string(error) +
           (noFolder ? ", no private folder of this account for the names" : "");
}

// Whether another process of the account holds the name (a tray's single-instance name, the
// keeper's). Unsure (no names can be had) reads as not held.
inline bool nameHeld(const char* mutexName) {
    HANDLE name = CreateMutexA(nullptr, FALSE, mutexName);
    const bool held = name && GetLastError() == ERROR_ALREADY_EXISTS;
    if (name) CloseHandle(name);
    return held;
}

// Beside the status file: another program held the keyboard (the pointer) during the lock.
inline std::string heldKeyboardNote(const std::string& statusFile) { return statusFile + ".keyboard"; }
inline std::string heldPointerNote(const std::string& statusFile) { return statusFile + ".pointer"; }
// Whether a note was left, looked at as the status is read. Anything at its name counts (the runtime
// folder is the account's own): what is there but is no regular file that opens (a folder, a FIFO, a
// link) cannot say that the input was not held; why then says so.
inline bool noteLeft(const std::string& note, std::string& why) {
    why.clear();
    const tarvelo_platform::RegularFile file(note, O_NOFOLLOW);
    if (!file.isOpen() && !file.missing) why = "not a regular file that can be opened";
    return !file.missing;
}

// The notes of what this process's cover found another program holding, each left once, as soon as
// it is found (the process may not live to the lock's end). write leaves one, and says why it cannot.
class HeldNotes {
  public:
    explicit HeldNotes(std::string statusFile) : statusFile(std::move(statusFile)) {}
    template <class Write>
    void leave(bool keyboard, bool pointer, Write write) {
        if (statusFile.empty()) return;
        if (keyboard && !keyboardLeft) write(heldKeyboardNote(statusFile));
        if (pointer && !pointerLeft) write(heldPointerNote(statusFile));
        keyboardLeft = keyboardLeft || keyboard;
        pointerLeft = pointerLeft || pointer;
    }
    void leaveWhatTheCoverFound(const std::function<void(const std::string&)>& write) {
        leave(lockcover::keyboardWasHeldElsewhere(), lockcover::pointerWasHeldElsewhere(), write);
    }

  private:
    const std::string statusFile;
    bool keyboardLeft = false, pointerLeft = false;
};

// An unlock screen's own grab of the keyboard and the pointer, taken or refused, over time (ms). A
// key or button still down for another client's grab when the screen comes up (the hotkey, a menu
// that the screen's focus closes) lets go within kWaitBeforeJudging of the screen's show; past it, a
// refusal is another program's hold: logged at the first of its run, left for the tray, and said on
// the screen past lockcover::kRefusalLimit.
class OwnGrab {
  public:
    static constexpr long long kWaitBeforeJudging = 500;

    void shown(long long now) { shownAt = now; }
    // Both held: whether a run of refusals (and what the screen said of it) ends here.
    bool held() {
        const bool ended = refusedSince != 0;
        refusedSince = 0;
        return ended;
    }
    // A refusal at now: whether it is judged (which device, whose hold) or waited out.
    bool judged(long long now) {
        if (!shownAt) shownAt = now;
        return now - shownAt >= kWaitBeforeJudging;
    }
    // A judged refusal at now, of a device that another program holds.
    struct Refusal {
        bool first;  // of its run: logged
        bool said;   // past the limit: said on the screen
    };
    Refusal refusedElsewhere(long long now) {
        const bool first = refusedSince == 0;
        if (first) refusedSince = now ? now : 1;
        return {first, now - refusedSince >= lockcover::kRefusalLimit};
    }

  private:
    long long shownAt = 0, refusedSince = 0;
};

// An argument written so that CreateProcessA's splitting gives it back whole.
inline std::string quoted(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string out = "\"";
    size_t slashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, '\\');
    return out + "\"";
}

}  // namespace lockkeeper
