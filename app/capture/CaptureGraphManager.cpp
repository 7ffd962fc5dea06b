/*
 * Builds the front of the capture graphs and sets up their detection and verification filters. A
 * derived graph calls addCaptureDevice or buildCaptureHead, which add the camera, a smart tee and,
 * through connectDetector, the face detector, inserting the image scaler when a direct link at a
 * fixed size fails. It then calls addVerificator, and then the set-up calls, which reach the
 * filters through the control interfaces those steps stored in the shared fields. A failing step
 * writes an error block through fail, which also calls destroy() and returns false, so callers
 * only pass the result on; releaseShared releases every shared interface.
 */
#include "app/capture/CaptureGraphManager.h"

#include "detection/settings/FaceTrackingSettings.h"
#include "verification/FaceGate.h"

using DirectShowFramework::logError;
using DirectShowFramework::releaseInterface;

namespace {
// The file name given in every error block of this class, paired with the __LINE__ of the failing
// call.
const char kFile[] = ".\\app\\CaptureGraphManager.cpp";
}

CaptureGraphManager::CaptureGraphManager(Logger* logger) : GraphManager(logger) {}

// Returning false lets each step end with "return fail(...)"; destroy() has already run when the
// caller sees the result.
bool CaptureGraphManager::fail(const std::string& text, const char* method, const char* file, int line) {
    logError(logger, text, method, file, line);
    destroy();
    return false;
}

bool CaptureGraphManager::fail(const std::string& text, HRESULT code, const char* method, const char* file,
                               int line) {
    logError(logger, text, code, method, file, line);
    destroy();
    return false;
}

// Creation and addition are two separate failures with their own messages; the add is not tried
// when creation fails, and either failure has already called destroy().
bool CaptureGraphManager::addNewFilter(REFCLSID clsid, IBaseFilter** field, const char* announce, const char* name,
                                       const char* createFailure, const char* addFailure, const char* method,
                                       const char* file, int line) {
    logLine(announce);
    HRESULT hr = createFilter(clsid, field);
    if (FAILED(hr)) return fail(createFailure, hr, method, file, line);
    logLine("Add it to the graph");
    hr = addFilter(*field, name);
    if (FAILED(hr)) return fail(addFailure, hr, method, file, line);
    return true;
}

// A module that does not load is recorded in notLoaded, in the order given, and the loop goes on
// with the rest.
void CaptureGraphManager::loadModules(std::initializer_list<const char*> modules) {
    LogIndent indent(logger);
    for (const char* module : modules)
        if (!loadModule(module)) notLoaded.push_back(module);
}

void CaptureGraphManager::unloadModules(std::initializer_list<const char*> modules) {
    for (const char* module : modules) unloadModule(module);
}

// The size goes through the logger's stream because it is numeric, for example "Resolution:
// 640x480"; nothing is written without a logger.
void CaptureGraphManager::logPreamble(const std::string& first, const std::string& cameraName, unsigned width,
                                      unsigned height) {
    logLine(first);
    LogIndent indent(logger);
    logLine("Video capture device: '" + cameraName + "'");
    if (logger) {
        logger->stream << "Resolution:           " << width << "x" << height;
        logger->flush();
    }
}

// On every null return destroy() has already run, either here or in fail, so the caller only
// returns.
IPin* CaptureGraphManager::addCaptureDevice(const std::string& cameraName, const char* method) {
    // These two failures tear down without an error block of their own here, unlike the steps
    // after them.
    if (!createGraphBuilder()) {
        destroy();
        return nullptr;
    }
    logLine("Find the video capture device filter");
    captureFilter = findFilter(CLSID_VideoInputDeviceCategory, cameraName);
    if (!captureFilter) {
        destroy();
        return nullptr;
    }
    logLine("Add it to the graph");
    HRESULT hr = addFilter(captureFilter, "Video Capture");
    if (FAILED(hr)) {
        fail("Failed to add the video capture filter to the graph", hr, method, kFile, __LINE__);
        return nullptr;
    }
    logLine("Retrieve the preview pin of the video capture device filter");
    IPin* pin = getPin(captureFilter, PINDIR_OUTPUT, PIN_CATEGORY_PREVIEW);
    // A camera without a preview pin still feeds the graph from its capture pin; only when both
    // are missing does the step fail.
    if (!pin) {
        logLine("No preview pin, retrieve the capture pin of the video capture device filter");
        pin = getPin(captureFilter, PINDIR_OUTPUT, PIN_CATEGORY_CAPTURE);
        if (!pin) {
            fail("Failed to retrieve the preview or capture output pin of the video capture device filter", method,
                 kFile, __LINE__);
            return nullptr;
        }
    }
    return pin;
}

