#include "app/core/Configuration.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <locale>
#include <memory>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "app/capture/ApplicationServices.h"
#include "src/Logger.h"
#include "detection/settings/FaceTrackingSettings.h"
#include "platform/capture/FrameSource.h"
#include "verification/PrivateFile.h"
#include "visionlib/DiskXFile.h"
#include "visionlib/Message.h"

using vision::FaceTrackingSettings;

namespace {

const char* const kFormats[] = {"320x240", "480x360", "640x480"};
const unsigned kWidths[] = {320, 480, 640};
const unsigned kHeights[] = {240, 360, 480};

locale_t cLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
}

wxString wx(const std::string& s) { return wxString::FromUTF8(s.c_str()); }
std::string utf8(const wxString& s) { return std::string(s.utf8_str()); }

// The guard keys, each with its field and the bounds within which the program stands behind a
// value; one outside them is not read, as one that is no number is not.
// - The acceptance threshold and the near-miss floor are log-likelihood ratios of the user's model
//   against the world model: at 0 or below, a face that the world model explains as well as the
//   user's would open the lock, or would be kept to adapt the user's model to. No upper bound: a
//   higher one only asks more of a face, and the password still opens the lock.
// - The face gate and the detector's threshold are detection scores: the cascade trainer calibrates
//   each cascade's last stage to 0 at its trained threshold and about 0.15 for a typical training
//   face, so a detector reports nothing below 0, and no face it was measured on scores 0.2. A gate
//   at 0 keeps nothing out; a threshold below 0 is a slip of the pen; either above 1 would take no
//   face at all, in silence.
// The floor is then held to the acceptance threshold in force (holdFloor), which it may not pass.
constexpr const char* kAcceptanceKey = "/Application/BadVerificationConfidence";
constexpr const char* kFloorKey = "/Application/AdaptationThreshold";
struct GuardKey {
    const char* key;
    float Configuration::*field;
    bool score;        // read to whole thousandths, as every score of the file; else a plain float
    bool zeroAllowed;  // the lowest value is 0 itself, not above it
    float atMost;
    const char* bounds;  // in words
};
const GuardKey kGuards[] = {
    {"/Application/GoodDetectionConfidence", &Configuration::goodDetectionConfidence, true, false, 1.0f,
     "above 0, at most 1"},
    {kAcceptanceKey, &Configuration::badVerificationConfidence, true, false, INFINITY, "above 0"},
    {kFloorKey, &Configuration::adaptationThreshold, true, false, INFINITY, "above 0"},
    {"/FaceDetector/Threshold", &Configuration::detectorThreshold, false, true, 1.0f, "from 0 to 1"}};

const GuardKey* guardOf(const std::string& key) {
    for (const GuardKey& guard : kGuards)
        if (key == guard.key) return &guard;
    return nullptr;
}
bool isGuard(const std::string& key) { return guardOf(key) != nullptr; }

bool withinBounds(const GuardKey& guard, float v) {
    return (guard.zeroAllowed ? v >= 0.0f : v > 0.0f) && v <= guard.atMost;
}

// The file being read, with the logger that hears what cannot be taken from it, and the keys whose
// value it could not give, each with what was wrong. A guard key's trouble is said by takeGuardsFrom,
// once, with what stands in for it.
struct Reader {
    wxFileConfig& file;
    Logger* logger;
    std::map<std::string, std::string> missed;

    void miss(const std::string& key, const std::string& said, const std::string& line) {
        missed[key] = said;
        if (logger && !line.empty() && !isGuard(key)) logger->log(line);
    }
};

