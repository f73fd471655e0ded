#include "app/tessel_update_app_win32.h"

#include "app/resource_win32.h"
#include "app/single_instance_win32.h"
#include "app/tessel_update_dlg_win32.h"

namespace {

// Shown when the session's single-instance objects are not the program's own: another
// program holds their names, so whether an updater runs cannot be told.
constexpr const char* NOT_OUR_OBJECTS_TEXT =
    "Another updater may already be running.\n"
    "Close it, then start the update again.";

}  // namespace

BOOL CTesselUpdate100App::InitInstance() {
    // A second updater brings the first one forward and ends, with exit code 0: what
    // the user asked for, an updater in front, is there.
    CSingleInstance instance;
    switch (instance.Claim()) {
        case CSingleInstance::EClaim::First:
            break;
        case CSingleInstance::EClaim::Running:
            return FALSE;
        case CSingleInstance::EClaim::NotOurObjects: {
            char title[256] = {};
            LoadStringA(GetModuleHandleA(nullptr), IDS_APPLICATION_TITLE, title, sizeof(title));
            MessageBoxA(nullptr, NOT_OUR_OBJECTS_TEXT, title, MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
            return FALSE;
        }
    }
    CTesselUpdate100Dlg dialog(instance);
    dialog.DoModal();
    return FALSE;
}

// The one application object, made during static initialisation.
CTesselUpdate100App theApp;
