#include "Kits/FMOD/KitInternal.h"

#include <algorithm>
#include <cstring>

namespace FMOD
{
namespace
{
typedef std::lock_guard<std::recursive_mutex> Guard;

ChannelGroupImpl* Impl(ChannelGroup* group)
{
    return static_cast<ChannelGroupImpl*>(group);
}

// A gain or pitch the mixer can multiply by.
bool IsUsableFactor(float value)
{
    return value >= 0.0f && value <= 1.0e6f;
}
} // namespace

DSPImpl* ChannelGroupImpl::ChainTop() const
{
    const DSPImpl* below = m_Parent != nullptr ? m_Parent->m_Head : m_System->m_Root;
    DSPImpl* unit = m_Head;
    // Follows the first outputs up from the head to the unit that feeds the parent.
    for (size_t guard = 0; guard < m_System->m_Units.size() + 2; ++guard)
    {
        if (unit->m_Outputs.empty())
            return unit;
        DSPImpl* next = unit->m_Outputs[0]->m_Output;
        if (next == below)
            return unit;
        unit = next;
    }
    return unit;
}

float ChannelGroupImpl::PitchFromRoot() const
{
    float pitch = 1.0f;
    for (const ChannelGroupImpl* group = this; group != nullptr; group = group->m_Parent)
        pitch *= group->m_Pitch;
    return pitch;
}

void SystemImpl::DetachGroup(ChannelGroupImpl* group)
{
    if (group->m_Parent == nullptr)
        return;
    DSPImpl* top = group->ChainTop();
    for (size_t i = top->m_Outputs.size(); i-- > 0;)
        if (top->m_Outputs[i]->m_Output == group->m_Parent->m_Head)
            top->Disconnect(top->m_Outputs[i]);
    KitVector<ChannelGroupImpl*>& siblings = group->m_Parent->m_Children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), group), siblings.end());
    group->m_Parent = nullptr;
}

void SystemImpl::AttachGroup(ChannelGroupImpl* group, ChannelGroupImpl* parent, ConnectionImpl* link)
{
    // The memory first: a failure leaves the group where it was. A caller that brings the link
    // has made the parent's room too.
    if (link == nullptr)
    {
        KitMakeRoom(parent->m_Children);
        KitMakeRoom(parent->m_Head->m_Inputs);
        link = KitNewConnection();
    }
    DetachGroup(group);
    DSPImpl* top = group->ChainTop();
    // A chain detached from its parent has no output left; one cut loose by hand keeps its own.
    for (size_t i = top->m_Outputs.size(); i-- > 0;)
        top->Disconnect(top->m_Outputs[i]);
    group->m_Parent = parent;
    parent->m_Children.push_back(group);
    parent->m_Head->Link(link, top, 1.0f);
}

FMOD_RESULT ChannelGroup::release()
{
    return KitEntry("ChannelGroup::release",
                    [&]() -> FMOD_RESULT
                    {
                        ChannelGroupImpl* self = Impl(this);
                        SystemImpl* system = self->m_System;
                        if (self == system->m_Master)
                            return FMOD_ERR_INVALID_HANDLE;
                        {
                            Guard guard(system->m_Lock);
                            // Children and channels move to the master: its room and their links first,
                            // so a failure leaves the group as it was.
                            ChannelGroupImpl* master = system->m_Master;
                            const size_t moving = self->m_Children.size() + self->m_Channels.size();
                            master->m_Children.reserve(master->m_Children.size() + self->m_Children.size());
                            master->m_Channels.reserve(master->m_Channels.size() + self->m_Channels.size());
                            master->m_Head->m_Inputs.reserve(master->m_Head->m_Inputs.size() + moving);
                            KitSpareLinks links(moving);
                            while (!self->m_Children.empty())
                                system->AttachGroup(self->m_Children.back(), master, links.Take());
                            while (!self->m_Channels.empty())
                            {
                                ChannelImpl* channel = self->m_Channels.back();
                                self->m_Channels.pop_back();
                                DSPImpl* top = channel->ChainTop();
                                for (size_t i = top->m_Outputs.size(); i-- > 0;)
                                    top->Disconnect(top->m_Outputs[i]);
                                channel->m_Group = master;
                                master->m_Channels.push_back(channel);
                                master->m_Head->Link(links.Take(), top, 1.0f);
                            }
                            system->DetachGroup(self);
                            // Effects added to the group stay alive (they belong to whoever made them), unlinked.
                            DSPImpl* head = self->m_Head;
                            while (!head->m_Outputs.empty())
                                head->Disconnect(head->m_Outputs.back());
                            KitVector<ChannelGroupImpl*>& groups = system->m_Groups;
                            groups.erase(std::remove(groups.begin(), groups.end(), self), groups.end());
                        }
                        system->FreeUnit(self->m_Head);
                        KitDelete(self);
                        return FMOD_OK;
                    });
}

