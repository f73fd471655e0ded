#pragma once

#include <windows.h>

// One updater at a time in a session. The writer's device is opened shared, so two
// updaters could both drive one writer and interleave their packets in its flash. The
// first instance owns a named mutex and publishes a record of which of its threads runs
// the dialog; a later one finds that dialog through the record, brings it to the front
// and ends without going near the writer. A first instance that has updated the writer
// and is about to end says so in the record: a later one then waits for it to end and
// takes its place, so the user is not left without an updater.
//
// Objects of those names that are not the program's own (another program's, one this
// user may not open, a record of another size or layout) are never used: the program
// takes them to mean that another updater may be running, and does not run.
class CSingleInstance {
public:
    enum class EClaim {
        First,          // this instance holds the session's place
        Running,        // another updater runs; its dialog was brought to the front
        NotOurObjects,  // the place's objects are not the program's own
    };

    CSingleInstance() = default;
    // The first instance gives up its place when it ends.
    ~CSingleInstance();

    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // On the thread that will run the dialog. Takes the session's place, or finds who
    // has it; waits for a first instance that is ending, then takes its place.
    EClaim Claim();
    // In the first instance: the program ends once its run has reported, without the
    // user. A later start then waits for it instead of coming to the front.
    void Ending();

    // The names of the session's objects: the mutex that holds the place, and the
    // shared record of where the first instance's dialog runs.
    static constexpr const wchar_t* MUTEX_NAME = L"Local\\SolenneBrisaUpdate.OneUpdaterAtATime";
    static constexpr const wchar_t* RECORD_NAME = L"Local\\SolenneBrisaUpdate.FirstUpdaterDialog";

private:
    // With the place's mutex owned: publishes this instance's record.
    EClaim TakePlace(HANDLE ownedMutex);

    HANDLE m_mutex = nullptr;
    HANDLE m_record = nullptr;
    void* m_view = nullptr;
};
