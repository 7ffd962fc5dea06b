#pragma once
// Switches the system's screen saver off while the program watches the session and back on when it
// ends. The process-wide flag screenSaverConfigured says that one was configured at start (or was
// switched off by an earlier process of the program that did not put it back), that this process
// switched one off since (a settings program may set one while the tray runs), or, in the
// unlock-screen instance, that the tray instance said so with "--screensaver".
extern bool screenSaverConfigured;

class Logger;

class ScreenSaver {
public:
    // An active saver, or one that another process of the program holds off, sets the flag.
    ScreenSaver();
    // Only when the screen saver is active: "Disabling the screensaver..." (to logger, when given) and
    // off; its timeout kept, in this process when the system could not keep it (said).
    void disable(Logger* logger);
    // Only when the flag is set: "Enabling the screensaver..." and on.
    void restore(Logger* logger);
    // The unlock screen's end: off while a tray of the account runs (it watches again and puts the
    // saver back at its own end, whatever the screen's idle mode did); otherwise back on, since the
    // tray that switched it off ended during the lock (a signal, a crash) and nobody else would.
    void restoreUnlessWatched(Logger* logger);
    bool isRunning();
};