// Example: for 640x480 the detector's input is fixed to 640x480 and the source is connected
// directly. If that connection fails, the fixed size is cleared, a scaler set to 640x480 is added,
// and source, scaler and detector are chained. With a width or height of 0, no size is fixed and a
// failed direct connection is final.
bool CaptureGraphManager::connectDetector(IPin* source, unsigned width, unsigned height,
                                          FaceDetectionListener* listener, bool configure, const char* method) {
    if (!addNewFilter(CLSID_DetectionFilter, &detector, "Create the face detector filter", "Face detector",
                      "Failed to create the face detector filter", "Failed to add the face detector filter to the graph",
                      method, kFile, __LINE__))
        return false;
    logLine("Retrieve a pointer to the IFaceDetector interface of the filter");
    HRESULT hr = detector->QueryInterface(IID_IFaceDetector, reinterpret_cast<void**>(&detectorControl));
    if (FAILED(hr)) {
        // Cleared so that releaseShared does not release whatever the failed query left in the
        // field.
        detectorControl = nullptr;
        return fail("Failed to retrieve the face detector interface from the filter", hr, method, kFile, __LINE__);
    }
    // buildCaptureHead always passes true, so the head it builds registers the listener and limits
    // detection to one face.
    if (configure) {
        if (listener) detectorControl->SetListener(listener);
        detectorControl->SetMaxFaces(1);
    }
    // Both sides must be above 0: 640x0 counts as unsized, so neither a fixed input nor the scaler
    // fallback is tried.
    const bool sized = width > 0 && height > 0;
    if (sized) {
        logLine("Fix the resolution of its input pin");
        detectorControl->SetInputResolution(static_cast<int>(width), static_cast<int>(height));
    }
    logLine("Connect the 'preview' pin to the face detector filter");
    if (connectFilters(source, detector)) return true;
    if (!sized) return fail("Failed to connect the 'preview' pin to the face detector filter", method, kFile, __LINE__);

    logLine("Release the resolution of its input pin");
    // From here the scaler delivers width x height, so the detector's input is left free (0, 0)
    // instead of holding the size that just failed.
    detectorControl->SetInputResolution(0, 0);
    if (!addNewFilter(CLSID_ScalingFilter, &scaler, "Create the image scaler filter", "Image scaler",
                      "Failed to create the image scaler filter", "Failed to add the image scaler filter to the graph",
                      method, kFile, __LINE__))
        return false;
    logLine("Retrieve a pointer to the ITamsel interface of the filter");
    hr = scaler->QueryInterface(IID_ITamsel, reinterpret_cast<void**>(&scalerControl));
    if (FAILED(hr)) {
        scalerControl = nullptr;
        return fail("Failed to retrieve the image scaler interface from the filter", hr, method, kFile, __LINE__);
    }
    scalerControl->SetOutputResolution(width, height);
    logLine("Connect the 'preview' pin to the image scaler filter");
    // The same source pin that failed against the detector is now connected to the scaler.
    if (!connectFilters(source, scaler))
        return fail("Failed to connect the 'preview' pin to the image scaler filter", method, kFile, __LINE__);
    logLine("Connect the image scaler filter to the face detector one");
    if (!connectFilters(scaler, detector))
        return fail("Failed to connect the image scaler filter to the face detector one", method, kFile, __LINE__);
    return true;
}

// The camera pin and the tee's output pin are each released on every path once they have been
// used, because the graph only needs the connections they made.
bool CaptureGraphManager::buildCaptureHead(const std::string& cameraName, unsigned width, unsigned height,
                                           FaceDetectionListener* listener, const char* method) {
    IPin* cameraPin = addCaptureDevice(cameraName, method);
    if (!cameraPin) return false;
    if (!addNewFilter(CLSID_SmartTee, &smartTee, "Create a smart tee filter", "Smart Tee",
                      "Failed to create a smart tee filter", "Failed to add the smart tee filter to the graph", method,
                      kFile, __LINE__)) {
        // addCaptureDevice handed over a reference to the pin, so it is released before returning.
        cameraPin->Release();
        return false;
    }
    logLine("Connect the video capture filter to the smart tee one");
    // The result is kept so the pin can be released before the failure is handled.
    const bool teed = connectFilters(cameraPin, smartTee);
    cameraPin->Release();
    if (!teed) return fail("Failed to connect the video capture filter to the smart tee one", method, kFile, __LINE__);
    logLine("Get the smart tee 'preview' output pin");
    IPin* source = getPin(smartTee, PINDIR_OUTPUT, 1);
    // Like the graph-builder step, this failure tears down without an error block here.
    if (!source) {
        destroy();
        return false;
    }
    const bool connected = connectDetector(source, width, height, listener, true, method);
    // Released whether or not the detector was connected; on failure, connectDetector has already
    // torn the graph down.
    source->Release();
    return connected;
}

