/*
 * Puts the text given at construction into the About box's text control, and refuses requests to
 * end the box while it is disabled.
 */
#include "app/about_dlg_win32.h"

#include <utility>

#include "app/dialog_ending.h"
#include "app/resource_win32.h"

CAboutDlg::CAboutDlg(HWND owner, std::string aboutText)
    : CDialog(IDD_ABOUTBOX, owner), m_aboutText(std::move(aboutText)) {}

bool CAboutDlg::AllowsEnd(UINT message, WPARAM wParam) {
    return IsWindowEnabled(m_hWnd) || !dialog_ending::IsEndRequest(message, wParam);
}

void CAboutDlg::DoDataExchange() {
    m_text = GetDlgItem(m_hWnd, IDC_ABOUT_TEXT);
}

BOOL CAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // m_text is set only once the base call has run DoDataExchange.
    SetWindowTextA(m_text, m_aboutText.c_str());
    return TRUE;
}
