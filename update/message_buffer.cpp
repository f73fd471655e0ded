/*
 * Formats each message into the one buffer, which vsnprintf cuts to 511 characters and a zero.
 */
#include "update/message_buffer.h"

#include <cstdarg>
#include <cstdio>

const char* CMessageBuffer::Format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(m_text, sizeof m_text, format, arguments);
    va_end(arguments);
    return m_text;
}

const char* CMessageBuffer::Assign(const std::string& text) {
    // Through "%s", any percent signs in the text print as they are.
    return Format("%s", text.c_str());
}
