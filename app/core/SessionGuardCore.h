#pragma once
// What the application object knows of the logged-on user: the account name, the user data folder
// with the configuration and the identity record, the per-user folder with the face model, and the
// two readiness tests (a usable camera, an existing user model). The application object derives from
// this class and passes it, or its logger, to what needs them. The first core made is the
// registered ApplicationServices of the capture pieces while it lives.
//
// Paths use '/'. The per-user folder is "<user data folder>/<user name>_<id, four digits>", the one
// name the face sample store uses too.
#include <string>

#include "app/capture/ApplicationServices.h"
#include "app/core/Configuration.h"
#include "app/core/ModelCheck.h"

class Logger;
namespace vision {
class UserInfo;
}

// What start-up did with the user's configuration file.
struct ConfigurationStart {
    std::string keptAs;    // the name it was kept aside as
    std::string keptWhy;   // why, to follow "Your settings "
    std::string unhad;     // why it cannot be had, when it cannot: it stays as it is
    std::string camera;    // the camera of a file that was not used
    bool builtIn = false;  // neither it nor the reference copy could stand in: built-in values
    bool referenceAtFault = false;  // unhad is the reference copy's own fault: no copy could be made of it
};

class SessionGuardCore : public ApplicationServices {
public:
    SessionGuardCore();
    virtual ~SessionGuardCore();
    SessionGuardCore(const SessionGuardCore&) = delete;
    SessionGuardCore& operator=(const SessionGuardCore&) = delete;

    Configuration config;
    Logger* logger = nullptr;        // not owned here; null logs nothing
    bool adaptationRunning = false;  // a model adaptation runs on the enrollment thread
    // The logs and the enrollment capture may go to the working folder (it is trusted and ours to
    // write); else they go to the user data folder. Decided at start-up.
    bool workFolderWritable = true;

    // One line to the logger, when there is one.
    void log(const std::string& line);
    // "DOMAIN\user" split at the first back-slash; both left unchanged when the name cannot be read.
    void currentWindowsUser(std::string& domain, std::string& user);
    // The user part with blanks made underscores; empty when the name cannot be read.
    std::string userFolderName();
    // The per-user data folder of the application, created (0700) when missing.
    std::string userDataDir() override;
    std::string configFilePath();
    // Makes the user's configuration file a private copy of the reference copy, only where nothing
    // lies at its name and the reference is of this program's version (referenceProblem); false, and
    // in start.unhad why (the file at fault and the system's reason), when it cannot.
    bool createConfigurationFile(ConfigurationStart& start);
    // The settings in force when the user's file cannot be had (start.unhad): the reference copy's;
    // where that cannot be read, or is not of this program's version, the built-in values, on which
    // faces decide nothing (start.builtIn). Logged once. From then on start-up writes nothing to the
    // user's file (ownConfigurationFile).
    void takeReferenceSettings(ConfigurationStart& start);
    // False once start-up could not have the user's configuration file: what lies at its name stays
    // as it is until the user saves in the settings.
    bool ownConfigurationFile = true;
    // The guard keys that config could not read take the reference copy's values; where the
    // reference lacks them too, or is not of this program's version, faces decide nothing
    // (Configuration::takeGuardsFrom). Logged.
    GuardsTaken takeReferenceGuards();
    // What the user is told in a balloon of what start-up did with the configuration and which
    // settings are used; "" when nothing needs telling.
    std::string configurationNotice(const ConfigurationStart& start, const GuardsTaken& guards);
    // Where the logs and the enrollment capture are written, and the path of one of them there.
    std::string workFolder();
    std::string workFile(const std::string& name);
    std::string userInfoFilePath(const std::string& prefix);
    // The identity record of that prefix (the caller deletes it), or null when the file is missing,
    // cannot be read, or names a user that cannot name a folder.
    vision::UserInfo* loadUserInfo(const std::string& prefix) override;
    // Writes the identity record and its "access-" twin (0600); keeps the id and user name of an
    // existing record, else takes config.nextUserId (and increases it; at INT_MAX, or below 0, no
    // record is created).
    bool createUserInfo(const std::string& first, const std::string& last, int birthYear, bool male);
    // The per-user folder of the identity record; empty without a record.
    std::string userFolderPath();
    // "<per-user folder>/models/<user name>.face.model"; empty without a record.
    std::string userModelPath() override;
    bool userModelExists();
    // "<per-user folder>/images/lastface": the near miss that the unlock screen keeps; empty
    // without a record.
    std::string nearMissPrefix();
    // Deletes the near miss's three files (missing ones are no error).
    void deleteNearMiss();
    bool isCameraAvailable();
    // Lists the capture devices and makes the first that passes the resolution test the configured
    // camera (saved); false when none does.
    bool chooseDefaultCamera();
    bool isReadyToAuthenticate();
    // Whether a face check can run now, and if not, why: settings that faces may decide on, a camera
    // configured, then the model files (checkFaceFiles). The camera's presence is not probed: a graph that cannot start says so itself.
    FaceCheck faceCheck();
    // The settings and the model files, whatever the camera.
    FaceCheck faceFilesCheck();
    // Ready to authenticate with a user model that can be read: "Update model" adds to it, where
    // otherwise "Enroll model" makes a new one.
    bool canUpdateModel();

    // ApplicationServices.
    Logger* getLogger() override { return logger; }
    // Posted to the toolkit's application object, when there is one.
    void addPendingCommandEvent(int id) override { postCommandEvent(id, 0); }
    // The same with the event's integer set to value; from any thread.
    static void postCommandEvent(int id, int value);
    CaptureConfiguration captureConfiguration() override;

protected:
    // The user data folder: "~/.Tarvelo" (the application's name) in the home that $HOME names;
    // tests put it elsewhere.
    virtual std::string baseUserDataDir();
    // The account's SAM-compatible name ("DOMAIN\user"); false when it cannot be read.
    virtual bool readAccountName(std::string& name);
};

// True when the file exists and is a plain file (a folder does not count).
bool fileExists(const std::string& path);
bool folderExists(const std::string& path);
