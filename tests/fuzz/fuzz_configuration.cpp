// The configuration ("Tarvelo.cfg"), loaded as start-up loads it, no value past its limit taken and
// no guard value outside its bounds; the detector's settings made from it as the detection filter
// makes them for a frame; saved and loaded again.
#include <wx/init.h>

#include "app/core/Configuration.h"
#include "detection/settings/FaceTrackingSettings.h"
#include "fuzz_common.h"
#include "platform/capture/FrameSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silence();
    static wxInitializer toolkit;
    const std::string file = fuzz::path("Tarvelo.cfg"), copy = fuzz::path("Tarvelo.cfg.copy");
    fuzz::writeFile(file, data, size);
    Configuration config;
    if (!config.load(file)) return 0;
    // No value past its limit is taken.
    for (const std::string* text : {&config.version, &config.worldModel, &config.detectorModel})
        if (text->size() > kMaxConfigurationValueBytes) std::abort();
    if (config.cameraName.size() > tarvelo::capture::kMaxCameraNameBytes) std::abort();
    vision::FaceTrackingSettings live(1, (int)config.getFormatWidth(), (int)config.getFormatHeight());
    live.copyFrom(*config.trackingSettings);
    // The window sizes stay within the frame (motion may pass its maximum: widths 480 and 576 force it).
    if (live.min_size.value > live.min_size.max || live.max_size.value > live.max_size.max) std::abort();
    // Faces decide only on guard values within their bounds, the near-miss floor not above the
    // acceptance threshold.
    config.takeGuardsFrom(nullptr, "", nullptr);
    if (config.facesDecide &&
        !(config.goodDetectionConfidence > 0 && config.goodDetectionConfidence <= 1 &&
          config.badVerificationConfidence > 0 && config.adaptationThreshold > 0 &&
          config.adaptationThreshold <= config.badVerificationConfidence && config.detectorThreshold >= 0 &&
          config.detectorThreshold <= 1))
        std::abort();
    if (config.save(copy)) {
        Configuration again;
        if (!again.load(copy)) std::abort();
    }
    return 0;
}
