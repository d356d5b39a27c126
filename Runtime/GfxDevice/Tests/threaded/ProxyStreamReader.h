/*
 * Drains a graphics command stream into a list of copied commands while performing the proxy
 * commands on a real device, so a test can compare what was written with what it led to.
 * ReadUntilQuit is the loop: it decodes a command, copies its values, lets Execute act on it,
 * stores the copy, then releases the stream's data and signals a waiting client. No lock guards
 * the collected commands; joining the thread is what makes them readable for the test. The stream
 * has to end with the quit command, because Join and the destructor wait for the loop to finish.
 */
#pragma once
// The render thread's side of the resource proxies, for tests: reads a command stream with the
// generated reader on a second thread until the quit command, keeps a copy of every command, and
// executes the proxies' commands on a real device the way the render thread does (creating
// commands store their results into the proxies and compute programs' records, delete commands free them, buffer
// updates and draws translate the proxies they name, dynamic-VBO chunks reach the real device's dynamic VBO). Commands
// marked wait signal the worker link's completion semaphore when one is given. It reads on a thread of its own, or,
// made with ownThread false, on the thread that calls ReadUntilQuit (a client's worker entry).

#include "Runtime/Core/Threads/Semaphore.h"
#include "Runtime/Core/Threads/Thread.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/threaded/GfxCommandStream.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/ThreadedBuffer.h"
#include "Runtime/GfxDevice/threaded/ThreadedVertexDeclaration.h"

#include <cstring>
#include <vector>

class ProxyStreamReader
{
public:
    // One decoded value. Block data is copied into bytes because the stream may reuse its memory
    // once the command has been released.
    struct Item
    {
        GfxItemKind kind;
        uint64_t scalar;
        std::vector<uint8_t> bytes;

        // Copies with memcpy, so the bytes need no alignment for T. The block must hold at least
        // sizeof(T) bytes and T must be trivially copyable; asking a 16-byte update head for a
        // const void* yields its first 8 bytes, the proxy.
        template <typename T> T As() const
        {
            T value;
            std::memcpy(&value, bytes.data(), sizeof(T));
            return value;
        }
        const void* Pointer() const { return reinterpret_cast<const void*>(static_cast<uintptr_t>(scalar)); }
    };
    // Entry i of items and entry i of blockAddresses come from the same value; the address is null
    // for a value without data. Addresses are for comparing, not for reading, since the memory
    // behind them may have been reused. realObjects stays empty for commands that Execute does not
    // handle, and may hold null.
    struct Command
    {
        uint32_t id;
        std::vector<Item> items;
        // Where the reader found each block: inside its own storage, or the writer's memory for
        // data sent by pointer.
        std::vector<const void*> blockAddresses;
        // The real objects the reader put in place of the proxies the command names.
        std::vector<const void*> realObjects;
    };

    // completionSignal: signalled after every command the table marks wait (the quit included).
    ProxyStreamReader(ThreadedStreamBuffer& stream, GfxDevice& real, Semaphore* completionSignal = nullptr,
                      bool ownThread = true)
        : m_Stream(stream), m_Real(real), m_Reader(stream), m_Completion(completionSignal)
    {
        // The callback has to be in place before the thread starts, since the very first command
        // may be one whose data length comes from its proxy.
        m_Reader.SetExternalLength(&BufferLength, nullptr);
        m_Thread.SetName("ProxyStreamReader");
        if (ownThread)
            m_Thread.Run(&Entry, this);
    }
    // Joining here keeps the thread from outliving the members it works on.
    ~ProxyStreamReader() { Join(); }

    void Join()
    {
        // With ownThread false there is no thread to wait for, so Join returns at once.
        if (m_Thread.IsRunning())
            m_Thread.WaitForExit(kThreadWaitNone);
    }

    // Valid once joined.
    const std::vector<Command>& Commands() const { return m_Commands; }
    // Returns copies in stream order. Like Commands, it may be called only after the reading has
    // ended.
    std::vector<Command> CommandsWithId(uint32_t id) const
    {
        std::vector<Command> matching;
        for (const Command& command : m_Commands)
            if (command.id == id)
                matching.push_back(command);
        return matching;
    }
    std::vector<uint32_t> Ids() const
    {
        std::vector<uint32_t> ids;
        for (const Command& command : m_Commands)
            ids.push_back(command.id);
        return ids;
    }
    // Turns false when a payload could not be decoded, in which case the loop stopped before the
    // quit command. It starts out true, so it says something only after the join.
    bool AllRead() const { return m_AllRead; }
    // Moves the list out, which leaves the reader's own list empty. Call it once, after the
    // reading has ended.
    std::vector<Command> TakeCommands() { return std::move(m_Commands); }

