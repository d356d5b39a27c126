/*
 * Keeps the device descriptions that plugins hand in, filtered by a list of enabled names. A
 * description travels from the plugin's function table through RegisterVRDevice to the
 * process-wide list, which checks it, drops an older entry of the same name and appends a copy.
 * Enabled names have to be set before plugins register, because a description refused by the
 * filter is not remembered.
 */
#include "Runtime/Core/Interfaces/VRDevicePluginList.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"
#include "Runtime/Core/Strings/StringUtility.h"

#include <cstring>

namespace
{
StaticHeapHolder<VRDevicePluginList> s_VRDevices(kMemVR, 16);
VRDevicePluginInterface s_VRDevicePluginInterface = {nullptr, nullptr};

// Used by the calls that change the list, so that a call at the wrong time leaves a message.
// Lookups use the holder directly and stay silent.
VRDevicePluginList* GetListOrReport(const char* operation)
{
    VRDevicePluginList* list = s_VRDevices.Get();
    if (list == nullptr)
        ErrorStringMsg("%s: the VR device list does not exist (before start-up or after shutdown); ignored", operation);
    return list;
}
} // namespace

VRDevicePluginList::VRDevicePluginList() : m_Devices(kMemVR), m_EnabledDevices(kMemVR) {}

// Replaces the whole set of names; a null array leaves it empty, and then no later registration
// passes the filter. Devices already stored stay, even if their name is no longer enabled.
void VRDevicePluginList::SetEnabledDevices(const core::string* names, size_t count)
{
    m_EnabledDevices.clear();
    if (names == nullptr)
        return;
    m_EnabledDevices.reserve(count);
    for (size_t i = 0; i < count; ++i)
        m_EnabledDevices.push_back(core::string(names[i].c_str(), names[i].size(), kMemVR));
}

bool VRDevicePluginList::IsEnabled(const char* name) const
{
    for (const core::string& enabled : m_EnabledDevices)
        if (CompareNoCase(enabled.c_str(), name) == 0)
            return true;
    return false;
}

// Checks run from cheapest to most dependent: the pointer, then the terminator, and only then the
// name, since the comparisons read up to the NUL.
void VRDevicePluginList::Register(const VRDeviceDescription* description)
{
    if (description == nullptr)
    {
        ErrorString("RegisterVRDevice: the device description is null; ignored");
        return;
    }
    // The name is read from plugin memory; never look past the record for its end.
    if (memchr(description->bytes, 0, VRDeviceDescription::kSize) == nullptr)
    {
        ErrorString("RegisterVRDevice: the device name is not terminated within the 832-byte description; ignored");
        return;
    }
    const char* name = description->GetName();
    if (!IsEnabled(name))
        return;

    // Removing the old entry before appending keeps at most one entry per name and moves the
    // device to the end: with A and B stored, registering "a" leaves B, a.
    const VRDeviceDescription* found = Find(name);
    if (found != m_Devices.end())
        m_Devices.erase(found);
    m_Devices.push_back(*description);
}

// The result points into the array, so it holds only until the next registration or Clear. A miss
// is the end position, not a null test, and must be compared with GetDevices().end().
const VRDeviceDescription* VRDevicePluginList::Find(const char* name) const
{
    if (name == nullptr)
        return m_Devices.end();
    for (const VRDeviceDescription& device : m_Devices)
        if (CompareNoCase(device.GetName(), name) == 0)
            return &device;
    return m_Devices.end();
}

void VRDevicePluginList::Clear()
{
    m_Devices.clear();
}

VRDevicePluginList* GetVRDevicePluginList()
{
    return s_VRDevices.Get();
}

void SetEnabledVRDevices(const core::string* names, size_t count)
{
    if (VRDevicePluginList* list = GetListOrReport("SetEnabledVRDevices"))
        list->SetEnabledDevices(names, count);
}

void RegisterVRDevice(const VRDeviceDescription* description)
{
    if (VRDevicePluginList* list = GetListOrReport("RegisterVRDevice"))
        list->Register(description);
}

void NotifyVRDevice()
{
    // The notification is meant for the VR module's device interface. This engine has no VR
    // module, so the slot is always empty: say so rather than call through it.
    if (GetVRDeviceInterface() == nullptr)
        ErrorString("NotifyVRDevice: there is no VR device interface to notify; ignored");
}

const VRDeviceDescription* FindVRDevice(const char* name)
{
    VRDevicePluginList* list = s_VRDevices.Get();
    return list != nullptr ? list->Find(name) : nullptr;
}

// The table is filled before it is registered, so a plugin that finds it can call both functions.
// It is a static object because the registry stores just its address.
void RegisterVRDeviceInterface(void*)
{
    s_VRDevicePluginInterface.RegisterVRDevice = &RegisterVRDevice;
    s_VRDevicePluginInterface.NotifyVRDevice = &NotifyVRDevice;
    RegisterPluginInterface(kVRDevicePluginInterfaceGuid, &s_VRDevicePluginInterface);
}

void RegisterVRDevicePluginListRecords()
{
    StaticHeapHolderBase::Register(&s_VRDevices, "VR", "VRDevices", kStaticHeapLazy, 0);
    // No cleanup callback is needed: the table is static, and the registry's own cleanup drops the
    // entry.
    RegisterRuntimeInitializeAndCleanup::Register(RegisterVRDeviceInterface, nullptr, 0);
}
