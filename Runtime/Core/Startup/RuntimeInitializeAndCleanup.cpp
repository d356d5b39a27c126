#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <cstdlib>

namespace
{
RuntimeInitializeAndCleanupTable s_RuntimeInitializeAndCleanupTable;
}

void RuntimeInitializeAndCleanupTable::Register(InitFunc init, CleanupFunc cleanup, int32_t order, void* userData)
{
    if (m_Count >= kMaxRecords)
    {
        LogMessageFormat(kLogModeErrorFile, 0, __FILE__, __LINE__,
                         "RegisterRuntimeInitializeAndCleanup::Register has reached the limit %d MaxLimit %d", m_Count,
                         static_cast<int>(kMaxRecords));
        exit(-1);
    }
    Record& record = m_Records[m_Count];
    record.order = order;
    record.userData = userData;
    record.init = init;
    record.cleanup = cleanup;
    record.done = 0;
    ++m_Count;
}

void RuntimeInitializeAndCleanupTable::RunInitializeCallbacks()
{
    // Records of equal order keep their registration order (a library's records may depend on
    // those it registered before them), so the sort must be stable; insertion needs no memory.
    for (int32_t i = 1; i < m_Count; ++i)
    {
        const Record record = m_Records[i];
        int32_t j = i;
        for (; j > 0 && m_Records[j - 1].order > record.order; --j)
            m_Records[j] = m_Records[j - 1];
        m_Records[j] = record;
    }
    for (int32_t i = 0; i < m_Count; ++i)
    {
        if (m_Records[i].done)
            continue;
        // Marked before the call: a record with no init still takes part in cleanup, and the
        // record must not move while its init runs (registration only appends).
        m_Records[i].done = 1;
        if (m_Records[i].init != nullptr)
            m_Records[i].init(m_Records[i].userData);
    }
}

void RuntimeInitializeAndCleanupTable::RunCleanupCallbacks()
{
    for (int32_t i = m_Count - 1; i >= 0; --i)
    {
        Record& record = m_Records[i];
        if (!record.done)
            continue;
        // Cleared first, so a second cleanup run cannot tear the same state down twice.
        record.done = 0;
        if (record.cleanup != nullptr)
            record.cleanup(record.userData);
    }
}

RuntimeInitializeAndCleanupTable& GetRuntimeInitializeAndCleanupTable()
{
    return s_RuntimeInitializeAndCleanupTable;
}

void RegisterRuntimeInitializeAndCleanup::Register(InitFunc init, CleanupFunc cleanup, int order, void* userData)
{
    s_RuntimeInitializeAndCleanupTable.Register(init, cleanup, order, userData);
}

void RunRuntimeInitializeCallbacks()
{
    s_RuntimeInitializeAndCleanupTable.RunInitializeCallbacks();
}

void RunRuntimeCleanupCallbacks()
{
    s_RuntimeInitializeAndCleanupTable.RunCleanupCallbacks();
}
