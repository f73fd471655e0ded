// The console updater: the main dialog realised on a terminal or driven by a script
// through standard input. It finds the writer on the writer port.
#include <unistd.h>

#include <iostream>

#include "app/app_texts.h"
#include "app/console_surface.h"
#include "app/log_file.h"
#include "app/main_dialog.h"
#include "app/run_trace.h"
#include "app/system_description.h"
#include "app/update_log.h"
#include "app/version_record.h"
#include "images/byte_buffer.h"
#include "images/resource_source.h"
#include "usb/clock.h"
#include "usb/open_error.h"
#include "usb/transport_posix.h"

int main() {
    // Progress goes to standard error only when a person sees it there, so scripted runs
    // print exactly what they always did.
    CConsoleSurface surface(std::cin, std::cout, isatty(STDIN_FILENO) != 0,
                            isatty(STDERR_FILENO) != 0 ? &std::cerr : nullptr);
    CMainDialog dialog(surface, SystemLogFileSystem(), SystemVersionRecord(), APPLICATION_TITLE_TEXT);
    dialog.Initialise();

    while (!dialog.Ended()) {
        const std::optional<std::string> command = surface.ReadCommand(ABOUT_MENU_ENTRY_TEXT);
        if (!command || *command == "quit") {
            dialog.Cancel();
        } else if (*command == "go") {
            CWriterPortTransport transport;
            CSteadyTraceClock traceClock;
            CRunTrace trace(SystemLogFileSystem(), traceClock,
                            DescribeRun(SystemVersionRecord(), CUpdateLog::LocalTimeNow(), PlatformName(),
                                        SystemDescription()),
                            DescribeOpenError);
            SJobEnvironment environment{transport, SystemClock(), nullptr, BuiltInResources(),
                                        SystemAllocator()};
            environment.progress = &surface;
            environment.trace = trace.Recorder();
            dialog.OnGo(environment);
        } else if (*command == "about") {
            surface.ShowAbout(ABOUT_BOX_CAPTION_TEXT, dialog.AboutText().c_str());
        } else {
            std::cout << "[unknown command] " << *command << " (go, quit or about)\n";
        }
    }
    std::cout << "[closed] " << (dialog.Finished() ? "after a successful update" : "without an update")
              << '\n';
    return dialog.Finished() ? 0 : 1;
}
