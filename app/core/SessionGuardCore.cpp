#include "app/core/SessionGuardCore.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/event.h>

#include "app/capture/TestGraphManager.h"
#include "app/core/ConfigurationUpgrade.h"
#include "app/core/ProductConstants.h"
#include "app/core/WorkingFolder.h"
#include "platform/kernel.h"
#include "src/DSF_GraphManager.h"
#include "src/Logger.h"
#include "verification/PrivateFile.h"
#include "verification/SampleFiles.h"
#include "verification/UserInfo.h"
#include "visionlib/DiskXFile.h"
#include "visionlib/Message.h"

namespace {
std::atomic<SessionGuardCore*> g_core{nullptr};

// A record's user name must name the user's folder and files; a twin's is the account's after its
// prefix.
bool usableRecordName(const char* name, const std::string& prefix) {
    if (!name) return false;
    std::string n = name;
    if (!prefix.empty() && n.compare(0, prefix.size(), prefix) == 0) n.erase(0, prefix.size());
    return vision::usableUserName(n);
}

bool saveRecord(const std::string& path, vision::UserInfo& record) {
    // A file that cannot be written is a failed creation, not the end of the program.
    return vision::runRecoverable(
        [&] { vision::writePrivateFile(path.c_str(), [&](vision::XFile* file) { record.saveXFile(file); }); });
}
}  // namespace

SessionGuardCore::SessionGuardCore() {
    SessionGuardCore* none = nullptr;
    if (g_core.compare_exchange_strong(none, this)) setApplication(this);
}

SessionGuardCore::~SessionGuardCore() {
    SessionGuardCore* self = this;
    if (g_core.compare_exchange_strong(self, nullptr)) setApplication(nullptr);
}

void SessionGuardCore::log(const std::string& line) {
    if (logger) logger->log(line);
}

void SessionGuardCore::postCommandEvent(int id, int value) {
    if (wxAppConsole* app = wxAppConsole::GetInstance()) {
        wxCommandEvent event(wxEVT_COMMAND_MENU_SELECTED, id);
        event.SetInt(value);
        app->AddPendingEvent(event);
    }
}

