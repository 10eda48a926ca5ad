#include "builder/reserved_memory.h"

#include <sys/mman.h>

bool ReservedMemory::reserve(std::size_t bytes) {
    release();
    // Pages are given when first touched; none are promised before.
    void *block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED)
        return false;
    data_ = block;
    size_ = bytes;
    return true;
}

bool ReservedMemory::commit(std::size_t, std::size_t) { return true; }

void ReservedMemory::release() {
    if (data_ != nullptr)
        munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}
