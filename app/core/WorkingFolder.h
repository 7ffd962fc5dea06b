#pragma once
// Where the program takes its shipped files from and writes its logs and captures. The installer's
// script, the reference configuration, the models and what the filter modules read are named
// relative to the working folder, so that folder must be one that no other account can change: a
// folder another account can write (a shared folder of mode 1777, one owned by someone else) is
// left at start-up for the program's own folder, and the logs and the enrollment capture then go
// to the user data folder.
#include <string>

// Whether only this account and root can change what the folder holds: the folder and every folder
// above it belong to one of them, and none can be written by group or others, except a folder above
// with the sticky bit (as /tmp), in which others cannot rename or remove what is not theirs. When
// not, why names the folder and the reason.
bool folderTrusted(const std::string& folder, std::string* why = nullptr);

// The folder of the running executable; empty when it cannot be read.
std::string executableFolder();

// The current working folder as an absolute path; "." when it cannot be read.
std::string currentFolder();

struct WorkingFolderChoice {
    bool trusted = true;     // the working folder is kept
    std::string refused;     // the folder left, with the reason, when not trusted
    std::string movedTo;     // the folder taken in its place
    bool writable = true;    // the logs and the capture may be written in the (new) working folder
};

// Decides, and when the working folder cannot be trusted changes to the program's own folder (or
// to "/" when that cannot be trusted either: nothing shipped is then used).
WorkingFolderChoice leaveUntrustedWorkingFolder();
