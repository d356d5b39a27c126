/*
 * Checks the current-context handle and the lookup of GL entry points. The handle tests compare it
 * with the context's address and the none marker, on one thread and across two. The lookup tests
 * run the word matcher on plain strings first, then GetGLESProcAddress against a live context,
 * whose extension list decides the outcome for names that are not exported.
 */
#include "Kits/GLES/EAGLContext.h"
#include "Kits/GLES/GLESProcAddress.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace
{
TEST(EAGLContext, CurrentHandleIsTheContextOrTheNoneMarker)
{
    EAGLContext* context = EAGLContext::Create(EAGLContext::kAPIOpenGLES3);
    ASSERT_NE(nullptr, context);
    ASSERT_TRUE(EAGLContext::SetCurrent(nullptr));
    // The marker is spelled out rather than taken from kNoContextHandle, so a changed constant
    // fails here.
    EXPECT_EQ(0xdeaddeaddeaddeadull, EAGLContext::GetCurrentHandle());
    ASSERT_TRUE(EAGLContext::SetCurrent(context));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(context), EAGLContext::GetCurrentHandle());
    // Headless on the CPU, whatever GPU the machine has.
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    ASSERT_NE(nullptr, renderer);
    EXPECT_NE(nullptr, std::strstr(renderer, "llvmpipe")) << renderer;
    EAGLContext::Destroy(context);
    EXPECT_EQ(kNoContextHandle, EAGLContext::GetCurrentHandle());
}

TEST(EAGLContext, ContextsAreCurrentPerThread)
{
    EAGLContext* context = EAGLContext::Create(EAGLContext::kAPIOpenGLES2);
    ASSERT_NE(nullptr, context);
    ASSERT_TRUE(EAGLContext::SetCurrent(context));
    // Starts as 0, which is not the none marker, so the test passes only if the other thread
    // really stored its answer.
    EAGLContextHandle seenElsewhere = 0;
    std::thread other([&] { seenElsewhere = EAGLContext::GetCurrentHandle(); });
    other.join();
    EXPECT_EQ(kNoContextHandle, seenElsewhere);
    EXPECT_EQ(context, EAGLContext::GetCurrent());
    EAGLContext::Destroy(context);
}

TEST(GLESProcAddress, ExtensionListWords)
{
    struct Case
    {
        const char* list;
        const char* name;
        bool found;
    };
    // The cases cover a match at either end of the list, a name that is only the start or the tail
    // of a longer word, and empty or null input.
    const Case cases[] = {
        {"GL_A GL_AB", "GL_A", true}, {"GL_AB GL_A", "GL_A", true}, {"GL_AB GL_ABC", "GL_A", false},
        {"XGL_A", "GL_A", false},     {"", "GL_A", false},          {nullptr, "GL_A", false},
        {"GL_A", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.found, ExtensionListHas(c.list, c.name)) << (c.list ? c.list : "(null)") << " / " << c.name;
}

TEST(GLESProcAddress, ExportedNamesAlwaysAndExtensionNamesOnlyWhenListed)
{
    EAGLContext* context = EAGLContext::Create(EAGLContext::kAPIOpenGLES3);
    ASSERT_NE(nullptr, context);
    ASSERT_TRUE(EAGLContext::SetCurrent(context));
    EXPECT_NE(nullptr, GetGLESProcAddress("glBindFramebuffer"));
    EXPECT_EQ(nullptr, GetGLESProcAddress("glNoSuchEntryPoint"));
    EXPECT_EQ(nullptr, GetGLESProcAddress("glLabelObjectEXT")) << "not exported, and no extension named";
    EXPECT_NE(nullptr, GetGLESProcAddress("glLabelObjectEXT", "GL_EXT_debug_label"));
    // The unlisted first word must not stop the search; one listed word is enough.
    EXPECT_NE(nullptr, GetGLESProcAddress("glLabelObjectEXT", "GL_NOT_LISTED GL_EXT_debug_label"));
    EXPECT_EQ(nullptr, GetGLESProcAddress("glPushGroupMarkerEXT", "GL_EXT_debug_marker"))
        << "Mesa does not list the extension";
    // The same name and extension resolved above, so the null that follows comes from the missing
    // context alone, while the exported name still resolves.
    ASSERT_TRUE(EAGLContext::SetCurrent(nullptr));
    EXPECT_EQ(nullptr, GetGLESProcAddress("glLabelObjectEXT", "GL_EXT_debug_label")) << "no context, no list";
    EXPECT_NE(nullptr, GetGLESProcAddress("glBindFramebuffer"));
    EAGLContext::Destroy(context);
}
} // namespace
