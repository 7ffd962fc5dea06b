// The lock desktop's cover (LockCover.h).
#include "platform/cover/LockCover.h"
#include "platform/cover/CoverDisplay.h"
#include "platform/cover/CoverWindows.h"
#include "src/log/Logger.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
// xcb's XKB header names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lockcover::display;
using lockcover::Child;
using lockcover::ScreenCover;
using lockcover::words::Kind;
using lockcover::words::kKeyboard;
using lockcover::words::kPointer;
using lockcover::words::Word;

unsigned long nowMs() {
    return static_cast<unsigned long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Whether the event (its full sequence) came after the request of that sequence was handled.
bool after(uint32_t event, uint32_t request) { return int32_t(event - request) >= 0; }

// How long a cover waits for its grabs before it shows without them (ms): long enough for a key to
// come up, short enough for a lock started under a held keyboard to cover the session within 1 s.
constexpr unsigned long kGrabWaitBeforeMap = 500;
// How long a cover of the lock's programs may take to answer a question (ms): on a loaded machine
// its thread may be slow; past this its silence tells nothing, and a refused grab is another's.
constexpr unsigned long kAnswerWait = 1500;
// How long a new cover leaves the input to a cover of the lock's that said it held it, waiting for
// it to let go (ms); past this it asks for the grabs all the same.
constexpr unsigned long kReleaseWait = 3000;
// How often a window manager's frame is asked again whether it holds a window of the lock's (ms).
constexpr unsigned long kFrameAskGap = 1000;
// The foreign takers of the selection named in the log, each once.
constexpr size_t kTakersNamed = 3;
// Rounds that events ask for come no closer than this (ms): a client that moves windows without end
// costs the cover a round per that time at most; what must be answered at once is, in the event's
// handling (CoverWindows.h).
constexpr unsigned long kRoundGap = 10;
// How often a cover tries for a connection while the server takes none (ms).
constexpr unsigned long kConnectRetry = 100;
// What the cover hears of the roots: their children's changes, and the focus's moves to and from them.
constexpr uint32_t kParentEvents =
    XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE;

// The words each cover says on the screen while another client keeps the input from the lock.
const char* const kKeyboardLines[] = {"Another program holds the keyboard: the lock cannot take it.",
                                      "What is typed now may reach that program. Close it, or wait."};
const char* const kPointerLines[] = {"Another program holds the pointer: the lock cannot take it.",
                                     "What is clicked now may reach that program. Close it, or wait."};

// The two grabs, by what the words and the key pipe call them.
enum Device { kKeyboardDevice = 0, kPointerDevice = 1 };
constexpr uint8_t kDeviceBit[2] = {kKeyboard, kPointer};
constexpr uint16_t kDeviceHeld[2] = {lockcover::kHeldElsewhere, lockcover::kPointerHeldElsewhere};

// While the input is on a desktop other than "Default", a black override-redirect window covers each
// screen (the whole root, so every RandR monitor, following the root when RandR resizes it). A
// thread watches the roots' substructure: whenever another client maps or raises a window above the
// cover, the cover goes back on top, with the windows of the processes started on that desktop
// (told by the X server's own record of each client's process, X-Resource, else _NET_WM_PID) kept
// above it, at the top of the root's stack, which every compositor draws (CoverWindows.h). The
// composite overlay, which shows above it, holds no other client's window while a compositor draws,
// and is kept shut while none does. The cover holds the keyboard and the pointer for as
// long as it is up, whichever windows show: no key ever waits for another client's grab or focus.
// The keys it receives go to the key pipe of the current unlock screen; the pointer's events go
// nowhere (no click, paste or drag reaches any window). The grabs are taken again on every round,
// so one lost comes back.
// The connection is xcb: its errors come back as replies, never through Xlib's process-wide handler.
class CoverKeeper {
  public:
    CoverKeeper() : secret_(lockcover::newSecret()) {
        uint32_t start = 0;
        if (::getrandom(&start, sizeof start, GRND_NONBLOCK) != ssize_t(sizeof start)) start = uint32_t(::getpid()) << 16;
        number_ = start;
    }

    bool show(lockcover::IsLockProcess isLock, bool unlessHeld) {
        if (inLock_) return true;  // up, or being put up again by its thread
        isLock_ = std::move(isLock);
        // What another program keeps from the lock, and how long, counts across its covers.
        for (std::atomic<bool>& held : heldElsewhere_) held = false;
        for (Refusals& r : refusals_) r = Refusals();
        telling_ = 0;
        drops_ = 0;
        unheldSince_ = 0;
        takersNamed_.clear();
        claimsUnnamed_ = 0;
        lost_ = false;
        if (!cover(unlessHeld, false)) return false;
        inLock_ = true;
        if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
        stop_ = false;
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void hide() {
        stopThread();
        inLock_ = false;
        lost_ = false;
        if (c_) takeDown();
    }

    // Puts the cover up on a new connection of its own; false when none can be had (c_ as it was), or
    // when a successor's cover holds the lock already (unlessHeld). A cover that replaces one whose
    // connection the server dropped maps at once, before any wait for its grabs: what the dropped
    // one left shows meanwhile, but a client may remove that.
    bool cover(bool unlessHeld, bool replacing) {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return false;
        }
        c_ = c;
        selection_ = internAtom(c_, kSelection);
        const xcb_query_extension_reply_t* res = xcb_get_extension_data(c_, &xcb_res_id);
        haveRes_ = res && res->present;
        known_ = lockcover::windows::know(c_);
        wordType_ = internAtom(c_, lockcover::words::kMessageType);
        {
            std::lock_guard<std::mutex> lock(sinkLock_);
            key_ = secret_;
        }
        successor_ = XCB_NONE;
        successorPid_ = 0;
        successorQuestion_ = 0;
        dropStash();
        // Of two processes that find no holder at once, the one that took the selection later wins: this
        // one's take counts from the moment it asked, and the server refuses it past a later owner's.
        xcb_timestamp_t takenAt = XCB_CURRENT_TIME;
        // A successor's cover that holds the lock already: this one takes neither the selection nor
        // the input from it, and stays up only until it holds both.
        xcb_window_t successorFirst = XCB_NONE;
        if (unlessHeld) {
            takenAt = serverTime();
            const xcb_window_t held = owner();
            const int pid = held == XCB_NONE ? 0 : pidOf(held);
            if (maySucceed(pid))
                successorFirst = held;
            else if (held != XCB_NONE)
                warnTaken(pid);
        }
        // A cover whose process dies stays on the screen, with the focus, until the next cover is up
        // and removes it: the death of the process that holds the lock uncovers nothing.
        xcb_set_close_down_mode(c_, XCB_CLOSE_DOWN_RETAIN_TEMPORARY);
        // XKB-aware: a key's state carries its layout group (bits 13-14), which the screen decodes.
        free(xcb_xkb_use_extension_reply(c_, xcb_xkb_use_extension(c_, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
                                         nullptr));
        superseded_ = false;
        confirmed_ = false;
        ended_ = false;
        mapped_ = false;
        waitRelease_ = false;
        keyboard_ = pointer_ = false;
        int index = 0;
        for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_)); it.rem;
             xcb_screen_next(&it), ++index) {
            ScreenCover s;
            s.root = it.data->root;
            s.compositing = compositingSelection(c_, index);
            s.width = it.data->width_in_pixels;
            s.height = it.data->height_in_pixels;
            s.visual = it.data->root_visual;
            s.black = it.data->black_pixel;
            lockcover::windows::make(c_, s, known_);
            s.font = xcb_generate_id(c_);
            xcb_open_font(c_, s.font, 5, "fixed");
            s.text = xcb_generate_id(c_);
            const uint32_t gc[] = {it.data->white_pixel, it.data->black_pixel, s.font};
            xcb_create_gc(c_, s.text, s.cover, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, gc);
            // The focus's moves to and from the root too: one that falls is taken back at once.
            xcb_change_window_attributes(c_, s.root, XCB_CW_EVENT_MASK, &kParentEvents);
            screens_.push_back(s);
        }
        peers_.clear();
        if (successorFirst != XCB_NONE) {
            // A cover of the lock's programs that holds the input keeps it, and the screen, until this
            // one is up and has the selection: it lets go for this one then (waitRelease_).
            askPeers(successorFirst);
            waitRelease_ = peerHolds();
            waitSince_ = nowMs();
            // A holder of the lock that came first keeps the selection and the input: this one
            // goes, when that one holds both; otherwise it stays up, as one that handed over, until
            // that one says it holds them, or holds the lock again when that one goes before.
            const Peer* first = peerAt(successorFirst);
            if (first && lockcover::words::holdsBoth(first->holds) && viewable(successorFirst)) {
                takeDown();
                superseded_ = true;
                confirmed_ = true;
                return false;
            }
            mapCovers();
            if (!screens_.empty()) {
                const xcb_window_t held = owner();
                if (held == XCB_NONE)
                    claim();  // it went meanwhile
                else if (yieldsTo(held))
                    handOver();
            }
        } else {
            if (!replacing) {
                // Otherwise the input comes before the first pixel of the cover: no key typed from its
                // map on reaches another window (refused past the wait, the cover shows all the same).
                askPeers();
                waitRelease_ = peerHolds();
                waitSince_ = nowMs();
                if (!waitRelease_) holdInputBeforeMap();
            }
            // One that replaces a cover the server dropped, which held the input, shows again at once;
            // a grab another client took in the gap is told like any other refusal.
            mapCovers();
            // Mapped without the input: asked again, and its holder, unless a cover of the lock, told.
            if (!waitRelease_ && !(keyboard_ && pointer_)) holdInput();
            // The focus with the map, no round trip between: a window that takes the focus back from
            // none (the wait's) never has it under the cover.
            if (!screens_.empty())
                xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, screens_[0].cover, XCB_CURRENT_TIME);
            for (ScreenCover& s : screens_) restack(s);
            claimLock(takenAt);
        }
        // Up and focused: the covers left by processes that died holding the lock go.
        xcb_kill_client(c_, XCB_KILL_ALL_TEMPORARY);
        sync();
        return true;
    }

    // The cover that holds the lock now: one whose process still lives hands over to this one.
    void claimLock(xcb_timestamp_t takenAt) {
        if (screens_.empty()) return;
        xcb_set_selection_owner(c_, screens_[0].cover, selection_, takenAt);
        const xcb_window_t held = owner();
        if (held != screens_[0].cover && yieldsTo(held)) handOver();  // a holder of the lock came first
    }

    // The server dropped this cover's connection (another client killed it): its windows stay (the
    // close-down mode) until a new one is up, made at once on a new connection. While the server
    // takes no new connection (it is full) the lock holds nothing: that is said past the limit and
    // told after the lock. True once the cover is up again.
    bool recover() {
        if (!lost_.exchange(true)) {
            ++drops_;
            if (drops_ == 1) {
                log("WARNING: The lock's cover was dropped by the X server, covering again...");
            } else if (writtenAgainAt(drops_)) {
                log("WARNING: The lock's cover was dropped by the X server " + std::to_string(drops_) +
                    " times, covering again each time...");
            }
        }
        // A refusal's run on the dropped connection is judged by its sequences, which mean nothing on
        // the next: only another program's hold goes on.
        for (Refusals& r : refusals_)
            if (r.verdict != Refusals::Verdict::Foreign) r = Refusals();
        xcb_connection_t* dropped = c_;
        std::vector<ScreenCover> droppedScreens = std::move(screens_);
        std::vector<Peer> droppedPeers = std::move(peers_);
        const bool follower = superseded_;
        const xcb_window_t followed = successor_;
        const int followedPid = successorPid_;
        screens_.clear();
        c_ = nullptr;
        if (cover(true, true)) {
            // What the dropped one hid stays hidden, and is shown again at the lock's end.
            for (size_t i = 0; i < screens_.size() && i < droppedScreens.size(); ++i)
                screens_[i].hidden = std::move(droppedScreens[i].hidden);
            xcb_disconnect(dropped);
            lost_ = false;
            if (drops_ == 1 || unheldSince_) log("The lock covers the session again");
            unheldSince_ = 0;
            return true;
        }
        // None to be had, or a successor's cover holds the lock: what the dropped one left stays.
        if (c_ && c_ != dropped) xcb_disconnect(c_);
        c_ = dropped;
        screens_ = std::move(droppedScreens);
        peers_ = std::move(droppedPeers);
        if (superseded_ && confirmed_) return false;
        superseded_ = follower;
        successor_ = followed;
        successorPid_ = followedPid;
        if (follower) return false;  // the successor holds the input, or takes it
        const unsigned long now = nowMs();
        if (!unheldSince_) {
            unheldSince_ = now ? now : 1;
            log("ERROR: The X server takes no new connection for the lock's cover (it may be full): the lock cannot "
                "hold the keyboard and the pointer until it does, which is told after the lock");
        }
        for (Device d : {kKeyboardDevice, kPointerDevice}) foreign(d, unheldSince_, false);
        return false;
    }

    // The windows and grabs go and the connection ends; the cover's thread is not running.
    void takeDown() {
        if (xcb_connection_has_error(c_)) {
            // Another client had the server drop this connection: its windows stay (the close-down
            // mode) until a client removes what dead connections left, as a new cover does.
            xcb_connection_t* fresh = xcb_connect(nullptr, nullptr);
            if (!xcb_connection_has_error(fresh)) {
                xcb_kill_client(fresh, XCB_KILL_ALL_TEMPORARY);
                for (ScreenCover& s : screens_) lockcover::windows::release(fresh, s, !superseded_);
                free(xcb_get_input_focus_reply(fresh, xcb_get_input_focus(fresh), nullptr));
            }
            xcb_disconnect(fresh);
        }
        // Gone before the switch returns: the server notices a disconnection only later. An end
        // on purpose leaves nothing behind.
        xcb_set_close_down_mode(c_, XCB_CLOSE_DOWN_DESTROY_ALL);
        // Handed over: the focus goes to the successor's cover before this one's windows go, so
        // that it never falls to the windows below (never to another client that holds the
        // selection now).
        if (superseded_ && successor_ != XCB_NONE)
            xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, successor_, XCB_CURRENT_TIME);
        for (ScreenCover& s : screens_) {
            xcb_free_gc(c_, s.text);
            xcb_close_font(c_, s.font);
            xcb_destroy_window(c_, s.cover);
            lockcover::windows::release(c_, s, !superseded_);
        }
        xcb_ungrab_keyboard(c_, XCB_CURRENT_TIME);
        xcb_ungrab_pointer(c_, XCB_CURRENT_TIME);
        sync();
        forget();
    }

    void stopThread() {
        stop_ = true;
        if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
        if (thread_.joinable()) thread_.join();
        for (int& fd : wake_) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }

    // The connection ends; no window or grab of it is asked for.
    void forget() {
        xcb_disconnect(c_);
        c_ = nullptr;
        screens_.clear();
        ours_.clear();
        framesAsked_.clear();
        peers_.clear();
        dropStash();
        keyboard_ = pointer_ = false;
        mapped_ = false;
        waitRelease_ = false;
    }

    // Tells every live cover of the lock's programs that the lock ended: one that handed the lock
    // over to this one ends too, whether or not it heard yet that this one held the input. Sent on
    // the caller's thread, the cover's own thread stopped: the cover is about to go.
    void sayLockEnded() {
        // The cover's own work is over: its thread stops first, so the words go on the connection it
        // has now (it would put the cover up again on a new one).
        stopThread();
        if (!c_ || xcb_connection_has_error(c_) || screens_.empty()) return;
        for (const Peer& p : coversShown())
            if (p.pid > 0 && (isPeer(p.pid) || maySucceed(p.pid))) say(p.window, Word{Kind::Ended, 0, 0, 0});
        sync();
    }

    void setLog(lockcover::LogLine log) {
        std::lock_guard<std::mutex> lock(sinkLock_);
        log_ = std::move(log);
    }

    void setSuccessors(lockcover::IsLockProcess mayTakeOver) {
        std::lock_guard<std::mutex> lock(sinkLock_);
        mayTakeOver_ = std::move(mayTakeOver);
    }

    void setPeers(lockcover::IsLockProcess isPeer) {
        std::lock_guard<std::mutex> lock(sinkLock_);
        isPeer_ = std::move(isPeer);
    }

    void setLockEnded(std::function<bool()> ended) {
        std::lock_guard<std::mutex> lock(sinkLock_);
        lockEndedElsewhere_ = std::move(ended);
    }

    void setSecret(const lockcover::Secret& secret) {
        std::lock_guard<std::mutex> lock(sinkLock_);
        secret_ = secret;
    }

    int openKeyPipe() {
        // Without a cover the screen must take the keyboard itself: no pipe. One whose connection the
        // server dropped is being put up again: its keys come to the same pipe.
        if (!inLock_) return -1;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
        // Never blocks the cover's thread: a screen that does not read loses keys, not the cover.
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        // A screen gone before its pipe is closed: the key written to it fails with EPIPE instead
        // of ending the process that holds the cover.
        ::signal(SIGPIPE, SIG_IGN);
        const int inherited = ::fcntl(fds[0], F_DUPFD, 3);
        ::close(fds[0]);
        if (inherited < 0) {
            ::close(fds[1]);
            return -1;
        }
        std::lock_guard<std::mutex> lock(sinkLock_);
        if (keys_ >= 0) ::close(keys_);
        keys_ = fds[1];
        if (telling_) send({0, 0, uint16_t(telling_)});
        return inherited;
    }

    void closeKeyPipe() {
        std::lock_guard<std::mutex> lock(sinkLock_);
        if (keys_ >= 0) ::close(keys_);
        keys_ = -1;
    }

    bool heldElsewhere(Device d) const { return heldElsewhere_[d]; }
    bool superseded() const { return superseded_ && confirmed_; }
    bool ended() const { return ended_; }
    bool lost() const { return lost_; }

  private:
    // A cover of the lock's programs, and what its words said of it, by the sequence on this
    // connection at which each word arrived (0: none yet).
    struct Peer {
        xcb_window_t window = XCB_NONE;
        int pid = 0;
        uint8_t holds = 0;          // what its last answer said it held
        uint32_t answeredAt = 0;    // that answer's arrival
        uint32_t releasedAt = 0;    // its word that it let the input go
        uint32_t question = 0;      // the number of a question it has not answered yet
        unsigned long askedMs = 0;  // when that was asked
    };
    // A run of refused grabs of one device, from its first refusal to the next grab taken: whose it
    // was, judged at the first by the words of the lock's covers.
    struct Refusals {
        enum class Verdict { None, Pending, Excused, Foreign };
        Verdict verdict = Verdict::None;
        uint32_t firstAt = 0;              // the sequence of the first refused grab
        xcb_window_t excusedBy = XCB_NONE;  // the cover of the lock's that held it then
        unsigned long foreignSince = 0;     // when another client's hold began to show (ms)
        unsigned long heldSince = 0;        // since when the cover holds the device again, after one
    };

    xcb_connection_t* c_ = nullptr;
    lockcover::IsLockProcess isLock_;
    std::vector<ScreenCover> screens_;
    bool haveRes_ = false;
    bool keyboard_ = false, pointer_ = false;  // the grabs the cover holds
    Refusals refusals_[2];
    std::atomic<uint16_t> telling_{0};  // what the cover says another program holds (kDeviceHeld bits)
    std::atomic<bool> heldElsewhere_[2] = {{false}, {false}};
    std::atomic<bool> inLock_{false};      // shown and not hidden, whatever its connection
    std::atomic<bool> lost_{false};        // the server dropped the cover's connection, and no new one is up
    unsigned long drops_ = 0;              // how often the server dropped it this lock
    unsigned long unheldSince_ = 0;        // since when no connection can be had (ms)
    std::atomic<bool> superseded_{false};  // another process's cover holds the lock now
    std::atomic<bool> confirmed_{false};   // and that cover said it holds the input, or the lock ended
    std::atomic<bool> ended_{false};       // the lock ended on another process's screen
    bool mapped_ = false;                  // the cover shows
    bool waitRelease_ = false;             // a cover of the lock's holds the input until it lets go for this one
    unsigned long waitSince_ = 0;
    xcb_window_t successor_ = XCB_NONE;    // the cover this one handed over to
    int successorPid_ = 0;                 // and its process
    uint32_t successorQuestion_ = 0;       // the question it was asked last
    unsigned long successorAskedMs_ = 0;
    std::vector<Peer> peers_;              // the covers of the lock's programs
    std::deque<xcb_generic_event_t*> stash_;  // events read while a reply was awaited, to handle in turn
    bool asked_ = false;                   // an event asked for a round
    std::vector<int> takersNamed_;         // the foreign takers said by name in the log
    unsigned long claimsUnnamed_ = 0;      // and the takes by others since
    lockcover::IsLockProcess mayTakeOver_, isPeer_;
    std::function<bool()> lockEndedElsewhere_;
    lockcover::Secret secret_;             // set from the owner's thread
    lockcover::Secret key_;                // the secret this cover's words carry, taken at show
    uint32_t number_ = 0;                  // the last question's number
    xcb_atom_t selection_ = XCB_NONE;      // owned by the cover that holds the lock
    lockcover::windows::Known known_;      // _NET_WM_PID (read without X-Resource) and the like
    xcb_atom_t wordType_ = XCB_NONE;       // the words' client message type
    std::map<xcb_window_t, bool> ours_;  // known answers of isOurs
    std::map<xcb_window_t, unsigned long> framesAsked_;  // when a frame was last found none of the lock's
    std::mutex sinkLock_;                // the log, the key pipe and the checks, set from the owner's thread
    lockcover::LogLine log_;
    int keys_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int wake_[2] = {-1, -1};

    void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    void dropStash() {
        for (xcb_generic_event_t* e : stash_) free(e);
        stash_.clear();
    }

    // The cover window that holds the lock now.
    xcb_window_t owner() { return selectionOwner(c_, selection_); }

    // Mapped on top of the root; the overlay held, and shut where no compositor draws the cover.
    void mapCovers() {
        for (ScreenCover& s : screens_) {
            if (!s.overlay) s.overlay = lockcover::windows::takeOverlay(c_, s.root);
            xcb_map_window(c_, s.cover);
            lockcover::windows::findCompositor(c_, s);
        }
        mapped_ = true;
    }

    // The lock's selection for this cover's window, from now on.
    void claim() {
        xcb_set_selection_owner(c_, screens_[0].cover, selection_, XCB_CURRENT_TIME);
        xcb_flush(c_);
    }

    // Another live process that the check (set from the owner's thread) accepts.
    bool accepts(const lockcover::IsLockProcess& check, int pid) {
        std::lock_guard<std::mutex> lock(sinkLock_);
        return pid > 0 && pid != int(::getpid()) && check && check(pid);
    }
    bool maySucceed(int pid) { return accepts(mayTakeOver_, pid); }
    bool isPeer(int pid) { return accepts(isPeer_, pid); }
    bool lockEndedElsewhere() {
        std::lock_guard<std::mutex> lock(sinkLock_);
        return lockEndedElsewhere_ && lockEndedElsewhere_();
    }

    // ---- words ----

    void say(xcb_window_t to, Word word) {
        if (screens_.empty()) return;
        word.from = screens_[0].cover;
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = to;
        e.type = wordType_;
        lockcover::words::seal(key_, word, to, e.data.data32);
        // No event mask: the event goes to the client that made the window, and to no one else.
        xcb_send_event(c_, 0, to, 0, reinterpret_cast<const char*>(&e));
        xcb_flush(c_);
    }

    uint32_t nextNumber() {
        if (++number_ == 0) ++number_;
        return number_;
    }

    void ask(Peer& p) {
        p.question = nextNumber();
        p.askedMs = nowMs();
        say(p.window, Word{Kind::Ask, 0, p.question, 0});
    }

    // A client message to one of this cover's windows: a word of the lock's, or nothing at all.
    void hear(const xcb_client_message_event_t* e, uint32_t sequence) {
        if (e->type != wordType_ || e->format != 32 || !isCover(e->window)) return;
        Word word;
        if (!lockcover::words::open(key_, e->data.data32, e->window, word)) return;
        if (word.kind == Kind::Ask) {
            // Whoever of the lock's asks hears what this cover holds now; a cover that let the input
            // go for its successor holds nothing.
            say(word.from, Word{Kind::Answer, uint8_t((keyboard_ ? kKeyboard : 0) | (pointer_ ? kPointer : 0)),
                                word.number, 0});
            return;
        }
        // The successor, or a later holder that took the lock over from it, opened the lock.
        if (word.kind == Kind::Ended && superseded_ && (word.from == successor_ || maySucceed(pidOf(word.from)))) {
            ended_ = true;
            confirmed_ = true;
            return;
        }
        if (superseded_ && word.from == successor_) {
            if (word.kind == Kind::Answer && word.number == successorQuestion_) {
                // Not yet both: asked again at the next round.
                if (lockcover::words::holdsBoth(word.holds)) confirmed_ = true;
                successorQuestion_ = 0;
            }
            return;
        }
        Peer* p = peerAt(word.from);
        if (!p) return;
        if (word.kind == Kind::Answer && word.number == p->question) {
            p->holds = word.holds;
            p->answeredAt = sequence;
            p->question = 0;
        } else if (word.kind == Kind::Released) {
            p->holds = 0;
            p->releasedAt = sequence;
        }
    }

    Peer* peerAt(xcb_window_t w) {
        for (Peer& p : peers_)
            if (p.window == w) return &p;
        return nullptr;
    }

    // The live covers of the lock's programs now, with what their words said so far.
    void refreshPeers() {
        std::vector<Peer> now;
        for (const Peer& shown : coversShown()) {
            if (!isPeer(shown.pid)) continue;
            const Peer* known = peerAt(shown.window);
            now.push_back(known && known->pid == shown.pid ? *known : shown);
        }
        peers_ = std::move(now);
    }

    // Asks every cover of the lock's programs, and that window's, what it holds, and waits for their
    // answers (or for the wait to pass), hearing words and keeping every other event for the thread.
    void askPeers(xcb_window_t alsoAsk = XCB_NONE) {
        refreshPeers();
        if (alsoAsk != XCB_NONE && !peerAt(alsoAsk)) {
            Peer p;
            p.window = alsoAsk;
            p.pid = pidOf(alsoAsk);
            peers_.push_back(p);
        }
        if (peers_.empty()) return;
        for (Peer& p : peers_) ask(p);
        const unsigned long until = nowMs() + kAnswerWait;
        while (nowMs() < until && !xcb_connection_has_error(c_)) {
            bool waiting = false;
            for (const Peer& p : peers_) waiting = waiting || p.question != 0;
            if (!waiting) return;
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, 10);
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) keepOrHear(e);
        }
    }

    bool peerHolds() const {
        for (const Peer& p : peers_)
            if (p.holds) return true;
        return false;
    }

    // Words are heard at once, in the order they came; anything else waits for the thread's loop.
    void keepOrHear(xcb_generic_event_t* e) {
        if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
            hear(reinterpret_cast<xcb_client_message_event_t*>(e), e->full_sequence);
            free(e);
            return;
        }
        stash_.push_back(e);
    }

    // ---- the selection and the hand-over ----

    // The first few takers are named, each once; the takes of any others are counted, and said at
    // each power of ten: claimers of any number write a few lines.
    void warnTaken(int pid) {
        if (std::find(takersNamed_.begin(), takersNamed_.end(), pid) != takersNamed_.end()) return;
        if (takersNamed_.size() >= kTakersNamed) {
            ++claimsUnnamed_;
            if (writtenAgainAt(claimsUnnamed_))
                log("WARNING: The lock's cover was claimed " + std::to_string(claimsUnnamed_) +
                    " more times by processes that may not take the lock over: each is taken back");
            return;
        }
        takersNamed_.push_back(pid);
        std::string who = "an unknown process";
        if (pid > 0) {
            std::string name;
            std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
            who = "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
        }
        log("WARNING: The lock's cover was claimed by " + who + ", which may not take the lock over: it is taken back");
    }

    // The selection is not this cover's any more: a successor's cover takes the lock over, anyone
    // else has it taken back, the grabs kept. A connection the server dropped reads no owner: that is
    // no hand-over.
    void selectionMoved() {
        const xcb_window_t held = owner();
        if (xcb_connection_has_error(c_) || isCover(held)) return;
        if (yieldsTo(held)) handOver();
    }

    // Another window holds the selection: true when it is a successor's mapped cover, now
    // successor_, or when a successor's mapped cover is up (another client's take came between its
    // and the news of it: that take is the successor's to undo). A successor's cover that is not
    // mapped yet is waited for, the selection left with it. Anyone else's take is said and undone.
    // None: a client took it and ended already, unnamed.
    bool yieldsTo(xcb_window_t held) {
        const int pid = held == XCB_NONE ? 0 : pidOf(held);
        if (maySucceed(pid)) {
            if (!viewable(held)) return false;
            follow(held, pid);
            return true;
        }
        for (const Peer& shown : coversShown())
            if (maySucceed(shown.pid) && viewable(shown.window)) {
                follow(shown.window, shown.pid);
                return true;
            }
        warnTaken(pid);
        claim();
        return false;
    }

    void follow(xcb_window_t successor, int pid) {
        successor_ = successor;
        successorPid_ = pid;
        successorQuestion_ = 0;
    }

    // Another process's cover took the lock over: the grabs go to it, and it hears so, after they
    // went (the server handles this connection's requests in order). This one keeps its cover up
    // until that one says it holds the input.
    void handOver() {
        superseded_ = true;
        xcb_ungrab_keyboard(c_, XCB_CURRENT_TIME);
        xcb_ungrab_pointer(c_, XCB_CURRENT_TIME);
        keyboard_ = pointer_ = false;
        if (successor_ != XCB_NONE) say(successor_, Word{Kind::Released, 0, 0, 0});
    }

    // After a hand-over: the successor is asked until it says it holds the keyboard and the pointer
    // (a refused grab proves nothing: any client may hold it); when its process or its cover goes
    // first, this one holds the lock again, unless the lock ended meanwhile. Another client's claim,
    // or one that ended, is the successor's to undo.
    void watchSuccessor() {
        const xcb_window_t held = owner();
        if (xcb_connection_has_error(c_)) return;
        if (held != XCB_NONE && held != successor_) {
            // Taken on from the successor by a holder of the lock: that one is watched in its place.
            const int pid = pidOf(held);
            if (maySucceed(pid) && viewable(held)) follow(held, pid);
        }
        if (maySucceed(successorPid_) && windowExists(successor_)) {
            if (!successorQuestion_ || nowMs() - successorAskedMs_ >= kAnswerWait / 3) {
                successorQuestion_ = nextNumber();
                successorAskedMs_ = nowMs();
                say(successor_, Word{Kind::Ask, 0, successorQuestion_, 0});
            }
            return;
        }
        if (lockEndedElsewhere()) {
            ended_ = true;
            confirmed_ = true;
            return;
        }
        log("WARNING: The cover that took the lock over went before it held the keyboard, holding the lock again");
        superseded_ = false;
        successor_ = XCB_NONE;
        successorPid_ = 0;
        claim();
        holdInput();
        for (ScreenCover& s : screens_) restack(s);
        keepFocus();
    }

    // The server's time now, from a property change on a window of its own.
    xcb_timestamp_t serverTime() {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        if (!screen) return XCB_CURRENT_TIME;
        const xcb_window_t w = xcb_generate_id(c_);
        const uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(c_, 0, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                          XCB_CW_EVENT_MASK, mask);
        xcb_change_property(c_, XCB_PROP_MODE_APPEND, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, "");
        xcb_flush(c_);
        xcb_timestamp_t time = XCB_CURRENT_TIME;
        // Nothing else of this connection is selected yet: the first event is that change's.
        while (xcb_generic_event_t* e = xcb_wait_for_event(c_)) {
            const bool change = (e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY;
            if (change) time = reinterpret_cast<xcb_property_notify_event_t*>(e)->time;
            free(e);
            if (change) break;
        }
        xcb_destroy_window(c_, w);
        return time;
    }

    // ---- windows ----

    bool isCover(xcb_window_t w) const {
        for (const ScreenCover& s : screens_)
            if (s.cover == w) return true;
        return false;
    }

    bool isOverlay(xcb_window_t w) const {
        for (const ScreenCover& s : screens_)
            if (s.overlay && s.overlay == w) return true;
        return false;
    }

    bool windowExists(xcb_window_t w) {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
        free(a);
        return a != nullptr;
    }

    bool viewable(xcb_window_t w) {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
        const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
        return shown;
    }

    // The windows named as covers, other than this one's, with their processes (0 when gone); only
    // those that show, when asked. Their names are asked all at once: one round trip.
    std::vector<Peer> coversShown(bool onlyViewable = false) {
        std::vector<Child> candidates;
        for (const ScreenCover& s : screens_)
            for (const Child& k : children(s.root))
                if ((!onlyViewable || k.viewable) && !isCover(k.window)) candidates.push_back(k);
        std::vector<Peer> found;
        for (xcb_window_t w : namedAsCovers(c_, candidates)) {
            Peer peer;
            peer.window = w;
            peer.pid = pidOf(w);
            found.push_back(peer);
        }
        return found;
    }

    // A cover of the lock shows: this one, one of the lock's programs', or one whose process died
    // holding it (kept by the server). A window that another client named as the
    // covers is none. Before any shows, a grab held elsewhere is a menu or a key that the focus's
    // move lets go.
    bool aCoverShows() {
        if (mapped_) return true;
        for (const Peer& p : coversShown(true))
            if (processGone(p.pid) || isPeer(p.pid)) return true;
        return false;
    }

    // The focus on the cover, whatever else of the lock shows: a grab lost with a process leaves
    // the keys with the lock, and no window below takes the focus back from the root. The unlock
    // screens take their keys from the key pipe and need none; a window that goes (a screen's)
    // cannot take the focus with it.
    void keepFocus() {
        if (screens_.empty()) return;
        xcb_get_input_focus_reply_t* f = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        const xcb_window_t focus = f ? f->focus : XCB_NONE;
        free(f);
        if (isCover(focus)) return;
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, screens_[0].cover, XCB_CURRENT_TIME);
    }

    int pidOf(xcb_window_t w) { return haveRes_ ? resourcePid(c_, w) : netWmPid(c_, known_.netWmPid, w); }
    // The same of many windows, asked of the server all at once.
    std::vector<int> pidsOf(const std::vector<xcb_window_t>& windows) {
        return haveRes_ ? resourcePids(c_, windows) : netWmPids(c_, known_.netWmPid, windows);
    }

    bool isLock(int pid) { return pid > 0 && isLock_ && isLock_(pid); }

    // A window of a process on the desktop, or a window manager's frame around one.
    bool isOurs(xcb_window_t w, bool overrideRedirect) {
        auto known = ours_.find(w);
        if (known != ours_.end()) return known->second;
        // A frame may get its client later: asked again, but not at every round (a busy server
        // makes each question slow, and the round's answers wait for it).
        auto framed = framesAsked_.find(w);
        if (framed != framesAsked_.end() && nowMs() - framed->second < kFrameAskGap) return false;
        return isOurs(w, overrideRedirect, pidOf(w));
    }
    // The same, with the window's pid asked already.
    bool isOurs(xcb_window_t w, bool overrideRedirect, int pid) {
        bool ours = isLock(pid);
        if (!ours && !overrideRedirect) {
            if (xcb_query_tree_reply_t* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr)) {
                const xcb_window_t* kids = xcb_query_tree_children(t);
                for (int kid : pidsOf(std::vector<xcb_window_t>(kids, kids + xcb_query_tree_children_length(t))))
                    ours = ours || isLock(kid);
                free(t);
            }
            if (!ours) {
                framesAsked_[w] = nowMs();
                return false;
            }
        }
        ours_[w] = ours;
        return ours;
    }

    std::vector<Child> children(xcb_window_t parent) { return lockcover::children(c_, parent); }

    // Stacking wanted on the root: everyone else, the cover, the desktop's windows.
    void restack(ScreenCover& s) {
        lockcover::windows::restack(
            c_, s, [this](xcb_window_t w, bool overrideRedirect) { return isOurs(w, overrideRedirect); }, known_);
    }

    // ---- the log, the key pipe and what the screen says ----

    void log(const std::string& line) {
        std::lock_guard<std::mutex> lock(sinkLock_);
        if (log_) log_(line);
    }

    void send(const lockcover::KeyRecord& record) {
        if (keys_ >= 0) (void)!::write(keys_, &record, sizeof record);
    }

    void forward(const lockcover::KeyRecord& record) {
        std::lock_guard<std::mutex> lock(sinkLock_);
        send(record);
    }

    // Says it (or that it is over) on every screen, to the current unlock screen and in the log.
    void tell(Device d, bool held) {
        const uint16_t before = telling_;
        const uint16_t now = held ? uint16_t(before | kDeviceHeld[d]) : uint16_t(before & ~kDeviceHeld[d]);
        if (now == before) return;
        telling_ = now;
        for (ScreenCover& s : screens_) draw(s);
        forward({0, 0, now});
        const char* what = d == kKeyboardDevice ? "keyboard" : "pointer";
        log(held ? std::string("ERROR: Another program holds the ") + what + ", the lock cannot take it"
                 : std::string("The lock holds the ") + what + " again");
    }

    void draw(ScreenCover& s) {
        xcb_clear_area(c_, 0, s.cover, 0, 0, 0, 0);
        int y = s.height / 2 - 20;
        for (Device d : {kKeyboardDevice, kPointerDevice}) {
            if (!(telling_ & kDeviceHeld[d])) continue;
            for (const char* line : d == kKeyboardDevice ? kKeyboardLines : kPointerLines) {
                const int n = int(std::strlen(line));
                xcb_image_text_8(c_, uint8_t(n), s.cover, s.text, int16_t(s.width / 2 - n * 3), int16_t(y), line);
                y += 20;
            }
        }
    }

    // ---- the grabs ----

    // Whose was the refusal of that device's grab at that request: a cover of the lock's that said
    // (asked after it) that it held the device, or that let the input go for this one after it, held
    // it; one that said it held nothing did not. Covers that were asked and did not answer in time
    // tell nothing; those not asked since are asked now, and the refusal waits for their word. The
    // covers are looked up once a round of grabs (peersLookedUp).
    Refusals::Verdict whoseRefusal(Device d, uint32_t request, xcb_window_t& holder, bool& peersLookedUp) {
        if (!peersLookedUp) refreshPeers();
        peersLookedUp = true;
        bool unheard = false;
        for (Peer& p : peers_) {
            if (p.releasedAt && after(p.releasedAt, request)) {
                holder = p.window;
                return Refusals::Verdict::Excused;
            }
            if (p.answeredAt && after(p.answeredAt, request)) {
                if (!(p.holds & kDeviceBit[d])) continue;
                holder = p.window;
                return Refusals::Verdict::Excused;
            }
            if (!p.question) {
                ask(p);
                unheard = true;
            } else if (nowMs() - p.askedMs < kAnswerWait) {
                unheard = true;
            }
        }
        return unheard ? Refusals::Verdict::Pending : Refusals::Verdict::Foreign;
    }

    // A live cover of the lock's, whose word excused a run of refusals, still holds that device:
    // it has not said since that it let go, nor answered that it holds nothing.
    bool stillHolds(Device d, xcb_window_t holder, uint32_t since) {
        const Peer* p = peerAt(holder);
        if (!p || !isPeer(pidOf(holder))) return false;
        if (p->releasedAt && after(p->releasedAt, since)) return false;
        return !(p->answeredAt && after(p->answeredAt, since)) || (p->holds & kDeviceBit[d]);
    }

    // One refused grab of that device, at that request, while a cover of the lock shows: judged
    // with the first of its run, and another client's hold told (in the log at once, on the screen
    // and to the key pipe past the limit, after the lock by this process's owner).
    void refused(Device d, uint32_t request, bool& peersLookedUp) {
        Refusals& r = refusals_[d];
        if (r.verdict == Refusals::Verdict::Excused && !stillHolds(d, r.excusedBy, r.firstAt))
            r.verdict = Refusals::Verdict::None;  // that cover let go since: a new run
        if (r.verdict == Refusals::Verdict::None) {
            r.verdict = Refusals::Verdict::Pending;
            r.firstAt = request;
        }
        if (r.verdict == Refusals::Verdict::Pending) r.verdict = whoseRefusal(d, r.firstAt, r.excusedBy, peersLookedUp);
        if (r.verdict == Refusals::Verdict::Foreign) foreign(d, nowMs(), true);
    }

    // Another program keeps that device from the lock (since then at the latest): told after the lock,
    // and said past the limit, counted from the first of its holds that the lock did not hold the
    // device the limit between: a hold made of many short gaps is said too.
    void foreign(Device d, unsigned long since, bool warn) {
        Refusals& r = refusals_[d];
        r.verdict = Refusals::Verdict::Foreign;
        r.heldSince = 0;
        if (!r.foreignSince) r.foreignSince = since ? since : 1;
        if (!heldElsewhere_[d].exchange(true) && warn)
            log(std::string("WARNING: Another program held the ") + (d == kKeyboardDevice ? "keyboard" : "pointer") +
                " while the lock's cover showed, it is told after the lock");
        if (nowMs() - r.foreignSince >= lockcover::kRefusalLimit) tell(d, true);
    }

    void granted(Device d) {
        Refusals& r = refusals_[d];
        if (r.verdict == Refusals::Verdict::Foreign) {
            // Said until the lock has held it the limit again.
            const unsigned long now = nowMs();
            if (!r.heldSince) r.heldSince = now ? now : 1;
            if (now - r.heldSince < lockcover::kRefusalLimit) return;
        }
        r = Refusals();
        tell(d, false);
    }

    bool anotherHeld() const {
        return refusals_[0].verdict == Refusals::Verdict::Foreign || refusals_[1].verdict == Refusals::Verdict::Foreign;
    }

    // Takes (or keeps) both grabs, on the root as trusted lockers do. A grab that another client
    // holds is tried again on every round (keepFocus keeps the focus on the cover meanwhile). A grab
    // asked on a connection the server has dropped is no refusal.
    void holdInput() {
        if (screens_.empty()) return;
        const xcb_window_t root = screens_[0].root;
        xcb_grab_keyboard_cookie_t kc =
            xcb_grab_keyboard(c_, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_grab_pointer_cookie_t pc = xcb_grab_pointer(
            c_, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
        xcb_grab_keyboard_reply_t* k = xcb_grab_keyboard_reply(c_, kc, nullptr);
        xcb_grab_pointer_reply_t* p = xcb_grab_pointer_reply(c_, pc, nullptr);
        const bool gone = xcb_connection_has_error(c_) || !k || !p;
        keyboard_ = k && k->status == XCB_GRAB_STATUS_SUCCESS;
        pointer_ = p && p->status == XCB_GRAB_STATUS_SUCCESS;
        free(k);
        free(p);
        if (gone) return;
        // The words that came before these replies are heard first: they tell who held what then.
        while (xcb_generic_event_t* e = xcb_poll_for_queued_event(c_)) keepOrHear(e);
        const bool held[2] = {keyboard_, pointer_};
        const uint32_t request[2] = {kc.sequence, pc.sequence};
        const bool shows = (keyboard_ && pointer_) || aCoverShows();
        bool peersLookedUp = false;
        for (Device d : {kKeyboardDevice, kPointerDevice}) {
            if (held[d])
                granted(d);
            else if (shows)
                refused(d, request[d], peersLookedUp);
        }
    }

    // A key or button held down for another client's grab (a hotkey, a menu, a drag) comes up
    // within a moment: the grabs are tried again until then, and the cover shows only past the
    // wait without them. The focus leaves the window that has it at the first refusal, which
    // closes a menu; the keys typed meanwhile go nowhere.
    void holdInputBeforeMap() {
        holdInput();
        if (keyboard_ && pointer_) return;
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_NONE, XCB_NONE, XCB_CURRENT_TIME);
        xcb_flush(c_);
        const unsigned long until = nowMs() + kGrabWaitBeforeMap;
        while (!(keyboard_ && pointer_) && nowMs() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            holdInput();
        }
    }

    // While a cover of the lock's holds the input for this one: its word that it let go (or that it
    // holds nothing, or its end) lets this one take the grabs; past the wait it takes them anyway.
    void awaitRelease() {
        refreshPeers();
        bool holding = false;
        for (Peer& p : peers_) {
            if (!p.holds) continue;
            holding = true;
            if (!p.question || nowMs() - p.askedMs >= kAnswerWait / 3) ask(p);
        }
        if (!holding || nowMs() - waitSince_ >= kReleaseWait) waitRelease_ = false;
    }

    // ---- the thread ----

    // One event: true when it asks for a round (anything but a key's or the focus's arrival on a
    // cover, or an error: about a window gone, a round would only meet it again).
    bool handle(xcb_generic_event_t* e) {
        const uint8_t type = e->response_type & 0x7F;
        if (type == 0) return false;
        // Keys, the cover's drawing and a window's move or restack ask for no round: a restack above
        // the lock's windows is answered at once below, and a round after each would hold up the
        // answer to the next (a client may restack without end).
        bool moves = type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE && type != XCB_EXPOSE &&
                     type != XCB_CONFIGURE_NOTIFY && type != XCB_CIRCULATE_NOTIFY && type != XCB_PROPERTY_NOTIFY;
        if (type == XCB_FOCUS_IN) {
            // The focus keepFocus gave a cover asks for no round; one back from another client's
            // grab does: the keyboard is free to take now.
            auto* fe = reinterpret_cast<xcb_focus_in_event_t*>(e);
            moves = !isCover(fe->event) || fe->mode == XCB_NOTIFY_MODE_UNGRAB;
        } else if (type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY) {
            // A window mapped or unmapped in the overlay is answered in full at once (the overlay's
            // own map asks for a round through its answer): one mapped without end asks for none.
            const xcb_window_t parent = type == XCB_MAP_NOTIFY ? reinterpret_cast<xcb_map_notify_event_t*>(e)->event
                                                                : reinterpret_cast<xcb_unmap_notify_event_t*>(e)->event;
            moves = !isOverlay(parent);
        }
        // What another client did to the lock's windows is answered first, at once.
        const lockcover::windows::Answer answer =
            lockcover::windows::answer(c_, screens_, e, {mapped_, !superseded_}, known_);
        moves = moves || answer == lockcover::windows::Answer::Round || answer == lockcover::windows::Answer::Remade;
        if (answer == lockcover::windows::Answer::Remade && !superseded_) {
            // A cover made again holds the lock's selection and the focus, as its predecessor did.
            claim();
            keepFocus();
        }
        if (type == XCB_KEY_PRESS) {
            auto* ke = reinterpret_cast<xcb_key_press_event_t*>(e);
            forward({ke->detail, 0, ke->state});
        } else if (type == XCB_EXPOSE) {
            auto* ee = reinterpret_cast<xcb_expose_event_t*>(e);
            for (ScreenCover& s : screens_)
                if (ee->window == s.cover && ee->count == 0) draw(s);
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            auto* ce = reinterpret_cast<xcb_configure_notify_event_t*>(e);
            for (ScreenCover& s : screens_)
                if (ce->window == s.root) {
                    s.width = ce->width;
                    s.height = ce->height;
                    lockcover::windows::fit(c_, s);
                }
        } else if (type == XCB_SELECTION_CLEAR) {
            // At once, not at the round: a connection that ends in this batch has no round.
            if (reinterpret_cast<xcb_selection_clear_event_t*>(e)->selection == selection_ && !superseded_)
                selectionMoved();
        } else if (type == XCB_DESTROY_NOTIFY) {
            ours_.erase(reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window);
            framesAsked_.erase(reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window);
        } else if (type == XCB_CLIENT_MESSAGE) {
            hear(reinterpret_cast<xcb_client_message_event_t*>(e), e->full_sequence);
        }
        return moves;
    }

    // The grabs, the stacking and the focus checked and mended; a successor watched after a hand-over.
    void round() {
        // Asked before each round: a cover that has lost the lock takes no focus or place from its
        // successor, also before the news of the loss arrives.
        if (!superseded_ && owner() != screens_[0].cover) selectionMoved();
        if (superseded_) {
            if (!confirmed_) watchSuccessor();
            return;
        }
        if (waitRelease_) awaitRelease();
        if (!waitRelease_) holdInput();
        // A round's questions wait behind a busy server: what came meanwhile is answered between them.
        answerQueued();
        // A compositor that came or went during the lock: the overlay is its, or kept shut.
        for (ScreenCover& s : screens_) lockcover::windows::findCompositor(c_, s);
        answerQueued();
        for (ScreenCover& s : screens_) {
            restack(s);
            answerQueued();
        }
        keepFocus();
    }

    // The events xcb read while it awaited replies, in turn: those read before (the stash) first.
    void answerQueued() {
        while (xcb_generic_event_t* queued = xcb_poll_for_queued_event(c_)) stash_.push_back(queued);
        while (!stash_.empty() && !xcb_connection_has_error(c_)) {
            xcb_generic_event_t* e = stash_.front();
            stash_.pop_front();
            asked_ = handle(e) || asked_;
            free(e);
        }
    }

    // Nothing but the wake for that long (ms).
    void rest(unsigned long ms) {
        pollfd wake{wake_[0], POLLIN, 0};
        ::poll(&wake, wake_[0] >= 0 ? 1 : 0, int(ms));
    }

    void run() {
        unsigned long lastRound = nowMs();  // show's own
        asked_ = false;
        while (!stop_) {
            if (xcb_connection_has_error(c_)) {
                // The server dropped the cover (and its grabs): it is put up again at once, and
                // tried for again while the server takes no connection. One that handed over for
                // good has nothing to cover any more.
                if (!(superseded_ && confirmed_) && recover()) {
                    lastRound = nowMs();
                    asked_ = false;
                } else {
                    rest(kConnectRetry);
                }
                continue;
            }
            // Quickly again while a grab is missing, another program's hold is said, or a successor
            // does not hold the input yet.
            const bool settled =
                superseded_ ? bool(confirmed_) : !waitRelease_ && keyboard_ && pointer_ && !anotherHeld();
            const auto interval = [&] { return asked_ ? kRoundGap : settled ? 1000UL : 50UL; };
            const unsigned long since = nowMs() - lastRound;
            // An event that xcb read while it awaited a reply is in its queue, not on the socket: the
            // poll would not wake for it.
            if (xcb_generic_event_t* queued = xcb_poll_for_queued_event(c_)) stash_.push_back(queued);
            pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (stash_.empty()) ::poll(fds, wake_[0] >= 0 ? 2 : 1, since < interval() ? int(interval() - since) : 0);
            if (stop_) break;
            for (;;) {
                xcb_generic_event_t* e = nullptr;
                if (!stash_.empty()) {
                    e = stash_.front();
                    stash_.pop_front();
                } else {
                    e = xcb_poll_for_event(c_);
                }
                if (!e) break;
                asked_ = handle(e) || asked_;
                free(e);
            }
            if (xcb_connection_has_error(c_)) continue;
            // Keys move no window and lose no grab: while they come, the round keeps its time.
            if (nowMs() - lastRound >= interval()) {
                lastRound = nowMs();
                asked_ = false;
                round();
            }
            xcb_flush(c_);
        }
    }
};

