/*
 * Keeps the containers a test supplies in exact-size heap blocks, and its records in a second map,
 * both keyed by resource id, and answers the job's lookups from them.
 */
#include "tests/support/test_resources.h"

#include <algorithm>

void CTestResources::Add(std::uint32_t id, std::span<const std::uint8_t> container) {
    SBlock block;
    block.size = container.size();
    // An empty container still gets a (never read) byte, so its pointer is not null.
    block.bytes = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(container.size(), 1));
    std::copy(container.begin(), container.end(), block.bytes.get());
    // Assigning over an id frees the block it held, so spans taken earlier from Container() for
    // that id no longer point at live memory.
    m_containers[id] = std::move(block);
}

void CTestResources::Clear() {
    m_containers.clear();
    m_records.clear();
}

std::span<std::uint8_t> CTestResources::Container(std::uint32_t id) {
    const auto found = m_containers.find(id);
    if (found == m_containers.end()) {
        // A missing id and an empty container both give an empty span here; only Find() tells them
        // apart.
        return {};
    }
    return {found->second.bytes.get(), found->second.size};
}

std::optional<std::span<const std::uint8_t>> CTestResources::Find(std::uint32_t id) const {
    const auto found = m_containers.find(id);
    if (found == m_containers.end()) {
        return std::nullopt;
    }
    return std::span<const std::uint8_t>(found->second.bytes.get(), found->second.size);
}

std::optional<SImageRecord> CTestResources::FindRecord(std::uint32_t id) const {
    const auto found = m_records.find(id);
    if (found == m_records.end()) {
        return std::nullopt;
    }
    return found->second;
}
