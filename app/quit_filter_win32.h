#pragma once

#include <windows.h>

#include <functional>

// A quit posted to the dialog's thread (or to its window) ends every modal loop on the
// thread, the dialog's, a box's and the About box's, before any window sees it. This
// filter sees it first, as the thread's loops take it from the queue, and turns a quit
// that the dialog refuses into a message that does nothing.
class CQuitFilter {
public:
    // Whether a quit may end the dialog now.
    using AllowsQuit = std::function<bool()>;

    CQuitFilter() = default;
    ~CQuitFilter();

    CQuitFilter(const CQuitFilter&) = delete;
    CQuitFilter& operator=(const CQuitFilter&) = delete;

    // On the dialog's thread, once: filters that thread's messages until destruction.
    void Install(AllowsQuit allowsQuit);

private:
    static LRESULT CALLBACK Filter(int code, WPARAM removed, LPARAM message);

    AllowsQuit m_allowsQuit;
    HHOOK m_hook = nullptr;
};
