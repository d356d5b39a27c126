#pragma once
// NotificationCenter: named notifications from one part of the program to whoever observes
// them. An observer registers a function for a name (or for every name) and a sender (or any
// sender); Post calls, at once and in registration order, each registration that matches. The
// notification and what it points at belong to the poster and live only for the call.
//
// A registration added while a post runs is not called by that post; one removed while a post
// runs is not called after its removal. Posting from inside an observer is allowed. Main thread
// only. Nothing fails.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"

struct Notification
{
    const char* name;
    const void* object;
    const void* userInfo;
};

typedef void (*NotificationFunction)(const Notification& notification, void* observer);

class NotificationCenter
{
public:
    NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // name null: every notification; sender null: from any sender.
    void AddObserver(void* observer, NotificationFunction function, const char* name, const void* sender);
    // Every registration of the observer.
    void RemoveObserver(void* observer);
    // The observer's registrations for that name (null: any name) and sender (null: any).
    void RemoveObserver(void* observer, const char* name, const void* sender);
    void Post(const char* name, const void* object = nullptr, const void* userInfo = nullptr);

    size_t GetObserverCount() const;

private:
    struct Registration
    {
        void* observer;
        NotificationFunction function;
        core::string name;
        bool anyName;
        const void* sender;
    };

    // Drops the registrations removed while posts ran.
    void Compact();

    dynamic_array<Registration> m_Registrations;
    int m_PostDepth;
    bool m_HasRemoved;
};

// The process's centre; null before the start-up records ran and after they were cleaned up.
NotificationCenter* GetDefaultNotificationCenter();
