/*
 * Turns filter callbacks into window messages and keeps face samples on disk. DetectionLogic posts
 * each frame's leading face score and, while a capture is requested, writes that frame and its
 * face description under the request's prefix, then posts whether the write succeeded. The request
 * fields are shared between threads under captureLock. VerificationLogic posts ready and outcome
 * messages, keeps a rejected face that scores above the near-miss threshold as a sample, and
 * removes that sample at a later outcome more than three seconds after it was kept.
 */
#include "app/capture/CaptureListeners.h"

#include <cfloat>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/capture/ApplicationServices.h"
#include "app/capture/Notifications.h"
#include "app/capture/WallClock.h"
#include "src/Logger.h"
#include "verification/FaceData.h"
#include "verification/PrivateFile.h"
#include "verification/SampleFiles.h"
#include "verification/UserInfo.h"
#include "visionlib/DiskXFile.h"
#include "visionlib/Image.h"
#include "visionlib/Message.h"
#include "visionlib/filter/FaceInfo.h"
#include "visionlib/filter/RgbFrame.h"

// ---- DetectionLogic ----

DetectionLogic::DetectionLogic(HWND window, unsigned faceMessage, unsigned captureMessage)
    : window(window), faceMessage(faceMessage), captureMessage(captureMessage), captureRequested(false) {}

DetectionLogic::~DetectionLogic() {}

// Each request or cancellation increments captureSerial, so onFaces can tell whether the request
// it served is still the current one.
void DetectionLogic::requestCapture(const std::string& prefix, float minScore) {
    std::lock_guard<std::mutex> lock(captureLock);
    capturePrefix = prefix;
    captureMinScore = minScore;
    captureRequested = true;
    ++captureSerial;
}

void DetectionLogic::cancelCapture() {
    std::lock_guard<std::mutex> lock(captureLock);
    captureRequested = false;
    ++captureSerial;
}

bool DetectionLogic::isCaptureRequested() {
    std::lock_guard<std::mutex> lock(captureLock);
    return captureRequested;
}

// Only faces[0] is used. Its score is posted for every frame with a face, before any capture
// check.
void DetectionLogic::onFaces(int count, vision::FaceInfo** faces, const vision::RgbFrame* frame) {
    if (count < 1 || !faces || !faces[0]) return;
    PostMessageA(window, faceMessage, scoreParam(faces[0]->score), 0);
    std::string prefix;
    unsigned serial;
    {
        std::lock_guard<std::mutex> lock(captureLock);
        if (!captureRequested || faces[0]->score < captureMinScore) return;
        prefix = capturePrefix;
        serial = captureSerial;
    }
    // Without a frame the request stays pending for a later one.
    if (!frame) return;
    // A capture that cannot be written is reported instead of ending the program; the user can ask
    // again.
    const bool written = writeCapture(prefix, faces[0], frame);
    {
        // Example: serial 4 is copied; a new request during the write makes it 5; 5 ≠ 4, so the
        // new request stays pending.
        std::lock_guard<std::mutex> lock(captureLock);
        // A request made while this one was written waits for the next frame with a face.
        if (captureSerial == serial) captureRequested = false;
    }
    PostMessageA(window, captureMessage, written ? CAPTURE_WRITTEN : CAPTURE_FAILED, 0);
}

// Returns the result of vision::runRecoverable, which onFaces posts as written or failed. The
// buffer size is computed in size_t, for example 640*480 = 307200 floats.
bool DetectionLogic::writeCapture(const std::string& prefix, const vision::FaceInfo* face,
                                  const vision::RgbFrame* frame) {
    return vision::runRecoverable([&] {
        std::vector<float> gray(static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height));
        frame->toGrayFloat(gray.data(), false);
        vision::ImageGray image(frame->width, frame->height);
        image.copyFrom(frame->width, frame->height, gray.data(), "float", 255);
        // The user's face: private files under fresh names, renamed into place, so a link or FIFO
        // left at the name is replaced, never followed.
        vision::writePrivateFile(vision::sampleFramePath(prefix).c_str(),
                                 [&](vision::XFile* file) { image.saveXFile(file); });
        vision::writePrivateFile(vision::sampleDescriptionPath(prefix).c_str(),
                                 [&](vision::XFile* file) { vision::writeCaptureDescription(file, face); });
    });
}