constexpr const char* kNoValue = "there is no value";
// A present key: it exists, its text is not empty and within its length limit. A longer one is
// not used, and the message does not quote it.
bool present(Reader& r, const char* key, std::string& text, size_t limit = kMaxConfigurationValueBytes) {
    wxString value;
    if (!r.file.Read(key, &value) || value.empty()) {
        r.miss(key, kNoValue, "");
        return false;
    }
    std::string read = utf8(value);
    if (read.size() > limit) {
        r.miss(key, "its value is longer than " + std::to_string(limit) + " bytes",
               std::string("WARNING: The value of ") + key + " in the configuration file is longer than " +
                   std::to_string(limit) + " bytes, it is not used");
        return false;
    }
    text = std::move(read);
    return true;
}

// The leading decimal integer of text (a number followed by other characters is that number);
// false when the text does not start with one.
bool leadingInteger(const std::string& text, long long& v) {
    char* end = nullptr;
    errno = 0;
    v = std::strtoll(text.c_str(), &end, 10);
    return end != text.c_str();
}
int toInt(long long v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v); }

// The leading decimal number of text in the C locale; false when there is none or it is not finite.
bool leadingDecimal(const std::string& text, double& v) {
    char* end = nullptr;
    v = strtod_l(text.c_str(), &end, cLocale());
    return end != text.c_str() && std::isfinite(v);
}

// A value that is not a number keeps the field as it was (its default in a fresh record): reading
// it as 0 would, for a delay, lock the screen seconds after the start.
void unreadable(Reader& r, const char* key, const std::string& text) {
    r.miss(key, "the value '" + text + "' isn't a number",
           std::string("WARNING: The value '") + text + "' of " + key +
               " in the configuration file isn't a number, the default is kept");
}

// A decimal of the file as the score it stands for: whole thousandths, truncated toward zero and held
// to the 32-bit range. A product that lies within rounding noise of a whole number is that number, so
// that a saved 0.57 reads back as 0.57 and not 0.569.
float scoreFromDecimal(double value) {
    double t = value * 1000.0;
    double nearest = std::round(t);
    if (std::fabs(t - nearest) < 1e-6 * std::fmax(1.0, std::fabs(t))) t = nearest;
    t = std::trunc(t);
    if (t >= double(INT_MAX)) t = INT_MAX;
    if (t <= double(INT_MIN)) t = INT_MIN;
    return static_cast<float>(t / 1000.0);
}

uint32_t secondsToMs(long long seconds) { return uint32_t(seconds * 1000); }

// "%g" in the C locale.
std::string decimalText(double v) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << v;
    return out.str();
}

// The toolkit parses the text that readFile took, so that it never opens the file itself: a FIFO
// or an endless file swapped in after the check would hold it.
std::unique_ptr<wxFileConfig> parse(const std::string& text) {
    wxMemoryInputStream in(text.data(), text.size());
    auto file = std::make_unique<wxFileConfig>(in);
    file->SetExpandEnvVars(false);  // a path is taken as written
    return file;
}

// The configuration is the user's own: a fresh private file (0600) renamed over the old one. A text
// that readFile would refuse is not written: the file in place, which loaded, stays. False, and why
// in the user's words.
bool writeBack(wxFileConfig& file, const std::string& path, Logger* logger, std::string& why) {
    wxMemoryOutputStream out;
    if (!file.Save(out, wxConvUTF8)) {
        why = "the settings could not be put into the file's form";
        return false;
    }
    std::string text(out.GetLength(), '\0');
    out.CopyTo(&text[0], text.size());
    if (text.size() > kMaxConfigurationBytes) {
        if (logger)
            logger->log("ERROR: The configuration file " + path + " would be larger than " +
                        std::to_string(kMaxConfigurationBytes) + " bytes, it is not written");
        why = "the file, with what else it holds, would then pass " + std::to_string(kMaxConfigurationBytes) +
              " bytes, the most a configuration file may hold";
        return false;
    }
    return Configuration::writeFile(path, text, logger, &why);
}

