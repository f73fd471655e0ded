#pragma once

#include "trace/trace_recorder.h"
#include "usb/transport.h"

// The recording layer around a platform transport, the same on every build: each call
// goes to the transport unchanged, and what it was given and returned goes to the
// recorder. Every request and reply of the link passes through here.
class CRecordingTransport final : public ITransport {
public:
    CRecordingTransport(ITransport& transport, CTraceRecorder& recorder)
        : m_transport(transport), m_recorder(recorder) {}

    std::uint32_t Open() override;
    std::uint32_t Write(const std::uint8_t* data, std::uint32_t size) override;
    std::uint32_t Read(std::uint8_t* buffer, std::uint32_t capacity) override;
    void Control(std::uint32_t code) override;
    std::uint32_t Close() override;

private:
    ITransport& m_transport;
    CTraceRecorder& m_recorder;
};
