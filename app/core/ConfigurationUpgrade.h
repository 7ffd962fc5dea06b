#pragma once
// Bringing a user's configuration up to the reference copy shipped in the working folder
// ("Tarvelo.cfg.backup"), and clearing the user's face model and samples. The core names the
// user's files and holds the logger.
#include <string>

class Configuration;
class SessionGuardCore;

// The layout of the configuration that this program writes ("Version" of "[Application]").
extern const char* const kLayoutVersion;
// "" when the program can take c as loaded from a file: its "Version", read from the file's
// "[Application]" group, is the program's own or an older one that it upgrades ("1.2", "0.0").
// Otherwise why not (no version there: that group's name is damaged or the line lost; or a version
// of another program), in words that follow "cannot be used, ".
std::string layoutProblem(const Configuration& c);
// "" when the reference copy, as loaded, is of this program's own version; otherwise why not, as
// layoutProblem says it. Only such a reference is copied for a new user or upgraded to.
std::string referenceProblem(const Configuration& reference);
// True when current changed and must be saved. A configuration of a known older version is upgraded
// (the user model is cleared, missing model paths are taken from the reference, the version becomes
// kLayoutVersion) only against a reference copy of this program's version; one of this version has
// only its model paths checked, and so has any other (start-up keeps those aside with layoutProblem
// before): nothing is deleted for a version that is not known as older, nor for a damaged
// reference. What the user must be told (an upgrade that cleared the model, one that could not
// run, the models: see CheckModels) goes into notice, a line each.
bool upgradeConfiguration(SessionGuardCore& core, Configuration& current, std::string* notice = nullptr);
// Replaces a model path of current that names nothing by the reference's; true when it did. A
// frontal detector's model is a file, a multi-view detector's a folder. A missing world model is
// replaced only where the user model is none or was built on the reference's; otherwise it stays,
// and faces are not checked. The user model is cleared only when the configured world model exists,
// reads and is not the one it was built on. A model file that is missing or cannot be read after
// that (detector, world or user model) is logged and said in notice; nothing is deleted for it.
bool CheckModels(SessionGuardCore& core, Configuration& current, const Configuration& reference,
                 std::string* notice = nullptr);
// Deletes the user model of the identity record: the files of the per-user folder's models, data
// and images (and their "backup" folders), then those folders and the per-user folder when empty.
// The identity records, the configuration and whatever else lies in the user data folder stay.
void ClearUserModel(SessionGuardCore& core);
// Deletes the plain files directly in folder (hidden ones and those kept aside, keptAsideName,
// stay), then the folder when it is empty.
void removeFolderFiles(const std::string& folder);
