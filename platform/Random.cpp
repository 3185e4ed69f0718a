#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "platform/Exception.h"

void RandomBytes(void* buffer, size_t count) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    ssize_t got = getrandom(bytes, count, 0);
    if (got < 0 && errno == EINTR) continue;
    // Without the kernel's randomness there is no safe fallback: keys made
    // from predictable bytes would protect nothing.
    if (got <= 0) throw EOutOfResources("getrandom failed");
    bytes += got;
    count -= static_cast<size_t>(got);
  }
}
