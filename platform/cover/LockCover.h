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
// accepts it as its successor (setSuccessors): the old one then lets the grabs go to it, and watches
// it until it says that it holds the keyboard. Any other client that takes the cover's selection has
// it taken back at once, the grabs kept.
//
// Each cover says on its window what it holds (kStateProperty): whether it holds the keyboard, and
// whether another client has kept the keyboard from a cover of this lock while one was mapped. A
// cover takes the first from the covers of the lock's own programs only (setPeers); the second it
// takes from any cover it finds, since it can only add a warning.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace lockcover {

// One key press as it goes down the key pipe: the X keycode and the modifier state at the press.
// Keycode 0 (no key has it) carries the keyboard's holder instead: state kHeldElsewhere while
// another client keeps the keyboard from the lock past the limit, 0 once the lock has it again.
struct KeyRecord {
    uint8_t keycode;
    uint8_t reserved;
    uint16_t state;
};
static_assert(sizeof(KeyRecord) == 4, "the pipe's record is 4 bytes");
constexpr uint16_t kHeldElsewhere = 1;

// Whether a process's windows belong to the lock (kept above the cover).
using IsLockProcess = std::function<bool(int pid)>;
using LogLine = std::function<void(const std::string& line)>;

// Puts the cover up on every screen of the display named by DISPLAY and takes the keyboard and the
// pointer; true when it is up (also when it already was), false without a display. A cover whose
// connection the server dropped is replaced: the new one is up, with its grabs, before the windows
// of the old one go. It shows once it
// holds both, or past a wait of under a second without them. The focus is kept on the cover (which
// closes menus); when another client holds the keyboard, the grab is tried again, and still refused
// after kRefusalLimit ms, the cover says so on the screen and in the log, and tries on until it has it.
bool show(IsLockProcess isLock);
// show, but only where no cover of a successor's process holds the lock (for a process whose holder
// has died); false when one does. A cover put up meanwhile by such a process wins: the selection is
// taken at the moment its owner was asked, which the server refuses once a later owner has it.
bool takeOver(IsLockProcess isLock);
// Whose cover may take the lock over from this process's: the lock's own programs of an equal or
// higher rank (a keeper over a tray, a tray over an unlock screen), so that of two holders one always
// yields. Unset, none may. Set before show; the process's id is given, 0 when it cannot be told.
void setSuccessors(IsLockProcess mayTakeOver);
// Whether the process belongs to this account and runs the executable at path (the same file).
bool runsProgram(int pid, const std::string& path);
// Which processes run one of the lock's programs, of any rank: a cover of theirs that says it holds
// the keyboard is why this one's grab is refused (no other client's), and is not waited for before
// the first map. Unset, none.
void setPeers(IsLockProcess isPeer);
// The program of that name beside this process's own executable, as the processes are started.
std::string programBeside(const std::string& name);
// Another process's cover has taken the lock over since show and says that it holds the keyboard:
// this one holds nothing any more and is to be hidden. A connection the server dropped is never a hand-over.
bool superseded();
// The server dropped this process's cover connection (another client killed it): its windows stay,
// without grabs, until hide (or the next cover) removes them.
bool lost();
// A cover shows that no live process holds (every process of its lock died); false without a display.
bool coverLeftBehind();
// Takes the cover down, and the grabs with it, before it returns, also the windows that the server
// kept of a dropped connection; nothing when none is up.
void hide();
constexpr unsigned kRefusalLimit = 2000;

// Where the cover's lines go; empty for nowhere. Called on the cover's thread.
void setLog(LogLine log);
// A key pipe for one unlock screen: the keys the cover receives from now on are written to it
// (a full pipe drops them), after the keyboard's holder when another client holds it. Returns its
// read end, inherited by a started process, or -1 (also while no cover is up, or after the server
// dropped it: the pipe then ends, and the screen must hold the input itself).
int openKeyPipe();
// No more keys to that screen: they are dropped until the next pipe.
void closeKeyPipe();
// Whether another client kept the keyboard from a cover of this lock while one was mapped (this
// one's since show, or one it took the lock over from), however briefly: what was typed then may
// have reached it.
bool keyboardWasHeldElsewhere();
// On each cover window: CARDINAL[2], the keyboard held by it, and the keyboard held elsewhere.
constexpr const char* kStateProperty = "TARVELO_LOCK_COVER_STATE";

}  // namespace lockcover
