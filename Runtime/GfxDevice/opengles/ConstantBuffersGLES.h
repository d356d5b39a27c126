#pragma once
// The uniform buffers GLSL programs read, one set per device. Each record keeps a CPU copy of
// its bytes, uploads it only when it changed (into a fresh pooled buffer when the GPU may still
// read the old one) and binds it at its binding point. A stereo buffer has an alternate record
// per eye, uploaded and bound in its place for that eye. Records are found by (name id, size)
// and addressed by index in creation order. Runs on the device's thread; wrong indices and
// writes outside a record are logged or ignored, never performed.

#include "Runtime/Core/Containers/StlContainers.h"

#include <cstdint>

class DataBufferGLES;

class ConstantBufferSetGLES
{
public:
    enum
    {
        kEyeLeft = 0,
        kEyeRight = 1,
        kNoEye = 2
    };

    ConstantBufferSetGLES() = default;
    ~ConstantBufferSetGLES() { Clear(); }
    ConstantBufferSetGLES(const ConstantBufferSetGLES&) = delete;
    ConstantBufferSetGLES& operator=(const ConstantBufferSetGLES&) = delete;

    // The record of (name id, size), made when absent; data (or zeros for a new record) becomes
    // its contents and it is marked dirty. -1, logged, for a size that does not fit a key.
    int Create(int nameID, uint32_t size, const void* data);
    int Find(int nameID, uint32_t size) const;
    // Stores the binding point when it is 0 or more; the record's index, or -1.
    int SetBindingPoint(int nameID, int bindingPoint, uint32_t size);
    void ResetBindingPoints();
    // Writes bytes into the CPU copy; the record turns dirty only when they differ.
    void UpdateBytes(int index, uint32_t offset, const void* data, uint32_t length);
    // Makes the eye records the alternates of the combined record.
    void SetStereoBuffers(int eye0NameID, int eye1NameID, int combinedNameID, uint32_t size);
    // Uploads what is dirty and binds every record with a binding point.
    void Apply(int eye, bool onlyStereo);
    void MarkUsed();
    void Clear();

    int GetCount() const { return static_cast<int>(m_Records.size()); }
    bool IsDirty(int index) const;
    int GetBindingPoint(int index) const;
    const DataBufferGLES* GetStorage(int index) const;
    const uint8_t* GetBytes(int index) const;

private:
    struct Record
    {
        Record* alternates[2];
        uint8_t* bytes;
        uint32_t size;
        DataBufferGLES* storage;
        int16_t bindingPoint;
        uint8_t dirty;
    };
    static uint32_t Key(int nameID, uint32_t size) { return static_cast<uint32_t>(nameID) | size << 16; }
    void Upload(Record& record);

    core::vector<Record*, kMemGfxDevice> m_Records;
    core::vector<uint32_t, kMemGfxDevice> m_Keys;
};
