// A shader the data builder writes draws on each device (Mesa's OpenGL ES and lavapipe's Metal,
// headless), directly and through the threaded client: its description goes through DataProject into a data file, the
// player-side Shader is read back from that file through the persistent manager on the running
// device (whose renderer picks its platform's program blob: GLSL ES 3, or the
// Metal programs the builder translated from it), and its active
// sub-shader's first pass draws the coloured triangle of the in-memory shader-draw tests, compared
// with the same reference image.

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/Testing/ShaderPassImageTestSupport.h"
#include "Tools/DataBuilder/DataProject.h"
#include "Tools/DataBuilder/ShaderAssetWriter.h"

#include <string>

class ShaderAssetImages : public ShaderPassImageTest
{
protected:
    static constexpr const char* kFile = "assets";

    void SetUp() override
    {
        // The player's start-up put the shell's context hooks in place. The device under test
        // runs on the fixture's own context: the shell's hooks would start it on a master
        // context of their own, which the threaded client's render thread never gets (it takes
        // the fixture's), so its frames would go nowhere the read-back looks.
        m_ShellHooks = &GetGfxDeviceGLESHooks();
        SetGfxDeviceGLESHooks(nullptr);
        ASSERT_TRUE(m_Root.Create("shaderdraw"));
        m_Folder = m_Root.PathOf("Data");
        ASSERT_TRUE(CreateDirectoryRecursive(m_Folder.c_str()));
        m_PreviousDirectory = GetFileSystem()->GetCurrentDirectory().c_str();
        GetFileSystem()->SetCurrentDirectory(m_Folder.c_str());
        ASSERT_EQ(nullptr, GetPersistentManagerPtr());
        StartPersistentManager();
        m_ObjectsBefore = Object::GetRegisteredObjectCount();
    }
    void TearDown() override
    {
        // The shader's programs go while the device that made them is still there.
        DeleteLoadedObjects();
        ShaderPassImageTest::TearDown();
        SetGfxDeviceGLESHooks(m_ShellHooks);
        EXPECT_EQ(m_ObjectsBefore, Object::GetRegisteredObjectCount());
        if (GetPersistentManagerPtr() != nullptr)
            DestroyPersistentManager();
        if (!m_PreviousDirectory.empty())
            GetFileSystem()->SetCurrentDirectory(m_PreviousDirectory.c_str());
    }
    void StartPersistentManager()
    {
        CreatePersistentManager();
        GetPersistentManager().SetDataFolder(m_Folder.c_str());
    }
    int32_t IdOf(const char* file, int64_t localId)
    {
        return GetPersistentManager().InstanceIdFromPathAndLocalId(file, localId);
    }
    void DeleteLoadedObjects()
    {
        if (GetPersistentManagerPtr() == nullptr)
            return;
        for (const char* file : {kFile, DataProject::kBuiltinResources})
            for (int64_t localId = 1; localId <= 32; ++localId)
                if (Object* object = Object::IDToPointer(IdOf(file, localId)))
                    Object::Delete(object);
    }

    // Writes the data folder with the shader at local id 1 of the file, then starts the
    // persistent manager again, so that nothing the builder made is alive when it is read.
    void WriteShader(const ShaderDescription& description)
    {
        {
            DataProject project;
            ASSERT_NE(nullptr, project.AddShader(kFile, 1, description));
            ConsoleCapture console;
            ASSERT_TRUE(project.Write(m_Folder.c_str())) << console.Text();
        }
        DestroyPersistentManager();
        StartPersistentManager();
    }

    const GfxDeviceGLESHooks* m_ShellHooks = nullptr;
    ScopedTempDirectory m_Root;
    std::string m_Folder;
    std::string m_PreviousDirectory;
    size_t m_ObjectsBefore = 0;
};
VIREL_GFX_DEVICE_MODES(ShaderAssetImages);

TEST_P(ShaderAssetImages, AShaderReadFromADataFileDrawsTheColouredTriangle)
{
    ShaderDescription description;
    description.name = "DataFile/Triangle";
    ShaderPassDescription pass;
    pass.name = "TRIANGLE";
    pass.state = ShaderPassImageState("TRIANGLE");
    AddLinkedProgramVariant(pass, kGpuProgramGLES3, "", kColorProgramES3);
    ShaderSubShaderDescription subShader;
    subShader.passes.push_back(pass);
    description.subShaders.push_back(subShader);
    WriteShader(description);
    ASSERT_FALSE(HasFatalFailure());

    Create();
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    Shader* shader = PPtr<Shader>(IdOf(kFile, 1));
    ASSERT_NE(nullptr, shader) << console.Text();
    EXPECT_STREQ("DataFile/Triangle", shader->GetName());
    ASSERT_TRUE(shader->IsSupported()) << console.Text();
    // The parsed form holds no code: the pass's programs came from the platform's blob.
    EXPECT_FALSE(console.Contains("Desired shader compiler platform")) << console.Text();
    EXPECT_FALSE(console.Contains("binary shader data")) << console.Text();
    RuntimeShader* runtime = shader->GetRuntimeShader();
    ASSERT_NE(nullptr, runtime);
    ASSERT_GE(runtime->m_ActiveSubShader, 0);
    ASSERT_LT(static_cast<size_t>(runtime->m_ActiveSubShader), runtime->m_SubShaders.size());
    RuntimeSubShader& active = *runtime->m_SubShaders[runtime->m_ActiveSubShader];
    ASSERT_FALSE(active.m_Passes.empty());

    BeginImageFrame();
    ApplyAndDraw(*active.m_Passes[0], ColouredTriangle(), m_PassState);
    EndAndCompare(kShaderPassTriangleImage);
    EXPECT_TRUE(console.Text().empty()) << console.Text();
}
