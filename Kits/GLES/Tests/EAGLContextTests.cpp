/*
 * Checks context creation, sharing and destruction against the real EGL and GL libraries, and that
 * unsupported levels give null.
 */
#include "Kits/GLES/EAGLContext.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cstring>

namespace
{
TEST(EAGLContext, MakesContextsOfBothLevelsThatShareAndBecomeCurrent)
{
    EAGLContext* es2 = EAGLContext::Create(EAGLContext::kAPIOpenGLES2);
    ASSERT_NE(nullptr, es2) << "Mesa's surfaceless EGL must serve OpenGL ES 2";
    EAGLContext* es3 = EAGLContext::Create(EAGLContext::kAPIOpenGLES3, es2);
    ASSERT_NE(nullptr, es3);
    EXPECT_EQ(2, es2->GetAPI());
    EXPECT_EQ(3, es3->GetAPI());

    ASSERT_TRUE(EAGLContext::SetCurrent(es3));
    EXPECT_EQ(es3, EAGLContext::GetCurrent());
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(nullptr, version);
    EXPECT_EQ(0, std::strncmp(version, "OpenGL ES 3", 11)) << version;
    // An object made in one context of the share group is seen by the other.
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    // Generating only reserves the name; the buffer object exists from its first bind, and without
    // it glIsBuffer would answer false in either context.
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    ASSERT_TRUE(EAGLContext::SetCurrent(es2));
    EXPECT_TRUE(glIsBuffer(buffer));
    glDeleteBuffers(1, &buffer);

    // es2 is current here, so this covers destroying a current context, and es3 is destroyed after
    // the context it was made to share with.
    EAGLContext::Destroy(es2);
    EXPECT_EQ(nullptr, EAGLContext::GetCurrent()) << "destroying the current context leaves none current";
    EAGLContext::Destroy(es3);
}

TEST(EAGLContext, RefusesOtherLevels)
{
    for (int api : {0, 1, 4, 30})
        EXPECT_EQ(nullptr, EAGLContext::Create(api)) << api;
}
} // namespace
