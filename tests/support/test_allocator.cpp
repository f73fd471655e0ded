#include "tests/support/test_allocator.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

// The buffers of the test allocators that have not been released, with the allocator
// that handed each out. A run holds only a handful at a time; a fixed table keeps
// operator delete[] free of allocations, and a lock lets a worker thread release one.
struct SLiveBuffer {
    const void* pointer = nullptr;
    const CTestAllocator* owner = nullptr;
};
constexpr std::size_t MAX_TRACKED = 256;
std::array<SLiveBuffer, MAX_TRACKED> g_live{};
std::mutex g_liveLock;

void Track(const void* pointer, const CTestAllocator* owner) {
    const std::lock_guard lock(g_liveLock);
    for (SLiveBuffer& slot : g_live) {
        if (slot.pointer == nullptr) {
            slot = {pointer, owner};
            return;
        }
    }
    std::abort();  // more live buffers than any test holds: a leak in the making
}

void Forget(const void* pointer) {
    if (pointer == nullptr) {
        return;
    }
    const std::lock_guard lock(g_liveLock);
    for (SLiveBuffer& slot : g_live) {
        if (slot.pointer == pointer) {
            slot = {};
            return;
        }
    }
}

}  // namespace

CTestAllocator::~CTestAllocator() {
    // A buffer that outlives its allocator is no longer this one's to count.
    const std::lock_guard lock(g_liveLock);
    for (SLiveBuffer& slot : g_live) {
        if (slot.owner == this) {
            slot.owner = nullptr;
        }
    }
}

ByteBuffer CTestAllocator::Allocate(std::size_t size) {
    m_requests.push_back(size);
    if (failAll || m_requests.size() == failAt || size > limit) {
        return nullptr;
    }
    ByteBuffer buffer(new (std::nothrow) std::uint8_t[size]);
    if (buffer) {
        Track(buffer.get(), this);
        if (fill) {
            std::fill(buffer.get(), buffer.get() + size, *fill);
        }
    }
    return buffer;
}

std::uint32_t CTestAllocator::Live() const {
    const std::lock_guard lock(g_liveLock);
    return static_cast<std::uint32_t>(std::count_if(
        g_live.begin(), g_live.end(), [this](const SLiveBuffer& slot) { return slot.owner == this; }));
}

// Array new and delete of the whole program: malloc and free underneath, with released
// buffers taken off the table.
void* operator new[](std::size_t size) {
    if (void* pointer = std::malloc(size == 0 ? 1 : size)) {
        return pointer;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete[](void* pointer) noexcept {
    Forget(pointer);
    std::free(pointer);
}

void operator delete[](void* pointer, std::size_t) noexcept {
    Forget(pointer);
    std::free(pointer);
}

void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    Forget(pointer);
    std::free(pointer);
}
