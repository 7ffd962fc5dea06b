// The lock desktop's cover: a black override-redirect window over every screen that holds the
// keyboard and the pointer from its first moment to its end, with the lock's own windows kept above
// it. Its own X connection (xcb) and thread; no other part of the platform. The process that puts it
// up (the lock keeper, or the tray or an unlock screen when no keeper holds the lock) holds the input
// for the whole lock; the keys it receives go to the current unlock screen through a pipe, and
// nowhere while there is none.
//
// Whoever holds it, a cover outlives its process: the X server keeps the windows of a process that
// dies holding one (its close-down mode), with the focus on them, so that its death shows nothing
// and lets no key or click through; the next cover removes them once it is up. A cover that is put
// up while another process's cover lives takes the lock over, but only when the old one's process
// accepts it as its successor (setSuccessors) and its cover is mapped: the old one then lets the
// grabs go to it, and keeps its own cover up until the successor says that it holds the keyboard
// and the pointer, or that the lock ended. Any other client that takes the cover's selection has it
// taken back at once, the grabs kept.
//
// What the covers tell one another (what each holds, that one let the input go, that the lock
// ended) travels in words that only the lock's programs can make (CoverWords.h): a word without
// the lock's secret counts for nothing. A grab that another client holds while a cover of the lock
// shows is told after the lock by the program that met it, unless one of the lock's own covers
// said, in its word, that it held it then.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/cover/CoverWords.h"

namespace lockcover {

// One key press as it goes down the key pipe: the X keycode and the modifier state at the press.
// Keycode 0 (no key has it) carries what another client keeps from the lock past the limit
// instead (kHeldElsewhere for the keyboard, kPointerHeldElsewhere for the pointer), 0 once the
// lock has both again.
struct KeyRecord {
    uint8_t keycode;
    uint8_t reserved;
    uint16_t state;
};
static_assert(sizeof(KeyRecord) == 4, "the pipe's record is 4 bytes");
constexpr uint16_t kHeldElsewhere = 1;
constexpr uint16_t kPointerHeldElsewhere = 2;

// Whether a process's windows belong to the lock (kept above the cover).
using IsLockProcess = std::function<bool(int pid)>;
using LogLine = std::function<void(const std::string& line)>;

// The lock's secret, which every cover of this lock's programs carries in its words; set before
// show. A process given none has one of its own: its words convince no other process.
void setSecret(const Secret& secret);

// Puts the cover up on every screen of the display named by DISPLAY and takes the keyboard and the
// pointer; true when it is up (also when it already was), false without a display. It shows once it
// holds both, or past a wait of under a second without them, or at once when a cover of the lock's
// programs says it holds them (that one lets them go to this one once it is up). The focus is kept
// on the cover (which closes menus); when another client holds the keyboard or the pointer, the grab
// is tried again, and held elsewhere for kRefusalLimit ms in all (in gaps less than that apart), the
// cover says so on the screen and in the log, and tries on until it has it. Whatever another client
// does to its windows is answered at once (CoverWindows.h); a cover whose connection the server
// dropped (another client killed it) is put up again at once on a new one, mapped before any wait,
// over what the server kept of the old, which then goes; its keys go on to the same pipe.
bool show(IsLockProcess isLock);
// show, for a process whose holder has died, but a cover of a successor's process that holds the lock
// wins: false when it says it holds the keyboard and the pointer; otherwise this one goes up under it
// without taking the lock or the input, as one that handed over, and is superseded once that one
// holds both (or holds the lock again if that one goes first). One put up meanwhile wins too: the
// selection is taken at the moment its owner was asked, which the server refuses once a later owner
// has it.
bool takeOver(IsLockProcess isLock);
// Whose cover may take the lock over from this process's: the lock's own programs of an equal or
// higher rank (a keeper over a tray, a tray over an unlock screen), so that of two holders one always
// yields. Unset, none may. Set before show; the process's id is given, 0 when it cannot be told.
void setSuccessors(IsLockProcess mayTakeOver);
// Whether the process belongs to this account and runs the executable at path (the same file).
bool runsProgram(int pid, const std::string& path);
// Which processes run one of the lock's programs, of any rank: a cover of theirs is asked what it
// holds, and its word that it held the keyboard or the pointer is why this one's grab was refused
// (no other client's). Unset, none.
void setPeers(IsLockProcess isPeer);
// For a cover that handed the lock over and whose successor went before it said that it held the
// input: whether the lock ended all the same (an unlock that this process learns of otherwise, from
// the lock's status); unset, it did not, and this cover holds the lock again.
void setLockEnded(std::function<bool()> ended);
// The program of that name beside this process's own executable, as the processes are started.
std::string programBeside(const std::string& name);
// Another process's cover has taken the lock over since show and says that it holds the keyboard and
// the pointer, or that the lock ended: this one holds nothing any more and is to be hidden. A
// connection the server dropped is never a hand-over.
bool superseded();
// Of superseded: the lock ended (its password or face opened it on another process's screen).
bool lockEnded();
// The server dropped this process's cover connection and no new one can be had yet (the server is
// full, or gone): what it kept of the cover stays, without grabs, and the lock holds neither the
// keyboard nor the pointer, which is said past kRefusalLimit and told after the lock.
bool lost();
// The display refuses a connection at its socket: its X server is gone (one that is full, stopped or
// slow accepts it).
bool displayRefuses();
// A cover shows that no live process holds (every process of its lock died); false without a display.
bool coverLeftBehind();
// A cover of a lock shows on this display, or holds its selection, whoever holds it; false without one.
bool coverShows();
// The lock ended with an unlock: the covers of the lock's programs that watch this one (a
// predecessor waiting for this one to hold the input) are told, before this one goes (hide follows;
// the cover's upkeep ends here).
void sayLockEnded();
// Takes the cover down, and the grabs with it, before it returns, also the windows that the server
// kept of a dropped connection; nothing when none is up.
void hide();
constexpr unsigned kRefusalLimit = 2000;

// Where the cover's lines go; empty for nowhere. Called on the cover's thread.
void setLog(LogLine log);
// A key pipe for one unlock screen: the keys the cover receives from now on are written to it
// (a full pipe drops them), after what another client holds when it holds something; the covers that
// replace a dropped one write on to it. Returns its read end, inherited by a started process, or -1
// while no cover is up.
int openKeyPipe();
// No more keys to that screen: they are dropped until the next pipe.
void closeKeyPipe();
// Whether another client kept the keyboard (the pointer) from a cover of this process while a cover
// of the lock showed, however briefly, and no cover of the lock's programs said it held it then:
// what was typed (clicked) then may have reached it.
bool keyboardWasHeldElsewhere();
bool pointerWasHeldElsewhere();

}  // namespace lockcover
