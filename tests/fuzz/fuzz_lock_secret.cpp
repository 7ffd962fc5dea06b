// The lock's secret as a tray that takes a lock on reads it ("Tarvelo_lock.secret"): only a regular
// file of exactly the secret's size is read (no more than one byte past it), and it reads back as
// it was written.
#include <cstdlib>
#include <cstring>

#include "app/core/LockKeeper.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = fuzz::path("Tarvelo_lock.secret");
    fuzz::writeFile(file, data, size);
    lockcover::Secret secret;
    const bool read = lockkeeper::readKeptSecret(file, secret);
    if (read != (size == lockcover::kSecretBytes)) std::abort();
    if (read && std::memcmp(secret.bytes, data, size) != 0) std::abort();
    return 0;
}
