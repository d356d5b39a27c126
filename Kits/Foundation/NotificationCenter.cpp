/*
 * Keeps a list of observer registrations and calls the matching ones, in the order they were
 * added, when a notification is posted. Removal only clears a registration's function; Compact
 * erases the cleared entries once no Post is running, so indexes stay valid while observers add,
 * remove or post from inside a call.
 */
#include "Kits/Foundation/NotificationCenter.h"

#include "Kits/Foundation/FoundationLibrary.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"

#include <cstring>

NotificationCenter::NotificationCenter() : m_Registrations(kMemUtility), m_PostDepth(0), m_HasRemoved(false) {}

void NotificationCenter::AddObserver(void* observer, NotificationFunction function, const char* name,
                                     const void* sender)
{
    // A null function marks a removed registration, so one cannot be added.
    if (function == nullptr)
        return;
    // A null name means any name and is kept as a flag, since an empty string is a name of its
    // own. Adding the same observer twice makes two registrations, and both are called.
    Registration registration = {observer, function, core::string(name != nullptr ? name : "", kMemUtility),
                                 name == nullptr, sender};
    m_Registrations.push_back(std::move(registration));
}

void NotificationCenter::RemoveObserver(void* observer)
{
    for (Registration& registration : m_Registrations)
    {
        if (registration.observer == observer)
        {
            registration.function = nullptr;
            m_HasRemoved = true;
        }
    }
    Compact();
}

void NotificationCenter::RemoveObserver(void* observer, const char* name, const void* sender)
{
    for (Registration& registration : m_Registrations)
    {
        // Filters match what was registered: naming a sender leaves registrations for any sender
        // in place, and naming a name leaves those for any name.
        if (registration.observer != observer || (sender != nullptr && registration.sender != sender))
            continue;
        if (name != nullptr && (registration.anyName || registration.name != name))
            continue;
        registration.function = nullptr;
        m_HasRemoved = true;
    }
    Compact();
}

void NotificationCenter::Post(const char* name, const void* object, const void* userInfo)
{
    const Notification notification = {name != nullptr ? name : "", object, userInfo};
    ++m_PostDepth;
    // Registrations added by an observer land after this count and are not called now.
    const size_t count = m_Registrations.size();
    for (size_t i = 0; i < count; ++i)
    {
        // Fetched anew by index on each pass, because an observer that adds a registration may
        // move the storage. The reference is not used after the call.
        const Registration& registration = m_Registrations[i];
        if (registration.function == nullptr)
            continue;
        if (!registration.anyName && strcmp(registration.name.c_str(), notification.name) != 0)
            continue;
        if (registration.sender != nullptr && registration.sender != object)
            continue;
        registration.function(notification, registration.observer);
    }
    --m_PostDepth;
    Compact();
}

size_t NotificationCenter::GetObserverCount() const
{
    size_t count = 0;
    for (const Registration& registration : m_Registrations)
        count += registration.function != nullptr ? 1 : 0;
    return count;
}

void NotificationCenter::Compact()
{
    // With nested posts only the outermost one, back at depth 0, gets past this.
    if (m_PostDepth > 0 || !m_HasRemoved)
        return;
    size_t kept = 0;
    for (size_t i = 0; i < m_Registrations.size(); ++i)
    {
        if (m_Registrations[i].function == nullptr)
            continue;
        // Kept entries slide down in order: for functions a, null, c the third moves to index 1
        // and kept ends at 2.
        if (kept != i)
            m_Registrations[kept] = std::move(m_Registrations[i]);
        ++kept;
    }
    m_Registrations.resize_uninitialized(kept);
    m_HasRemoved = false;
}

namespace
{
StaticHeapHolder<NotificationCenter> s_DefaultCenter(kMemUtility);
} // namespace

NotificationCenter* GetDefaultNotificationCenter()
{
    return s_DefaultCenter.Get();
}

void RegisterNotificationCenterRecords()
{
    StaticHeapHolderBase::Register(&s_DefaultCenter, "Foundation", "NotificationCenter", kStaticHeapLazy, 0);
}
