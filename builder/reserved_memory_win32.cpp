#include "builder/reserved_memory.h"

#include <windows.h>

bool ReservedMemory::reserve(std::size_t bytes) {
    release();
    void *block = VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
    if (block == nullptr)
        return false;
    data_ = block;
    size_ = bytes;
    return true;
}

bool ReservedMemory::commit(std::size_t offset, std::size_t bytes) {
    if (offset > size_ || bytes > size_ - offset)
        return false;
    return bytes == 0 ||
           VirtualAlloc(static_cast<char *>(data_) + offset, bytes, MEM_COMMIT, PAGE_READWRITE) !=
               nullptr;
}

void ReservedMemory::release() {
    if (data_ != nullptr)
        VirtualFree(data_, 0, MEM_RELEASE);
    data_ = nullptr;
    size_ = 0;
}
