/*
 * Checks the files that face verification needs and turns each fault into the sentences that the
 * log, the unlock screen, the enrollment page and the start-up notice show. presence stats a path
 * and opens it without reading it, and loadMixture builds a mixture only from a path that passes.
 * checkFaceFiles tests the detector model, the world model and the user model in that order and
 * returns the first fault with its file. userModelBuiltOn compares a user mixture with the world
 * model, keepAside moves a bad file to a free ".bad" name, and keptAsideName recognises such
 * names.
 */
#include "app/core/ModelCheck.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/Configuration.h"
#include "app/core/ProductConstants.h"
#include "verification/FaceVerif.h"
#include "visionlib/DiagonalGMM.h"
#include "visionlib/Message.h"

namespace {

// Absent covers an empty path and any failure of stat, whatever its errno.
enum class Presence { Absent, Readable, Unreadable };

// Only a plain file (or, for a model folder, a folder) that opens counts: anything else at the
// path, a FIFO among them, is not read at all.
Presence presence(const std::string& path, bool folder) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return Presence::Absent;
    if (folder) {
        // A path that exists but is not a folder counts as Unreadable, not Absent.
        DIR* dir = S_ISDIR(st.st_mode) ? ::opendir(path.c_str()) : nullptr;
        if (!dir) return Presence::Unreadable;
        ::closedir(dir);
        return Presence::Readable;
    }
    if (!S_ISREG(st.st_mode)) return Presence::Unreadable;
    // O_NONBLOCK keeps the open from blocking should the path no longer be the regular file that
    // stat saw; the descriptor is closed at once, since only the open is tested.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Presence::Unreadable;
    ::close(fd);
    return Presence::Readable;
}

// Both mixtures read as the verification filter's world model reads (sizes, finite weights and
// means, variances above 0); null when the file cannot be read as one.
std::unique_ptr<vision::FaceVerif_GmmDCTmod2> loadMixture(const std::string& path) {
    if (presence(path, false) != Presence::Readable) return nullptr;
    std::unique_ptr<vision::FaceVerif_GmmDCTmod2> model;
    // A construction that runRecoverable reports as failed gives null, never a partly built model.
    if (!vision::runRecoverable([&] { model = std::make_unique<vision::FaceVerif_GmmDCTmod2>(path.c_str()); }))
        return nullptr;
    return model;
}

std::string quoted(const std::string& file) { return "'" + file + "'"; }

}  // namespace

bool mixtureReadable(const std::string& path) { return loadMixture(path) != nullptr; }

BuiltOn userModelBuiltOn(const std::string& userModelPath, const std::string& worldModelPath) {
    const auto user = loadMixture(userModelPath);
    const auto world = loadMixture(worldModelPath);
    // If either file cannot be loaded, the result is Unknown and nothing is compared.
    if (!user || !world) return BuiltOn::Unknown;
    const vision::DiagonalGMM& u = *user->gmm;
    const vision::DiagonalGMM& w = *world->gmm;
    // Means are not compared. Same needs an equal component count and input size, and exactly
    // equal log weights and variances, element by element; 64 components against 128, for example,
    // gives Other.
    if (u.n_gaussians != w.n_gaussians || u.n_inputs != w.n_inputs) return BuiltOn::Other;
    for (int g = 0; g < u.n_gaussians; ++g) {
        if (u.log_weights[g] != w.log_weights[g]) return BuiltOn::Other;
        for (int j = 0; j < u.n_inputs; ++j)
            if (u.var[g][j] != w.var[g][j]) return BuiltOn::Other;
    }
    return BuiltOn::Same;
}

FaceCheck checkFaceFiles(const Configuration& config, const std::string& userModelPath) {
    // The detector model is a folder when detectorType is 2 and a single file otherwise.
    switch (presence(config.detectorModel, config.detectorType == 2)) {
    case Presence::Absent: return {FaceCheckState::DetectorModelMissing, config.detectorModel};
    case Presence::Unreadable: return {FaceCheckState::DetectorModelUnreadable, config.detectorModel};
    case Presence::Readable: break;
    }
    // Only a missing path counts as missing; a path that exists but fails presence or the mixture
    // load is Unreadable.
    if (presence(config.worldModel, false) == Presence::Absent)
        return {FaceCheckState::WorldModelMissing, config.worldModel};
    if (!mixtureReadable(config.worldModel)) return {FaceCheckState::WorldModelUnreadable, config.worldModel};
    // The user model comes last, so a broken installation file is reported even when no user model
    // exists.
    if (presence(userModelPath, false) == Presence::Absent) return {FaceCheckState::NoUserModel, userModelPath};
    if (!mixtureReadable(userModelPath)) return {FaceCheckState::UserModelUnreadable, userModelPath};
    return {};
}

std::string faceCheckLogLine(const FaceCheck& check) {
    // Ready gives an empty line. NoCamera and NoUserModel are logged without the "ERROR:" prefix.
    switch (check.state) {
    case FaceCheckState::Ready: return "";
    case FaceCheckState::NoSettings: return "ERROR: No calibrated settings could be read, faces are not checked";
    case FaceCheckState::NoCamera: return "No webcam selected or found";
    case FaceCheckState::NoUserModel: return "No user model found";
    case FaceCheckState::DetectorModelMissing:
        return "ERROR: The face detector model " + quoted(check.file) + " is missing, faces are not checked";
    case FaceCheckState::DetectorModelUnreadable:
        return "ERROR: The face detector model " + quoted(check.file) + " cannot be read, faces are not checked";
    case FaceCheckState::WorldModelMissing:
        return "ERROR: The world model " + quoted(check.file) + " is missing, faces are not checked";
    case FaceCheckState::WorldModelUnreadable:
        return "ERROR: The world model " + quoted(check.file) + " cannot be read, faces are not checked";
    case FaceCheckState::UserModelUnreadable:
        return "ERROR: The user model " + quoted(check.file) + " cannot be read, faces are not checked";
    }
    return "";
}