CaptureConfiguration SessionGuardCore::captureConfiguration() {
    CaptureConfiguration c;
    c.cameraName = config.cameraName;
    c.formatWidth = config.getFormatWidth();
    c.formatHeight = config.getFormatHeight();
    c.detectorType = config.detectorType;
    c.detectorModel = config.detectorModel;
    c.detectorThreshold = config.detectorThreshold;
    c.detectorNormalized = config.detectorNormalized;
    c.maxFaces = config.maxFaces;
    c.trackingSettings = config.trackingSettings;
    c.worldModel = config.worldModel;
    c.goodDetectionConfidence = config.goodDetectionConfidence;
    c.badVerificationConfidence = config.badVerificationConfidence;
    c.adaptationThreshold = config.adaptationThreshold;
    return c;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool folderExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SessionGuardCore::readAccountName(std::string& name) {
    char buffer[256];
    ULONG size = sizeof buffer;
    if (!GetUserNameExA(NameSamCompatible, buffer, &size)) return false;
    name.assign(buffer, size);
    return true;
}

void SessionGuardCore::currentWindowsUser(std::string& domain, std::string& user) {
    std::string name;
    if (!readAccountName(name)) return;
    size_t slash = name.find('\\');
    if (slash == std::string::npos) {
        user = name;
        return;
    }
    domain = name.substr(0, slash);
    user = name.substr(slash + 1);
}

std::string SessionGuardCore::userFolderName() {
    std::string domain, user;
    currentWindowsUser(domain, user);
    for (char& c : user)
        if (c == ' ') c = '_';
    return user;
}

namespace {
// $HOME as the environment gives it, whatever its bytes: the toolkit reads it through the locale's
// character set, and one that set cannot hold (a UTF-8 name under the C locale, a Latin-1 byte
// under UTF-8) sent it to the password database's home, with another account's settings there.
// That home only where $HOME is unset or empty.
std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> scratch(16384);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(::geteuid(), &entry, scratch.data(), scratch.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "";
}
}  // namespace

std::string SessionGuardCore::baseUserDataDir() {
    // The toolkit's user data folder: the application's name, after a dot, in the home.
    const wxAppConsole* app = wxAppConsole::GetInstance();
    const std::string name = app ? std::string(app->GetAppName().utf8_str()) : "";
    return homeFolder() + "/." + (name.empty() ? std::string(kProductConstants[PC_PRODUCT]) : name);
}

std::string SessionGuardCore::userDataDir() {
    std::string dir = baseUserDataDir();
    if (!folderExists(dir)) vision::makePrivateFolder(dir.c_str());
    return dir;
}

std::string SessionGuardCore::configFilePath() {
    return userDataDir() + "/" + kProductConstants[PC_PRODUCT] + ".cfg";
}

bool SessionGuardCore::createConfigurationFile(ConfigurationStart& start) {
    const std::string path = configFilePath();
    const char* reference = kProductConstants[PC_REFERENCE_CONFIG];
    std::string& why = start.unhad;
    // Whatever lies at the name (a folder, a FIFO, a link) is the user's and stays as it is.
    std::string text;
    if (!Configuration::readFile(path, text, &why)) return false;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        why = "The configuration file " + path + " is not a regular file, it is not read";
        return false;
    }
    // One that the configuration's reader would refuse (a FIFO, a huge file), or that would not load,
    // is not copied.
    start.referenceAtFault = true;
    if (!Configuration::readFile(reference, text, &why)) return false;
    Configuration probe;
    if (!probe.load(reference)) {
        why = std::string("The configuration file ") + reference + " is missing or cannot be read as one";
        return false;
    }
    // A damaged one would be kept aside again at the next start, and copied again.
    if (const std::string problem = referenceProblem(probe); !problem.empty()) {
        why = std::string("The configuration file ") + reference + " cannot be used, " + problem;
        return false;
    }
    start.referenceAtFault = false;
    std::string cause;
    if (Configuration::writeFile(path, text, nullptr, &cause)) return true;
    why = "The configuration file " + path + " cannot be created: " + cause;
    return false;
}

namespace {
// Loads the reference copy into reference; "" when it can stand in for the user's settings, else
// why not, in words that follow its name: one of another version than the program's is never
// copied nor upgraded to, and its values stand in for nothing either.
std::string loadReference(Configuration& reference) {
    if (!reference.load(kProductConstants[PC_REFERENCE_CONFIG])) return "cannot be read";
    const std::string problem = referenceProblem(reference);
    return problem.empty() ? "" : "cannot be used (" + problem + ")";
}
}  // namespace

void SessionGuardCore::takeReferenceSettings(ConfigurationStart& start) {
    ownConfigurationFile = false;
    const char* reference = kProductConstants[PC_REFERENCE_CONFIG];
    // Loaded into a scratch record first: a failed load leaves half its values behind.
    Configuration scratch;
    const std::string fault = loadReference(scratch);
    if (fault.empty() && config.load(reference)) {
        log("ERROR: " + start.unhad + ", the settings of the reference copy " + reference + " are used");
        return;
    }
    config.facesDecide = false;
    start.builtIn = true;
    log("ERROR: " + start.unhad + "; without the settings of the reference copy " + reference + ", which " + fault +
        ", faces decide nothing and the password still opens the lock");
}

GuardsTaken SessionGuardCore::takeReferenceGuards() {
    const char* name = kProductConstants[PC_REFERENCE_CONFIG];
    // Settings that are the reference's already, or that lack no guard, have nothing to take from it.
    if (!ownConfigurationFile || config.readEveryGuard()) return config.takeGuardsFrom(nullptr, "", logger);
    Configuration reference;
    const std::string fault = loadReference(reference);
    return config.takeGuardsFrom(fault.empty() ? &reference : nullptr, name, logger, fault);
}