bool CaptureGraphManager::addVerificator(VerificationListener* listener, const char* method) {
    if (!addNewFilter(CLSID_VerificationFilter, &verificator, "Create the face verificator filter", "Face verificator",
                      "Failed to create the face verificator filter",
                      "Failed to add the face verificator filter to the graph", method, kFile, __LINE__))
        return false;
    logLine("Retrieve a pointer to the IFaceVerificator interface of the filter");
    HRESULT hr = verificator->QueryInterface(IID_IFaceVerificator, reinterpret_cast<void**>(&verificatorControl));
    if (FAILED(hr)) {
        verificatorControl = nullptr;
        return fail("Failed to retrieve the face verificator interface from the filter", hr, method, kFile, __LINE__);
    }
    // Without a listener, the filter is added and queried but no callback is registered.
    if (listener) verificatorControl->SetCallback(listener);
    return true;
}

// The control interfaces, obtained from the filters through QueryInterface, are released before
// the filters themselves.
void CaptureGraphManager::releaseShared() {
    releaseInterface(detectorControl);
    releaseInterface(verificatorControl);
    releaseInterface(scalerControl);
    releaseInterface(captureFilter);
    releaseInterface(smartTee);
    releaseInterface(scaler);
    releaseInterface(detector);
    releaseInterface(verificator);
}

// Needs connectDetector to have stored detectorControl. A mode of 2 is logged as Multiview and any
// other value as Frontal; the mode is passed to SetModel unchanged.
HRESULT CaptureGraphManager::setupFaceDetector(int mode, const std::string& modelPath, float threshold,
                                               bool normalized) {
    logLine("Setup the face detector filter");
    {
        LogIndent indent(logger);
        logLine(std::string("Mode:       ") + (mode == 2 ? "Multiview" : "Frontal"));
        logLine("Model:      " + modelPath);
        if (logger) {
            logger->stream << "Threshold:  " << threshold;
            logger->flush();
            // Without boolalpha the stream writes the flag as 1 or 0.
            logger->stream << "Normalized: " << normalized;
            logger->flush();
        }
    }
    return detectorControl->SetModel(mode, modelPath.c_str(), threshold, normalized);
}

HRESULT CaptureGraphManager::setDetectorSettings(vision::FaceTrackingSettings* settings) {
    return detectorControl->SetSettings(settings);
}

// The settings are allocated here and handed to the detection filter by the overload above; base,
// when given, overwrites the values set by the constructor.
HRESULT CaptureGraphManager::setDetectorSettings(int maxFaces, int width, int height,
                                                 const vision::FaceTrackingSettings* base) {
    vision::FaceTrackingSettings* settings = new vision::FaceTrackingSettings(maxFaces, width, height);
    if (base) settings->copyFrom(*base);
    return setDetectorSettings(settings);
}

HRESULT CaptureGraphManager::setupFaceVerificator(const std::string& userModel, const std::string& worldModel) {
    logLine("Setup the face verificator filter");
    {
        LogIndent indent(logger);
        logLine("User model:  " + userModel);
        logLine("World model: " + worldModel);
    }
    // Needs addVerificator to have stored verificatorControl, as do the threshold and face-gate
    // calls below.
    return verificatorControl->SetModels(userModel, worldModel);
}

HRESULT CaptureGraphManager::setFaceGate(float minDetectionScore) {
    return verificatorControl->SetFaceGate(minDetectionScore, vision::kFaceGateHeldFrames);
}

HRESULT CaptureGraphManager::setAuthenticationThreshold(float threshold) {
    if (logger) {
        logger->stream << "Set the authentication threshold to " << threshold;
        logger->flush();
    }
    return verificatorControl->SetThreshold(threshold);
}

// The frame size starts as the configured format, for example 640x480. VideoBeforeDetector reads
// the video size before SetModel and VideoAfterDetector after it; a failed read leaves 0x0. The
// set-up results are not checked, and the threshold and face gate are set even without a user
// model, so the verificator must exist.
void CaptureGraphManager::setupFromConfiguration(const CaptureConfiguration& config, FrameSize size,
                                                 const std::string* userModel) {
    int32_t w = static_cast<int32_t>(config.formatWidth), h = static_cast<int32_t>(config.formatHeight);
    // The lambda captures w and h by reference, so a failed read replaces the configured size in
    // both.
    auto readVideoSize = [&] {
        if (!getVideoSize(w, h)) w = h = 0;
    };
    if (size == FrameSize::VideoBeforeDetector) readVideoSize();
    setupFaceDetector(config.detectorType, config.detectorModel, config.detectorThreshold, config.detectorNormalized);
    if (size == FrameSize::VideoAfterDetector) readVideoSize();
    setDetectorSettings(config.maxFaces, w, h, config.trackingSettings);
    if (userModel) setupFaceVerificator(*userModel, config.worldModel);
    setAuthenticationThreshold(config.badVerificationConfidence);
    setFaceGate(config.goodDetectionConfidence);
}
