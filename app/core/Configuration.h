#pragma once
// The user's settings: delays in milliseconds and scores as the verifier's and the detector's numbers
// in memory, seconds and decimals in the file ("Tarvelo.cfg", INI groups "/Application", "/Verification", "/Camera",
// "/FaceDetector"), read and written in the C numeric locale whatever the user's locale.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class Logger;
namespace vision {
class FaceTrackingSettings;
}

// The file is read only when it is a regular file of at most kMaxConfigurationBytes (the shipped
// one has about 1 KiB); a value longer than kMaxConfigurationValueBytes (a path's limit), or a camera
// name longer than a camera's (kMaxCameraNameBytes), is refused with a message and not used.
constexpr size_t kMaxConfigurationBytes = 64 * 1024;
constexpr size_t kMaxConfigurationValueBytes = 4096;

// The range of both delays in seconds, as the parameters page offers it; a load clamps to it.
constexpr int kMinDelaySeconds = 1;
constexpr int kMaxDelaySeconds = 10000;

// What takeGuardsFrom did: the guard keys that took the reference's value, and those that no file
// gave (faces then decide nothing).
struct GuardsTaken {
    std::vector<std::string> fromReference, missing;
};

class Configuration {
public:
    std::string version;
    uint32_t idleDelay;  // ms
    // Scores; the file's decimals are read to whole thousandths.
    float maxDetectionConfidence;
    float goodDetectionConfidence;
    float badDetectionConfidence;
    float maxVerificationConfidence;
    float goodVerificationConfidence;
    float badVerificationConfidence;  // a face is accepted from this score
    float adaptationThreshold;        // never above badVerificationConfidence once the guards are taken
    int nextUserId;
    uint32_t verificationIdleDelay;  // ms
    std::string worldModel;
    int detectorType;  // 1 frontal, 2 multi-view
    std::string detectorModel;
    float detectorThreshold;
    bool detectorNormalized;
    int maxFaces;
    vision::FaceTrackingSettings* trackingSettings;  // owned
    std::string cameraName;  // empty: none chosen
    int formatIndex;         // 0 "320x240", 1 "480x360", 2 "640x480"
    // False when neither the user's file nor the reference copy could be read: the values are the
    // built-in ones, calibrated for nothing, so no face is accepted on them and they are never saved.
    bool facesDecide = true;

    Configuration();
    ~Configuration();
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    // Fails on a missing or unknown "/FaceDetector" "Type" (so also on a missing file), and on a file
    // that readFile refuses; the keys read before the type keep their new values. Values that are
    // not numbers, out of range or too long are told to the logger, when there is one (those of the
    // guard keys by takeGuardsFrom). A guard key's value outside its bounds is not read, as one that
    // is no number. The adaptation threshold is held to the acceptance threshold only when the file
    // gave that one.
    bool load(const std::string& path, Logger* logger = nullptr);
    // Whether the last load succeeded and took that key's value ("/Group/Key") from its file.
    bool wasRead(const std::string& key) const;
    // The guard keys decide whether a face opens the lock or passes a check: the face gate (above 0,
    // at most 1), the acceptance threshold (above 0), the near-miss floor (above 0, and held to the
    // acceptance threshold) and the detector's own threshold (from 0 to 1). A file that lacks one of
    // them, or holds it outside its bounds, never gets a built-in value for it.
    // Whether the last load read every guard key (takeGuardsFrom has nothing to take).
    bool readEveryGuard() const;
    // Each guard key that the last load could not read (missing, not a number, outside its bounds)
    // takes the reference's value where the reference's own load read it; where it did not, faces
    // decide nothing (facesDecide false). Each such key is told to the logger once, with the file's
    // name and the reference's, referenceName (a null reference with a name: it cannot be had, for
    // the reason referenceFault; with none: this record is the reference). Then the adaptation
    // threshold is held to the acceptance threshold: no rejected face can score above either, so
    // holding it changes nothing a face does; that too is told. Nothing is done for a record that no
    // file loaded into.
    GuardsTaken takeGuardsFrom(const Configuration* reference, const std::string& referenceName, Logger* logger,
                               const std::string& referenceFault = "cannot be read");
    // Fails on a detector type other than 1 or 2 (the groups before it stay written), a refused write,
    // or a file that cannot be written back. The file is replaced whole (0600), never written in
    // place; what it held beside the program's keys stays, unless readFile refuses it. A file that
    // would pass kMaxConfigurationBytes is not written (the logger hears it): the old one stays.
    // A failed save puts its reason in why, worded to follow "could not be saved to the file ...:".
    // A value that the last load could not read and that nobody changed since is not written: the
    // file keeps its own text for it, and a built-in default never passes for a calibrated value.
    // A near-miss floor held to the acceptance threshold is written as it was given.
    // A record into which no file loaded and on which faces decide nothing is not saved at all.
    bool save(const std::string& path, Logger* logger = nullptr, std::string* why = nullptr);
    // Writes text as the file: a fresh private file (0600) renamed over path, where path names a
    // regular file or nothing; through a link to a regular file of the account's own, over that
    // file. Anything else at the name (a FIFO, a folder, a link to nothing or to something else) is
    // left as it is and refused. A refusal is logged and its cause (no space, read-only, not a
    // file) put in why, with the system's error text.
    static bool writeFile(const std::string& path, const std::string& text, Logger* logger = nullptr,
                          std::string* why = nullptr);
    // "" when a save may write at path (writeFile's rule), else why not, as writeFile says it.
    static std::string saveRefusal(const std::string& path);

    // The text of a configuration file (empty for a missing one), opened without waiting; false, and
    // why, for one that is not a regular file or is larger than kMaxConfigurationBytes.
    static bool readFile(const std::string& path, std::string& text, std::string* why = nullptr);

    std::string getFormat() const;
    // Another text gives index 3.
    void setFormat(const std::string& format);
    unsigned getFormatWidth() const;
    unsigned getFormatHeight() const;

    static std::string formatText(int index);
    static unsigned formatWidth(int index);
    static unsigned formatHeight(int index);

private:
    // Every key the program writes, in the file's order, with the text it writes for it (a detector
    // type other than 1 or 2 gives ""); stops at the first false of f.
    bool visit(const std::function<bool(const char* key, const std::string& text)>& f) const;
    std::string textOf(const char* key) const;

    // A key that the last load could not read: the text of the value that stood in for it then, and
    // what was wrong, in words that go before " in <file>".
    struct Unread {
        std::string standIn;
        std::string said;
    };
    std::map<std::string, Unread> unread;
    std::string loadedFrom;  // the file of the last load that succeeded
    bool loaded = false;
    // Holds the near-miss floor to the acceptance threshold, remembering the floor as given.
    void holdFloor();
    bool floorHeld = false;
    float heldFloor = 0.0f;
    std::string floorGiven;
};