void readInt(Reader& r, const char* key, int& field) {
    std::string text;
    long long v;
    if (!present(r, key, text)) return;
    if (leadingInteger(text, v))
        field = toInt(v);
    else
        unreadable(r, key, text);
}
void readReal(Reader& r, const char* key, float& field) {
    std::string text;
    double v;
    if (!present(r, key, text)) return;
    if (leadingDecimal(text, v))
        field = float(v);
    else
        unreadable(r, key, text);
}
void readScore(Reader& r, const char* key, float& field) {
    std::string text;
    double v;
    if (!present(r, key, text)) return;
    if (leadingDecimal(text, v))
        field = scoreFromDecimal(v);
    else
        unreadable(r, key, text);
}
// A guard key's value, as the program uses it, only within its bounds; the field stays as it was
// otherwise, as for a value that is no number.
void readGuard(Reader& r, const char* key, Configuration& c) {
    const GuardKey& guard = *guardOf(key);
    std::string text;
    double v;
    if (!present(r, key, text)) return;
    if (!leadingDecimal(text, v)) {
        unreadable(r, key, text);
        return;
    }
    const float value = guard.score ? scoreFromDecimal(v) : float(v);
    if (withinBounds(guard, value))
        c.*guard.field = value;
    else
        r.miss(key, "the value '" + text + "' is outside its bounds (" + guard.bounds + ")", "");
}
// A delay outside the parameters page's range is brought into it: 0 would mean back-to-back
// presence checks.
void readDelay(Reader& r, const char* key, uint32_t& field) {
    std::string text;
    long long v;
    if (!present(r, key, text)) return;
    if (!leadingInteger(text, v)) {
        unreadable(r, key, text);
        return;
    }
    const long long clamped = std::min<long long>(std::max<long long>(v, kMinDelaySeconds), kMaxDelaySeconds);
    if (clamped != v && r.logger)
        r.logger->log(std::string("WARNING: The delay of ") + text + " s of " + key + " is out of range, " +
                      std::to_string(clamped) + " s is used");
    field = secondsToMs(clamped);
}
void readText(Reader& r, const char* key, std::string& field, size_t limit = kMaxConfigurationValueBytes) {
    std::string text;
    if (present(r, key, text, limit)) field = text;
}
// An id is a whole decimal number from 0 up: a sign, a hexadecimal form or a number past the int
// range would give an id of another number than the one written.
void readUserId(Reader& r, const char* key, int& field) {
    std::string text;
    long long v;
    if (!present(r, key, text)) return;
    if (!leadingInteger(text, v)) {
        unreadable(r, key, text);
        return;
    }
    // Digits alone read as themselves, or as LLONG_MAX past its range.
    if (text.find_first_not_of("0123456789") != std::string::npos || v > INT_MAX) {
        r.miss(key, "the value '" + text + "' isn't a whole number",
               std::string("WARNING: The value '") + text + "' of " + key +
                   " in the configuration file isn't a whole number from 0 to " + std::to_string(INT_MAX) +
                   ", the default is kept");
        return;
    }
    field = int(v);
}

bool write(wxFileConfig& file, const char* key, const std::string& text) { return file.Write(key, wx(text)); }
constexpr const char* kRefusedWrite = "a setting could not be written into it";
// The score's whole thousandths as a decimal, so that what was read is written back as it was.
std::string scoreText(float v) { return decimalText(std::round(double(v) * 1000.0) / 1000.0); }

}  // namespace

Configuration::Configuration()
    : version("0.0"),
      idleDelay(600000),
      maxDetectionConfidence(0.2f),
      goodDetectionConfidence(0.1f),
      badDetectionConfidence(0.05f),
      maxVerificationConfidence(1.0f),
      goodVerificationConfidence(0.6f),
      badVerificationConfidence(CaptureConfiguration().badVerificationConfidence),
      adaptationThreshold(CaptureConfiguration().adaptationThreshold),
      nextUserId(5000),
      verificationIdleDelay(300000),
      worldModel("models/world6-64x80-dctmod2-gmm.model"),
      detectorType(1),
      detectorModel("models/mct4.cascade"),
      detectorThreshold(0),
      detectorNormalized(false),
      maxFaces(1),
      trackingSettings(new FaceTrackingSettings(1, 320, 240)),
      cameraName(),
      formatIndex(0) {}

