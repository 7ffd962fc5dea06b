// The program's entry: the toolkit's standard entry with the application object of both instances.
// (The GUI tests define wxGetApp for their own application object.)
#include <clocale>

#include "app/gui/SessionGuardApp.h"

wxIMPLEMENT_APP_NO_MAIN(SessionGuardApp);

int main(int argc, char** argv) {
    // The user's locale, before the toolkit starts: its character set is the one the toolkit reads
    // file names, the command line and system texts in, and the C locale's is ASCII alone. Numbers
    // stay in the C locale, as every text format the program writes and reads is, and so do the
    // system's messages, which the logs quote as the program's own texts.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    std::setlocale(LC_MESSAGES, "C");
    // As the toolkit's own entry: its assertions and debug logging are off in a release build.
    wxDISABLE_DEBUG_SUPPORT();
    return wxEntry(argc, argv);
}
