#pragma once

#include <windows.h>

// The least of an application framework: one global application object, registered by
// its construction during static initialisation, whose instance start-up WinMain calls.
// There is no message loop of the framework's own: the program ends when the start-up
// returns.
class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();

    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Instance start-up. FALSE says that no message loop is to run, the only answer this
    // framework serves: the program ends with exit code 0 whatever it returns.
    virtual BOOL InitInstance() { return FALSE; }

    // The application object, or null before static initialisation made it.
    static CWinApp* Current();
};