FMOD_RESULT ChannelGroup::getSystemObject(System** system)
{
    return KitEntry("ChannelGroup::getSystemObject",
                    [&]() -> FMOD_RESULT
                    {
                        if (system == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *system = Impl(this)->m_System;
                        return FMOD_OK;
                    });
}

FMOD_RESULT ChannelGroup::setVolume(float volume)
{
    return KitEntry("ChannelGroup::setVolume",
                    [&]() -> FMOD_RESULT
                    {
                        if (!IsUsableFactor(volume))
                            return FMOD_ERR_INVALID_PARAM;
                        ChannelGroupImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        self->m_Volume = volume;
                        return FMOD_OK;
                    });
}

FMOD_RESULT ChannelGroup::getVolume(float* volume)
{
    return KitEntry("ChannelGroup::getVolume",
                    [&]() -> FMOD_RESULT
                    {
                        if (volume == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        ChannelGroupImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        *volume = self->m_Volume;
                        return FMOD_OK;
                    });
}

FMOD_RESULT ChannelGroup::setPitch(float pitch)
{
    return KitEntry("ChannelGroup::setPitch",
                    [&]() -> FMOD_RESULT
                    {
                        if (!IsUsableFactor(pitch))
                            return FMOD_ERR_INVALID_PARAM;
                        ChannelGroupImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        // The channels beneath read more of their sources each block at a higher pitch:
                        // the room for it now, or the pitch stays as it was.
                        const float was = self->m_Pitch;
                        self->m_Pitch = pitch;
                        try
                        {
                            self->m_System->ReserveMixing();
                        }
                        catch (...)
                        {
                            self->m_Pitch = was;
                            throw;
                        }
                        return FMOD_OK;
                    });
}

FMOD_RESULT ChannelGroup::getPitch(float* pitch)
{
    return KitEntry("ChannelGroup::getPitch",
                    [&]() -> FMOD_RESULT
                    {
                        if (pitch == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        ChannelGroupImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        *pitch = self->m_Pitch;
                        return FMOD_OK;
                    });
}

FMOD_RESULT ChannelGroup::setMute(bool mute)
{
    return KitEntry("ChannelGroup::setMute",
                    [&]() -> FMOD_RESULT
                    {
                        ChannelGroupImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        self->m_Mute = mute;
                        return FMOD_OK;
                    });
}

FMOD_RESULT ChannelGroup::getMute(bool* mute)
{
    return KitEntry("ChannelGroup::getMute",
                    [&]() -> FMOD_RESULT
                    {
                        if (mute == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        ChannelGroupImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        *mute = self->m_Mute;
                        return FMOD_OK;
                    });
}

FMOD_RESULT ChannelGroup::setAudibilityFactor(float factor)
{
    return KitEntry("ChannelGroup::setAudibilityFactor",
                    [&]() -> FMOD_RESULT
                    {
                        if (!IsUsableFactor(factor))
                            return FMOD_ERR_INVALID_PARAM;
                        ChannelGroupImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        self->m_Audibility = factor;
                        return FMOD_OK;
                    });
}

FMOD_RESULT ChannelGroup::getAudibilityFactor(float* factor)
{
    return KitEntry("ChannelGroup::getAudibilityFactor",
                    [&]() -> FMOD_RESULT
                    {
                        if (factor == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        ChannelGroupImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        *factor = self->m_Audibility;
                        return FMOD_OK;
                    });
}

FMOD_RESULT ChannelGroup::addGroup(ChannelGroup* group)
{
    return KitEntry("ChannelGroup::addGroup",
                    [&]() -> FMOD_RESULT
                    {
                        ChannelGroupImpl* self = Impl(this);
                        ChannelGroupImpl* child = Impl(group);
                        if (child == nullptr || child->m_System != self->m_System || child == self->m_System->m_Master)
                            return FMOD_ERR_INVALID_PARAM;
                        Guard guard(self->m_System->m_Lock);
                        for (const ChannelGroupImpl* above = self; above != nullptr; above = above->m_Parent)
                            if (above == child)
                                return FMOD_ERR_INVALID_PARAM;
                        if (child->m_Parent != self)
                            self->m_System->AttachGroup(child, self);
                        return FMOD_OK;
                    });
}

FMOD_RESULT ChannelGroup::getParentGroup(ChannelGroup** group)
{
    return KitEntry("ChannelGroup::getParentGroup",
                    [&]() -> FMOD_RESULT
                    {
                        if (group == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        ChannelGroupImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        *group = self->m_Parent;
                        return FMOD_OK;
                    });
}

FMOD_RESULT ChannelGroup::getNumGroups(int* numgroups)
{
    return KitEntry("ChannelGroup::getNumGroups",
                    [&]() -> FMOD_RESULT
                    {
                        if (numgroups == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        ChannelGroupImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        *numgroups = static_cast<int>(self->m_Children.size());
                        return FMOD_OK;
                    });
}

FMOD_RESULT ChannelGroup::getGroup(int index, ChannelGroup** group)
{
    return KitEntry("ChannelGroup::getGroup",
                    [&]() -> FMOD_RESULT
                    {
                        if (group == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *group = nullptr;
                        ChannelGroupImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        if (index < 0 || static_cast<size_t>(index) >= self->m_Children.size())
                            return FMOD_ERR_INVALID_PARAM;
                        *group = self->m_Children[index];
                        return FMOD_OK;
                    });
}

FMOD_RESULT ChannelGroup::getNumChannels(int* numchannels)
{
    return KitEntry("ChannelGroup::getNumChannels",
                    [&]() -> FMOD_RESULT
                    {
                        if (numchannels == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        ChannelGroupImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        *numchannels = static_cast<int>(self->m_Channels.size());
                        return FMOD_OK;
                    });
}

FMOD_RESULT ChannelGroup::getChannel(int index, Channel** channel)
{
    return KitEntry("ChannelGroup::getChannel",
                    [&]() -> FMOD_RESULT
                    {
                        if (channel == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *channel = nullptr;
                        ChannelGroupImpl* self = Impl(this);
                        Guard guard(self->m_System->m_Lock);
                        if (index < 0 || static_cast<size_t>(index) >= self->m_Channels.size())
                            return FMOD_ERR_INVALID_PARAM;
                        *channel = self->m_Channels[index]->Handle();
                        return FMOD_OK;
                    });
}

FMOD_RESULT ChannelGroup::getName(char* name, int namelen)
{
    return KitEntry("ChannelGroup::getName",
                    [&]() -> FMOD_RESULT
                    {
                        if (name == nullptr || namelen <= 0)
                            return FMOD_ERR_INVALID_PARAM;
                        ChannelGroupImpl* self = Impl(this);
                        std::strncpy(name, self->m_Name.c_str(), static_cast<size_t>(namelen) - 1);
                        name[namelen - 1] = '\0';
                        return FMOD_OK;
                    });
}

FMOD_RESULT ChannelGroup::getDSPHead(DSP** dsp)
{
    return KitEntry("ChannelGroup::getDSPHead",
                    [&]() -> FMOD_RESULT
                    {
                        if (dsp == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *dsp = Impl(this)->m_Head;
                        return FMOD_OK;
                    });
}

FMOD_RESULT ChannelGroup::addDSP(DSP* dsp, DSPConnection** connection)
{
    return KitEntry("ChannelGroup::addDSP",
                    [&]() -> FMOD_RESULT
                    {
                        ChannelGroupImpl* self = Impl(this);
                        DSPImpl* unit = static_cast<DSPImpl*>(dsp);
                        if (connection != nullptr)
                            *connection = nullptr;
                        if (unit == nullptr || unit->m_System != self->m_System || unit->IsInternal())
                            return FMOD_ERR_INVALID_PARAM;
                        Guard guard(self->m_System->m_Lock);
                        // The memory first, so a failure changes nothing. Once out of its chain the unit
                        // has no links: one input and one output go in the room it keeps.
                        KitMakeRoom(unit->m_Inputs);
                        KitSpareLinks links(2);
                        // A unit already in a chain leaves it first, so it is never in two places.
                        if (!unit->m_Inputs.empty() || !unit->m_Outputs.empty())
                        {
                            const FMOD_RESULT removed = dsp->remove();
                            if (removed != FMOD_OK)
                                return removed;
                        }
                        DSPImpl* head = self->m_Head;
                        if (!head->m_Outputs.empty())
                        {
                            ConnectionImpl* above = head->m_Outputs[0];
                            DSPImpl* output = above->m_Output;
                            const float mix = above->m_Mix;
                            head->Disconnect(above);
                            output->Link(links.Take(), unit, mix);
                        }
                        ConnectionImpl* made = links.Take();
                        unit->Link(made, head, 1.0f);
                        unit->m_Active = true;
                        if (connection != nullptr)
                            *connection = made;
                        return FMOD_OK;
                    });
}

FMOD_RESULT ChannelGroup::setUserData(void* userdata)
{
    return KitEntry("ChannelGroup::setUserData",
                    [&]() -> FMOD_RESULT
                    {
                        Impl(this)->m_UserData = userdata;
                        return FMOD_OK;
                    });
}

FMOD_RESULT ChannelGroup::getUserData(void** userdata)
{
    return KitEntry("ChannelGroup::getUserData",
                    [&]() -> FMOD_RESULT
                    {
                        if (userdata == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *userdata = Impl(this)->m_UserData;
                        return FMOD_OK;
                    });
}
} // namespace FMOD