namespace {
// "A, B": the keys' names without their groups.
std::string keyNames(const std::vector<std::string>& keys) {
    std::string names;
    for (const std::string& key : keys) names += (names.empty() ? "" : ", ") + key.substr(key.rfind('/') + 1);
    return names;
}
}  // namespace

std::string SessionGuardCore::configurationNotice(const ConfigurationStart& start, const GuardsTaken& guards) {
    const std::string noFaces = "faces are not checked and your password opens the lock.";
    std::vector<std::string> said;
    // What became of the user's file, and which settings stand in for it.
    std::string file;
    if (!start.keptAs.empty()) {
        file = "Your settings " + start.keptWhy + ": the file was kept as " + start.keptAs;
    } else if (!start.unhad.empty()) {
        // What lies at the name stays; only a save from the settings may replace it, and a save
        // replaces only a file, or writes through a link to one.
        const std::string path = configFilePath();
        struct stat st;
        file = start.unhad;
        if (::lstat(path.c_str(), &st) == 0) {
            const std::string refusal = Configuration::saveRefusal(path);
            file += refusal.empty() ? ". It is left as it is until you save in the settings"
                                    : ". It is left as it is, and the settings cannot be saved to it: " + refusal;
        }
    }
    if (!file.empty()) {
        if (!start.builtIn)
            file += "; the settings shipped with the program are used.";
        else if (start.referenceAtFault)
            file += ": " + noFaces;
        else
            file += "; the settings shipped with the program cannot be used either: " + noFaces;
        said.push_back(file);
    }
    // The keys that guard the lock and that the file in use lacks.
    if (!guards.fromReference.empty())
        said.push_back("Your settings lack a usable " + keyNames(guards.fromReference) +
                       ": the value shipped with the program is used.");
    if (!guards.missing.empty())
        said.push_back((ownConfigurationFile ? "Your settings lack a usable " + keyNames(guards.missing) +
                                                   ", and so do the settings shipped with the program: "
                                             : "The settings shipped with the program lack a usable " +
                                                   keyNames(guards.missing) + ": ") +
                       noFaces);
    std::string text;
    for (const std::string& line : said) text += (text.empty() ? "" : "\n") + line;
    return text;
}

std::string SessionGuardCore::workFolder() { return workFolderWritable ? currentFolder() : userDataDir(); }

std::string SessionGuardCore::workFile(const std::string& name) {
    return workFolderWritable ? name : userDataDir() + "/" + name;
}

std::string SessionGuardCore::userInfoFilePath(const std::string& prefix) {
    return userDataDir() + "/" + prefix + userFolderName() + kProductConstants[PC_USERINFO_SUFFIX];
}

vision::UserInfo* SessionGuardCore::loadUserInfo(const std::string& prefix) {
    std::string path = userInfoFilePath(prefix);
    if (!fileExists(path)) return nullptr;
    vision::DiskXFile* file = vision::DiskXFile::tryOpen(path.c_str(), "r");
    if (!file) return nullptr;
    vision::UserInfo* record = vision::UserInfo::readFrom(file);
    delete file;
    // Ids are given from 0 up: a negative one was never given by the program.
    if (record && (record->userId < 0 || !usableRecordName(record->userName, prefix))) {
        delete record;
        record = nullptr;
    }
    return record;
}

