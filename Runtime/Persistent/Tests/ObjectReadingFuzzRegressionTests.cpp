/*
 * Reads damaged or contradictory files and checks that the damage stays contained. One test
 * overwrites the child count of a valid transform, sets the element size in the stored type tree
 * to zero, and expects the read to fail with an empty list. The other writes three transforms
 * whose father and child links disagree, reads them into fresh objects, and either destroys them
 * at once or first sends them through the post-load queue. Written and loaded objects live under
 * two paths, so both sets can exist side by side with their own instance ids.
 */
#include "Runtime/Persistent/ObjectReading.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Persistent/LoadQueues.h"
#include "Runtime/Persistent/Tests/ObjectFileTestSupport.h"
#include "Runtime/Serialize/TypeTree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
const char kFuzzedWritten[] = "tests/fuzzed.assets";
const char kFuzzedLoaded[] = "tests/fuzzed-loaded.assets";

// Gives the first child with the name, or a null iterator when there is none.
TypeTreeIterator FuzzedChild(TypeTreeIterator parent, const char* name)
{
    for (TypeTreeIterator it = parent.Children(); !it.IsNull(); it = it.Next())
        if (std::strcmp(it.Name(), name) == 0)
            return it;
    return TypeTreeIterator();
}

class ObjectReadingFuzzRegressionTest : public ObjectFileTest::ObjectFileFixture
{
};

// Corrupt files the object reads met while being fuzzed: each must be read with an error
// logged and without allocating what the data cannot hold.

// A stored tree whose array element claims no bytes at all made any element count pass the
// check against the remaining data, and the checked read allocated the running elements for a
// count taken from a float (gigabytes of transform references).
TEST_F(ObjectReadingFuzzRegressionTest, ArrayElementsOfNoStoredBytesCannotClaimAnyCount)
{
    // This transform has no children, so the count stored for it is zero, which is checked below
    // before it is overwritten.
    Transform* transform = MakeGameObject("Lone", kFuzzedWritten, 1, 2);
    std::vector<uint8_t> bytes =
        MemorySerializedFile::ToVector(Write(kFuzzedWritten, {{1, &transform->GetGameObject()}, {2, transform}}));

    // Where the transform's child count lies: the fields before it all have fixed sizes.
    size_t countAt = 0;
    {
        // The probe only serves to find the offset and is gone before the bytes are changed.
        MemorySerializedFile probe(bytes);
        ASSERT_EQ(kSerializedFileLoadSuccess, probe.result);
        const ObjectInfo* info = probe.file->FindObject(2);
        ASSERT_NE(nullptr, info);
        const TypeTree* tree = probe.file->GetTypes()[info->typeIndex].m_TypeTree;
        ASSERT_NE(nullptr, tree);
        size_t offset = 0;
        TypeTreeIterator it = tree->Root().Children();
        for (; !it.IsNull() && std::strcmp(it.Name(), "m_Children") != 0; it = it.Next())
        {
            // Without a positive size a field cannot be added up, and the sum would miss the
            // count.
            ASSERT_GT(it.GetNode()->m_ByteSize, 0) << it.Name();
            offset += static_cast<size_t>(it.GetNode()->m_ByteSize);
        }
        ASSERT_FALSE(it.IsNull());
        // byteStart is a position in the whole file, so the sum indexes bytes directly.
        countAt = info->byteStart + offset;
        ASSERT_LE(countAt + 4, bytes.size());
        uint32_t stored;
        std::memcpy(&stored, &bytes[countAt], 4);
        // Zero is what a childless transform stores; another value would mean that the offset
        // missed the count.
        ASSERT_EQ(0u, stored);
    }
    const uint32_t claimed = 100000;
    std::memcpy(&bytes[countAt], &claimed, 4);

    // Opened after the change, so this file carries the claimed count.
    MemorySerializedFile file(bytes);
    ASSERT_EQ(kSerializedFileLoadSuccess, file.result);
    const ObjectInfo* info = file.file->FindObject(2);
    TypeTree& tree = *file.file->GetTypes()[info->typeIndex].m_TypeTree;
    const TypeTreeIterator element = FuzzedChild(FuzzedChild(FuzzedChild(tree.Root(), "m_Children"), "Array"), "data");
    ASSERT_FALSE(element.IsNull());
    // At zero bytes each, 100000 elements need 100000 * 0 = 0 bytes, which fits whatever data
    // remains. A check on that product alone would let the count through.
    tree.GetNode(element)->m_ByteSize = 0;

    PrepareRead(*file.file, kFuzzedLoaded);
    Transform* loaded = static_cast<Transform*>(Produced(kFuzzedLoaded, 2));
    ASSERT_NE(nullptr, loaded);
    ConsoleCapture capture;
    bool layoutChanged = false;
    // The refused count fails the read: nothing after it is trusted.
    EXPECT_FALSE(ReadObjectFromFile(*file.file, 2, 1, true, nullptr, &layoutChanged, *loaded));
    EXPECT_TRUE(layoutChanged);
    EXPECT_NE(std::string::npos, capture.Text().find("The stored array 'Array' claims 100000 elements, more than its "
                                                     "data holds; it is read as empty"))
        << capture.Text();
    EXPECT_EQ(0u, loaded->GetChildrenInternal().size());
    // No after-load has run on this transform, so its raw links are taken off by hand before it is
    // torn down.
    loaded->GetChildrenInternal().clear();
    loaded->SetFatherInternal(nullptr);
}