namespace {
// The installation's file that face checks need, and what is wrong with it.
bool installationFile(const FaceCheck& check, std::string& what) {
    // Groups the detector and world model faults so that the three texts below share their
    // wording; every other state gives false and leaves what unchanged.
    switch (check.state) {
    case FaceCheckState::DetectorModelMissing:
    case FaceCheckState::WorldModelMissing: what = "is missing"; return true;
    case FaceCheckState::DetectorModelUnreadable:
    case FaceCheckState::WorldModelUnreadable: what = "cannot be read"; return true;
    default: return false;
    }
}
}  // namespace

// Installation faults are handled first. Ready, and any state without a case, gives "".
std::string unlockScreenText(const FaceCheck& check) {
    std::string what;
    if (installationFile(check, what))
        return "Your face cannot open this lock: the file " + quoted(check.file) + " that face checks need " + what +
               ".\n\nUse your password to log in.";
    switch (check.state) {
    case FaceCheckState::NoSettings:
        return "Your face cannot open this lock: neither your settings nor the ones shipped with the program give "
               "the thresholds that face checks need.\n\nUse your password to log in.";
    case FaceCheckState::NoCamera: return "You didn't selected a webcam, or\nnone was found!";
    case FaceCheckState::NoUserModel: return "Your face model isn't created yet!\n\nUse your password to log in.";
    case FaceCheckState::UserModelUnreadable:
        return "Your face cannot open this lock: your face model cannot be read.\n\nUse your password to log in, "
               "then enroll a new model in the settings.";
    default: return "";
    }
}

// Only installation faults, an unreadable user model and missing settings get a title; every other
// state gives "".
std::string enrollmentPageTitle(const FaceCheck& check) {
    std::string what;
    if (installationFile(check, what))
        return "Faces cannot be checked, this file " + what + ":\n" + check.file + "\nYour face model is kept";
    if (check.state == FaceCheckState::UserModelUnreadable)
        return "Your face model cannot be read\nEnter your password to enroll a new one";
    if (check.state == FaceCheckState::NoSettings)
        return "Faces cannot be checked:\nneither your settings nor the ones shipped\nwith the program give their "
               "thresholds";
    return "";
}

std::string startupNotice(const FaceCheck& check) {
    std::string what;
    if (installationFile(check, what))
        return "The file " + quoted(check.file) + " that face checks need " + what +
               ": faces are not checked and the password opens the lock. Your face model is kept.";
    if (check.state == FaceCheckState::UserModelUnreadable)
        return std::string("Your face model cannot be read: the password opens the lock. Enroll a new model in the "
                           "settings of ") +
               kProductConstants[PC_PRODUCT] + ".";
    return "";
}

std::string keepAside(const std::string& path) {
    // Tries path.bad, then path.bad.1, up to path.bad.(kKeptAsideNames-1). With "m.gmm.bad" taken,
    // the next try is "m.gmm.bad.1". Returns the name that was used, or "" with errno set.
    for (int n = 0; n < kKeptAsideNames; ++n) {
        const std::string aside = path + ".bad" + (n ? "." + std::to_string(n) : std::string());
        // RENAME_NOREPLACE fails with EEXIST instead of overwriting a file that was kept aside
        // earlier.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
        if (errno == EEXIST) continue;
        // Any error other than EEXIST or EINVAL stops the search, with errno as the rename left
        // it.
        if (errno != EINVAL) return "";
        // A file system without the no-replace rename: a hard link, which never replaces either.
        if (::link(path.c_str(), aside.c_str()) != 0) {
            if (errno == EEXIST) continue;
            return "";
        }
        ::unlink(path.c_str());
        return aside;
    }
    // Every name was taken. errno is set to EEXIST so that notKeptAside words this case apart.
    errno = EEXIST;
    return "";
}

std::string notKeptAside(const std::string& path, int error) {
    const std::string cause = std::string(" (") + std::strerror(error) + ")";
    if (error != EEXIST) return cause;
    // When the path has no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is
    // used as the name.
    const std::string name = path.substr(path.rfind('/') + 1);
    return ": every name it could be kept as, from " + name + ".bad to " + name + ".bad." +
           std::to_string(kKeptAsideNames - 1) + ", is taken" + cause;
}

bool keptAsideName(const std::string& name) {
    // rfind takes the last ".bad". "m.gmm.bad" and "m.gmm.bad.3" match, while "m.gmm.bad.",
    // "m.gmm.bad.3a" and a name starting with ".bad" do not.
    const size_t at = name.rfind(".bad");
    if (at == std::string::npos || at == 0) return false;
    const std::string number = name.substr(at + 4);
    return number.empty() ||
           (number.size() > 1 && number[0] == '.' && number.find_first_not_of("0123456789", 1) == std::string::npos);
}
