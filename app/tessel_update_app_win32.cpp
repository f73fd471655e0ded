#include "app/tessel_update_app_win32.h"

#include "app/single_instance_win32.h"
#include "app/tessel_update_dlg_win32.h"

BOOL CTesselUpdate100App::InitInstance() {
    // A second updater brings the first one forward and ends, with exit code 0: what
    // the user asked for, an updater in front, is there.
    CSingleInstance instance;
    if (!instance.Claim()) {
        instance.BringFirstToFront();
        return FALSE;
    }
    CTesselUpdate100Dlg dialog(nullptr);
    dialog.DoModal();
    return FALSE;
}

// The one application object, made during static initialisation.
CTesselUpdate100App theApp;
