// Other programs of the session that claim the lock cover's selection ("TARVELO_LOCK_COVER"), as
// any client of the display can:
//   cover_claimers new COUNT   COUNT processes, one after another, each claims it once and ends
//   cover_claimers turns       claims it again whenever it lost it, every 2 ms, until killed
// Single-threaded, so that each claim of "new" comes from a process of its own.
#include <X11/Xlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

bool claimOnce() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, XInternAtom(d, "TARVELO_LOCK_COVER", False), w, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "new") == 0) {
        for (int i = 0, count = std::atoi(argv[2]); i < count; ++i) {
            const pid_t child = fork();
            if (child == 0) _exit(claimOnce() ? 0 : 1);
            int status = 0;
            if (child < 0 || waitpid(child, &status, 0) != child || status != 0) return 1;
        }
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "turns") == 0) {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return 1;
        const Atom selection = XInternAtom(d, "TARVELO_LOCK_COVER", False);
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        for (;;) {
            if (XGetSelectionOwner(d, selection) != w) XSetSelectionOwner(d, selection, w, CurrentTime);
            XSync(d, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return 2;
}