Configuration::~Configuration() { delete trackingSettings; }

bool Configuration::readFile(const std::string& path, std::string& text, std::string* why) {
    text.clear();
    bool irregular = false;
    FILE* in = vision::openRegularFile(path.c_str(), "rb", &irregular);
    if (!in) {
        if (errno == ENOENT && !irregular) return true;  // read as empty
        if (why)
            *why = "The configuration file " + path + (irregular ? " is not a regular file, it is not read"
                                                                 : " cannot be read");
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fileno(in), &st) == 0 && st.st_size <= off_t(kMaxConfigurationBytes);
    if (!ok) {
        if (why)
            *why = "The configuration file " + path + " is larger than " + std::to_string(kMaxConfigurationBytes) +
                   " bytes, it is not read";
    } else {
        text.resize(size_t(st.st_size));
        text.resize(std::fread(&text[0], 1, text.size(), in));
        ok = !std::ferror(in);
        if (!ok && why) *why = "The configuration file " + path + " cannot be read";
    }
    std::fclose(in);
    return ok;
}

namespace {
// Why a write was refused, in the user's words, with the system's own.
std::string writeRefusal(int error) {
    const std::string system = std::string(" (") + (error ? std::strerror(error) : "the data could not be put in") + ")";
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return "there is no space left for it" + system;
    case EROFS:
    case EPERM:
    case EACCES: return "the file or its folder is read-only" + system;
    case EISDIR:
    case ENOTDIR: return "something other than a file lies at its name" + system;
    default: return "the file cannot be written there" + system;
    }
}

std::string kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a file";
}

// Where a write of path goes: path itself when a regular file or nothing lies there; the file that a
// link at path leads to when that is a regular file of the account's own (a settings file kept
// elsewhere and linked in stays where it is). "" and why for anything else, which stays as it is:
// replacing it would lose what the user put there without a word.
std::string writeTarget(const std::string& path, std::string& why) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return path;
        why = writeRefusal(errno);
        return "";
    }
    if (S_ISREG(st.st_mode)) return path;
    if (S_ISDIR(st.st_mode)) {
        why = writeRefusal(EISDIR);
        return "";
    }
    if (!S_ISLNK(st.st_mode)) {
        why = "something other than a file lies at its name (" + kindOf(st.st_mode) + ")";
        return "";
    }
    std::string target(size_t(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    const ssize_t length = ::readlink(path.c_str(), &target[0], target.size());
    target.resize(length > 0 ? size_t(length) : 0);
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) {
        const int error = errno;
        why = "its name is a link to '" + target + "', which " +
              (error == ENOENT ? std::string("does not exist") : "cannot be followed (" + std::string(std::strerror(error)) + ")");
        return "";
    }
    const std::string resolved = real;
    std::free(real);
    if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        why = "its name is a link to '" + resolved + "', which is not a file of this account's own";
        return "";
    }
    return resolved;
}
}  // namespace

std::string Configuration::saveRefusal(const std::string& path) {
    std::string why;
    return writeTarget(path, why).empty() ? why : "";
}

bool Configuration::writeFile(const std::string& path, const std::string& text, Logger* logger, std::string* why) {
    std::string reason;
    const std::string target = writeTarget(path, reason);
    int cause = 0;
    const bool written = !target.empty() && vision::runRecoverable([&] {
        vision::writePrivateFile(
            target.c_str(), [&](vision::XFile* x) { x->write(text.data(), 1, int(text.size())); }, &cause);
    });
    if (!written) {
        if (reason.empty()) reason = writeRefusal(cause);
        if (logger) logger->log("ERROR: The configuration file " + path + " could not be written: " + reason);
        if (why) *why = reason;
    }
    return written;
}