bool SessionGuardCore::createUserInfo(const std::string& first, const std::string& last, int birthYear,
                                      bool male) {
    char gender = male ? 'M' : 'F';
    std::string user = userFolderName();
    if (user.empty()) {
        // Without the account's name the record could name no per-user folder of its own.
        if (logger) logger->log("ERROR: The name of the user account cannot be read, no identity record is created");
        return false;
    }
    // A name that cannot name the user's folder and files would leave a user who can never enroll.
    if (user.size() > (size_t)vision::MAX_USER_NAME_LENGTH) {
        if (logger)
            logger->log("ERROR: The user name " + user + " is longer than " +
                        std::to_string(vision::MAX_USER_NAME_LENGTH) + " characters, no identity record is created");
        return false;
    }
    if (!vision::usableUserName(user)) {
        if (logger) logger->log("ERROR: The user name " + user + " cannot name a folder, no identity record is created");
        return false;
    }
    vision::UserInfo* existing = loadUserInfo("");
    int id;
    if (existing) {
        id = existing->userId;
        user = existing->userName;
    } else if (config.nextUserId < 0 || config.nextUserId == INT_MAX) {
        // The id after it cannot be counted: a second user would get this one, or a negative one.
        if (logger)
            logger->log("ERROR: NextUserID " + std::to_string(config.nextUserId) +
                        " leaves no user id to give, no identity record is created");
        return false;
    } else {
        id = config.nextUserId++;
    }
    delete existing;
    vision::UserInfo record(id, user.c_str(), first.c_str(), last.c_str(), birthYear, gender);
    if (!saveRecord(userInfoFilePath(""), record)) return false;
    std::string twinName = "access-" + userFolderName();
    vision::UserInfo twin(id, twinName.c_str(), first.c_str(), last.c_str(), birthYear, gender);
    return saveRecord(userInfoFilePath("access-"), twin);
}

std::string SessionGuardCore::userFolderPath() {
    vision::UserInfo* record = loadUserInfo("");
    if (!record) return "";
    std::string path = vision::userFolderPath(userDataDir().c_str(), record);
    delete record;
    return path;
}

std::string SessionGuardCore::userModelPath() {
    vision::UserInfo* record = loadUserInfo("");
    if (!record) return "";
    std::string path = vision::userFolderPath(userDataDir().c_str(), record) + "/models/" + record->userName +
                       ".face.model";
    delete record;
    return path;
}

std::string SessionGuardCore::nearMissPrefix() {
    const std::string folder = userFolderPath();
    return folder.empty() ? folder : folder + "/images/" + vision::kLastFace;
}

void SessionGuardCore::deleteNearMiss() {
    const std::string prefix = nearMissPrefix();
    if (prefix.empty()) return;
    vision::removeSampleFiles(prefix);
}

bool SessionGuardCore::userModelExists() {
    if (adaptationRunning) return false;
    std::string path = userModelPath();
    return !path.empty() && fileExists(path);
}

bool SessionGuardCore::isCameraAvailable() {
    if (config.cameraName.empty()) return false;
    DirectShowFramework::GraphManager probe(nullptr);
    return probe.hasVideoCaptureDevice(config.cameraName);
}

bool SessionGuardCore::chooseDefaultCamera() {
    log("Selecting the default camera...");
    LogIndent indent(logger);
    TestGraphManager test(logger);
    const std::vector<std::string> devices = test.enumerateVideoCaptureDevices();
    for (const std::string& name : devices) {
        if (!test.testResolution(name, config.getFormatWidth(), config.getFormatHeight())) continue;
        config.cameraName = name;
        // A file that start-up could not have stays as it is; the camera holds for this run.
        if (ownConfigurationFile) config.save(configFilePath(), logger);
        log("Default camera selected");
        return true;
    }
    return false;
}

bool SessionGuardCore::isReadyToAuthenticate() { return isCameraAvailable() && userModelExists(); }

FaceCheck SessionGuardCore::faceFilesCheck() {
    if (!config.facesDecide) return {FaceCheckState::NoSettings, ""};
    return checkFaceFiles(config, userModelExists() ? userModelPath() : std::string());
}

FaceCheck SessionGuardCore::faceCheck() {
    if (!config.facesDecide) return {FaceCheckState::NoSettings, ""};
    if (config.cameraName.empty()) return {FaceCheckState::NoCamera, ""};
    return faceFilesCheck();
}

bool SessionGuardCore::canUpdateModel() { return isReadyToAuthenticate() && mixtureReadable(userModelPath()); }
