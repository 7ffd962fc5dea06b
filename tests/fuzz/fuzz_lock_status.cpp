// The lock's status ("Tarvelo_lock.status"), read as a tray that waited for another tray's lock
// reads it: only the text the keeper writes (the number and its newline) is read; what is written
// reads back.
#include <cstdlib>

#include "app/core/LockKeeper.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = fuzz::path("Tarvelo_lock.status");
    fuzz::writeFile(file, data, size);
    unsigned status = 0;
    std::string why;
    if (!lockkeeper::readStatus(file, status, why)) {
        if (why.empty()) std::abort();  // the file is there: why it holds no status is said
        return 0;
    }
    if (size > lockkeeper::kMaxStatusBytes) std::abort();
    // Only what the keeper writes is read.
    if (std::string(reinterpret_cast<const char*>(data), size) != lockkeeper::statusText(status)) std::abort();
    unsigned again = 0;
    if (!lockkeeper::parseStatus(lockkeeper::statusText(status), again) || again != status) std::abort();
    return 0;
}
