#pragma once
// The real program under test: a tray started as a person starts it, in a home and working folder of
// its own, the small X client that stands in for the user, and the fixture of the lock's guarantees
// that the real-program lock tests share.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <pwd.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

#include "app/core/Configuration.h"
#include "app/core/LockKeeper.h"
#include "child_exec.h"
#include "gui_harness.h"
#include "gzip_files.h"
#include "mock_logind.h"
#include "jpeg_frames.h"
#include "lock_holder.h"
#include "platform/kernel.h"
#include "test_app.h"
#include "pam_test_service.h"
#include "private_display.h"
#include "test_data.h"
#include "read_file.h"

// Last: its macros would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "x_input_clients.h"

using testutil::readFile;

namespace {

namespace fs = std::filesystem;

int occurrences(const std::string& text, const std::string& line) {
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Whether the state came within the time; the generous bounds are for a loaded machine.
bool waitFor(const std::function<bool()>& state, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (state()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        sleepMs(20);
    }
}

// What /proc says of a process: its state ('Z' a zombie, 'T' stopped; 0 once it is gone) and its
// parent (0 once it is gone).
struct ProcStat {
    char state = 0;
    pid_t parent = 0;
};
ProcStat procStat(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.size() < close + 4) return {};
    return {stat[close + 2], static_cast<pid_t>(std::atoi(stat.c_str() + close + 4))};
}

// A user enrolled once from the replay camera: its "~/.Tarvelo" folder, copied into each test's home.
const std::string& enrolledHome() {
    static std::string home;
    static bool tried = false;
    if (tried) return home;
    tried = true;
    TestApp& app = testApp();
    app.reset();
    const std::string savedData = app.dataDir;
    char folder[] = "/tmp/tarvelo-enrolled-XXXXXX";
    if (!mkdtemp(folder)) return home;
    if (guitest::enrollReplayFace(app, folder)) home = folder;
    app.dataDir = savedData;
    app.config.cameraName.clear();
    app.reset();
    return home;
}

// Removes the covers that a lock's dead processes left on the display (the server keeps them for
// the next lock), once the server has seen those processes go.
void clearLeftCovers() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    xclients::clearLeftCovers(display);
    XCloseDisplay(display);
}

class RealTray {
public:
    RealTray() {
        char folder[] = "/tmp/tarvelo-tray-XXXXXX";
        if (mkdtemp(folder)) work = folder;
        bin = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath().ToStdString();
        // The working folder of an installation: models, pictures, reference configuration.
        for (const char* name : {"models", "Tarvelo_Background.png", "Tarvelo.cfg.backup", "Tarvelo_Logo.png"})
            fs::create_symlink(bin + "/" + name, work + "/" + name);
    }
    ~RealTray() {
        stop();
        if (!work.empty()) (void)std::system(("rm -rf '" + work + "'").c_str());
    }

    // The enrolled user's files with the idle delay cut to a second (or the given one, in ms);
    // returns the model's path.
    std::string installUser(unsigned idleDelay = 1000) {
        fs::copy(enrolledHome() + "/.Tarvelo", work + "/.Tarvelo", fs::copy_options::recursive);
        Configuration config;
        const std::string path = work + "/.Tarvelo/Tarvelo.cfg";
        EXPECT_TRUE(config.load(path));
        config.idleDelay = idleDelay;
        EXPECT_TRUE(config.save(path));
        for (const auto& entry : fs::recursive_directory_iterator(work + "/.Tarvelo"))
            if (entry.path().string().size() > 11 &&
                entry.path().string().compare(entry.path().string().size() - 11, 11, ".face.model") == 0)
                model = entry.path().string();
        goodModel = readFile(model);
        return model;
    }
    void damageModel() { std::ofstream(model, std::ios::binary | std::ios::trunc) << "damaged"; }
    // The first half of the enrolled model, as a write cut short leaves it.
    void truncateModel() { std::ofstream(model, std::ios::binary | std::ios::trunc) << goodModel.substr(0, goodModel.size() / 2); }
    // The installation without its world model: the models folder holds everything else.
    void removeShippedWorldModel() {
        Configuration reference;
        EXPECT_TRUE(reference.load(work + "/Tarvelo.cfg.backup"));
        const std::string world = fs::path(reference.worldModel).filename().string();
        fs::remove(work + "/models");
        fs::create_directory(work + "/models");
        for (const auto& entry : fs::directory_iterator(bin + "/models/"))
            if (entry.path().filename() != world)
                fs::create_symlink(entry.path(), work + "/models/" + entry.path().filename().string());
        EXPECT_FALSE(fs::exists(work + "/" + reference.worldModel));
    }
    // Every file of the user's, with its bytes.
    std::map<std::string, std::string> userFiles() {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(work + "/.Tarvelo"))
            if (entry.is_regular_file()) files[entry.path().string()] = readFile(entry.path().string());
        return files;
    }