CoverKeeper g_cover;

}  // namespace

namespace lockcover {

void setSecret(const Secret& secret) { g_cover.setSecret(secret); }

bool show(IsLockProcess isLock) { return g_cover.show(std::move(isLock), false); }

bool takeOver(IsLockProcess isLock) { return g_cover.show(std::move(isLock), true); }

bool superseded() { return g_cover.superseded(); }

bool lockEnded() { return g_cover.ended(); }

bool lost() { return g_cover.lost(); }

void setSuccessors(IsLockProcess mayTakeOver) { g_cover.setSuccessors(std::move(mayTakeOver)); }

void setPeers(IsLockProcess isPeer) { g_cover.setPeers(std::move(isPeer)); }

void setLockEnded(std::function<bool()> ended) { g_cover.setLockEnded(std::move(ended)); }

bool runsProgram(int pid, const std::string& path) {
    struct stat process {}, exe {}, program {};
    const std::string proc = "/proc/" + std::to_string(pid);
    return pid > 0 && ::stat(proc.c_str(), &process) == 0 && process.st_uid == ::getuid() &&
           ::stat((proc + "/exe").c_str(), &exe) == 0 && ::stat(path.c_str(), &program) == 0 &&
           exe.st_dev == program.st_dev && exe.st_ino == program.st_ino;
}

std::string programBeside(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    const std::string exe(self, size_t(n));
    return exe.substr(0, exe.rfind('/') + 1) + name;
}

void sayLockEnded() { g_cover.sayLockEnded(); }

void hide() { g_cover.hide(); }

void setLog(LogLine log) { g_cover.setLog(std::move(log)); }

int openKeyPipe() { return g_cover.openKeyPipe(); }

void closeKeyPipe() { g_cover.closeKeyPipe(); }

bool keyboardWasHeldElsewhere() { return g_cover.heldElsewhere(kKeyboardDevice); }

bool pointerWasHeldElsewhere() { return g_cover.heldElsewhere(kPointerDevice); }

}  // namespace lockcover
