// The links a read leaves unchecked, kept in a process-wide table until both ends have been
// seen to agree (see the top of Transform.h). Reads may run on a loading thread, hence the lock;
// the checks and repairs run on the main thread.
#include "Runtime/Transform/Transform.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/Mutex.h"

namespace
{
// A link a read made and nobody has checked yet. The target's object pointer and instance id
// are taken while it is known to be alive, so that its liveness can later be asked of the
// instance-id map without touching the target.
struct LoadedLink
{
    Transform* target;
    Object* object;
    int32_t instanceId;

    bool TargetAlive() const { return Object::IDToPointer(instanceId) == object; }
};

struct LoadedLinkRecord
{
    // The read's father link while unchecked (target null when there is none).
    LoadedLink father{nullptr, nullptr, 0};
    // The read's child entries while unchecked.
    dynamic_array<LoadedLink> children{kMemTransform};
    // One entry per unchecked link of another transform that names this one.
    dynamic_array<Transform*> referrers{kMemTransform};

    bool Empty() const { return father.target == nullptr && children.empty() && referrers.empty(); }
};

struct LoadedLinkTable
{
    Mutex mutex;
    core::map<Transform*, LoadedLinkRecord, std::less<Transform*>, kMemTransform> records;
};

// Created by the class start-up; null before it and after the class cleanup, when links are
// not tracked.
LoadedLinkTable* s_LoadedLinks = nullptr;

void AddReferrer(LoadedLinkTable& table, Transform* target, Transform* owner)
{
    table.records[target].referrers.push_back(owner);
}

// Removes one occurrence of owner from target's referrers; the record goes when empty unless it
// is the one the caller is working on.
void RemoveReferrer(LoadedLinkTable& table, Transform* target, Transform* owner, const Transform* busy)
{
    auto it = table.records.find(target);
    if (it == table.records.end())
        return;
    dynamic_array<Transform*>& referrers = it->second.referrers;
    for (size_t i = 0; i < referrers.size(); ++i)
    {
        if (referrers[i] == owner)
        {
            referrers.erase(referrers.begin() + i);
            break;
        }
    }
    if (target != busy && it->second.Empty())
        table.records.erase(it);
}

void EraseIfEmpty(LoadedLinkTable& table, Transform* transform)
{
    auto it = table.records.find(transform);
    if (it != table.records.end() && it->second.Empty())
        table.records.erase(it);
}

// Drops the links out of owner that the record holds (their targets forget owner as referrer).
void ClearOutgoing(LoadedLinkTable& table, LoadedLinkRecord& record, Transform* owner)
{
    if (record.father.target != nullptr)
        RemoveReferrer(table, record.father.target, owner, owner);
    record.father = LoadedLink{nullptr, nullptr, 0};
    for (const LoadedLink& link : record.children)
        RemoveReferrer(table, link.target, owner, owner);
    record.children.clear();
}

void EraseAll(Transform::TransformList& list, const Transform* entry)
{
    for (size_t i = list.size(); i-- > 0;)
        if (list[i] == entry)
            list.erase(list.begin() + i);
}

const char kFatherDoesNotListChild[] =
    "Transform '%s' names a father that does not list it as a child; the link to the father is dropped.";
const char kFatherLinksLoop[] =
    "Transform '%s' is its own ancestor through the links read; the link to its father is dropped.";

void LogLinkWarning(const Transform& transform, const char* format)
{
    LogMessageFormat(kLogModeWarning, transform.GetInstanceID(), __FILE__, __LINE__, format, transform.GetName());
}
} // namespace

void Transform::CreateLoadedLinkTable()
{
    if (s_LoadedLinks == nullptr)
        s_LoadedLinks = VIREL_NEW(LoadedLinkTable, kMemTransform)();
}

void Transform::DestroyLoadedLinkTable()
{
    if (s_LoadedLinks == nullptr)
        return;
    VIREL_DELETE(s_LoadedLinks, kMemTransform);
    s_LoadedLinks = nullptr;
}

void Transform::RememberLoadedLinks()
{
    LoadedLinkTable* table = s_LoadedLinks;
    if (table == nullptr)
        return;
    ScopedMutexLock lock(table->mutex);
    LoadedLinkRecord& record = table->records[this];
    // A read again replaces what an earlier read left unchecked.
    ClearOutgoing(*table, record, this);
    if (m_Father != nullptr)
    {
        record.father = LoadedLink{m_Father, m_Father, m_Father->GetInstanceID()};
        AddReferrer(*table, m_Father, this);
    }
    for (Transform* child : m_Children)
    {
        if (child == nullptr)
            continue;
        record.children.push_back(LoadedLink{child, child, child->GetInstanceID()});
        AddReferrer(*table, child, this);
    }
    EraseIfEmpty(*table, this);
}

