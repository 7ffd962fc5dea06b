#include "app/core/ScreenSaver.h"

#include <string>

#include "app/core/LockKeeper.h"
#include "app/core/ProductConstants.h"
#include "platform/kernel.h"
#include "platform/user.h"
#include "src/Logger.h"

bool screenSaverConfigured = false;

namespace {
// A refused question reads as "no".
bool ask(UINT action) {
    BOOL answer = FALSE;
    return SystemParametersInfoA(action, 0, &answer, 0) && answer == TRUE;
}

// A tray instance of the account holds its single-instance name. Unsure reads as none: a tray that
// does run switches the saver off again as soon as it watches.
bool trayRuns() { return lockkeeper::nameHeld(kProductConstants[PC_MUTEX_TRAY]); }
}  // namespace

ScreenSaver::ScreenSaver() {
    // The timeout of a tray that crashed, or ended during a lock, is the user's all the same.
    if (!screenSaverConfigured && (ask(SPI_GETSCREENSAVEACTIVE) || tarvelo_platform::screenSaverHeldOff()))
        screenSaverConfigured = true;
}

void ScreenSaver::disable(Logger* logger) {
    if (!ask(SPI_GETSCREENSAVEACTIVE)) return;
    if (logger) logger->log("Disabling the screensaver...");
    // Whoever switches it off puts it back at the end.
    screenSaverConfigured = true;
    // No update flags: the change holds for this session and is not written to the profile.
    if (!SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, 0) && logger)
        logger->log("WARNING: The screensaver's timeout could not be saved (error " + std::to_string(GetLastError()) +
                    "), it is kept until the application exits");
}

void ScreenSaver::restore(Logger* logger) {
    if (!screenSaverConfigured) return;
    if (logger) logger->log("Enabling the screensaver...");
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, 0);
}

void ScreenSaver::restoreUnlessWatched(Logger* logger) {
    if (trayRuns())
        disable(logger);
    else
        restore(logger);
}

bool ScreenSaver::isRunning() { return ask(SPI_GETSCREENSAVERRUNNING); }
