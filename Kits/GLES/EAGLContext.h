#pragma once
// EAGLContext: an OpenGL ES context of level 2 or 3 on Mesa's EGL, with no surface of its own
// (frames go to frame buffers the engine makes). Contexts made with a share group share their
// objects with it. Create answers null, with the reason logged once per process, when EGL has
// no surfaceless display or no context of that level can be made. The EGL display is opened on
// first use and stays open for the life of the process. A context is current on one thread at
// a time; SetCurrent(null) leaves none current on the calling thread.

class EAGLContext
{
public:
    enum API
    {
        kAPIOpenGLES2 = 2,
        kAPIOpenGLES3 = 3,
    };

    // Null for other levels.
    static EAGLContext* Create(int api, EAGLContext* shareGroup = nullptr);
    static void Destroy(EAGLContext* context);
    static bool SetCurrent(EAGLContext* context);
    static EAGLContext* GetCurrent();

    int GetAPI() const { return m_API; }
    // The EGL context handle.
    void* GetNativeContext() const { return m_Context; }

private:
    EAGLContext(int api, void* context) : m_API(api), m_Context(context) {}
    int m_API;
    void* m_Context;
};