bool Configuration::load(const std::string& path, Logger* logger) {
    wxLogNull quiet;  // a damaged file must not pop up the toolkit's own messages
    loaded = false;
    unread.clear();
    floorHeld = false;
    std::string text, why;
    if (!readFile(path, text, &why)) {
        if (logger) logger->log("ERROR: " + why);
        return false;
    }
    std::unique_ptr<wxFileConfig> file = parse(text);
    Reader f{*file, logger, {}};

    readText(f, "/Application/Version", version);
    readDelay(f, "/Application/IdleDelay", idleDelay);
    readScore(f, "/Application/MaxDetectionConfidence", maxDetectionConfidence);
    readGuard(f, "/Application/GoodDetectionConfidence", *this);
    readScore(f, "/Application/BadDetectionConfidence", badDetectionConfidence);
    readScore(f, "/Application/MaxVerificationConfidence", maxVerificationConfidence);
    readScore(f, "/Application/GoodVerificationConfidence", goodVerificationConfidence);
    readGuard(f, kAcceptanceKey, *this);
    readGuard(f, kFloorKey, *this);
    readUserId(f, "/Application/NextUserID", nextUserId);
    // Against a threshold that the file did not give, only once one stands in for it (takeGuardsFrom).
    if (!f.missed.count(kAcceptanceKey)) holdFloor();

    readDelay(f, "/Verification/IdleDelay", verificationIdleDelay);
    readText(f, "/Verification/WorldModel", worldModel);

    readText(f, "/Camera/Name", cameraName, tarvelo::capture::kMaxCameraNameBytes);
    std::string format;
    if (present(f, "/Camera/Format", format)) {
        setFormat(format);
        if (formatIndex == 3) formatIndex = 0;
    } else {
        formatIndex = 0;
    }

    std::string type;
    if (!present(f, "/FaceDetector/Type", type)) return false;
    if (type == "Frontal")
        detectorType = 1;
    else if (type == "Multiview")
        detectorType = 2;
    else
        return false;
    readText(f, "/FaceDetector/Model", detectorModel);
    readGuard(f, "/FaceDetector/Threshold", *this);
    std::string normalized;
    if (present(f, "/FaceDetector/Normalized", normalized)) {
        char* end = nullptr;
        errno = 0;
        long long v = std::strtoll(normalized.c_str(), &end, 10);
        if (end != normalized.c_str() && *end == '\0' && errno == 0)
            detectorNormalized = v != 0;
        else
            f.miss("/FaceDetector/Normalized", "the value '" + normalized + "' isn't a whole number", "");
    }
    readInt(f, "/FaceDetector/MaxFaces", maxFaces);

    if (trackingSettings->max_faces != maxFaces) {
        delete trackingSettings;
        trackingSettings = new FaceTrackingSettings(maxFaces, int(getFormatWidth()), int(getFormatHeight()));
    }
    FaceTrackingSettings& s = *trackingSettings;
    readInt(f, "/FaceDetector/minWsize", s.min_size.value);
    readInt(f, "/FaceDetector/maxWsize", s.max_size.value);
    readReal(f, "/FaceDetector/stepXfactor", s.step_x_factor.value);
    readReal(f, "/FaceDetector/stepYfactor", s.step_y_factor.value);
    readReal(f, "/FaceDetector/scalefactor", s.scale_factor.value);
    readInt(f, "/FaceDetector/avg_cnt", s.averager_length.value);
    readReal(f, "/FaceDetector/threshold_correlation", s.correlation_threshold.value);
    readInt(f, "/FaceDetector/modulo", s.modulo_detection.value);
    readInt(f, "/FaceDetector/pixel_difference", s.pixel_sensitivity.value);
    readInt(f, "/FaceDetector/motion_quantity", s.motion.value);
    readInt(f, "/FaceDetector/sim_delta_xy", s.max_distance.value);
    readInt(f, "/FaceDetector/sim_delta_width", s.max_delta_width.value);
    for (const auto& [key, said] : f.missed) unread[key] = {textOf(key.c_str()), said};
    loadedFrom = path;
    loaded = true;
    return true;
}

