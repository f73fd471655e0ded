/*
 * Registers the one application object at construction; WinMain calls its InitInstance when one is
 * registered and returns 0 regardless.
 */
#include "app/win_app_win32.h"

namespace {

CWinApp* g_application = nullptr;

}  // namespace

CWinApp::CWinApp() {
    g_application = this;
}

CWinApp::~CWinApp() {
    // Only the registered object clears the pointer, so destroying another instance leaves it in
    // place.
    if (g_application == this) {
        g_application = nullptr;
    }
}

CWinApp* CWinApp::Current() {
    return g_application;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    CWinApp* application = CWinApp::Current();
    if (application != nullptr) {
        application->InitInstance();
    }
    return 0;
}
