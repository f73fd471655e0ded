#pragma once

#include <cstdint>
#include <string>

#include "update/catalogue.h"

// Every text that shows a version, in one place: the identification lines and the
// downgrade question (log and box), the stages' announcements (log and status box) and
// the dialog's summary lines. The layout follows the machine type: types 16 and 17 use
// the new one, every other type the old one.
//
// Digits print as hexadecimal. New layout: major, minor and patch as "%X.%02X.%02X"
// (0x02060000 is 2.06.00); where a text has a beta variant it is chosen by a nonzero
// low byte, printed "%X" after the word Beta. Old layout: the whole upper part as major
// and the low byte as minor, "%X.%02X" (0x0105 is 1.05, 0x12345 is 123.45); the
// catalogue's beta number prints as a decimal. Builds print as decimals.

// "2.06.00" for 0x02060000.
std::string NewLayoutVersionText(std::uint32_t version);
// "1.05" for 0x0105.
std::string OldLayoutVersionText(std::uint32_t version);

// One identification line of a new-layout writer: "USB found <name>(<type>), <what> Ver.
// 2.06.00, Build 14186\n", with " Beta <beta>" after the version for a beta.
std::string IdentificationLine(const char* name, std::uint32_t type, const char* what, std::uint32_t version,
                               std::uint32_t build);
// The identification line of an old-layout writer: "USB found <name>(<type>), App. Ver.
// 1.05 ", or "Boot Ver." in boot mode.
std::string OldIdentificationLine(const char* name, std::uint32_t type, bool bootMode, std::uint32_t version);

// The question before installing `row`'s older application over the one running.
std::string DowngradeQuestion(const SMachineInfo& row, std::uint32_t runningVersion,
                              std::uint32_t runningBuild);

// The boot stage's announcement for the log; the status box shows BootCodeStatus.
std::string BootCodeAnnouncement(const SMachineInfo& row);
std::string BootCodeStatus(const SMachineInfo& row);

// The application stage's announcement for the log, its status text, and the log line
// of a later attempt.
std::string ApplicationCodeAnnouncement(const SMachineInfo& row);
std::string ApplicationCodeStatus(const SMachineInfo& row);
std::string ApplicationAttemptLine(const SMachineInfo& row, std::uint32_t attempt);

// One summary line of the served-models list; empty for a row that carries no
// application.
std::string SummaryLine(const SMachineInfo& row);
