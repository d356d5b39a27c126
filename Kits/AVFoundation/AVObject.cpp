/*
 * Counts references of kit objects and calls their observers. Registrations of both kinds sit in
 * two kit-wide lists behind one recursive lock; a changed value or a posted notification walks its
 * list and calls the matching entries under that lock. Removing a registration, or destroying the
 * observed object, only marks entries. Compact erases them once no walk is running, so indexes
 * stay valid while observers call back into the kit.
 */
#include "Kits/AVFoundation/AVObject.h"

#include "Runtime/Core/Threads/Mutex.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
struct KeyObserver
{
    AVObject* object;
    void* observer;
    std::string keyPath;
    AVObserverFunction function;
    void* context;
    bool removed;
};

struct NotificationObserver
{
    void* observer;
    std::string name;
    AVObject* object;
    AVNotificationFunction function;
    bool removed;
};

// Observer lists are kit-wide and small: one list for key paths, one for notifications.
struct ObserverLists
{
    std::vector<KeyObserver> keys;
    std::vector<NotificationObserver> notifications;
    // Walks in progress over either list, nested ones included; entries may be erased only at 0.
    int depth = 0;
};

ObserverLists& Lists()
{
    // Never deleted, so objects destroyed while the process exits can still reach their entries.
    static ObserverLists* s_Lists = new ObserverLists();
    return *s_Lists;
}

void Compact(ObserverLists& lists)
{
    if (lists.depth != 0)
        return;
    std::vector<KeyObserver>& keys = lists.keys;
    // Going from the back, an erase shifts only entries already checked.
    for (size_t i = keys.size(); i-- > 0;)
        if (keys[i].removed)
            keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i));
    std::vector<NotificationObserver>& notes = lists.notifications;
    for (size_t i = notes.size(); i-- > 0;)
        if (notes[i].removed)
            notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(i));
}
} // namespace

Mutex& AVKitLock()
{
    static Mutex* s_Lock = new Mutex();
    return *s_Lock;
}

void AVObject::Release()
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // Acquire-release order makes other owners' earlier writes visible before the delete.
    if (m_References.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

AVObject::~AVObject()
{
    // Observations of a dead object can never be called again.
    ScopedMutexLock lock(AVKitLock());
    ObserverLists& lists = Lists();
    for (KeyObserver& entry : lists.keys)
        if (entry.object == this)
            entry.removed = true;
    for (NotificationObserver& entry : lists.notifications)
        if (entry.object == this)
            entry.removed = true;
    Compact(lists);
}

void AVAddObserver(AVObject* object, void* observer, const char* keyPath, AVObserverFunction function, int options,
                   void* context)
{
    if (object == nullptr || keyPath == nullptr || function == nullptr)
        return;
    ScopedMutexLock lock(AVKitLock());
    Lists().keys.push_back(KeyObserver{object, observer, keyPath, function, context, false});
    AVChange change;
    // Only the initial bit is tested: options 3 (1 | 2) call at once, options 1 wait for the next
    // change. The entry is already listed, so the observer can remove itself from inside this
    // call.
    if ((options & kAVObservingInitial) != 0 && object->GetValueForKeyPath(keyPath, change))
        function(observer, keyPath, object, change, context);
}

void AVRemoveObserver(AVObject* object, void* observer, const char* keyPath)
{
    if (object == nullptr)
        return;
    ScopedMutexLock lock(AVKitLock());
    ObserverLists& lists = Lists();
    // A null keyPath matches every path of this object and observer, and duplicate registrations
    // go together.
    for (KeyObserver& entry : lists.keys)
        if (!entry.removed && entry.object == object && entry.observer == observer &&
            (keyPath == nullptr || entry.keyPath == keyPath))
            entry.removed = true;
    Compact(lists);
}

void AVNotifyObservers(AVObject* object, const char* keyPath, const AVChange& change)
{
    ScopedMutexLock lock(AVKitLock());
    ObserverLists& lists = Lists();
    ++lists.depth;
    // Observers added during the call are not called by it.
    const size_t count = lists.keys.size();
    for (size_t i = 0; i < count; ++i)
    {
        // A copy, because an observer may register another one and make the vector move its
        // storage. Reading the entry afresh at each step also catches a removal made by an earlier
        // observer.
        KeyObserver entry = lists.keys[i];
        if (entry.removed || entry.object != object || entry.keyPath != keyPath)
            continue;
        entry.function(entry.observer, keyPath, object, change, entry.context);
    }
    // A nested walk takes depth from 2 to 1 and erases nothing; the outermost brings it to 0 and
    // cleans up.
    --lists.depth;
    Compact(lists);
}

size_t AVGetObserverCount(const AVObject* object)
{
    ScopedMutexLock lock(AVKitLock());
    size_t count = 0;
    for (const KeyObserver& entry : Lists().keys)
        if (!entry.removed && entry.object == object)
            ++count;
    return count;
}

void AVAddNotificationObserver(void* observer, const char* name, AVObject* object, AVNotificationFunction function)
{
    if (name == nullptr || function == nullptr)
        return;
    ScopedMutexLock lock(AVKitLock());
    Lists().notifications.push_back(NotificationObserver{observer, name, object, function, false});
}

void AVRemoveNotificationObserver(void* observer, const char* name, AVObject* object)
{
    ScopedMutexLock lock(AVKitLock());
    ObserverLists& lists = Lists();
    // An entry registered for any sender has a null object, so it goes only when the object given
    // here is null too.
    for (NotificationObserver& entry : lists.notifications)
        if (!entry.removed && entry.observer == observer && (name == nullptr || entry.name == name) &&
            (object == nullptr || entry.object == object))
            entry.removed = true;
    Compact(lists);
}

void AVPostNotification(const char* name, AVObject* object)
{
    ScopedMutexLock lock(AVKitLock());
    ObserverLists& lists = Lists();
    ++lists.depth;
    const size_t count = lists.notifications.size();
    for (size_t i = 0; i < count; ++i)
    {
        NotificationObserver entry = lists.notifications[i];
        if (entry.removed || entry.name != name || (entry.object != nullptr && entry.object != object))
            continue;
        entry.function(entry.observer, name, object);
    }
    --lists.depth;
    Compact(lists);
}

size_t AVGetNotificationObserverCount()
{
    ScopedMutexLock lock(AVKitLock());
    size_t count = 0;
    for (const NotificationObserver& entry : Lists().notifications)
        if (!entry.removed)
            ++count;
    return count;
}
