#pragma once
// The VR devices that native VR plugins announce. The core registers a two-function interface
// with the plugin interface registry under kVRDevicePluginInterfaceGuid at the first start-up
// run; a plugin finds it there and hands in 832-byte device descriptions. The process-wide list
// keeps, for every device name that the build enables, the latest description in order of last
// registration; a description whose name the build does not enable is ignored. Names compare
// without regard to ASCII letter case. The list exists from the first start-up run to the
// cleanup run; a call outside that time is logged and does nothing. Bad input from a plugin (a
// null description, a name without its terminating NUL inside the record) is logged and
// ignored. Main thread only: plugins load and register during start-up.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Interfaces/PluginInterfaceRegistry.h"

#include <cstddef>

// A plugin's description of one device: the device name as a NUL-terminated string at the
// start, then bytes that belong to the plugin and are kept unchanged.
struct VRDeviceDescription
{
    enum
    {
        kSize = 832
    };
    char bytes[kSize];

    const char* GetName() const { return bytes; }
};
static_assert(sizeof(VRDeviceDescription) == VRDeviceDescription::kSize, "descriptions are stored as 832 raw bytes");

// The function table registered for plugins; the slot order is fixed.
struct VRDevicePluginInterface
{
    void (*RegisterVRDevice)(const VRDeviceDescription* description);
    void (*NotifyVRDevice)();
};

constexpr PluginInterfaceGuid kVRDevicePluginInterfaceGuid = {0x3c1feeff22f14e65ULL, 0x80ccba4f19682df3ULL};

class VRDevicePluginList
{
public:
    typedef dynamic_array<VRDeviceDescription, 16> DeviceArray;

    VRDevicePluginList();

    // The build settings' "enabledVRDevices". Only later registrations are filtered by it.
    void SetEnabledDevices(const core::string* names, size_t count);
    const dynamic_array<core::string>& GetEnabledDevices() const { return m_EnabledDevices; }

    void Register(const VRDeviceDescription* description);
    // The first stored description of that name, or GetDevices().end().
    const VRDeviceDescription* Find(const char* name) const;
    const DeviceArray& GetDevices() const { return m_Devices; }

    void Clear();

private:
    bool IsEnabled(const char* name) const;

    DeviceArray m_Devices;
    dynamic_array<core::string> m_EnabledDevices;
};

// The process-wide list, or null outside the start-up to cleanup span.
VRDevicePluginList* GetVRDevicePluginList();

// Called by the build settings with their "enabledVRDevices" when they load.
void SetEnabledVRDevices(const core::string* names, size_t count);

// The two functions of the plugin interface, on the process-wide list.
void RegisterVRDevice(const VRDeviceDescription* description);
void NotifyVRDevice();
// Position in the process-wide list, or the end of the list (null when the list does not exist).
const VRDeviceDescription* FindVRDevice(const char* name);

// The start-up record's callback: fills the function table and registers it.
void RegisterVRDeviceInterface(void* userData);
