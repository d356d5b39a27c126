/*
 * Sends whole ParticleSystem objects through a write and back, both by the streamed read, which
 * gets only the bytes, and by the checked read, which also gets the type tree. A test sets up a
 * source, takes its bytes with Write and its layout with Tree, reads them into another system,
 * then compares rewritten bytes, single settings or playback flags. The fixture makes the systems
 * and deletes them after each test.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Particles/ParticlePlaybackState.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Particles/Testing/ParticleStoredForms.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace SettingsTransfer;

// Particle systems made by the class registry, on no game object: a read takes the game object
// the bytes name, so systems that read each other's bytes must not belong to one.
class ParticleSystemObjectTransfer : public testing::Test
{
protected:
    void TearDown() override
    {
        for (int32_t id : m_Objects)
            if (Object* object = Object::IDToPointer(id))
                Object::Delete(object);
    }
    // The id is recorded before the reference is handed out, so a test that stops at a failed
    // ASSERT still has its systems deleted. The reference is good until TearDown.
    ParticleSystem& MakeSystem()
    {
        ParticleSystem* system = Object::Produce<ParticleSystem>();
        m_Objects.push_back(system->GetInstanceID());
        return *system;
    }
    // Ids and not pointers: TearDown looks each one up again and skips an object that is already
    // gone.
    std::vector<int32_t> m_Objects;
};

TEST_F(ParticleSystemObjectTransfer, TheSystemStoresVersionFiveAndReadsItsOwnFormBackInEveryRead)
{
    ParticleSystem& source = MakeSystem();
    source.GetMainSettings().startDelay.Reset(kMinMaxCurveCurve, 2.0f);
    source.GetMainSettings().moveWithTransform = kSpaceWorld;
    source.GetModules().noise.enabled = true;
    const TypeTree tree = Tree(source);
    EXPECT_EQ(5, tree.Root().GetNode()->m_Version);
    EXPECT_STREQ("ParticleSystem", tree.Root().Type());
    const std::vector<std::string> fields = RootFields(tree);
    // An ASSERT, because the lines below index into the list and would run past the end of a
    // shorter one.
    ASSERT_GE(fields.size(), 3u);
    // The object's form puts the game object reference ahead of the system's own fields, which
    // start with lengthInSec.
    EXPECT_EQ("m_GameObject:PPtr<GameObject>", fields[0]);
    EXPECT_EQ("lengthInSec:float", fields[1]);
    EXPECT_EQ("CustomDataModule:CustomDataModule", fields.back());

    const std::vector<uint8_t> bytes = Write(source);
    ParticleSystem& streamed = MakeSystem();
    ASSERT_TRUE(Read(bytes, streamed));
    EXPECT_EQ(bytes, Write(streamed));
    ParticleSystem& checked = MakeSystem();
    ASSERT_TRUE(CheckedRead(bytes, tree, checked));
    EXPECT_EQ(bytes, Write(checked));
    // Equal bytes alone would also result if write and read both left a setting out, so two edited
    // values are checked by themselves.
    EXPECT_EQ(kMinMaxCurveCurve, checked.GetMainSettings().startDelay.minMaxState);
    EXPECT_EQ(kSpaceWorld, checked.GetMainSettings().moveWithTransform);
}

TEST_F(ParticleSystemObjectTransfer, AReadRefusesClosedFormAndMarksAChangedScalingMode)
{
    for (bool changeScaling : {false, true})
    {
        ParticleSystem& source = MakeSystem();
        if (changeScaling)
            source.GetMainSettings().scalingMode = kScalingShapeOnly;
        const std::vector<uint8_t> bytes = Write(source);
        for (bool checkedRead : {false, true})
        {
            ParticleSystem& read = MakeSystem();
            ParticlePlaybackState& state = read.GetPlaybackState();
            // Cleared after the system is made, so that a flag found set below was set by the
            // read.
            state.forceNonProcedural = false;
            state.transformChanged = false;
            if (checkedRead)
                ASSERT_TRUE(CheckedRead(bytes, Tree(source), read));
            else
                ASSERT_TRUE(Read(bytes, read));
            SCOPED_TRACE(testing::Message() << "scaling changed " << changeScaling << ", checked " << checkedRead);
            // A successful read sets forceNonProcedural whatever the bytes hold. transformChanged
            // is set only where the scaling mode read differs from the one the system had, so the
            // unedited source leaves it false.
            EXPECT_TRUE(state.forceNonProcedural);
            EXPECT_EQ(changeScaling, state.transformChanged);
        }
        // A write changes neither.
        ParticlePlaybackState& state = source.GetPlaybackState();
        state.forceNonProcedural = false;
        state.transformChanged = false;
        Write(source);
        EXPECT_FALSE(state.forceNonProcedural);
        EXPECT_FALSE(state.transformChanged);
    }
}

TEST_F(ParticleSystemObjectTransfer, TheFormerSpeedNameIsReadThroughTheClassesOwnRename)
{
    StoredParticleSystemOld old;
    old.version = 4;
    old.speedUnderFormerName = true;
    old.simulationSpeed = 3.0f;
    old.moveWithTransform = false;
    std::vector<uint8_t> bytes;
    TypeTree tree;
    // The rename is found by field name, which only the tree carries. That is why this test uses
    // the checked read alone.
    StoredForm(old, "ParticleSystem", bytes, tree);
    ParticleSystem& read = MakeSystem();
    ASSERT_TRUE(CheckedRead(bytes, tree, read));
    EXPECT_EQ(3.0f, read.GetMainSettings().simulationSpeed);
    EXPECT_EQ(kSpaceWorld, read.GetMainSettings().moveWithTransform);
}

TEST_F(ParticleSystemObjectTransfer, ATruncatedSystemIsReportedAndKeepsTheDefaultsItCouldNotRead)
{
    ParticleSystem& source = MakeSystem();
    source.GetMainSettings().lengthInSec = 9.0f;
    source.GetModules().emission.rateOverTime.Reset(kMinMaxCurveConstant, 40.0f);
    source.GetModules().trail.enabled = true;
    const std::vector<uint8_t> bytes = Write(source);
    // The tree describes the complete form, so the checked read meets the end of the bytes while
    // the layout still promises more.
    const TypeTree tree = Tree(source);
    // Cut inside the emission module: the blocks before it are read, the rest keep defaults.
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 3));
    for (bool checkedRead : {false, true})
    {
        ParticleSystem& read = MakeSystem();
        // Made anew for each round, so each kind of read has to report by itself.
        ConsoleCapture capture;
        const bool ok = checkedRead ? CheckedRead(cut, tree, read) : Read(cut, read);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(capture.Text().empty()) << "the reader reports the fault";
        EXPECT_EQ(9.0f, read.GetMainSettings().lengthInSec) << "what was there is read";
        // The source had its trail enabled, so false here shows that the read stopped before that
        // module.
        EXPECT_FALSE(read.GetModules().trail.enabled) << "what was not keeps its default";
        EXPECT_TRUE(read.GetModules().emission.enabled);
        // And the system goes on: what it holds writes and reads back whole.
        const std::vector<uint8_t> again = Write(read);
        ParticleSystem& reread = MakeSystem();
        EXPECT_TRUE(Read(again, reread));
        EXPECT_EQ(again, Write(reread));
    }
}
} // namespace
