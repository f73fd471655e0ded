/*
 * A WH_GETMESSAGE hook on the installing thread sees each message as that thread's loops take it,
 * and turns a WM_QUIT into WM_NULL when the stored function says no. The hook reaches that
 * function only through a thread_local pointer, so Install and the destructor must run on the same
 * thread.
 */
#include "app/quit_filter_win32.h"

#include <utility>

namespace {

// The filter of this thread; the hook procedure has no other way to find it.
thread_local CQuitFilter::AllowsQuit* t_allowsQuit = nullptr;

}  // namespace

CQuitFilter::~CQuitFilter() {
    if (m_hook != nullptr) {
        UnhookWindowsHookEx(m_hook);
        t_allowsQuit = nullptr;
    }
}

void CQuitFilter::Install(AllowsQuit allowsQuit) {
    m_allowsQuit = std::move(allowsQuit);
    t_allowsQuit = &m_allowsQuit;
    m_hook = SetWindowsHookExW(WH_GETMESSAGE, Filter, nullptr, GetCurrentThreadId());
}

LRESULT CALLBACK CQuitFilter::Filter(int code, WPARAM removed, LPARAM message) {
    if (code == HC_ACTION) {
        auto* taken = reinterpret_cast<MSG*>(message);
        // An empty function lets every quit through.
        if (taken->message == WM_QUIT && t_allowsQuit != nullptr && *t_allowsQuit && !(*t_allowsQuit)()) {
            taken->message = WM_NULL;
        }
    }
    return CallNextHookEx(nullptr, code, removed, message);
}