    void ReadUntilQuit()
    {
        GfxCommandValues values;
        for (;;)
        {
            const uint32_t id = m_Reader.ReadId();
            if (!m_Reader.ReadPayload(id, values))
            {
                // Without a decoded payload the start of the next command is unknown, so reading
                // cannot go on.
                m_AllRead = false;
                break;
            }
            Command command;
            command.id = id;
            for (size_t i = 0; i < values.Count(); ++i)
            {
                const GfxCommandValue& value = values[i];
                Item item{value.kind, value.scalar, {}};
                if (value.data != nullptr)
                {
                    const uint8_t* bytes = static_cast<const uint8_t*>(value.data);
                    item.bytes.assign(bytes, bytes + value.size);
                }
                command.items.push_back(std::move(item));
                command.blockAddresses.push_back(value.data);
            }
            // Must run before the release below, because it uses the data pointers in values,
            // which may point into the stream's own memory.
            Execute(command, values);
            m_Commands.push_back(std::move(command));
            // From here the writer may reuse the command's memory; both the copy and the execution
            // are done with it.
            m_Stream.ReadReleaseData();
            const GfxCommandInfo* info = FindGfxCommand(id);
            // Signalled last, so that a client that wakes up finds the command executed and
            // recorded.
            if (info != nullptr && (info->marks & kGfxCmdWait) != 0 && m_Completion != nullptr)
                m_Completion->Signal();
            // Tested at the end of the round, so the quit command is itself recorded, released and
            // signalled.
            if (id == kGfxCmdQuitWorker)
                break;
        }
    }

private:
    // The buffer commands' data is the buffer's whole size, kept in the proxy they name.
    static uint64_t BufferLength(uint32_t, const GfxCommandValues& items, void*)
    {
        // The proxy is either the first value itself, as in a create, or the first 8 bytes of a
        // head block, as in an update. It is read while the payload is being decoded, so the proxy
        // must still exist then, which holds because its delete comes later in the stream. Without
        // a proxy the length is 0.
        const void* proxy = items[0].kind == kGfxItemPtr ? items.PtrAt(0) : nullptr;
        if (proxy == nullptr && items[0].size >= 8)
            std::memcpy(&proxy, items.BlockData(0), sizeof(proxy));
        return proxy != nullptr ? static_cast<const GfxBuffer*>(proxy)->desc.size : 0;
    }

    static void* Entry(void* self)
    {
        static_cast<ProxyStreamReader*>(self)->ReadUntilQuit();
        return nullptr;
    }

