#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "images/byte_buffer.h"

// The allocator of every test that needs to watch or refuse the buffers of the code
// under test. It records each request, refuses the ones it is told to, and knows which
// of its buffers are still alive.
//
// Knowing that takes the program's array new and delete: a program that uses this
// allocator gets them replaced (test_allocator.cpp), with malloc and free underneath so
// the sanitizers still see every block, and a buffer counts as released the moment its
// owner lets it go, on whatever path and on whatever thread.
class CTestAllocator final : public IAllocator {
public:
    CTestAllocator() = default;
    ~CTestAllocator() override;
    CTestAllocator(const CTestAllocator&) = delete;
    CTestAllocator& operator=(const CTestAllocator&) = delete;

    ByteBuffer Allocate(std::size_t size) override;

    // The size of every request, granted or refused, in order.
    const std::vector<std::size_t>& Requests() const { return m_requests; }
    std::uint32_t Allocations() const { return static_cast<std::uint32_t>(m_requests.size()); }
    // Buffers this allocator handed out that have not been released.
    std::uint32_t Live() const;

    // Refusals: the `failAt`-th request (1-based; 0: none), every request, or every
    // request above `limit` bytes (a bound that keeps a hostile input from asking for
    // gigabytes).
    std::uint32_t failAt = 0;
    bool failAll = false;
    std::size_t limit = std::numeric_limits<std::size_t>::max();
    // Fills each buffer it hands out with this byte; left as it comes otherwise.
    std::optional<std::uint8_t> fill;

private:
    std::vector<std::size_t> m_requests;
};