#ifdef TARVELO_PAM_WRAPPER_LIBRARY
    // The shipped PAM service under PAM's test wrapper, with that password for this account, for the
    // tray and its unlock screens; moreAuth: lines after the password's module in the stack.
    bool usePasswordCheck(const std::string& password, const std::string& moreAuth = "") {
        const std::string pam = work + "/pam";
        if (::mkdir(pam.c_str(), 0700) != 0) return false;
        const std::string account = getpwuid(getuid())->pw_name;
        if (pamtest::writeServiceFolder(pam, TARVELO_PAM_SERVICE_FILE, TARVELO_PAM_MODULE_DIR,
                                        account + ":" + password + ":tarvelo\n", moreAuth) != 2)
            return false;
        environment = pamtest::environment(pam, TARVELO_PAM_WRAPPER_LIBRARY);
        return true;
    }
#endif
    // The program run from a folder of this test's that holds every filter module but that one.
    void installWithout(const std::string& module) {
        const std::string copy = work + "/bin";
        fs::create_directory(copy);
        for (const char* program : {"Tarvelo", "TarveloKeeper"}) fs::copy_file(bin + "/" + program, copy + "/" + program);
        for (const char* name : {"Drovane.ax", "Lustrel.ax", "Palomir.ax", "Tamsel.ax", "models",
                                 "Tarvelo_Background.png", "Tarvelo.cfg.backup", "Tarvelo_Logo.png"})
            if (name != module) fs::create_symlink(bin + "/" + name, copy + "/" + name);
        bin = copy;
    }
    void restoreModel() { std::ofstream(model, std::ios::binary | std::ios::trunc) << goodModel; }

    // The camera of the configuration ("Test Replay"), playing the face video (or the frames of
    // another folder) with these options.
    void declareCamera(const std::string& options, const std::string& folder = "") {
        const std::string video = folder.empty() ? testdata::dataDir() + "/video/00/1" : folder;
        std::ofstream(work + "/cameras.new") << guitest::replayCameraName() << " | " << video << " | " << options
                                             << "\n";
        fs::rename(work + "/cameras.new", work + "/cameras.txt");
    }

    // That executable (the program, or a script that starts it) with those arguments, as this
    // account's session starts it; those variables removed.
    testutil::ChildExec command(const std::string& path, const std::vector<std::string>& arguments,
                                const std::vector<std::string>& unset = {}) const {
        testutil::ChildExec::Environment set = {
            {"HOME", home ? *home : work}, {"TARVELO_REPLAY_CAMERAS", work + "/cameras.txt"}, {"TARVELO_V4L2_DEVICES", ""}};
        set.insert(set.end(), environment.begin(), environment.end());
        return testutil::ChildExec(path, arguments, set, unset);
    }
    // The program with those arguments.
    testutil::ChildExec program(const std::vector<std::string>& arguments) const {
        return command((ownBin.empty() ? bin : ownBin) + "/Tarvelo", arguments);
    }

    // The program with those arguments ("--lock": an unlock screen as a keeper starts one).
    void start(const std::vector<std::string>& arguments = {}) {
        testutil::ChildExec exec = program(arguments);
        // The platform's lines (a camera's dropped frames) from the tray and its screens.
        exec.outputTo(work + "/stderr.txt", {2});
        launch(exec);
    }
    // That command in the tray's place.
    void launch(const testutil::ChildExec& exec) {
        tray = fork();
        if (tray == 0) {
            setpgid(0, 0);  // a group of its own, as a desktop session's programs have
            if (chdir(work.c_str()) != 0) _exit(126);
            exec.run();
        }
    }

    void stop() {
        if (tray > 0) {
            kill(tray, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100 && waitpid(tray, &status, WNOHANG) == 0; ++i) sleepMs(50);
            if (waitpid(tray, &status, WNOHANG) == 0) {
                kill(tray, SIGKILL);
                waitpid(tray, &status, 0);
            }
            tray = 0;
        }
        killLock();
        // A lock's process that dies leaves its cover to the next lock; the next test starts clean.
        clearLeftCovers();
    }
    // Keepers and unlock screens outlive their tray: kill those of this test, keepers first, and
    // wait for their end (their covers stay).
    void killLock() {
        const std::vector<pid_t> holders = keepers(), shown = screens();
        for (pid_t pid : holders) kill(pid, SIGKILL);
        for (pid_t pid : shown) kill(pid, SIGKILL);
        for (pid_t pid : holders) waitForExit(pid);
        for (pid_t pid : shown) waitForExit(pid);
    }
    static void waitForExit(pid_t pid) {
        for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) {
            const char state = procStat(pid).state;
            if (state == 0 || state == 'Z') return;
            sleepMs(10);
        }
    }
    // Whether the tray ended within the time, its status given; only a tray so reaped is
    // forgotten, so that stop() still ends one that runs on.
    bool waitForEnd(int milliseconds, int& status) {
        if (tray <= 0) return false;
        if (!waitFor([&] { return waitpid(tray, &status, WNOHANG) == tray; }, milliseconds)) return false;
        tray = 0;
        return true;
    }

    // The tray runs from a bin folder of its own holding everything of the installation but the
    // lock keeper (the program a hard link, so that it finds its neighbours there); its path.
    std::string binWithoutKeeper() {
        ownBin = work + "/bin";
        fs::create_directory(ownBin);
        for (const auto& entry : fs::directory_iterator(bin)) {
            const std::string name = entry.path().filename().string();
            if (name == "TarveloKeeper") continue;
            const std::string to = ownBin + "/" + name;
            std::error_code linked;
            if (name != "Tarvelo")
                fs::create_symlink(entry.path(), to);
            else if (fs::create_hard_link(entry.path(), to, linked), linked)
                fs::copy_file(entry.path(), to);
        }
        return ownBin;
    }

    bool trayAlive() { return tray > 0 && waitpid(tray, nullptr, WNOHANG) == 0; }

    // The running processes of this test: those in its working folder.
    std::vector<pid_t> running() {
        std::vector<pid_t> found;
        DIR* proc = opendir("/proc");
        if (!proc) return found;
        while (dirent* e = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid <= 0) continue;
            const char state = procStat(pid).state;
            if (state == 0 || state == 'Z') continue;
            std::error_code ignored;
            if (fs::read_symlink("/proc/" + std::string(e->d_name) + "/cwd", ignored) == work) found.push_back(pid);
        }
        closedir(proc);
        return found;
    }
    // Those with "--lock" on their command line: the lock keepers (their first argument "--desktop")
    // or the unlock screens.
    std::vector<pid_t> processes(bool keeper) {
        std::vector<pid_t> found;
        for (pid_t pid : running()) {
            const std::string cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
            const size_t first = cmdline.find('\0');
            if (first == std::string::npos || cmdline.find(std::string("\0--lock\0", 8)) == std::string::npos) continue;
            if ((cmdline.compare(first + 1, 10, std::string("--desktop\0", 10)) == 0) == keeper) found.push_back(pid);
        }
        return found;
    }
    // That keeper's cover is up: its status file (named on its command line) says "still locked".
    bool keeperCoverUp(pid_t keeper) {
        const std::string cmdline = readFile("/proc/" + std::to_string(keeper) + "/cmdline");
        const std::string option("\0--status\0", 10);
        const size_t at = cmdline.find(option);
        if (at == std::string::npos) return false;
        const std::string path = cmdline.substr(at + option.size(), cmdline.find('\0', at + option.size()) - at - option.size());
        return !path.empty() && fs::is_regular_file(path) &&
               readFile(path) == lockkeeper::statusText(unsigned(kStillLocked));
    }
    // A running keeper of this test other than that one; 0 when there is none.
    pid_t keeperOtherThan(pid_t other) {
        for (pid_t pid : keepers())
            if (pid != other) return pid;
        return 0;
    }
    // The running unlock screens of this test.
    std::vector<pid_t> screens() { return processes(false); }
    // Its running lock keepers.
    std::vector<pid_t> keepers() { return processes(true); }
    // An unlock screen other than that one, within the time; 0 when none came.
    pid_t waitForScreen(pid_t other, int milliseconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        do {
            for (pid_t pid : screens())
                if (pid != other) return pid;
            sleepMs(20);
        } while (std::chrono::steady_clock::now() < end);
        return 0;
    }
    bool waitForLog(const std::string& file, const std::string& line, int count, int milliseconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        do {
            if (occurrences(readFile(work + "/" + file), line) >= count) return true;
            sleepMs(50);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    std::string trayLog() { return readFile(work + "/Tarvelo.log"); }
    std::string unlockLog() { return readFile(work + "/Tarvelo_unlock.log"); }

    std::string work, bin, ownBin, model, goodModel;
    std::optional<std::string> home;  // $HOME, where it is not the working folder
    std::vector<std::pair<std::string, std::string>> environment;  // more for the tray and its screens
    pid_t tray = 0;
};

// What another X client sees and does.
class XClient {
public:
    // On the tests' display, or on that one.
    explicit XClient(const char* name = nullptr) : display(XOpenDisplay(name)) {}
    ~XClient() {
        if (display) XCloseDisplay(display);
    }
    // The mapped top-level window of that process that takes WM_DELETE_WINDOW; 0 when none.
    Window windowOf(pid_t pid) {
        for (Window w : mappedChildren())
            if (pidOf(w) == pid) return w;
        return 0;
    }
    Window waitForWindowOf(pid_t pid, int milliseconds) {
        for (int waited = 0; waited < milliseconds; waited += 50) {
            if (Window w = windowOf(pid)) return w;
            sleepMs(50);
        }
        return 0;
    }
    void requestClose(Window window) {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XSync(display, False);
    }
    // What "xdotool windowkill" does: the server drops the window's client.
    void killClient(Window window) {
        XKillClient(display, window);
        XSync(display, False);
    }
    // The mapped top-level window of that process with that title; 0 when none.
    Window windowTitled(pid_t pid, const std::string& title) {
        for (Window w : mappedChildren()) {
            char* name = nullptr;
            const bool titled = XFetchName(display, w, &name) && name && title == name;
            if (name) XFree(name);
            if (titled && pidOf(w) == pid) return w;
        }
        return 0;
    }
    // What the window shows now, its pixels' bytes ("" when it cannot be read).
    std::string contents(Window window) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, window, &attributes)) return "";
        XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (!image) return "";
        std::string bytes(image->data, size_t(image->bytes_per_line) * size_t(image->height));
        XDestroyImage(image);
        return bytes;
    }
    // The lock desktop's cover is mapped, and every window mapped above it is one of those
    // processes' (the unlock screens').
    bool coverOnTop(const std::vector<pid_t>& allowed) {
        bool cover = false, clean = true;
        for (Window w : mappedChildren()) {
            if (xclients::isCover(display, w)) {
                cover = true;
                clean = true;  // what lies below the cover does not count
            } else if (cover && std::find(allowed.begin(), allowed.end(), pidOf(w)) == allowed.end()) {
                clean = false;
            }
        }
        return cover && clean;
    }
    bool coverMapped() { return xclients::coversMapped(display) > 0; }
    // The unlock screen's verification gauge, beside the video in the panel that stands in the
    // middle of the screen, shows a score below the acceptance threshold: part of its bar is red.
    // Before any face is scored the bar is empty, and a frame without a face leaves it so.
    bool verificationGaugeShowsARejection() {
        const int screen = DefaultScreen(display);
        const int x = (DisplayWidth(display, screen) - 514) / 2 + 320 + 103 + 5;
        const int top = (DisplayHeight(display, screen) - 470) / 2 + 170;
        XImage* image = XGetImage(display, DefaultRootWindow(display), x, top, 1, 240, AllPlanes, ZPixmap);
        if (!image) return false;
        bool red = false;
        for (int y = 0; y < 240 && !red; ++y) red = XGetPixel(image, 0, y) == 0xff0000;
        XDestroyImage(image);
        return red;
    }
    // The root's mapped children, bottom to top.
    std::vector<Window> mappedChildren() {
        std::vector<Window> mapped;
        Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, root, &root, &parent, &children, &count)) return mapped;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                mapped.push_back(children[i]);
        }
        if (children) XFree(children);
        return mapped;
    }
    pid_t pidOf(Window window) {
        const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        pid_t pid = 0;
        if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data && items == 1)
            pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        return pid;
    }
    // The top-left corner of the screen is one colour: something covers the root window, whose
    // own background is the server's two-colour weave.
    bool screenCovered() {
        XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, 8, 8, AllPlanes, ZPixmap);
        if (!image) return false;
        const unsigned long first = XGetPixel(image, 0, 0);
        bool uniform = true;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) uniform = uniform && XGetPixel(image, x, y) == first;
        XDestroyImage(image);
        return uniform;
    }
    // Keys typed as the user types them (the screen that holds the keyboard gets them).
    void type(const std::string& text) {
        for (char c : text) press(XKeysymToKeycode(display, XStringToKeysym(std::string(1, c).c_str())));
        press(XKeysymToKeycode(display, XK_Return));
    }
    void press(KeyCode key) {
        XTestFakeKeyEvent(display, key, True, 0);
        XTestFakeKeyEvent(display, key, False, 0);
        XSync(display, False);
        sleepMs(30);
    }
    // Alt+L, as the user presses it.
    void pressAltL() {
        const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
        XTestFakeKeyEvent(display, alt, True, 0);
        press(XKeysymToKeycode(display, XK_l));
        XTestFakeKeyEvent(display, alt, False, 0);
        XSync(display, False);
    }
    void forceScreenSaver(bool on) {
        XForceScreenSaver(display, on ? ScreenSaverActive : ScreenSaverReset);
        XSync(display, False);
    }
    Display* display;
};

