#pragma once
// RecordingGfxDevice: a device for tests that must see the calls made to it. Every slot
// appends one record to a log (slot number and name, the arguments by value, pointers and
// non-const references as identities) and answers a neutral value or the one the test set.
// A test may let chosen slots with a base body run that body after recording (pass-through),
// to watch the calls the body makes in turn. It draws nothing; tests that render use a real
// back end.
//
// Driven by the thread that owns it, like any device. Behind a threaded client the main thread
// still asks it the few queries the client forwards at once while the render thread drives it,
// so recording is safe from any thread; read the log once the recording threads are in step
// with the reader (a finish, a fence, or the render thread gone). The log may belong to the
// test, so that it outlives the device and shows the destructor's record.

#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

struct GfxCallArgument
{
    enum Kind
    {
        kInteger,
        kUnsigned,
        kFloat,
        kPointer, // identity: the address
        kBytes,   // a value record copied whole
    };
    Kind kind;
    int64_t integer;
    uint64_t unsignedValue;
    double floatValue;
    const void* pointer;
    std::vector<uint8_t> bytes;
};

struct GfxCallRecord
{
    int slot;
    const char* name;
    std::vector<GfxCallArgument> arguments;
};

class GfxCallLog
{
public:
    GfxCallLog() = default;
    GfxCallLog(const GfxCallLog&) = delete;
    GfxCallLog& operator=(const GfxCallLog&) = delete;

    // Any thread.
    void Append(GfxCallRecord&& record)
    {
        ScopedMutexLock lock(m_AppendMutex);
        m_Records.push_back(std::move(record));
    }
    const std::vector<GfxCallRecord>& Records() const { return m_Records; }
    size_t Size() const { return m_Records.size(); }
    const GfxCallRecord& operator[](size_t index) const { return m_Records[index]; }
    const GfxCallRecord& Last() const { return m_Records.back(); }
    void Clear() { m_Records.clear(); }
    // How many records carry the slot.
    int Count(int slot) const;
    // The slots of the records, in order.
    std::vector<int> Slots() const;
    // The records of the slot, in order.
    std::vector<const GfxCallRecord*> Calls(int slot) const;

private:
    Mutex m_AppendMutex;
    std::vector<GfxCallRecord> m_Records;
};

namespace GfxRecording
{
// Value records copied whole into a call record; other class types are recorded by identity.
template <typename T> struct IsValueRecord : std::false_type
{
};
#define VIREL_GFX_VALUE_RECORD(type)                                                                                   \
    template <> struct IsValueRecord<type> : std::true_type                                                            \
    {                                                                                                                  \
    };
VIREL_GFX_VALUE_RECORD(Matrix4x4f)
VIREL_GFX_VALUE_RECORD(RectInt)
VIREL_GFX_VALUE_RECORD(BlendStateDesc)
VIREL_GFX_VALUE_RECORD(DepthStateDesc)
VIREL_GFX_VALUE_RECORD(StencilStateDesc)
VIREL_GFX_VALUE_RECORD(RasterStateDesc)
VIREL_GFX_VALUE_RECORD(GfxBufferDesc)
VIREL_GFX_VALUE_RECORD(VertexChannelLayout)
VIREL_GFX_VALUE_RECORD(AsyncUploadRequest)
VIREL_GFX_VALUE_RECORD(JobTicket)
VIREL_GFX_VALUE_RECORD(GfxTextureParams)
#undef VIREL_GFX_VALUE_RECORD

template <typename T> GfxCallArgument Capture(T& value)
{
    typedef typename std::remove_cv<T>::type Plain;
    GfxCallArgument argument = {};
    if constexpr (std::is_pointer<Plain>::value)
    {
        argument.kind = GfxCallArgument::kPointer;
        argument.pointer = reinterpret_cast<const void*>(value);
    }
    else if constexpr (std::is_floating_point<Plain>::value)
    {
        argument.kind = GfxCallArgument::kFloat;
        argument.floatValue = value;
    }
    else if constexpr (std::is_integral<Plain>::value && std::is_signed<Plain>::value)
    {
        argument.kind = GfxCallArgument::kInteger;
        argument.integer = value;
    }
    else if constexpr (std::is_integral<Plain>::value || std::is_enum<Plain>::value)
    {
        argument.kind = GfxCallArgument::kUnsigned;
        argument.unsignedValue = static_cast<uint64_t>(value);
    }
    else if constexpr (IsGfxResourceHandle<Plain>::value)
    {
        argument.kind = GfxCallArgument::kUnsigned;
        argument.unsignedValue = value.m_ID;
    }
    else if constexpr (std::is_const<T>::value && IsValueRecord<Plain>::value)
    {
        argument.kind = GfxCallArgument::kBytes;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
        argument.bytes.assign(bytes, bytes + sizeof(Plain));
    }
    else
    {
        argument.kind = GfxCallArgument::kPointer;
        argument.pointer = static_cast<const void*>(&value);
    }
    return argument;
}
} // namespace GfxRecording

