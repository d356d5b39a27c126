#pragma once
// A test's own record of a hook table (Runtime/Core/Interfaces/HookTable.h) for a scope: installed
// whole on construction, and the record installed before put back on destruction, whatever the
// test asserted in between. The record must outlive the scope.
//
//     static const LightProbeCountHooks kCounts = {&CountThree, &CountOne};
//     ScopedHookRecord counts(&GetLightProbeCountHooks, &SetLightProbeCountHooks, &kCounts);

template <typename Record> struct ScopedHookRecordOf
{
    typedef Record Type;
};

template <typename Record> class ScopedHookRecord
{
public:
    // The record's type is taken from the accessors alone, so that null (no record) can be given.
    ScopedHookRecord(const Record& (*get)(), void (*set)(const Record*),
                     const typename ScopedHookRecordOf<Record>::Type* record)
        : m_Set(set), m_Previous(&get())
    {
        m_Set(record);
    }
    ~ScopedHookRecord() { m_Set(m_Previous); }
    ScopedHookRecord(const ScopedHookRecord&) = delete;
    ScopedHookRecord& operator=(const ScopedHookRecord&) = delete;

private:
    void (*m_Set)(const Record*);
    const Record* m_Previous;
};
