#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "images/resource_source.h"

// The resources of every test that hands the code under test its own containers and
// records. Each container is held in a heap block of exactly its size, so reading one
// byte past its end is a heap overflow that AddressSanitizer reports.
class CTestResources final : public IResourceSource {
public:
    // Holds a copy of `container` as resource `id`, replacing any before it.
    void Add(std::uint32_t id, std::span<const std::uint8_t> container);
    // Holds `record` as what the build recorded of resource `id`.
    void AddRecord(std::uint32_t id, SImageRecord record) { m_records[id] = record; }
    // Drops every container and record.
    void Clear();

    // The container held as `id`, to damage in place; empty when there is none.
    std::span<std::uint8_t> Container(std::uint32_t id);
    // The record held for `id`, to change in place (it must be there).
    SImageRecord& Record(std::uint32_t id) { return m_records.at(id); }

    std::optional<std::span<const std::uint8_t>> Find(std::uint32_t id) const override;
    std::optional<SImageRecord> FindRecord(std::uint32_t id) const override;

private:
    struct SBlock {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t size = 0;
    };
    std::map<std::uint32_t, SBlock> m_containers;
    std::map<std::uint32_t, SImageRecord> m_records;
};
