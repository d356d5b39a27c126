#pragma once
// The image "VirelEngine.VirelWebRequestModule.dll": the scripts' web requests. VirelWebRequest
// and its handlers (namespace VirelEngine.Networking) are thin wrappers over the native request
// objects (Runtime/Networking/WebRequest), reached through internal calls; the script side adds
// the URL normalisation and redirect resolution of VirelEngineInternal.WebRequestUtils (the
// native request calls RedirectTo by name), the mapping of method names to method codes, the
// text encoding chosen from the response's content type, the handlers' disposal rules,
// percent-decoding of file URLs, and the older download object VirelEngine.WWW, a custom yield
// instruction over a request, with its text, texture and error built from the status code.
//
// Threads: main thread; a WWW over a file URL waits for the native request (which runs on the
// engine's background worker) by spinning. Failures raise the managed exceptions named in the
// members, or log and answer empty results where a script reads a download too early.

#include "Kits/ozmirt/ozmirt.h"

#include <cstdint>
#include <string>

namespace VirelEngine
{
namespace Networking
{
struct DownloadHandler
{
    OzmirtObject header;
    void* m_Ptr;
    static OzmirtClass* s_Class;
};

struct DownloadHandlerBuffer
{
    DownloadHandler base;
    static OzmirtClass* s_Class;
};

struct UploadHandler
{
    OzmirtObject header;
    void* m_Ptr;
    static OzmirtClass* s_Class;
};

struct VirelWebRequest
{
    OzmirtObject header;
    void* m_Ptr;
    bool disposeDownloadHandlerOnDispose;
    bool disposeUploadHandlerOnDispose;
    static OzmirtClass* s_Class;
};

struct VirelWebRequestAsyncOperation
{
    OzmirtObject header;
    void* m_Ptr;
    OzmirtObject* completionHandler;
    VirelWebRequest* webRequest;
    static OzmirtClass* s_Class;
};
} // namespace Networking

struct Texture2D;

// The download object: a custom yield instruction that keeps a coroutine waiting until its
// request is done. Reading text, bytes or the texture of a remote download that is not done
// logs an error and answers "" (text), null (bytes) or a blank 2 x 2 texture; a file download
// is waited for. The error is null while running and after a success, the network error's text,
// or "<status> <name>" for a status of 400 or more. A null download raises NullReferenceException.
struct WWW
{
    OzmirtObject header;
    Networking::VirelWebRequest* m_Request;
    static OzmirtClass* s_Class;

    // Starts the request for the address.
    static void Construct(WWW* self, OzmirtString* url);
    // new WWW(url); null when the class is missing.
    static WWW* Create(OzmirtString* url);
    static bool GetKeepWaiting(WWW* self);
    static OzmirtString* GetUrl(WWW* self);
    static OzmirtString* GetText(WWW* self);
    // Null after a network error.
    static OzmirtArray* GetBytes(WWW* self);
    static OzmirtString* GetError(WWW* self);
    // The body decoded as an image; null after a network error.
    static Texture2D* GetTexture(WWW* self);
    static void Dispose(WWW* self);
};

namespace WebRequestText
{
// The steps of the script side that do not need the runtime, for the methods and their tests.
// PercentDecode's bytes: "+" becomes a blank, "%" and two hexadecimal digits that byte (a digit
// that is not hexadecimal makes it "?"), a "%" with fewer than two bytes after it stays.
std::string PercentDecodeBytes(const std::string& text);
// The character-set name of a content type ("" when it names none).
std::string CharsetOfContentType(const std::string& contentType);
// The bytes as a string in the named character set (any letter case): the sets servers name
// for text; false, text untouched, for any other. Needs the running runtime.
bool DecodeText(const std::string& charset, const uint8_t* bytes, uint32_t length, OzmirtString*& text);
// The status name of an HTTP status code ("" for codes without one).
const char* StatusName(int64_t code);
} // namespace WebRequestText
} // namespace VirelEngine

// Declares the image; its start-up record adds this to the runtime's image declarations.
void DeclareWebRequestModule();
void RegisterWebRequestModuleRecords();
