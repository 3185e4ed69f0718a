#pragma once
#include <cstddef>
// Fills the buffer with random bytes from the kernel.
void RandomBytes(void* buffer, size_t count);
