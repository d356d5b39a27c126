#pragma once
// Shared by the object reading and writing tests: two small test classes, a serialized file
// opened over bytes in memory, and a fixture with the object model, the transform classes and
// the persistent manager up. Main thread only; every object a test makes through the fixture is
// deleted in TearDown, children before their fathers.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/NamedObject.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Persistent/ObjectReading.h"
#include "Runtime/Persistent/ObjectWriting.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/Testing/MemorySerializedFile.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ObjectFileTest
{
// A named object with plain values, a reference and an array. Its stored layout can be switched
// to the forms of "older" builds, so a test can write with one layout and read with another.
class Holder : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(Holder, NamedObject)
    VIREL_DECLARE_SERIALIZE(Holder)
    static constexpr int32_t kPersistentTypeID = 93201;
    static constexpr int32_t kAddedDefault = 77;

    enum Layout
    {
        kCurrent,
        // Before m_Added existed.
        kWithoutAdded,
        // When m_Ratio was stored as an int.
        kRatioAsInt,
    };
    static Layout s_Layout;
    // Writes four bytes the reading class does not know, without telling any type tree.
    static bool s_PadOnWrite;

    Holder(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) { Reset(); }

    void Reset() override
    {
        m_Value = 0;
        m_Added = kAddedDefault;
        m_Ratio = 0.0f;
        m_Target = PPtr<Object>();
        m_Numbers.clear();
    }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Value, "m_Value");
        if (s_Layout != kWithoutAdded)
            transfer.Transfer(m_Added, "m_Added");
        if (s_Layout == kRatioAsInt)
        {
            int32_t ratio = static_cast<int32_t>(m_Ratio);
            transfer.Transfer(ratio, "m_Ratio");
            m_Ratio = static_cast<float>(ratio);
        }
        else
            transfer.Transfer(m_Ratio, "m_Ratio");
        transfer.Transfer(m_Target, "m_Target");
        transfer.Transfer(m_Numbers, "m_Numbers");
        if (transfer.IsWriting() && s_PadOnWrite)
        {
            int32_t pad = 0;
            transfer.Transfer(pad, "m_Pad");
        }
    }

    int32_t m_Value;
    int32_t m_Added;
    float m_Ratio;
    PPtr<Object> m_Target;
    dynamic_array<int32_t> m_Numbers{kMemTempAlloc};
};

// A script component stand-in for the writer's script hook.
class ScriptLike : public Holder
{
    VIREL_DECLARE_OBJECT_CLASS(ScriptLike, Holder)
    static constexpr int32_t kPersistentTypeID = 93202;
    ScriptLike(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
    bool IsScriptComponent() const override { return true; }
};

class ObjectFileFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // An object of the class whose instance id is the persistent manager's for (path, local id).
    Object* Make(int32_t classId, const char* path, int64_t localId);
    template <typename T> T* Make(const char* path, int64_t localId)
    {
        return static_cast<T*>(Make(T::kPersistentTypeID, path, localId));
    }
    // A game object with a transform, both of the file, the transform under father when given.
    Transform* MakeGameObject(const char* name, const char* path, int64_t gameObjectId, int64_t transformId,
                              Transform* father = nullptr);

    // Writes the entries as the file at path; fails the test when the writer refuses.
    dynamic_array<uint8_t> Write(const char* path, const std::vector<ObjectWriteEntry>& entries,
                                 const ObjectWritingOptions& options = ObjectWritingOptions());

    // Makes path the file being read, with the file's externals as its name space, and produces
    // an empty object of the stored class for every object of the file.
    void PrepareRead(SerializedFile& file, const char* path);
    Object* Produced(const char* path, int64_t localId);

    PersistentManager* m_Manager = nullptr;
    // Instance ids, so that objects already deleted with their game object are not touched.
    std::vector<int32_t> m_Made;
};
} // namespace ObjectFileTest