bool Configuration::wasRead(const std::string& key) const { return loaded && !unread.count(key); }

bool Configuration::readEveryGuard() const {
    return std::all_of(std::begin(kGuards), std::end(kGuards), [this](const GuardKey& g) { return wasRead(g.key); });
}

GuardsTaken Configuration::takeGuardsFrom(const Configuration* reference, const std::string& referenceName,
                                          Logger* logger, const std::string& referenceFault) {
    GuardsTaken taken;
    if (!loaded) return taken;
    const auto log = [logger](const std::string& line) {
        if (logger) logger->log(line);
    };
    for (const GuardKey& guard : kGuards) {
        const auto it = unread.find(guard.key);
        if (it == unread.end()) continue;
        const std::string said = std::string(guard.key) + " in " + loadedFrom + ": " + it->second.said;
        if (reference && reference->wasRead(guard.key)) {
            this->*guard.field = reference->*guard.field;
            log("WARNING: " + said + ", the value " + textOf(guard.key) + " of the reference copy " + referenceName +
                " is used");
            unread.erase(it);
            taken.fromReference.push_back(guard.key);
        } else {
            facesDecide = false;
            std::string nor;
            if (reference) {
                // The reference's own value, when it has one, is named with what is wrong with it.
                const auto own = reference->unread.find(guard.key);
                nor = own == reference->unread.end() || own->second.said == kNoValue
                          ? ", nor a value in the reference copy " + referenceName
                          : ", nor in the reference copy " + referenceName + ", where " + own->second.said;
            } else if (!referenceName.empty()) {
                nor = ", and the reference copy " + referenceName + " " + referenceFault;
            }
            log("ERROR: " + said + nor + ": faces decide nothing and the password still opens the lock");
            taken.missing.push_back(guard.key);
        }
    }
    holdFloor();
    // Against a built-in threshold it means nothing: faces decide nothing then.
    if (facesDecide && floorHeld && adaptationThreshold == heldFloor)
        log("WARNING: The near-miss floor " + std::string(kFloorKey) + " " + floorGiven +
            " is above the acceptance threshold " + scoreText(badVerificationConfidence) +
            ", which it is held to: no rejected face is kept as a near miss");
    return taken;
}

void Configuration::holdFloor() {
    if (!(adaptationThreshold > badVerificationConfidence)) return;
    floorGiven = textOf(kFloorKey);
    floorHeld = true;
    adaptationThreshold = heldFloor = badVerificationConfidence;
}