void Transform::ForgetLoadedLinks()
{
    LoadedLinkTable* table = s_LoadedLinks;
    if (table == nullptr)
        return;
    ScopedMutexLock lock(table->mutex);
    auto it = table->records.find(this);
    if (it == table->records.end())
        return;
    LoadedLinkRecord record;
    record.father = it->second.father;
    record.children.swap(it->second.children);
    record.referrers.swap(it->second.referrers);
    table->records.erase(it);

    // Unchecked links that name this transform lose their pointer to it.
    for (Transform* owner : record.referrers)
    {
        auto o = table->records.find(owner);
        if (owner == this || o == table->records.end())
            continue;
        LoadedLinkRecord& ownerRecord = o->second;
        if (ownerRecord.father.target == this)
        {
            ownerRecord.father = LoadedLink{nullptr, nullptr, 0};
            if (owner->m_Father == this)
                owner->m_Father = nullptr;
        }
        bool listed = false;
        for (size_t i = ownerRecord.children.size(); i-- > 0;)
        {
            if (ownerRecord.children[i].target == this)
            {
                ownerRecord.children.erase(ownerRecord.children.begin() + i);
                listed = true;
            }
        }
        if (listed)
            EraseAll(owner->m_Children, this);
        EraseIfEmpty(*table, owner);
    }

    // Unchecked links out of this transform: a target that is gone is forgotten unseen.
    if (record.father.target != nullptr)
    {
        RemoveReferrer(*table, record.father.target, this, nullptr);
        if (m_Father == record.father.target && !record.father.TargetAlive())
            m_Father = nullptr;
    }
    for (const LoadedLink& link : record.children)
    {
        RemoveReferrer(*table, link.target, this, nullptr);
        if (!link.TargetAlive())
            EraseAll(m_Children, link.target);
    }
}

void Transform::VerifyLoadedLinks()
{
    CheckLoadedLinks(false);
}

void Transform::CheckLoadedLinks(bool fatherAccepted)
{
    LoadedLinkTable* table = s_LoadedLinks;
    if (table == nullptr)
        return;
    bool fatherDropped = false;
    uint32_t childRepairs = 0;
    {
        ScopedMutexLock lock(table->mutex);
        auto it = table->records.find(this);
        if (it == table->records.end())
            return;
        LoadedLinkRecord& record = it->second;

        const LoadedLink father = record.father;
        if (father.target != nullptr && father.target == m_Father && !fatherAccepted)
        {
            if (!father.TargetAlive())
                m_Father = nullptr;
            else if (m_Father->FindChildIndex(this) == m_Father->GetChildCount())
            {
                m_Father = nullptr;
                fatherDropped = true;
            }
        }

        if (!record.children.empty())
        {
            // Entries whose child is gone are forgotten unseen; the repair then asks every
            // child left for its father.
            for (const LoadedLink& link : record.children)
                if (!link.TargetAlive())
                    EraseAll(m_Children, link.target);
            childRepairs = RepairChildList(false);
        }
        ClearOutgoing(*table, record, this);
        EraseIfEmpty(*table, this);
    }
    // Logged once the lock is released, so that no log hook ever runs under it.
    if (fatherDropped)
        LogLinkWarning(*this, kFatherDoesNotListChild);
    LogChildListRepairs(childRepairs);
}

void Transform::CutFatherLink()
{
    Transform* father = m_Father;
    if (father == nullptr)
        return;
    if (LoadedLinkTable* table = s_LoadedLinks)
    {
        ScopedMutexLock lock(table->mutex);
        auto it = table->records.find(father);
        if (it != table->records.end())
        {
            dynamic_array<LoadedLink>& links = it->second.children;
            for (size_t i = links.size(); i-- > 0;)
            {
                if (links[i].target == this)
                {
                    links.erase(links.begin() + i);
                    RemoveReferrer(*table, this, father, father);
                }
            }
            EraseIfEmpty(*table, father);
        }
    }
    EraseAll(father->m_Children, this);
    m_Father = nullptr;
    LogLinkWarning(*this, kFatherLinksLoop);
}
