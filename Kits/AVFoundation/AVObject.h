#pragma once
// The media kit's object model. Kit objects are reference counted (AVRef holds one strong
// reference; a new object comes with one, which AVRef::Adopt takes over). Core Foundation
// style objects of the kit (format descriptions, pixel and sample buffers, audio taps) are kit
// objects too and are released with Release.
//
// Key-value observation: an observer registers a function for a key path of one object; with
// kAVObservingInitial it is called at once with the current value, and afterwards whenever the
// kit changes that value, on the thread that changes it (often the kit's own thread, as the
// platform does). Notifications (AVPostNotification) likewise run their observers on the
// posting thread. Both kinds of observer run under the kit's lock, so removing an observer
// waits for a call in progress and no call reaches an observer after its removal returns.
// The lock is recursive: an observer may call the kit. It must not wait for another thread
// that calls the kit.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

class Mutex;

class AVObject
{
public:
    void Retain() { m_References.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    int GetReferenceCount() const { return m_References.load(std::memory_order_acquire); }
    virtual ~AVObject();
    // The value an initial observation reports; false for keys the class does not report.
    virtual bool GetValueForKeyPath(const char* keyPath, struct AVChange& change) const
    {
        (void)keyPath;
        (void)change;
        return false;
    }

protected:
    AVObject() = default;
    AVObject(const AVObject&) = delete;
    AVObject& operator=(const AVObject&) = delete;

private:
    std::atomic<int> m_References{1};
};

template <typename T> class AVRef
{
public:
    AVRef() = default;
    AVRef(T* object) : m_Object(object)
    {
        if (m_Object != nullptr)
            m_Object->Retain();
    }
    AVRef(const AVRef& other) : AVRef(other.m_Object) {}
    AVRef(AVRef&& other) noexcept : m_Object(other.m_Object) { other.m_Object = nullptr; }
    template <typename U> AVRef(const AVRef<U>& other) : AVRef(static_cast<T*>(other.Get())) {}
    ~AVRef() { Reset(); }
    AVRef& operator=(AVRef other)
    {
        std::swap(m_Object, other.m_Object);
        return *this;
    }
    static AVRef Adopt(T* object)
    {
        AVRef ref;
        ref.m_Object = object;
        return ref;
    }
    void Reset()
    {
        if (m_Object != nullptr)
            m_Object->Release();
        m_Object = nullptr;
    }
    T* Get() const { return m_Object; }
    T* operator->() const { return m_Object; }
    T& operator*() const { return *m_Object; }
    explicit operator bool() const { return m_Object != nullptr; }
    bool operator==(const AVRef& other) const { return m_Object == other.m_Object; }
    bool operator!=(const AVRef& other) const { return m_Object != other.m_Object; }

private:
    T* m_Object = nullptr;
};

// The kit's one lock (recursive).
Mutex& AVKitLock();

enum AVObservingOptions
{
    kAVObservingNew = 1,
    kAVObservingInitial = 2,
};

// The new value of an observed key: a number, or an object (null for NSNull).
struct AVChange
{
    int64_t newValue = 0;
    AVObject* newObject = nullptr;
    bool newIsNull = false;
};

typedef void (*AVObserverFunction)(void* observer, const char* keyPath, AVObject* object, const AVChange& change,
                                   void* context);

// Observation of `keyPath` of `object`. Which keys an object reports is said by its class.
void AVAddObserver(AVObject* object, void* observer, const char* keyPath, AVObserverFunction function, int options,
                   void* context);
void AVRemoveObserver(AVObject* object, void* observer, const char* keyPath);
// Calls the observers of the key (the kit's classes call this when a value changes).
void AVNotifyObservers(AVObject* object, const char* keyPath, const AVChange& change);
size_t AVGetObserverCount(const AVObject* object);

typedef void (*AVNotificationFunction)(void* observer, const char* name, AVObject* object);
// object null: from any sender.
void AVAddNotificationObserver(void* observer, const char* name, AVObject* object, AVNotificationFunction function);
// name null: every name; object null: any sender.
void AVRemoveNotificationObserver(void* observer, const char* name, AVObject* object);
void AVPostNotification(const char* name, AVObject* object);
size_t AVGetNotificationObserverCount();
