#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// The writer's side of a wire, as the in-process transport, the writer-port server and
// the named-pipe server drive it: one request packet in, the replies to it out. The
// simulated writer and the replay of a recorded run both stand behind it.
class IWriterWire {
public:
    virtual ~IWriterWire() = default;

    // Hands the writer one request packet; returns the bytes taken (0 when the write
    // fails).
    virtual std::uint32_t Write(const std::uint8_t* data, std::uint32_t size) = 0;
    // The next reply to the last request, if any; nothing when there is none.
    virtual std::optional<std::vector<std::uint8_t>> Read() = 0;
    // True once the writer is unplugged: nothing reaches it, nothing comes back.
    virtual bool IsGone() const = 0;
    // Whether the last write blocked until the transport's time-out rather than failing
    // at once.
    virtual bool LastWriteBlocked() const = 0;
};