bool Configuration::visit(const std::function<bool(const char*, const std::string&)>& f) const {
    const FaceTrackingSettings& s = *trackingSettings;
    const auto integer = [](long long v) { return std::to_string(v); };
    return f("/Application/Version", version) && f("/Application/IdleDelay", integer(idleDelay / 1000)) &&
           f("/Application/MaxDetectionConfidence", scoreText(maxDetectionConfidence)) &&
           f("/Application/GoodDetectionConfidence", scoreText(goodDetectionConfidence)) &&
           f("/Application/BadDetectionConfidence", scoreText(badDetectionConfidence)) &&
           f("/Application/MaxVerificationConfidence", scoreText(maxVerificationConfidence)) &&
           f("/Application/GoodVerificationConfidence", scoreText(goodVerificationConfidence)) &&
           f(kAcceptanceKey, scoreText(badVerificationConfidence)) &&
           f("/Application/AdaptationThreshold", scoreText(adaptationThreshold)) &&
           f("/Application/NextUserID", integer(nextUserId)) &&
           f("/Verification/IdleDelay", integer(verificationIdleDelay / 1000)) &&
           f("/Verification/WorldModel", worldModel) &&
           f("/FaceDetector/Type", detectorType == 1 ? "Frontal" : detectorType == 2 ? "Multiview" : "") &&
           f("/FaceDetector/Model", detectorModel) && f("/FaceDetector/Threshold", decimalText(detectorThreshold)) &&
           f("/FaceDetector/Normalized", detectorNormalized ? "1" : "0") &&
           f("/FaceDetector/MaxFaces", integer(maxFaces)) && f("/FaceDetector/minWsize", integer(s.min_size.value)) &&
           f("/FaceDetector/maxWsize", integer(s.max_size.value)) &&
           f("/FaceDetector/stepXfactor", decimalText(s.step_x_factor.value)) &&
           f("/FaceDetector/stepYfactor", decimalText(s.step_y_factor.value)) &&
           f("/FaceDetector/scalefactor", decimalText(s.scale_factor.value)) &&
           f("/FaceDetector/avg_cnt", integer(s.averager_length.value)) &&
           f("/FaceDetector/threshold_correlation", decimalText(s.correlation_threshold.value)) &&
           f("/FaceDetector/modulo", integer(s.modulo_detection.value)) &&
           f("/FaceDetector/pixel_difference", integer(s.pixel_sensitivity.value)) &&
           f("/FaceDetector/motion_quantity", integer(s.motion.value)) &&
           f("/FaceDetector/sim_delta_xy", integer(s.max_distance.value)) &&
           f("/FaceDetector/sim_delta_width", integer(s.max_delta_width.value)) &&
           f("/Camera/Name", cameraName) && f("/Camera/Format", getFormat());
}

std::string Configuration::textOf(const char* key) const {
    std::string text;
    visit([&](const char* k, const std::string& t) {
        if (std::strcmp(k, key) != 0) return true;
        text = t;
        return false;
    });
    return text;
}

bool Configuration::save(const std::string& path, Logger* logger, std::string* why) {
    if (!facesDecide && !loaded) {
        if (why) *why = "neither it nor the settings shipped with the program could be read, and the built-in ones are not saved";
        return false;
    }
    wxLogNull quiet;
    std::string text;
    if (!readFile(path, text)) text.clear();  // what cannot be read is replaced whole
    std::unique_ptr<wxFileConfig> file = parse(text);
    wxFileConfig& f = *file;
    // What was written so far goes to the file all the same; the file's own failure is said first.
    auto finish = [&](bool ok, const char* failed = "") {
        std::string reason;
        const bool written = writeBack(f, path, logger, reason);
        if (written && !ok) reason = failed;
        if (why) *why = reason;
        return written && ok;
    };

    bool unknownType = false;
    const bool ok = visit([&](const char* key, const std::string& value) {
        if (std::strcmp(key, "/FaceDetector/Type") == 0 && value.empty()) {
            unknownType = true;
            return false;
        }
        // A floor held to the acceptance threshold is written as it was given: a later threshold
        // finds the floor the file had, not a lower one.
        const std::string& text =
            floorHeld && std::strcmp(key, kFloorKey) == 0 && adaptationThreshold == heldFloor ? floorGiven : value;
        const auto it = unread.find(key);
        if (it != unread.end() && it->second.standIn == text) return true;  // neither read nor set since
        return write(f, key, text);
    });
    return finish(ok, unknownType ? "the face detector's type is unknown" : kRefusedWrite);
}

std::string Configuration::getFormat() const { return formatText(formatIndex); }

void Configuration::setFormat(const std::string& format) {
    formatIndex = 3;
    for (int i = 0; i < 3; ++i)
        if (format == kFormats[i]) formatIndex = i;
}

unsigned Configuration::getFormatWidth() const { return formatWidth(formatIndex); }
unsigned Configuration::getFormatHeight() const { return formatHeight(formatIndex); }

std::string Configuration::formatText(int index) { return index >= 0 && index < 3 ? kFormats[index] : ""; }
unsigned Configuration::formatWidth(int index) { return index >= 0 && index < 3 ? kWidths[index] : 0; }
unsigned Configuration::formatHeight(int index) { return index >= 0 && index < 3 ? kHeights[index] : 0; }
