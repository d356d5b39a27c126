#pragma once
// The start-up and cleanup registry. A unit that needs process-wide state adds a record from
// its library's registration function (see LibraryRegistration.h); adding only appends to a
// fixed table of static data (no allocation). The runtime runs the init callbacks in
// ascending order once the memory manager exists (twice: at start-up and after the modules
// register; the second run executes only records added since), and the cleanup callbacks in
// reverse table order at shutdown. A cleanup runs only for a record that an init run has
// passed, so a unit whose state was never created is never torn down.
// Registration and both runs happen on the main thread. Overfilling the table logs an error and ends the process (exit
// status -1).

#include <cstdint>

typedef void (*RuntimeCallbackFunction)(void* userData);

class RuntimeInitializeAndCleanupTable
{
public:
    typedef RuntimeCallbackFunction InitFunc;
    typedef RuntimeCallbackFunction CleanupFunc;

    enum
    {
        kMaxRecords = 500
    };

    constexpr RuntimeInitializeAndCleanupTable() : m_Records(), m_Count(0) {}

    void Register(InitFunc init, CleanupFunc cleanup, int32_t order, void* userData);
    // Sorts the table by order, then runs every init not run yet, re-reading the count after
    // each call so that records registered by an init callback are run in the same pass.
    void RunInitializeCallbacks();
    // Runs, from the last record to the first, the cleanup of every record an init run passed,
    // and marks the record as not initialised again.
    void RunCleanupCallbacks();

    int32_t GetCount() const { return m_Count; }

private:
    struct Record
    {
        int32_t order = 0;
        void* userData = nullptr;
        InitFunc init = nullptr;
        CleanupFunc cleanup = nullptr;
        uint8_t done = 0;
    };

    Record m_Records[kMaxRecords];
    int32_t m_Count;
};

// The process-wide table (constant-initialised static data, valid before any constructor runs).
RuntimeInitializeAndCleanupTable& GetRuntimeInitializeAndCleanupTable();

class RegisterRuntimeInitializeAndCleanup
{
public:
    typedef RuntimeCallbackFunction InitFunc;
    typedef RuntimeCallbackFunction CleanupFunc;

    RegisterRuntimeInitializeAndCleanup(InitFunc init, CleanupFunc cleanup, int order = 0, void* userData = nullptr)
    {
        Register(init, cleanup, order, userData);
    }

    static void Register(InitFunc init, CleanupFunc cleanup, int order, void* userData = nullptr);
};

void RunRuntimeInitializeCallbacks();
void RunRuntimeCleanupCallbacks();
