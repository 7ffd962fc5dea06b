#pragma once
// Switches the system's screen saver off while the program watches the session and back on when it
// ends. The process-wide flag screenSaverConfigured says that one was configured at start, that this
// process switched one off since (a settings program may set one while the tray runs), or, in the
// unlock-screen instance, that the tray instance said so with "--screensaver".
extern bool screenSaverConfigured;

class Logger;

class ScreenSaver {
public:
    // Notes whether the saver is active now; an active one sets the flag.
    ScreenSaver();
    // Only when the screen saver is active: "Disabling the screensaver..." (to logger, when given) and
    // off; its timeout kept, in this process when the system could not keep it (said).
    void disable(Logger* logger);
    // Only when the flag is set: "Enabling the screensaver..." and on.
    void restore(Logger* logger);
    // The unlock screen's end: the saver as that instance found it at its start. A tray switched it
    // off before the lock and keeps it off while it runs, whatever the screen's idle mode did.
    void leaveAsFound(Logger* logger);
    bool isRunning();

private:
    bool foundActive;
};
