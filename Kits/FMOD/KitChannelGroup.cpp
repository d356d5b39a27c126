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

void SystemImpl::AttachGroup(ChannelGroupImpl* group, ChannelGroupImpl* parent)
{
    DetachGroup(group);
    DSPImpl* top = group->ChainTop();
    // A chain detached from its parent has no output left; one cut loose by hand keeps its own.
    for (size_t i = top->m_Outputs.size(); i-- > 0;)
        top->Disconnect(top->m_Outputs[i]);
    group->m_Parent = parent;
    parent->m_Children.push_back(group);
    parent->m_Head->Connect(top, 1.0f);
}

FMOD_RESULT ChannelGroup::release()
{
    FMOD_KIT_CALL("ChannelGroup::release");
    ChannelGroupImpl* self = Impl(this);
    SystemImpl* system = self->m_System;
    if (self == system->m_Master)
        return FMOD_ERR_INVALID_HANDLE;
    {
        Guard guard(system->m_Lock);
        while (!self->m_Children.empty())
            system->AttachGroup(self->m_Children.back(), system->m_Master);
        while (!self->m_Channels.empty())
        {
            ChannelImpl* channel = self->m_Channels.back();
            self->m_Channels.pop_back();
            DSPImpl* top = channel->ChainTop();
            for (size_t i = top->m_Outputs.size(); i-- > 0;)
                top->Disconnect(top->m_Outputs[i]);
            channel->m_Group = system->m_Master;
            system->m_Master->m_Channels.push_back(channel);
            system->m_Master->m_Head->Connect(top, 1.0f);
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
}

FMOD_RESULT ChannelGroup::getSystemObject(System** system)
{
    FMOD_KIT_CALL("ChannelGroup::getSystemObject");
    if (system == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *system = Impl(this)->m_System;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::setVolume(float volume)
{
    FMOD_KIT_CALL("ChannelGroup::setVolume");
    if (!IsUsableFactor(volume))
        return FMOD_ERR_INVALID_PARAM;
    ChannelGroupImpl* self = Impl(this);
    Guard guard(self->m_System->m_Lock);
    self->m_Volume = volume;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getVolume(float* volume)
{
    FMOD_KIT_CALL("ChannelGroup::getVolume");
    if (volume == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    ChannelGroupImpl* self = Impl(this);
    Guard guard(self->m_System->m_Lock);
    *volume = self->m_Volume;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::setPitch(float pitch)
{
    FMOD_KIT_CALL("ChannelGroup::setPitch");
    if (!IsUsableFactor(pitch))
        return FMOD_ERR_INVALID_PARAM;
    ChannelGroupImpl* self = Impl(this);
    Guard guard(self->m_System->m_Lock);
    self->m_Pitch = pitch;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getPitch(float* pitch)
{
    FMOD_KIT_CALL("ChannelGroup::getPitch");
    if (pitch == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    ChannelGroupImpl* self = Impl(this);
    Guard guard(self->m_System->m_Lock);
    *pitch = self->m_Pitch;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::setMute(bool mute)
{
    FMOD_KIT_CALL("ChannelGroup::setMute");
    ChannelGroupImpl* self = Impl(this);
    Guard guard(self->m_System->m_Lock);
    self->m_Mute = mute;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getMute(bool* mute)
{
    FMOD_KIT_CALL("ChannelGroup::getMute");
    if (mute == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    ChannelGroupImpl* self = Impl(this);
    Guard guard(self->m_System->m_Lock);
    *mute = self->m_Mute;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::setAudibilityFactor(float factor)
{
    FMOD_KIT_CALL("ChannelGroup::setAudibilityFactor");
    if (!IsUsableFactor(factor))
        return FMOD_ERR_INVALID_PARAM;
    ChannelGroupImpl* self = Impl(this);
    Guard guard(self->m_System->m_Lock);
    self->m_Audibility = factor;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getAudibilityFactor(float* factor)
{
    FMOD_KIT_CALL("ChannelGroup::getAudibilityFactor");
    if (factor == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    ChannelGroupImpl* self = Impl(this);
    Guard guard(self->m_System->m_Lock);
    *factor = self->m_Audibility;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::addGroup(ChannelGroup* group)
{
    FMOD_KIT_CALL("ChannelGroup::addGroup");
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
}

FMOD_RESULT ChannelGroup::getParentGroup(ChannelGroup** group)
{
    FMOD_KIT_CALL("ChannelGroup::getParentGroup");
    if (group == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    ChannelGroupImpl* self = Impl(this);
    Guard guard(self->m_System->m_Lock);
    *group = self->m_Parent;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getNumGroups(int* numgroups)
{
    FMOD_KIT_CALL("ChannelGroup::getNumGroups");
    if (numgroups == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    ChannelGroupImpl* self = Impl(this);
    Guard guard(self->m_System->m_Lock);
    *numgroups = static_cast<int>(self->m_Children.size());
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getGroup(int index, ChannelGroup** group)
{
    FMOD_KIT_CALL("ChannelGroup::getGroup");
    if (group == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *group = nullptr;
    ChannelGroupImpl* self = Impl(this);
    Guard guard(self->m_System->m_Lock);
    if (index < 0 || static_cast<size_t>(index) >= self->m_Children.size())
        return FMOD_ERR_INVALID_PARAM;
    *group = self->m_Children[index];
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getNumChannels(int* numchannels)
{
    FMOD_KIT_CALL("ChannelGroup::getNumChannels");
    if (numchannels == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    ChannelGroupImpl* self = Impl(this);
    Guard guard(self->m_System->m_Lock);
    *numchannels = static_cast<int>(self->m_Channels.size());
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getChannel(int index, Channel** channel)
{
    FMOD_KIT_CALL("ChannelGroup::getChannel");
    if (channel == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *channel = nullptr;
    ChannelGroupImpl* self = Impl(this);
    Guard guard(self->m_System->m_Lock);
    if (index < 0 || static_cast<size_t>(index) >= self->m_Channels.size())
        return FMOD_ERR_INVALID_PARAM;
    *channel = self->m_Channels[index]->Handle();
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getName(char* name, int namelen)
{
    FMOD_KIT_CALL("ChannelGroup::getName");
    if (name == nullptr || namelen <= 0)
        return FMOD_ERR_INVALID_PARAM;
    ChannelGroupImpl* self = Impl(this);
    std::strncpy(name, self->m_Name.c_str(), static_cast<size_t>(namelen) - 1);
    name[namelen - 1] = '\0';
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getDSPHead(DSP** dsp)
{
    FMOD_KIT_CALL("ChannelGroup::getDSPHead");
    if (dsp == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *dsp = Impl(this)->m_Head;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::addDSP(DSP* dsp, DSPConnection** connection)
{
    FMOD_KIT_CALL("ChannelGroup::addDSP");
    ChannelGroupImpl* self = Impl(this);
    DSPImpl* unit = static_cast<DSPImpl*>(dsp);
    if (connection != nullptr)
        *connection = nullptr;
    if (unit == nullptr || unit->m_System != self->m_System || unit->IsInternal())
        return FMOD_ERR_INVALID_PARAM;
    Guard guard(self->m_System->m_Lock);
    // A unit already in a chain leaves it first, so it is never in two places.
    if (!unit->m_Inputs.empty() || !unit->m_Outputs.empty())
    {
        const FMOD_RESULT removed = dsp->remove();
        if (removed != FMOD_OK)
            return removed;
    }
    DSPImpl* head = self->m_Head;
    ConnectionImpl* made = nullptr;
    if (!head->m_Outputs.empty())
    {
        ConnectionImpl* above = head->m_Outputs[0];
        DSPImpl* output = above->m_Output;
        const float mix = above->m_Mix;
        head->Disconnect(above);
        output->Connect(unit, mix);
    }
    made = unit->Connect(head, 1.0f);
    if (made == nullptr)
        return FMOD_ERR_MEMORY;
    unit->m_Active = true;
    if (connection != nullptr)
        *connection = made;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::setUserData(void* userdata)
{
    FMOD_KIT_CALL("ChannelGroup::setUserData");
    Impl(this)->m_UserData = userdata;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getUserData(void** userdata)
{
    FMOD_KIT_CALL("ChannelGroup::getUserData");
    if (userdata == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *userdata = Impl(this)->m_UserData;
    return FMOD_OK;
}
} // namespace FMOD