const char* const kRestarted = "ERROR: The unlock screen ended without authentication, starting it again...";

class LockGuaranteeTest : public testing::Test {
protected:
    void SetUp() override {
        if (guitest::replayCameraName().empty()) GTEST_SKIP() << "no video data for the replay camera";
        if (enrolledHome().empty()) GTEST_SKIP() << "no model could be enrolled from the replay camera";
        ASSERT_TRUE(x.display);
    }
    // After an end that is not an unlock: a new unlock screen within 2 s, the cover up meanwhile,
    // the tray still locked. Returns the new screen.
    pid_t expectStillLocked(pid_t old, int restarts, const char* what) {
        const pid_t next = tray.waitForScreen(old, 2000);
        EXPECT_NE(next, 0) << what << "\n" << tray.trayLog();
        EXPECT_TRUE(x.screenCovered()) << what;
        EXPECT_TRUE(tray.waitForLog("Tarvelo.log", kRestarted, restarts, 2000)) << what;
        const std::string log = tray.trayLog();
        EXPECT_EQ(log.find("Event: Session unlocked"), std::string::npos) << what;
        EXPECT_EQ(log.find("Must perform an adaptation of the user model!"), std::string::npos) << what;
        return next;
    }
    // The shipped PAM service under PAM's test wrapper for the tray and its screens, with the
    // password "s3cret" for this account; false when the wrapper is not installed.
    bool usePassword() {
#ifndef TARVELO_PAM_WRAPPER_LIBRARY
        return false;
#else
        return tray.usePasswordCheck("s3cret");
#endif
    }
    // The enrolled user's tray, locked at the idle timeout with a camera that sends nothing (the
    // check's watchdog fails it; no face can open the lock): its first unlock screen, or 0.
    pid_t startLockedWithoutFace() {
        model = tray.installUser();
        tray.declareCamera("rate=15 sizes=320x240 fail=silent");
        tray.start();
        const pid_t screen = tray.waitForScreen(0, 30000);
        EXPECT_NE(screen, 0) << tray.trayLog();
        return screen;
    }
    // The same once its first unlock screen shows; 0 when it does not.
    pid_t lockWithoutFace() {
        const pid_t screen = startLockedWithoutFace();
        if (screen && !x.waitForWindowOf(screen, 10000)) {
            ADD_FAILURE() << "no window of the unlock screen\n" << tray.unlockLog();
            return 0;
        }
        return screen;
    }
    // A lock without a face whose tray is killed and started again: the new tray waits for that
    // lock's end. Its unlock screen, or 0.
    pid_t lockedAndAwaited() {
        const pid_t screen = lockWithoutFace();
        if (!screen) return 0;
        kill(tray.tray, SIGKILL);
        EXPECT_EQ(waitpid(tray.tray, nullptr, 0), tray.tray);
        tray.start();
        if (tray.waitForLog("Tarvelo.log", "A lock is in progress, waiting for its end...", 1, 10000))
            return screen;
        ADD_FAILURE() << "the new tray does not wait for the lock\n" << tray.trayLog();
        return 0;
    }
    // Whether that tray's unlock screen takes keys: it shows, holds the keyboard, and its loop runs
    // (a Shift until it says so).
    bool takesKeys(RealTray& which, pid_t screen) { return takesKeys(which, screen, x); }
    bool takesKeys(RealTray& which, pid_t screen, XClient& on) {
        return on.waitForWindowOf(screen, 10000) && keysReachAScreen(which, on);
    }
    // Whether that tray's unlock screen, wherever its window lives (a compositor's overlay), takes
    // keys: its log says so at a Shift of ours.
    bool keysReachAScreen(RealTray& which, XClient& on) {
        const int before = occurrences(which.unlockLog(), "Event: KeyDown");
        bool taken = false;
        for (int i = 0; i < 50 && !taken; ++i) {
            on.press(XKeysymToKeycode(on.display, XK_Shift_L));
            taken = which.waitForLog("Tarvelo_unlock.log", "Event: KeyDown", before + 1, 200);
        }
        return taken;
    }
    void waitForKeys(pid_t screen) { ASSERT_TRUE(takesKeys(tray, screen)) << tray.unlockLog(); }
    // A lock without a face whose unlock screen takes the keys typed; 0 (a failure said) when none does.
    pid_t lockTakingKeys() {
        const pid_t screen = lockWithoutFace();
        if (screen && !takesKeys(tray, screen)) {
            ADD_FAILURE() << "the unlock screen takes no key\n" << tray.unlockLog();
            return 0;
        }
        return screen;
    }
    // Types the password into that unlock screen once it takes keys.
    void typePassword(pid_t screen, const std::string& password = "s3cret") {
        waitForKeys(screen);
        if (!testing::Test::HasFatalFailure()) x.type(password);
    }
    // The same for another tray's screen; false when it never took keys.
    bool typePassword(RealTray& which, pid_t screen, const std::string& password) {
        if (!takesKeys(which, screen)) return false;
        x.type(password);
        return true;
    }
    // The enrolled user's tray from a bin folder without the lock keeper, watching with a long idle
    // delay (only the hotkey locks) and a camera that sends nothing; its bin folder, "" (a failure
    // said) when it does not watch.
    std::string startWithoutKeeper() {
        tray.installUser(600000);
        tray.declareCamera("rate=15 sizes=320x240 fail=silent");  // no face can open it
        const std::string ownBin = tray.binWithoutKeeper();
        tray.start();
        if (tray.waitForLog("Tarvelo.log", "Starting the idle timer with a delay of", 1, 30000)) return ownBin;
        ADD_FAILURE() << "the tray does not watch\n" << tray.trayLog();
        return "";
    }
    // The dead keeper's screen held the lock until the new keeper's cover took it over.
    void expectHandedOver() {
        EXPECT_TRUE(tray.waitForLog("Tarvelo_unlock.log",
                                    "ERROR: The lock keeper is gone, the unlock screen holds the lock...", 1, 3000));
        EXPECT_TRUE(tray.waitForLog("Tarvelo_unlock.log",
                                    "A new lock keeper holds the lock, ending the unlock screen...", 1, 3000));
    }
    // A folder of one grey 320x240 frame, where no face can open the lock; its path.
    std::string greyFrames() {
        const std::string frames = tray.work + "/frames";
        EXPECT_EQ(::mkdir(frames.c_str(), 0700), 0);
        std::ofstream(frames + "/f000.pgm", std::ios::binary) << "P5\n320 240\n255\n" << std::string(320 * 240, '\x60');
        return frames;
    }
    // Types the password into that screen as the user would; the lock ends by password.
    void openWithPassword(pid_t screen) {
        typePassword(screen);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 10000))
            << tray.unlockLog() << tray.trayLog();
        EXPECT_NE(tray.unlockLog().find("The password is valid"), std::string::npos);
        EXPECT_NE(tray.trayLog().find("The unlock screen ended with the status 86"), std::string::npos);
    }
    RealTray tray;
    XClient x;
    std::string model;  // the user model's path
};