class RecordingGfxDevice : public GfxThreadableDevice
{
public:
    // Records go to the given log, or to the device's own when none is given.
    explicit RecordingGfxDevice(GfxCallLog* log = nullptr);
    ~RecordingGfxDevice() override;

    GfxCallLog& GetLog() { return *m_Log; }

    // What the slot answers from now on (the slot's result type, or the referenced type of a slot
    // that answers a reference).
    template <typename T> void SetAnswer(int slot, const T& value)
    {
        static_assert(sizeof(T) <= sizeof(Answer::bytes), "answer too large");
        static_assert(std::is_trivially_copyable<T>::value, "answers are copied bytes");
        Answer& answer = m_Answers[slot];
        std::memset(answer.bytes, 0, sizeof(answer.bytes));
        std::memcpy(answer.bytes, &value, sizeof(T));
    }
    void ClearAnswers();

    // The slots that take over a reference; they pass through from the start.
    static constexpr int kReleaseSharedMeshContentsSlot = 84;
    static constexpr int kReleaseSharedTextureDataSlot = 85;
    static constexpr int kReleaseAsyncCommandArgSlot = 86;

    // Slots with a base body run it after recording while passed through.
    void SetPassThrough(int slot, bool enable) { m_PassThrough[slot] = enable; }
    void SetPassThroughAll(bool enable);
    bool PassesThrough(int slot) const { return m_PassThrough[slot]; }

#define VIREL_GFX_RECORD_DECLARE(slot, name, result, params, args, kind, command)                                      \
    VIREL_GFX_RECORD_DECLARE_##kind(name, result, params)
#define VIREL_GFX_RECORD_DECLARE_Destructor(name, result, params)
#define VIREL_GFX_RECORD_DECLARE_Body(name, result, params) result name params override;
#define VIREL_GFX_RECORD_DECLARE_NoOp(name, result, params) result name params override;
#define VIREL_GFX_RECORD_DECLARE_Required(name, result, params) result name params override;
    VIREL_GFX_DEVICE_SLOTS(VIREL_GFX_RECORD_DECLARE)
    VIREL_GFX_THREADABLE_SLOTS(VIREL_GFX_RECORD_DECLARE)
#undef VIREL_GFX_RECORD_DECLARE
#undef VIREL_GFX_RECORD_DECLARE_Destructor
#undef VIREL_GFX_RECORD_DECLARE_Body
#undef VIREL_GFX_RECORD_DECLARE_NoOp
#undef VIREL_GFX_RECORD_DECLARE_Required

    // The slot's name as the slot list writes it.
    static const char* GetSlotName(int slot);

private:
    struct Answer
    {
        alignas(16) uint8_t bytes[64];
    };

    // Records a call of the slot with the argument list as the slot list writes it:
    // SlotRecorder{device, slot}(arguments...).
    struct SlotRecorder
    {
        RecordingGfxDevice& device;
        int slot;
        template <typename... A> void operator()(A&... arguments) { device.Record(slot, arguments...); }
    };
    template <typename... A> void Record(int slot, A&... arguments)
    {
        GfxCallRecord record;
        record.slot = slot;
        record.name = GetSlotName(slot);
        record.arguments.reserve(sizeof...(A));
        (record.arguments.push_back(GfxRecording::Capture(arguments)), ...);
        m_Log->Append(std::move(record));
    }

    template <typename R> R AnswerFor(int slot)
    {
        if constexpr (std::is_void<R>::value)
        {
            (void)slot;
        }
        else if constexpr (std::is_reference<R>::value)
        {
            return *reinterpret_cast<typename std::remove_reference<R>::type*>(m_Answers[slot].bytes);
        }
        else
        {
            R value;
            std::memcpy(static_cast<void*>(&value), m_Answers[slot].bytes, sizeof(R));
            return value;
        }
    }

    GfxCallLog m_OwnLog;
    GfxCallLog* m_Log;
    Answer m_Answers[kGfxThreadableDeviceSlotCount];
    bool m_PassThrough[kGfxThreadableDeviceSlotCount];
};
