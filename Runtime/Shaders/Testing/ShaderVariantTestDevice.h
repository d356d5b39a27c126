#pragma once
// Test support for the program variants and sub-program creation: a recording device installed
// as the main-thread and the real device, of a chosen renderer type, that really makes and
// destroys GPU programs and sub-programs (so leaks and double frees show), answers program-type
// usability from a set the test chooses, and can make programs that report themselves
// unsupported, and can be given a dynamic VBO. A log recorder keeps the warnings with their instance ids. Main thread,
// except that the device may be driven from several threads at once (its counters are atomic).

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class VariantTestGpuProgram : public GpuProgram
{
public:
    VariantTestGpuProgram(bool supported, int kind)
    {
        m_Failed = !supported;
        m_ProgramKind = kind;
    }
};

class VariantTestDevice : public RecordingGfxDevice
{
public:
    explicit VariantTestDevice(GfxRendererType renderer) { SetRendererType(renderer); }

    // Every program type is usable unless listed here.
    bool IsProgramTypeUnusable(int programType) const override { return unusableTypes.count(programType) != 0; }

    GpuProgram* CreateGpuProgram(int programType, const core::string& source, GpuProgramCreationOutput& output) override
    {
        RecordingGfxDevice::CreateGpuProgram(programType, source, output);
        createdCount.fetch_add(1);
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            createdSources.push_back(std::string(source.c_str(), source.size()));
            createdPluginFlags.push_back(output.pluginHandled);
        }
        if (failingTypes.count(programType) != 0)
            return nullptr;
        if (reportChannelMask)
            output.channelMask = reportedChannelMask;
        if (output.layout != nullptr)
            for (const std::string& name : reflectedTextures)
                output.layout->AddTextureParam(name.c_str(), 0, -1, 2, output.usedPropertyNames);
        if (output.usedPropertyNames != nullptr)
            for (int32_t id : reportedPropertyIds)
                InsertPropertyNameId(*output.usedPropertyNames, id);
        liveProgramCount.fetch_add(1);
        return new VariantTestGpuProgram(unsupportedTypes.count(programType) == 0, programKind);
    }
    void DestroyGpuProgram(GpuProgram* program) override
    {
        RecordingGfxDevice::DestroyGpuProgram(program);
        if (program != nullptr)
            liveProgramCount.fetch_sub(1);
        delete program;
    }
    void SetGpuProgramDebugName(GpuProgram* program, const char* name) override
    {
        RecordingGfxDevice::SetGpuProgramDebugName(program, name);
        std::lock_guard<std::mutex> lock(m_Mutex);
        debugNames.push_back(name != nullptr ? name : "");
    }
    void DestroySubProgram(ShaderSubProgram* subProgram) override
    {
        RecordingGfxDevice::DestroySubProgram(subProgram);
        if (subProgram != nullptr)
            destroyedSubProgramCount.fetch_add(1);
        delete subProgram;
    }
    DynamicVBO* CreateDynamicVBO() override
    {
        return makeDynamicVBO ? makeDynamicVBO() : RecordingGfxDevice::CreateDynamicVBO();
    }

    // The dynamic VBO the device makes on first use, when a test gives one; none otherwise.
    std::function<DynamicVBO*()> makeDynamicVBO;
    std::set<int> unusableTypes;
    std::set<int> failingTypes;     // creation answers null
    std::set<int> unsupportedTypes; // the program reports itself unsupported
    int programKind = 1;
    bool reportChannelMask = false;
    uint32_t reportedChannelMask = 0;
    std::vector<int32_t> reportedPropertyIds;
    std::vector<std::string> reflectedTextures; // added to the layout the creation is given

    std::atomic<int> createdCount{0};
    std::atomic<int> liveProgramCount{0};
    std::atomic<int> destroyedSubProgramCount{0};
    std::vector<std::string> createdSources;
    std::vector<bool> createdPluginFlags;
    std::vector<std::string> debugNames;

private:
    std::mutex m_Mutex;
};

// Installs a device as both the main-thread and the real device while it lives, and puts back
// what was installed before.
class VariantTestDeviceScope
{
public:
    explicit VariantTestDeviceScope(GfxDevice& device)
        : m_Main(IsGfxDevicePresent() ? &GetGfxDevice() : nullptr),
          m_Real(IsRealGfxDevicePresent() ? &GetRealGfxDevice() : nullptr)
    {
        SetGfxDevice(&device);
        SetRealGfxDevice(&device);
    }
    ~VariantTestDeviceScope()
    {
        SetGfxDevice(m_Main);
        SetRealGfxDevice(m_Real);
    }
    VariantTestDeviceScope(const VariantTestDeviceScope&) = delete;
    VariantTestDeviceScope& operator=(const VariantTestDeviceScope&) = delete;

private:
    GfxDevice* m_Main;
    GfxDevice* m_Real;
};

// The log entries made while it lives: text, mode and instance id.
class VariantTestLogRecorder
{
public:
    struct Entry
    {
        std::string message;
        int mode;
        int instanceId;
        int errorNumber;
    };

    VariantTestLogRecorder() { GetGlobalCallbackTable().logMessage.Register(&Callback, this); }
    ~VariantTestLogRecorder() { GetGlobalCallbackTable().logMessage.Unregister(&Callback, this); }
    VariantTestLogRecorder(const VariantTestLogRecorder&) = delete;
    VariantTestLogRecorder& operator=(const VariantTestLogRecorder&) = delete;

    std::vector<Entry> Entries() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Entries;
    }
    // The entries whose text holds the fragment.
    std::vector<Entry> Matching(const std::string& fragment) const
    {
        std::vector<Entry> found;
        for (const Entry& entry : Entries())
            if (entry.message.find(fragment) != std::string::npos)
                found.push_back(entry);
        return found;
    }
    size_t Count(const std::string& fragment) const { return Matching(fragment).size(); }

private:
    static void Callback(void* userData, const LogEntry* entry, LogType, bool)
    {
        VariantTestLogRecorder* self = static_cast<VariantTestLogRecorder*>(userData);
        std::lock_guard<std::mutex> lock(self->m_Mutex);
        self->m_Entries.push_back(
            Entry{entry->message != nullptr ? entry->message : "", entry->mode, entry->instanceId, entry->errorNumber});
    }

    mutable std::mutex m_Mutex;
    std::vector<Entry> m_Entries;
};