// The displays the keeper's death is tried on: the tests' own server, a server of two X screens,
// and a root twice as wide as a monitor (Xvfb has no RandR monitors of its own: the cover covers the
// root, the screen's panel shows on its first half). Each has a user's window where a pixel is read.
enum class DeathDisplay { TestsOwn, TwoScreens, WideRoot };

// The private server of that setup, made the DISPLAY while it lives; none for the tests' own.
inline std::unique_ptr<testdisplay::OwnServer> deathServer(DeathDisplay display) {
    if (display == DeathDisplay::TestsOwn) return nullptr;
    if (display == DeathDisplay::TwoScreens)
        return std::make_unique<testdisplay::OwnServer>(
            std::vector<const char*>{"-screen", "0", "640x480x24", "-screen", "1", "640x480x24", "-noreset"}, true);
    return std::make_unique<testdisplay::OwnServer>(
        std::vector<const char*>{"-screen", "0", "1280x480x24", "-noreset"}, true);
}

// The lock tests of what reaches the lock: keys, chords, clicks.
class LockInputTest : public LockGuaranteeTest {
protected:
    bool keyboardTaken() { return xclients::keyboardTaken(x.display); }
    // The latest screen took keys: the flood reaches the lock. The log says when a password begins,
    // not per key, so the latest screen's part of the log is read.
    bool screenTakesKeys(RealTray& which, int milliseconds) {
        return waitFor(
            [&] {
                const std::string log = which.unlockLog();
                const size_t start = log.rfind("Initializing the application...");
                return start != std::string::npos && log.find("Event: KeyDown", start) != std::string::npos;
            },
            milliseconds);
    }
    // The same where no flood may be typing any more: a Shift of ours (it types nothing) until the
    // latest screen says that typing began.
    bool screenTakesOurKeys(RealTray& which) {
        for (int i = 0; i < 50; ++i) {
            if (screenTakesKeys(which, 200)) return true;
            x.press(XKeysymToKeycode(x.display, XK_Shift_L));
        }
        return screenTakesKeys(which, 200);
    }
    void chord(KeySym modifier, KeySym key) {
        const KeyCode held = XKeysymToKeycode(x.display, modifier);
        XTestFakeKeyEvent(x.display, held, True, 0);
        x.press(XKeysymToKeycode(x.display, key));
        XTestFakeKeyEvent(x.display, held, False, 0);
        XSync(x.display, False);
    }
    // A middle click on the password field (where the screen draws it, in the middle of the screen).
    void middleClickOnTheField() {
        const int width = DisplayWidth(x.display, DefaultScreen(x.display));
        const int height = DisplayHeight(x.display, DefaultScreen(x.display));
        XTestFakeMotionEvent(x.display, DefaultScreen(x.display), width / 2 + 100, (height - 470) / 2 + 425, 0);
        XTestFakeButtonEvent(x.display, 2, True, 0);
        XTestFakeButtonEvent(x.display, 2, False, 0);
        XSync(x.display, False);
    }
};

}  // namespace