    // Value positions and head layouts here mirror what the proxies write, so a change to a
    // command's form has to be made on both sides.
    void Execute(Command& command, const GfxCommandValues& values)
    {
        switch (command.id)
        {
        case kGfxCmdCreateComputeProgram:
        {
            auto* record = static_cast<GfxClientComputeProgram*>(const_cast<void*>(values.PtrAt(0)));
            const auto* code = static_cast<const uint8_t*>(values[2].data);
            ComputeProgram* real = m_Real.CreateComputeProgram(code, static_cast<size_t>(values[1].scalar));
            // A null record is tolerated: the program is still made and noted below.
            if (record != nullptr)
                record->real = real;
            command.realObjects.push_back(real);
            break;
        }
        case kGfxCmdCreateBuffer:
        {
            ThreadedBuffer* proxy = static_cast<ThreadedBuffer*>(const_cast<void*>(values.PtrAt(0)));
            // Bit 0 tells whether a data block follows. Without it the command has three values,
            // so values[3] must not be touched.
            const bool hasData = (values[1].scalar & 1) != 0;
            proxy->ExecuteCreate(m_Real, hasData ? values[3].data : nullptr, static_cast<int>(values[2].scalar));
            command.realObjects.push_back(proxy->realBuffer);
            break;
        }
        case kGfxCmdDeleteBuffer:
        {
            ThreadedBuffer* proxy = static_cast<ThreadedBuffer*>(const_cast<void*>(values.PtrAt(0)));
            // Noted before ExecuteDelete, which frees the proxy. The pose buffer's delete keeps
            // the same order.
            command.realObjects.push_back(proxy->realBuffer);
            proxy->ExecuteDelete(m_Real);
            break;
        }
        case kGfxCmdUpdateBuffer:
        {
            const UpdateHead head = command.items[0].As<UpdateHead>();
            GfxBuffer* real = ThreadedBuffer::GetReal(static_cast<GfxBuffer*>(const_cast<void*>(head.proxy)));
            command.realObjects.push_back(real);
            m_Real.UpdateBuffer(real, head.hasData != 0 ? values[1].data : nullptr, static_cast<int>(head.flags));
            break;
        }
        case kGfxCmdEndBufferWrite:
        {
            const RangeHead head = command.items[0].As<RangeHead>();
            GfxBuffer* real = ThreadedBuffer::GetReal(static_cast<GfxBuffer*>(const_cast<void*>(head.proxy)));
            command.realObjects.push_back(real);
            // A missing real buffer or a range past its end leaves the command recorded but not
            // executed. Offset 64 with size 16 ends at 80 and fits a 128-byte buffer.
            if (real == nullptr || head.offset + head.size > real->desc.size)
                break;
            // A null target means the device opened no write, so there is nothing to end either.
            if (void* target = m_Real.BeginBufferWrite(real, head.offset, head.size))
            {
                std::memcpy(target, values[1].data, head.size);
                m_Real.EndBufferWrite(real, head.size);
            }
            break;
        }
        case kGfxCmdCreateGPUSkinPoseBuffer:
        {
            ThreadedGPUSkinPoseBuffer* proxy = PoseProxy(values);
            proxy->ExecuteCreate(m_Real);
            command.realObjects.push_back(proxy->realPoseBuffer);
            break;
        }
        case kGfxCmdDeleteGPUSkinPoseBuffer:
        {
            ThreadedGPUSkinPoseBuffer* proxy = PoseProxy(values);
            command.realObjects.push_back(proxy->realPoseBuffer);
            proxy->ExecuteDelete(m_Real);
            break;
        }
        case kGfxCmdUpdateSkinPoseBuffer:
        {
            GPUSkinPoseBuffer* real = ThreadedGPUSkinPoseBuffer::GetReal(PoseProxy(values));
            command.realObjects.push_back(real);
            // The second value is the record's own address, so whoever wrote the command keeps the
            // record alive until this has run.
            m_Real.UpdateSkinPoseBuffer(real, static_cast<SkinningJobRecord*>(const_cast<void*>(values.PtrAt(1))));
            break;
        }
        case kGfxCmdReleaseDynamicVBOChunk:
        {
            const ReleaseHead head = command.items[0].As<ReleaseHead>();
            DynamicVBO* vbo = m_Real.GetDynamicVBO();
            // GetChunk fills m_Chunk with the real device's chunk, which the draw command then
            // uses.
            const bool have = vbo != nullptr && m_Real.IsValidState() &&
                              vbo->GetChunk(head.stride, head.vertexCount, head.indexCount, head.topology, m_Chunk);
            if (have)
            {
                std::memcpy(m_Chunk.vertexWritePointer, values[1].data, values[1].size);
                // The index block is read only when there are indices to copy.
                if (head.indexCount != 0)
                    std::memcpy(m_Chunk.indexWritePointer, values[2].data, values[2].size);
                vbo->ReleaseChunk(m_Chunk, head.vertexCount, head.indexCount);
            }
            break;
        }
        case kGfxCmdDrawDynamicVBOChunk:
        {
            const DrawHead head = command.items[0].As<DrawHead>();
            VertexDeclaration* declaration = ThreadedVertexDeclaration::Translate(
                static_cast<VertexDeclaration*>(const_cast<void*>(head.declaration)), m_Real);
            command.realObjects.push_back(declaration);
            DynamicVBO* vbo = m_Real.GetDynamicVBO();
            if (vbo != nullptr && m_Real.IsValidState())
                vbo->DrawChunk(m_Chunk, head.neededChannels, head.presentChannels, declaration,
                               head.rangeCount != 0 ? static_cast<const DynamicVBODrawRange*>(values[1].data) : nullptr,
                               static_cast<int>(head.rangeCount));
            break;
        }
        default:
            break;
        }
    }

    static ThreadedGPUSkinPoseBuffer* PoseProxy(const GfxCommandValues& values)
    {
        // Goes through the base class because the address in the stream is that of the
        // GPUSkinPoseBuffer part, which need not equal the proxy's own address.
        return static_cast<ThreadedGPUSkinPoseBuffer*>(
            static_cast<GPUSkinPoseBuffer*>(const_cast<void*>(values.PtrAt(0))));
    }

    // These heads are copied straight out of command blocks, so member order and sizes must match
    // the written bytes. This one is 8 + 4 + 4 = 16 bytes.
    struct UpdateHead
    {
        const void* proxy;
        uint32_t flags;
        uint32_t hasData;
    };
    struct RangeHead
    {
        const void* proxy;
        uint64_t offset;
        uint64_t size;
    };
    struct ReleaseHead
    {
        uint32_t stride;
        uint32_t vertexCount;
        uint32_t indexCount;
        int32_t topology;
        DynamicVBOChunkHandle chunk;
    };
    struct DrawHead
    {
        uint32_t neededChannels;
        uint32_t presentChannels;
        const void* declaration;
        DynamicVBOChunkHandle chunk;
        uint32_t rangeCount;
    };

    ThreadedStreamBuffer& m_Stream;
    GfxDevice& m_Real;
    GfxCommandReader m_Reader;
    Semaphore* m_Completion;
    Thread m_Thread;
    std::vector<Command> m_Commands;
    // Carries the chunk from a release command to the draws after it; a new release replaces it.
    DynamicVBOChunkHandle m_Chunk;
    bool m_AllRead = true;
};