// A scene whose transforms' links disagree: the father and the child lists were read apart, so
// a changed reference can leave a child naming a father that does not list it, or a father
// listing a child that names another father. Destroying the objects before their after-load,
// in either order, must not touch freed memory (the sanitizer build watches), and the
// after-load drops the half links with one warning naming the transform.
enum LinkTarget
{
    // The values index targets in ReadScene and ids in Loaded, so the order nobody, Lane, Pit has
    // to be the same in all three places.
    kNobody,
    kLane,
    kPit,
};

struct DisagreeingLinksCase
{
    // Shown in the trace of a failing round.
    const char* name;
    bool laneListsGutter;
    bool pitListsGutter;
    // The father Gutter names, whether or not that father lists it.
    LinkTarget gutterFather;
    // Expected after the after-load.
    LinkTarget gutterFatherAfterLoad;
    // Each is expected once and nothing else may be logged, so an empty list stands for a silent
    // after-load.
    std::vector<std::string> warnings;
};

// What is done with the scene once it has been read.
enum LinkPhase
{
    kDestroyBeforeAfterLoad,
    kAfterLoad,
    kAfterLoadWithConsistencyChecks,
};

// The name is fixed, since in the table below Gutter is the transform that names a father;
// likewise Lane is the one with a wrong entry in its list.
const char kFatherDoesNotListIt[] = "Transform 'Gutter' names a father that does not list it as a child; the link to "
                                    "the father is dropped.";
const char kListsAnotherFathersChild[] =
    "Transform 'Lane' lists a child whose father is another transform; the child is "
    "dropped from the list.";

// In the last case Lane lists Gutter, while Gutter names Pit and Pit lists nobody. Gutter's link
// to Pit goes because Pit does not list it, and Lane's entry goes because Gutter's father is not
// Lane. Gutter ends without a father, and two warnings are logged.
const DisagreeingLinksCase kDisagreeingLinksCases[] = {
    {"consistent", true, false, kLane, kLane, {}},
    {"father does not list the child", false, false, kLane, kNobody, {kFatherDoesNotListIt}},
    {"listed child names another father", true, true, kPit, kPit, {kListsAnotherFathersChild}},
    {"listed child names no father", true, false, kNobody, kNobody, {kListsAnotherFathersChild}},
    {"both ends name others", true, false, kPit, kNobody, {kFatherDoesNotListIt, kListsAnotherFathersChild}},
};

class DisagreeingTransformLinksTest : public ObjectReadingFuzzRegressionTest
{
protected:
    // Lane (1, 2), Gutter (3, 4) and Pit (5, 6) written with the case's raw links, then read
    // into fresh objects of kFuzzedLoaded (no after-load yet).
    void ReadScene(const DisagreeingLinksCase& c)
    {
        // No father is passed here: the links are set one end at a time through the internal
        // accessors, so that the two ends can disagree.
        Transform* lane = MakeGameObject("Lane", kFuzzedWritten, 1, 2);
        Transform* gutter = MakeGameObject("Gutter", kFuzzedWritten, 3, 4);
        Transform* pit = MakeGameObject("Pit", kFuzzedWritten, 5, 6);
        Transform* const targets[] = {nullptr, lane, pit};
        if (c.laneListsGutter)
            lane->GetChildrenInternal().push_back(gutter);
        if (c.pitListsGutter)
            pit->GetChildrenInternal().push_back(gutter);
        gutter->SetFatherInternal(targets[c.gutterFather]);
        const std::vector<uint8_t> bytes =
            MemorySerializedFile::ToVector(Write(kFuzzedWritten, {{1, &lane->GetGameObject()},
                                                                  {2, lane},
                                                                  {3, &gutter->GetGameObject()},
                                                                  {4, gutter},
                                                                  {5, &pit->GetGameObject()},
                                                                  {6, pit}}));
        // The written objects live on until TearDown, so the half links are taken off them and
        // their deletion does not have to follow them.
        lane->GetChildrenInternal().clear();
        pit->GetChildrenInternal().clear();
        gutter->SetFatherInternal(nullptr);

        m_File.reset(new MemorySerializedFile(bytes));
        ASSERT_EQ(kSerializedFileLoadSuccess, m_File->result);
        PrepareRead(*m_File->file, kFuzzedLoaded);
        for (const ObjectInfo& info : m_File->file->GetObjects())
        {
            bool layoutChanged = false;
            ASSERT_TRUE(ReadObjectFromFile(*m_File->file, info.localIdentifierInFile, 1, true, nullptr, &layoutChanged,
                                           *Produced(kFuzzedLoaded, info.localIdentifierInFile)));
        }
    }

