/*
 * Resolves GL entry points in two steps: a symbol the library exports wins, and otherwise EGL is
 * asked, but only once ListsAnyOf finds one of the caller's extensions in the current context's
 * list. ListsAnyOf cuts the names into words and leaves the whole-word test to ExtensionListHas.
 * Only the second step needs a current context.
 */
#include "Kits/GLES/GLESProcAddress.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <cstring>
#include <dlfcn.h>

namespace
{
void* GetLibrary()
{
    // Never closed: entry points handed out stay valid for the life of the process.
    static void* const s_Library = dlopen("libGLESv2.so.2", RTLD_LAZY | RTLD_LOCAL);
    return s_Library;
}
bool ListsAnyOf(const char* list, const char* names)
{
    char name[128];
    while (*names != '\0')
    {
        size_t length = 0;
        while (names[length] != '\0' && names[length] != ' ')
            ++length;
        // A word of 128 characters or more does not fit with its terminator and is passed over as
        // not listed.
        if (length > 0 && length < sizeof(name))
        {
            std::memcpy(name, names, length);
            name[length] = '\0';
            if (ExtensionListHas(list, name))
                return true;
        }
        names += length;
        while (*names == ' ')
            ++names;
    }
    return false;
}
} // namespace

bool ExtensionListHas(const char* list, const char* name)
{
    if (list == nullptr || name == nullptr || name[0] == '\0')
        return false;
    const size_t length = std::strlen(name);
    // A partial hit must not end the search: for GL_A in "GL_AB GL_A" the hit at 0 is followed by
    // B, and the one at 6 matches.
    for (const char* at = std::strstr(list, name); at != nullptr; at = std::strstr(at + 1, name))
    {
        if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0'))
            return true;
    }
    return false;
}

void* GetGLESProcAddress(const char* name, const char* extensions)
{
    void* library = GetLibrary();
    if (library == nullptr || name == nullptr)
        return nullptr;
    if (void* exported = dlsym(library, name))
        return exported;
    if (extensions == nullptr)
        return nullptr;
    typedef const GLubyte* (*GetStringFunc)(GLenum);
    const GetStringFunc getString = reinterpret_cast<GetStringFunc>(dlsym(library, "glGetString"));
    if (getString == nullptr || eglGetCurrentContext() == EGL_NO_CONTEXT)
        return nullptr;
    if (!ListsAnyOf(reinterpret_cast<const char*>(getString(GL_EXTENSIONS)), extensions))
        return nullptr;
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}
