#include "app/single_instance_win32.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace {

// Where the first instance's dialog runs: its process and the thread of its message
// loop, and whether it is ending. The first two words mark it as the program's own.
struct SFirstInstance {
    std::uint32_t magic;
    std::uint32_t size;
    DWORD processId;
    DWORD threadId;
    LONG ending;
};

constexpr std::uint32_t RECORD_MAGIC = 0x31425553;  // "SUB1"

// How long a later instance looks for the first one's record and dialog, which may
// still be being made when the user starts the program twice in quick succession.
constexpr DWORD FIND_ATTEMPTS = 40;
constexpr DWORD FIND_PAUSE_MS = 50;

enum class ERead { Read, Missing, NotOurs };

// Reads the first instance's record without trusting it: the section must be at least
// as large as the record, the copy out of it is made by a call that fails rather than
// faults on memory that cannot be read, and the record must carry its mark and size.
ERead ReadRecord(SFirstInstance& first) {
    const HANDLE record = OpenFileMappingW(FILE_MAP_READ, FALSE, CSingleInstance::RECORD_NAME);
    if (record == nullptr) {
        return GetLastError() == ERROR_FILE_NOT_FOUND ? ERead::Missing : ERead::NotOurs;
    }
    ERead result = ERead::NotOurs;
    if (const void* view = MapViewOfFile(record, FILE_MAP_READ, 0, 0, 0)) {
        MEMORY_BASIC_INFORMATION region{};
        SIZE_T copied = 0;
        if (VirtualQuery(view, &region, sizeof(region)) == sizeof(region) &&
            region.RegionSize >= sizeof(SFirstInstance) &&
            ReadProcessMemory(GetCurrentProcess(), view, &first, sizeof(first), &copied) &&
            copied == sizeof(first) && first.magic == RECORD_MAGIC && first.size == sizeof(SFirstInstance) &&
            first.processId != 0 && first.threadId != 0) {
            result = ERead::Read;
        }
        UnmapViewOfFile(view);
    }
    CloseHandle(record);
    return result;
}

struct SDialogSearch {
    DWORD processId;
    HWND found;
};

// The main dialog is the thread's visible top-level dialog that nothing owns; its boxes
// and the About box are owned by it.
BOOL CALLBACK MatchMainDialog(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<SDialogSearch*>(context);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    if (processId == search->processId && IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr &&
        std::wcscmp(className, L"#32770") == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindDialog(const SFirstInstance& first) {
    SDialogSearch search{first.processId, nullptr};
    EnumThreadWindows(first.threadId, MatchMainDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Restores the first instance's dialog when it is minimised and brings it, or the box
// it shows, to the front. Gives up after a short wait when it is not (yet) to be found.
void BringToFront(const SFirstInstance& first) {
    HWND dialog = nullptr;
    for (DWORD attempt = 0; attempt < FIND_ATTEMPTS && dialog == nullptr; ++attempt) {
        if (attempt != 0) {
            Sleep(FIND_PAUSE_MS);
        }
        dialog = FindDialog(first);
    }
    if (dialog == nullptr) {
        return;
    }
    // Asynchronous, so a first instance that is slow to answer cannot hold this one.
    if (IsIconic(dialog)) {
        ShowWindowAsync(dialog, SW_RESTORE);
    }
    // A box the dialog shows is what the user has to answer, so it goes in front.
    SetForegroundWindow(GetLastActivePopup(dialog));
}

}  // namespace

CSingleInstance::~CSingleInstance() {
    if (m_view != nullptr) {
        UnmapViewOfFile(m_view);
    }
    if (m_record != nullptr) {
        CloseHandle(m_record);
    }
    if (m_mutex != nullptr) {
        // A later instance waiting for this one takes the place now.
        ReleaseMutex(m_mutex);
        CloseHandle(m_mutex);
    }
}

CSingleInstance::EClaim CSingleInstance::Claim() {
    // Owned by this thread for the life of the program: a later instance that waits for
    // it gets it when this one releases it or ends.
    const HANDLE mutex = CreateMutexW(nullptr, TRUE, MUTEX_NAME);
    if (mutex == nullptr) {
        // Most often access denied: a mutex of that name that this user may not open,
        // or another kind of object under the name.
        return EClaim::NotOurObjects;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        return TakePlace(mutex);
    }

    // The record of the instance that holds the place. Missing while that instance is
    // still starting, or already ending: then the place may come free meanwhile.
    SFirstInstance first{};
    ERead read = ERead::Missing;
    for (DWORD attempt = 0; attempt < FIND_ATTEMPTS && read == ERead::Missing; ++attempt) {
        read = ReadRecord(first);
        if (read == ERead::Missing) {
            const DWORD waited = WaitForSingleObject(mutex, FIND_PAUSE_MS);
            if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
                return TakePlace(mutex);
            }
        }
    }
    if (read != ERead::Read) {
        CloseHandle(mutex);
        return EClaim::NotOurObjects;
    }
    if (first.ending == 0) {
        CloseHandle(mutex);
        BringToFront(first);
        return EClaim::Running;
    }
    // The first instance ends once the user has read its last box: that box comes to
    // the front, and this instance takes the place when the first has let it go.
    BringToFront(first);
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return EClaim::NotOurObjects;
    }
    return TakePlace(mutex);
}

CSingleInstance::EClaim CSingleInstance::TakePlace(HANDLE ownedMutex) {
    m_mutex = ownedMutex;
    // The record is made anew by the instance that owns the mutex. One that exists
    // already is not ours (ours goes with the process that made it) and is left alone.
    // A first instance that has just ended may still be closing its handles, so an
    // existing record is given a moment to go.
    for (DWORD attempt = 0; attempt < FIND_ATTEMPTS; ++attempt) {
        if (attempt != 0) {
            Sleep(FIND_PAUSE_MS);
        }
        m_record = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      sizeof(SFirstInstance), RECORD_NAME);
        if (m_record == nullptr || GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
        CloseHandle(m_record);
        m_record = nullptr;
    }
    if (m_record == nullptr) {
        return EClaim::NotOurObjects;
    }
    m_view = MapViewOfFile(m_record, FILE_MAP_WRITE, 0, 0, sizeof(SFirstInstance));
    if (m_view == nullptr) {
        return EClaim::NotOurObjects;
    }
    const SFirstInstance self{RECORD_MAGIC, sizeof(SFirstInstance), GetCurrentProcessId(),
                              GetCurrentThreadId(), 0};
    std::memcpy(m_view, &self, sizeof(self));
    return EClaim::First;
}

void CSingleInstance::Ending() {
    if (m_view != nullptr) {
        InterlockedExchange(&static_cast<SFirstInstance*>(m_view)->ending, 1);
    }
}