    Transform* Loaded(LinkTarget target)
    {
        // Local ids of the transforms of Lane and Pit, indexed by LinkTarget; the 0 is not looked
        // up, because kNobody gives null first.
        const int64_t ids[] = {0, 2, 6};
        return target == kNobody ? nullptr : static_cast<Transform*>(Produced(kFuzzedLoaded, ids[target]));
    }
    Transform* LoadedGutter() { return static_cast<Transform*>(Produced(kFuzzedLoaded, 4)); }

    // Ids 1, 3 and 5 are the game objects, whose transforms go with them. Pit comes last in both
    // orders, as the choice is between Lane and Gutter.
    void DestroyGameObjects(bool laneFirst)
    {
        const int64_t order[2][3] = {{1, 3, 5}, {3, 1, 5}};
        for (int64_t id : order[laneFirst ? 0 : 1])
            ObjectTestSupport::DeleteGameObjectWithComponents(static_cast<GameObject*>(Produced(kFuzzedLoaded, id)));
    }

    void TearDown() override
    {
        // The file is closed before the base class destroys the persistent manager. The test also
        // calls this ahead of its first scene, when m_File is still empty, and resetting an empty
        // pointer does nothing.
        m_File.reset();
        ObjectReadingFuzzRegressionTest::TearDown();
    }

    std::unique_ptr<MemorySerializedFile> m_File;
};

TEST_F(DisagreeingTransformLinksTest, HalfLinksAreSafeBeforeTheAfterLoadAndDroppedByIt)
{
    for (const DisagreeingLinksCase& c : kDisagreeingLinksCases)
    {
        for (LinkPhase phase : {kDestroyBeforeAfterLoad, kAfterLoad, kAfterLoadWithConsistencyChecks})
        {
            for (bool laneFirst : {true, false})
            {
                SCOPED_TRACE(testing::Message() << c.name << ", phase " << phase
                                                << (laneFirst ? ", Lane destroyed first" : ", Gutter destroyed first"));
                // The framework has already run SetUp once, so the first round undoes that and
                // later rounds undo the one before. All rounds use the same paths and local ids,
                // so the old objects have to be gone first.
                TearDown();
                SetUp();
                ReadScene(c);
                // An ASSERT in ReadScene returns from that helper alone, so the failure has to be
                // looked up here to stop the test.
                if (HasFatalFailure())
                    return;
                ConsoleCapture capture;
                if (phase == kDestroyBeforeAfterLoad)
                {
                    // Destruction alone has to cope with the half links here, and it may not log
                    // anything.
                    DestroyGameObjects(laneFirst);
                    EXPECT_EQ(0u, capture.Size()) << capture.Text();
                    continue;
                }

                PostLoadQueue queue(kMemTempAlloc);
                // The three game objects and their transforms, in the order of their local ids.
                for (int64_t id = 1; id <= 6; ++id)
                    queue.Add(Produced(kFuzzedLoaded, id));
                // The links and warnings expected are the same with the consistency checks on or
                // off.
                queue.AwakeFromLoadWithChecks(kDefaultAwakeFromLoad, phase == kAfterLoadWithConsistencyChecks);
                for (const std::string& warning : c.warnings)
                    EXPECT_EQ(1, capture.Count(warning.c_str())) << capture.Text();
                // Together with the counts above this rules out further messages.
                EXPECT_EQ(c.warnings.size(), capture.Size()) << capture.Text();

                Transform* gutter = LoadedGutter();
                Transform* father = Loaded(c.gutterFatherAfterLoad);
                EXPECT_EQ(father, gutter->GetParent());
                // Gutter is the one child of the expected father and missing from the other list;
                // with kNobody both lists have to be empty.
                for (LinkTarget target : {kLane, kPit})
                {
                    Transform* t = Loaded(target);
                    const bool fathersGutter = target == c.gutterFatherAfterLoad;
                    ASSERT_EQ(fathersGutter ? 1u : 0u, t->GetChildCount()) << "target " << target;
                    if (fathersGutter)
                    {
                        EXPECT_EQ(gutter, t->GetChild(0));
                    }
                    ASSERT_NE(nullptr, t->GetHierarchy());
                    EXPECT_TRUE(TransformHierarchy::CheckConsistency(t->GetHierarchy()));
                }
                ASSERT_NE(nullptr, gutter->GetHierarchy());
                if (father != nullptr)
                {
                    // A kept link puts father and child into one hierarchy.
                    EXPECT_EQ(father->GetHierarchy(), gutter->GetHierarchy());
                }
                else
                {
                    // Without a father Gutter is a root, which is expected in slot 0.
                    EXPECT_EQ(0, gutter->GetSlot());
                }
                // After the after-load, too, both orders of destruction are run.
                DestroyGameObjects(laneFirst);
            }
        }
    }
}
} // namespace
