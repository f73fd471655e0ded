#pragma once

#include <string>

#include "app/dialog_win32.h"

// The About box, template 100: the icon, the About text in control 1003 and "OK".
class CAboutDlg final : public CDialog {
public:
    CAboutDlg(HWND owner, std::string aboutText);
    ~CAboutDlg() override = default;

    // The box's window while it is shown; null before.
    HWND Window() const { return m_hWnd; }

protected:
    // Not while a box it owns is up (the box disables it): the box's owner would then
    // be given back to the user under the box.
    bool AllowsEnd(UINT message, WPARAM wParam) override;
    void DoDataExchange() override;
    BOOL OnInitDialog() override;

private:
    HWND m_text = nullptr;
    std::string m_aboutText;
};
