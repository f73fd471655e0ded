/*
 * Drives the dialog's taskbar-button progress through a COM taskbar object made lazily by Connect
 * and released by Disconnect. Begin, Progress, Failed and End record what the button should show
 * in m_shown, m_done and m_total; only Begin and ButtonCreated go through Show, which connects and
 * replays that whole state. The others send their change only when an object is already connected.
 * Connect tries once, until ButtonCreated clears m_connectTried.
 */
#include "app/taskbar_progress_win32.h"

CTaskbarProgress::~CTaskbarProgress() {
    // Released before COM is uninitialised, since the object lives in this thread's COM.
    Disconnect();
    if (m_comStarted) {
        CoUninitialize();
    }
}

UINT CTaskbarProgress::ButtonCreatedMessage() {
    // Registered on the first call only; every later call returns the same number, a failed 0
    // included.
    static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
    return message;
}

bool CTaskbarProgress::Connect() {
    if (m_connectTried) {
        return m_taskbar != nullptr;
    }
    // Asked for at the first run, when the button surely exists, and again whenever the
    // shell makes the button anew.
    m_connectTried = true;
    if (!m_comStarted) {
        // COM is started at most once per object, and undone in the destructor only when this call
        // succeeded.
        m_comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    }
    void* taskbar = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                   &taskbar))) {
        m_taskbar = static_cast<ITaskbarList3*>(taskbar);
        // An object whose HrInit fails is released, so m_taskbar stays null and the button calls
        // do nothing.
        if (FAILED(m_taskbar->HrInit())) {
            Disconnect();
        }
    }
    return m_taskbar != nullptr;
}

void CTaskbarProgress::Disconnect() {
    if (m_taskbar != nullptr) {
        m_taskbar->Release();
        m_taskbar = nullptr;
    }
}

void CTaskbarProgress::Show() {
    if (m_dialog == nullptr || !Connect()) {
        return;
    }
    switch (m_shown) {
        case EShown::Nothing:
            m_taskbar->SetProgressState(m_dialog, TBPF_NOPROGRESS);
            break;
        case EShown::Bar:
            m_taskbar->SetProgressState(m_dialog, TBPF_NORMAL);
            m_taskbar->SetProgressValue(m_dialog, m_done, m_total);
            break;
        case EShown::Failure:
            m_taskbar->SetProgressValue(m_dialog, m_done, m_total);
            m_taskbar->SetProgressState(m_dialog, TBPF_ERROR);
            break;
    }
}

void CTaskbarProgress::Begin(HWND dialog) {
    m_dialog = dialog;
    m_shown = EShown::Bar;
    m_done = 0;
    m_total = 1;
    Show();
}

void CTaskbarProgress::Progress(std::uint64_t done, std::uint64_t total) {
    m_done = done;
    m_total = total;
    // Before a connection the values are only kept, for Show to send later.
    if (m_taskbar != nullptr) {
        m_taskbar->SetProgressValue(m_dialog, done, total);
    }
}

void CTaskbarProgress::Failed() {
    m_shown = EShown::Failure;
    if (m_taskbar != nullptr) {
        m_taskbar->SetProgressState(m_dialog, TBPF_ERROR);
    }
}

void CTaskbarProgress::End() {
    m_shown = EShown::Nothing;
    if (m_taskbar != nullptr) {
        m_taskbar->SetProgressState(m_dialog, TBPF_NOPROGRESS);
    }
}

void CTaskbarProgress::ButtonCreated(HWND dialog) {
    m_dialog = dialog;
    // The old object spoke to the shell that has gone, and one that failed may work now.
    Disconnect();
    m_connectTried = false;
    if (m_shown != EShown::Nothing) {
        Show();
    }
}