void DetectionLogic::onNoFace() { PostMessageA(window, faceMessage, NO_FACE_SCORE, 0); }

// ---- VerificationLogic ----

VerificationLogic::VerificationLogic(HWND window, unsigned readyMessage, unsigned authenticatedMessage,
                                     unsigned notAuthenticatedMessage)
    : window(window),
      readyMessage(readyMessage),
      authenticatedMessage(authenticatedMessage),
      notAuthenticatedMessage(notAuthenticatedMessage),
      nearMissThreshold(FLT_MAX),
      nearMissTime(0) {}

VerificationLogic::~VerificationLogic() {}

// A rejected face is kept only when its score is above threshold; the FLT_MAX set by the
// constructor keeps none before this call. Without an application there is no identity, so later
// calls write and remove no files.
void VerificationLogic::setAdaptation(const std::string& folder, const std::string& name, float threshold) {
    nearMissThreshold = threshold;
    dataFolder = folder;
    nearMissName = name;
    nearMissTime = 0;
    ApplicationServices* app = application();
    identity.reset(app ? app->loadUserInfo("") : nullptr);
}

// A message id of 0 means the event is not posted.
void VerificationLogic::post(unsigned message, WPARAM wParam) {
    if (message != 0) PostMessageA(window, message, wParam, 0);
}

void VerificationLogic::onReady() { post(readyMessage, 0); }

void VerificationLogic::onAccepted(float score, vision::Sequence*, int, int, vision::FaceInfo*) {
    post(authenticatedMessage, scoreParam(score));
    purgeLastFace();
}

void VerificationLogic::onRejected(float score, vision::Sequence* gray, int width, int height,
                                   vision::FaceInfo* faces) {
    post(notAuthenticatedMessage, scoreParam(score));
    // The comparison is strict, so a score exactly at the threshold is not kept.
    if (score > nearMissThreshold) keepNearMiss(gray, width, height, faces);
    purgeLastFace();
}

void VerificationLogic::onNoFace() {
    post(notAuthenticatedMessage, NO_FACE_SCORE);
    purgeLastFace();
}

void VerificationLogic::keepNearMiss(vision::Sequence* gray, int width, int height, vision::FaceInfo* faces) {
    if (!identity || !gray || !faces || width <= 0 || height <= 0) return;
    // The sample's files go into "<data folder>/<user folder>/images", made here when missing so
    // that the write cannot fail for want of the folder.
    const std::string userFolder = vision::userFolderPath(dataFolder.c_str(), identity.get());
    vision::makePrivateFolder(userFolder.c_str());
    vision::makePrivateFolder((userFolder + "/images").c_str());
    // The time is recorded only when the save succeeds, so a failed save leaves nothing for
    // purgeLastFace to remove.
    const bool saved = vision::runRecoverable([&] {
        vision::FrontalFaceData store(identity.get(), width, height, 1, dataFolder.c_str(), true, false, 0, false);
        store.addFaceData(gray, faces, nearMissName.c_str());
        store.removeFaceData(0);
    });
    if (saved) nearMissTime = wallClockSeconds();
}

// A time of 0 means no sample is pending. Example: a sample kept at 100 s survives an outcome at
// 102 s, since 2 ≤ 3, and is removed at 104 s; the time is cleared before the identity check.
void VerificationLogic::purgeLastFace() {
    if (nearMissTime <= 0) return;
    if (static_cast<uint32_t>(wallClockSeconds() - nearMissTime) <= 3) return;
    nearMissTime = 0;
    if (!identity) return;
    vision::removeSampleFiles(vision::userFolderPath(dataFolder.c_str(), identity.get()) + "/images/" + nearMissName);
}

// The pointers are taken by reference and set to null, so a second call does nothing.
void deleteListeners(DetectionLogic*& detection, VerificationLogic*& verification, Logger* logger) {
    if (detection) {
        if (logger) logger->log("Destroying the detection logic...");
        delete detection;
        detection = nullptr;
    }
    if (verification) {
        if (logger) logger->log("Destroying the verification logic...");
        delete verification;
        verification = nullptr;
    }
}
