/*
 * Turns version codes and catalogue rows into every user-visible version text through one
 * printf-style helper, Printed, which measures its output before it writes it. Texts built from a
 * row pick the new or old layout from UsesNewLayout(row.type). New-layout beta variants test the
 * low byte of the version code itself, while old-layout ones test the row's separate appBeta
 * field. Status and attempt texts reuse or mirror the log announcements, with two leading newlines
 * or an "Attempt" prefix.
 */
#include "update/version_text.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "update/version_code.h"

using namespace version_code;

namespace {

// The format attribute lets the compiler check each caller's arguments against its format string.
std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Printed(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list measuring;
    // A va_list is used up by one vsnprintf call, so the measuring pass works on a copy and the
    // writing pass still has unread arguments.
    va_copy(measuring, arguments);
    // With a null buffer and size 0, vsnprintf returns the length the text would have, without its
    // terminator; a negative result means formatting failed.
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string text;
    // A zero or negative length leaves the result empty.
    if (length > 0) {
        // The extra byte holds the terminating zero that vsnprintf always writes.
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
        text.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    va_end(arguments);
    return text;
}

}  // namespace

std::string NewLayoutVersionText(std::uint32_t version) {
    // 0x02060003 gives Major 2, Minor 0x06 and Patch 0x00, so "2.06.00"; the beta byte 3 is not
    // part of these digits.
    return Printed("%X.%02X.%02X", Major(version), Minor(version), Patch(version));
}

std::string OldLayoutVersionText(std::uint32_t version) {
    // 0x12345 gives OldMajor 0x123 and OldMinor 0x45, so "123.45".
    return Printed("%X.%02X", OldMajor(version), OldMinor(version));
}

std::string IdentificationLine(const char* name, std::uint32_t type, const char* what, std::uint32_t version,
                               std::uint32_t build) {
    const std::string digits = NewLayoutVersionText(version);
    // The beta number is the version's low byte, so 0x0206000A prints "Beta A".
    if (Beta(version) != 0) {
        return Printed("USB found %s(%d), %s Ver. %s Beta %X, Build %d\n", name, type, what, digits.c_str(),
                       Beta(version), build);
    }
    return Printed("USB found %s(%d), %s Ver. %s, Build %d\n", name, type, what, digits.c_str(), build);
}

std::string OldIdentificationLine(const char* name, std::uint32_t type, bool bootMode,
                                  std::uint32_t version) {
    // The line ends in a blank, not a newline.
    return Printed("USB found %s(%d), %s Ver. %s ", name, type, bootMode ? "Boot" : "App.",
                   OldLayoutVersionText(version).c_str());
}

std::string DowngradeQuestion(const SMachineInfo& row, std::uint32_t runningVersion,
                              std::uint32_t runningBuild) {
    // Only the new layout puts builds into the question; the old one compares version digits
    // alone.
    if (UsesNewLayout(row.type)) {
        return Printed(
            "You are about to install version %s, Build %d\n"
            "on a Machine that is running version %s, Build %d.\n"
            "              Are you sure you want to do this?",
            NewLayoutVersionText(row.appVersion).c_str(), row.appBuild,
            NewLayoutVersionText(runningVersion).c_str(), runningBuild);
    }
    return Printed(
        "You are about to install %s version on a Tessel that is running %s version.\n"
        "              Are you sure you want to do this?",
        OldLayoutVersionText(row.appVersion).c_str(), OldLayoutVersionText(runningVersion).c_str());
}

std::string BootCodeAnnouncement(const SMachineInfo& row) {
    const std::uint32_t v = row.bootVersion;
    const std::string digits = NewLayoutVersionText(v);
    if (Beta(v) != 0) {
        return Printed("Sending boot code version %s Beta %X, Build %d to %s...", digits.c_str(), Beta(v),
                       row.bootBuild, row.name);
    }
    // No comma before "Build" here, unlike the beta variant.
    return Printed("Sending boot code version %s Build %d to %s...", digits.c_str(), row.bootBuild, row.name);
}

std::string BootCodeStatus(const SMachineInfo& row) {
    // The status box gets the log announcement after two newlines.
    return "\n\n" + BootCodeAnnouncement(row);
}

std::string ApplicationCodeAnnouncement(const SMachineInfo& row) {
    const std::uint32_t v = row.appVersion;
    if (UsesNewLayout(row.type)) {
        const std::string digits = NewLayoutVersionText(v);
        if (Beta(v) != 0) {
            return Printed("Sending software version %s Beta %X, Build %d to %s...", digits.c_str(), Beta(v),
                           row.appBuild, row.name);
        }
        // A new-layout release announcement names no build, unlike its beta variant.
        return Printed("Sending software version %s to %s...", digits.c_str(), row.name);
    }
    const std::string digits = OldLayoutVersionText(v);
    if (row.appBeta != 0) {
        // The log writes the beta number with a blank before it, the status text without.
        return Printed("Sending software version %s Beta % d to %s...", digits.c_str(), row.appBeta,
                       row.name);
    }
    return Printed("Sending software version %s to %s...", digits.c_str(), row.name);
}

std::string ApplicationCodeStatus(const SMachineInfo& row) {
    const std::uint32_t v = row.appVersion;
    if (UsesNewLayout(row.type)) {
        if (Beta(v) != 0) {
            // The status text names the build and beta number but no version digits.
            return Printed("\n\nSending Build %d Beta %X to %s...", row.appBuild, Beta(v), row.name);
        }
        return Printed("\n\nSending Build %d to %s...", row.appBuild, row.name);
    }
    const std::string digits = OldLayoutVersionText(v);
    if (row.appBeta != 0) {
        return Printed("\n\nSending software version %s Beta %d to %s...", digits.c_str(), row.appBeta,
                       row.name);
    }
    return Printed("\n\nSending software version %s to %s...", digits.c_str(), row.name);
}

std::string ApplicationAttemptLine(const SMachineInfo& row, std::uint32_t attempt) {
    // A later attempt's log line is the announcement with "Attempt <n> " in front.
    return Printed("Attempt %d ", attempt) + ApplicationCodeAnnouncement(row);
}

std::string SummaryLine(const SMachineInfo& row) {
    const std::uint32_t v = row.appVersion;
    // A zero application version means the row carries no application, and the empty result tells
    // the caller there is no line.
    if (v == 0) {
        return {};
    }
    if (UsesNewLayout(row.type)) {
        if (Beta(v) != 0) {
            return Printed("%s - Build: %d Beta %X\n", row.name, row.appBuild, Beta(v));
        }
        return Printed("%s - Build: %d\n", row.name, row.appBuild);
    }
    const std::string digits = OldLayoutVersionText(v);
    if (row.appBeta != 0) {
        return Printed("%s - Version: %s Beta %d\n", row.name, digits.c_str(), row.appBeta);
    }
    return Printed("%s - Version: %s\n", row.name, digits.c_str());
}
