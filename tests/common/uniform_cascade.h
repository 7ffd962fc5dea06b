#pragma once
// A frontal cascade of one stage of `weak` weak classifiers (one by default) over 19 x 19 windows,
// whose look-up tables hold one value everywhere: it accepts every window (or rejects every one).
#include <string>
#include <vector>

#include "visionlib/DiskXFile.h"

namespace fixtures {

inline void writeUniformCascade(const std::string& path, bool acceptAll, float value = 1.0f, int weak = 1) {
    vision::DiskXFile f(path.c_str(), "w");
    const int size = 19, stages = 1, location = 0;
    const float threshold = (acceptAll ? -1000.0f : 1000.0f) * weak;
    const std::vector<float> weights(weak, 1.0f), lut(512, value);
    f.taggedWrite(&size, 4, 1, "WIDTH");
    f.taggedWrite(&size, 4, 1, "HEIGHT");
    f.taggedWrite(&stages, 4, 1, "N_STAGES");
    f.taggedWrite(&threshold, 4, 1, "THRESHOLD");
    f.taggedWrite(&weak, 4, 1, "N_TRAINERS");
    f.taggedWrite(weights.data(), 4, weak, "WEIGHTS");
    for (int j = 0; j < weak; j++) {
        f.taggedWrite(&location, 4, 1, "LOCATION");
        f.taggedWrite(lut.data(), 4, 512, "LUT");
    }
}

}  // namespace fixtures
