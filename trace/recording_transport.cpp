/*
 * Each call first takes the recorder's time, then passes its arguments unchanged to the wrapped
 * transport. It then hands the start time, the arguments and the result to the recorder, and
 * returns the transport's result as is. The recorder is therefore given the time the call began,
 * not the time it ended.
 */
#include "trace/recording_transport.h"

#include <algorithm>

std::uint32_t CRecordingTransport::Open() {
    const std::uint64_t start = m_recorder.Now();
    const std::uint32_t error = m_transport.Open();
    m_recorder.Opened(start, error);
    return error;
}

std::uint32_t CRecordingTransport::Write(const std::uint8_t* data, std::uint32_t size) {
    const std::uint64_t start = m_recorder.Now();
    const std::uint32_t sent = m_transport.Write(data, size);
    // Both the size asked for and the count sent go to the recorder, so a short write can be told
    // from a full one.
    m_recorder.Wrote(start, data, size, sent);
    return sent;
}

std::uint32_t CRecordingTransport::Read(std::uint8_t* buffer, std::uint32_t capacity) {
    const std::uint64_t start = m_recorder.Now();
    const std::uint32_t got = m_transport.Read(buffer, capacity);
    // What the transport claims beyond the buffer did not arrive in it.
    m_recorder.ReadDone(start, buffer, std::min(got, capacity));
    return got;
}

void CRecordingTransport::Control(std::uint32_t code) {
    const std::uint64_t start = m_recorder.Now();
    m_transport.Control(code);
    m_recorder.Controlled(start, code);
}

std::uint32_t CRecordingTransport::Close() {
    const std::uint64_t start = m_recorder.Now();
    const std::uint32_t error = m_transport.Close();
    m_recorder.Closed(start, error);
    return error;
}
