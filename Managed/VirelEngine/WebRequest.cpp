#include "Managed/VirelEngine/WebRequest.h"

#include "Kits/Foundation/WWWResponseParsing.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/EngineCallbacks.h"
#include "Managed/VirelEngine/HandleFinalizer.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/ScriptText.h"
#include "Managed/VirelEngine/RuntimeChecks.h"
#include "Managed/VirelEngine/ScriptLogging.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace VirelEngine
{
namespace Networking
{
OzmirtClass* DownloadHandler::s_Class = nullptr;
OzmirtClass* DownloadHandlerBuffer::s_Class = nullptr;
OzmirtClass* UploadHandler::s_Class = nullptr;
OzmirtClass* VirelWebRequest::s_Class = nullptr;
OzmirtClass* VirelWebRequestAsyncOperation::s_Class = nullptr;
} // namespace Networking
OzmirtClass* WWW::s_Class = nullptr;

namespace
{
using namespace Networking;

#define VIREL_NETWORKING_CALL(text) "VirelEngine.Networking." text

const InternalCall<void(DownloadHandler*)>
    s_CreateBuffer(VIREL_NETWORKING_CALL("DownloadHandler::InternalCreateBuffer()"));
const InternalCall<void(DownloadHandler*)>
    s_DestroyDownloadHandler(VIREL_NETWORKING_CALL("DownloadHandler::InternalDestroy()"));
const InternalCall<OzmirtString*(DownloadHandler*)>
    s_GetContentType(VIREL_NETWORKING_CALL("DownloadHandler::GetContentType()"));
const InternalCall<OzmirtArray*(DownloadHandler*)>
    s_GetBufferData(VIREL_NETWORKING_CALL("DownloadHandlerBuffer::InternalGetData()"));
const InternalCall<void(UploadHandler*)>
    s_DestroyUploadHandler(VIREL_NETWORKING_CALL("UploadHandler::InternalDestroy()"));
const InternalCall<void(VirelWebRequest*)> s_Create(VIREL_NETWORKING_CALL("VirelWebRequest::InternalCreate()"));
const InternalCall<void(VirelWebRequest*)> s_Destroy(VIREL_NETWORKING_CALL("VirelWebRequest::InternalDestroy()"));
const InternalCall<VirelWebRequestAsyncOperation*(VirelWebRequest*)>
    s_Begin(VIREL_NETWORKING_CALL("VirelWebRequest::InternalBegin()"));
const InternalCall<void(VirelWebRequest*, int32_t)> s_SetMethod(VIREL_NETWORKING_CALL(
    "VirelWebRequest::InternalSetMethod(VirelEngine.Networking.VirelWebRequest/VirelWebRequestMethod)"));
const InternalCall<void(VirelWebRequest*, OzmirtString*)>
    s_SetCustomMethod(VIREL_NETWORKING_CALL("VirelWebRequest::InternalSetCustomMethod(System.String)"));
const InternalCall<OzmirtString*(VirelWebRequest*)> s_GetError(VIREL_NETWORKING_CALL("VirelWebRequest::get_error()"));
const InternalCall<OzmirtString*(VirelWebRequest*)>
    s_GetUrl(VIREL_NETWORKING_CALL("VirelWebRequest::InternalGetUrl()"));
const InternalCall<void(VirelWebRequest*, OzmirtString*)>
    s_SetUrl(VIREL_NETWORKING_CALL("VirelWebRequest::InternalSetUrl(System.String)"));
const InternalCall<int64_t(VirelWebRequest*)>
    s_GetResponseCode(VIREL_NETWORKING_CALL("VirelWebRequest::get_responseCode()"));
const InternalCall<bool(VirelWebRequest*)> s_GetIsDone(VIREL_NETWORKING_CALL("VirelWebRequest::get_isDone()"));
const InternalCall<bool(VirelWebRequest*)>
    s_GetIsNetworkError(VIREL_NETWORKING_CALL("VirelWebRequest::get_isNetworkError()"));
const InternalCall<UploadHandler*(VirelWebRequest*)>
    s_GetUploadHandler(VIREL_NETWORKING_CALL("VirelWebRequest::GetUploadHandler()"));
const InternalCall<void(VirelWebRequest*, UploadHandler*)> s_SetUploadHandler(
    VIREL_NETWORKING_CALL("VirelWebRequest::set_uploadHandler(VirelEngine.Networking.UploadHandler)"));
const InternalCall<DownloadHandler*(VirelWebRequest*)>
    s_GetDownloadHandler(VIREL_NETWORKING_CALL("VirelWebRequest::GetDownloadHandler()"));
const InternalCall<void(VirelWebRequest*, DownloadHandler*)> s_SetDownloadHandler(
    VIREL_NETWORKING_CALL("VirelWebRequest::set_downloadHandler(VirelEngine.Networking.DownloadHandler)"));
const InternalCall<bool(Texture2D*, OzmirtArray*, bool)>
    s_LoadImage("VirelEngine.ImageConversion::LoadImage(VirelEngine.Texture2D,System.Byte[],System.Boolean)");

// The script literals of this module.
const char kLocalBaseUrl[] = "http://localhost/";
const char kFilePrefix[] = "file://";
const char kPassThroughPrefixes[][12] = {"jar:file://", "blob:"};
const char kProtocolRelativePrefix[] = "//";
const char kCharsetParameter[] = "charset";
const char kMethodError[] = "Cannot set a null or empty HTTP method";
const char kNotDoneError[] = "You are trying to load data from a www stream which has not completed the download yet.\n"
                             "You need to yield the download or wait until isDone returns true.";

OzmirtMethod* s_GetDataMethod = nullptr;
OzmirtMethod* s_GetTextMethod = nullptr;

using ScriptText::Utf8;

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

template <typename T> T* Checked(T* self)
{
    if (self == nullptr)
        RaiseNullReference();
    return self;
}

// DownloadHandler and its buffer kind.

void ConstructDownloadHandler(DownloadHandler*) {}

void DisposeDownloadHandler(DownloadHandler* self)
{
    // The native destroy clears the pointer and does nothing the second time, so the finalizer
    // that runs later finds nothing to release.
    s_DestroyDownloadHandler(Checked(self));
}

void FinalizeDownloadHandler(DownloadHandler* self)
{
    FinalizeHandle(&self->header, DownloadHandler::s_Class, [self] { s_DestroyDownloadHandler(self); });
}

OzmirtObject* CallVirtual(OzmirtObject* self, OzmirtMethod* method)
{
    return ozmirt::CallManaged(ozmirt_object_get_virtual_method(self, method), self, nullptr);
}

OzmirtArray* DownloadHandlerGetData(DownloadHandler*)
{
    return nullptr;
}

OzmirtArray* DownloadHandlerData(DownloadHandler* self)
{
    return reinterpret_cast<OzmirtArray*>(CallVirtual(&Checked(self)->header, s_GetDataMethod));
}

OzmirtString* DownloadHandlerGetText(DownloadHandler* self)
{
    OzmirtArray* data = reinterpret_cast<OzmirtArray*>(CallVirtual(&Checked(self)->header, s_GetDataMethod));
    const uint32_t length = data != nullptr ? ozmirt_array_length(data) : 0;
    if (length == 0)
        return ozmirt_string_new("");
    const uint8_t* bytes = static_cast<const uint8_t*>(ozmirt_array_addr(data, 1, 0));
    const std::string charset = WebRequestText::CharsetOfContentType(Utf8(s_GetContentType(self)));
    OzmirtString* text = nullptr;
    if (charset.empty() || !WebRequestText::DecodeText(charset, bytes, length, text))
    {
        if (!charset.empty())
        {
            const std::string warning = "Unsupported encoding: '" + charset +
                                        "' is not a supported encoding name. The text is decoded as UTF-8.";
            ScriptLog::Warning(reinterpret_cast<OzmirtObject*>(ScriptText::New(warning)), nullptr);
        }
        WebRequestText::DecodeText("utf-8", bytes, length, text);
    }
    return text;
}

OzmirtString* DownloadHandlerText(DownloadHandler* self)
{
    return reinterpret_cast<OzmirtString*>(CallVirtual(&Checked(self)->header, s_GetTextMethod));
}

OzmirtString* DownloadHandlerContentType(DownloadHandler* self)
{
    return s_GetContentType(Checked(self));
}

void ConstructDownloadHandlerBuffer(DownloadHandlerBuffer* self)
{
    s_CreateBuffer(&Checked(self)->base);
}

OzmirtArray* DownloadHandlerBufferGetData(DownloadHandlerBuffer* self)
{
    return s_GetBufferData(&Checked(self)->base);
}

void ConstructUploadHandler(UploadHandler*) {}

void DisposeUploadHandler(UploadHandler* self)
{
    s_DestroyUploadHandler(Checked(self));
}

void FinalizeUploadHandler(UploadHandler* self)
{
    FinalizeHandle(&self->header, UploadHandler::s_Class, [self] { s_DestroyUploadHandler(self); });
}

// VirelWebRequest.

void DisposeHandlers(VirelWebRequest* self)
{
    if (self->disposeDownloadHandlerOnDispose)
        if (DownloadHandler* handler = s_GetDownloadHandler(self))
            DisposeDownloadHandler(handler);
    if (self->disposeUploadHandlerOnDispose)
        if (UploadHandler* handler = s_GetUploadHandler(self))
            DisposeUploadHandler(handler);
}

void SetMethod(VirelWebRequest* self, OzmirtString* value)
{
    const std::string method = Utf8(value);
    if (method.empty())
        return ozmirt::RaiseManaged("System", "ArgumentException", kMethodError);
    std::string upper;
    for (char c : method)
        upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    const char* const codes[] = {"GET", "POST", "PUT", "HEAD"};
    for (int32_t code = 0; code < 4; ++code)
        if (upper == codes[code])
            return s_SetMethod(self, code);
    s_SetCustomMethod(self, ScriptText::New(upper));
}

OzmirtString* NormaliseRequestUrl(OzmirtString* target, OzmirtString* local);

void SetUrl(VirelWebRequest* self, OzmirtString* value)
{
    s_SetUrl(Checked(self), NormaliseRequestUrl(value, ozmirt_string_new(kLocalBaseUrl)));
}

OzmirtString* GetUrl(VirelWebRequest* self)
{
    return s_GetUrl(Checked(self));
}

void ConstructRequestDefaults(VirelWebRequest* self)
{
    Checked(self)->disposeDownloadHandlerOnDispose = true;
    self->disposeUploadHandlerOnDispose = true;
}

void ConstructRequest(VirelWebRequest* self, OzmirtString* url, OzmirtString* method, DownloadHandler* download,
                      UploadHandler* upload)
{
    s_Create(Checked(self));
    ConstructRequestDefaults(self);
    SetUrl(self, url);
    SetMethod(self, method);
    s_SetDownloadHandler(self, download);
    s_SetUploadHandler(self, upload);
}

VirelWebRequest* GetRequest(OzmirtString* url)
{
    VirelWebRequest* request = reinterpret_cast<VirelWebRequest*>(ozmirt_object_new(VirelWebRequest::s_Class));
    DownloadHandlerBuffer* buffer =
        reinterpret_cast<DownloadHandlerBuffer*>(ozmirt_object_new(DownloadHandlerBuffer::s_Class));
    ConstructDownloadHandlerBuffer(buffer);
    ConstructRequest(request, url, ozmirt_string_new("GET"), &buffer->base, nullptr);
    return request;
}

VirelWebRequestAsyncOperation* SendWebRequest(VirelWebRequest* self)
{
    VirelWebRequestAsyncOperation* operation = s_Begin(Checked(self));
    if (operation == nullptr)
    {
        RaiseNullReference();
        return nullptr;
    }
    operation->webRequest = self;
    return operation;
}

void DisposeRequest(VirelWebRequest* self)
{
    if (Checked(self)->m_Ptr == nullptr)
        return;
    DisposeHandlers(self);
    s_Destroy(self);
}

void FinalizeRequest(VirelWebRequest* self)
{
    // A disposed request is finalized too (the runtime has no way to drop its finalizer), and
    // its handler getters would raise on the destroyed request: only a live one is released.
    FinalizeHandle(&self->header, VirelWebRequest::s_Class,
                   [self]
                   {
                       if (self->m_Ptr == nullptr)
                           return;
                       DisposeHandlers(self);
                       s_Destroy(self);
                   });
}

bool GetDisposeDownload(VirelWebRequest* self)
{
    return Checked(self)->disposeDownloadHandlerOnDispose;
}
void SetDisposeDownload(VirelWebRequest* self, bool value)
{
    Checked(self)->disposeDownloadHandlerOnDispose = value;
}
bool GetDisposeUpload(VirelWebRequest* self)
{
    return Checked(self)->disposeUploadHandlerOnDispose;
}
void SetDisposeUpload(VirelWebRequest* self, bool value)
{
    Checked(self)->disposeUploadHandlerOnDispose = value;
}
bool GetIsDone(VirelWebRequest* self)
{
    return s_GetIsDone(Checked(self));
}
bool GetIsNetworkError(VirelWebRequest* self)
{
    return s_GetIsNetworkError(Checked(self));
}
int64_t GetResponseCode(VirelWebRequest* self)
{
    return s_GetResponseCode(Checked(self));
}
OzmirtString* GetError(VirelWebRequest* self)
{
    return s_GetError(Checked(self));
}
DownloadHandler* GetDownloadHandler(VirelWebRequest* self)
{
    return s_GetDownloadHandler(Checked(self));
}
void SetDownloadHandler(VirelWebRequest* self, DownloadHandler* handler)
{
    s_SetDownloadHandler(Checked(self), handler);
}
UploadHandler* GetUploadHandler(VirelWebRequest* self)
{
    return s_GetUploadHandler(Checked(self));
}
void SetUploadHandler(VirelWebRequest* self, UploadHandler* handler)
{
    s_SetUploadHandler(Checked(self), handler);
}

void ConstructRequestOperation(VirelWebRequestAsyncOperation*) {}

void SetOperationRequest(VirelWebRequestAsyncOperation* self, VirelWebRequest* request)
{
    Checked(self)->webRequest = request;
}

VirelWebRequest* GetOperationRequest(VirelWebRequestAsyncOperation* self)
{
    return Checked(self)->webRequest;
}

// WebRequestUtils.

// "host.name[:port][/...]" without a scheme.
bool StartsWithHostName(const std::string& url)
{
    size_t i = 0;
    bool dot = false;
    size_t labelLength = 0;
    for (; i < url.size(); ++i)
    {
        const char c = url[i];
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-')
            ++labelLength;
        else if (c == '.' && labelLength > 0)
        {
            dot = true;
            labelLength = 0;
        }
        else
            break;
    }
    if (!dot || labelLength == 0)
        return false;
    if (i == url.size() || url[i] == '/')
        return true;
    if (url[i] != ':')
        return false;
    size_t digits = 0;
    for (++i; i < url.size() && std::isdigit(static_cast<unsigned char>(url[i])); ++i)
        ++digits;
    return digits > 0 && (i == url.size() || url[i] == '/');
}

std::string SchemeOf(const std::string& url)
{
    return GetURLScheme(url.c_str()).c_str();
}

OzmirtString* NormaliseRequestUrl(OzmirtString* targetText, OzmirtString* localText)
{
    if (targetText == nullptr)
    {
        RaiseNullReference();
        return nullptr;
    }
    std::string target = Utf8(targetText);
    for (const char* prefix : kPassThroughPrefixes)
        if (target.compare(0, std::strlen(prefix), prefix) == 0)
            return targetText;
    core::string local;
    if (!ParseAbsoluteURL(Utf8(localText).c_str(), local))
    {
        ozmirt::RaiseManaged("System", "FormatException",
                             "Invalid URI: The format of the URI could not be determined.");
        return nullptr;
    }
    const std::string localScheme = SchemeOf(local.c_str());
    if (target.compare(0, 2, kProtocolRelativePrefix) == 0)
        target = localScheme + ":" + target;
    if (!target.empty() && target[0] == '/')
        target = localScheme + "://" + GetURLHost(local.c_str()).c_str() + target;
    if (StartsWithHostName(target))
        target = localScheme + "://" + target;

    core::string parsed;
    if (!ParseAbsoluteURL(target.c_str(), parsed) && !ResolveURLReference(local.c_str(), target.c_str(), parsed))
    {
        ozmirt::RaiseManaged("System", "FormatException",
                             "Invalid URI: The format of the URI could not be determined.");
        return nullptr;
    }
    const bool hasEscapes = target.find('%') != std::string::npos;
    if (StartsWithNoCase(target, kFilePrefix))
        return ScriptText::New(hasEscapes ? WebRequestText::PercentDecodeBytes(target) : target);
    return ScriptText::New(hasEscapes ? target : std::string(parsed.c_str()));
}

OzmirtString* RedirectTo(OzmirtString* baseText, OzmirtString* redirectText)
{
    const std::string redirect = Utf8(redirectText);
    if (redirect.empty())
    {
        ozmirt::RaiseManaged("System", "IndexOutOfRangeException", "Index was outside the bounds of the array.");
        return nullptr;
    }
    core::string absolute;
    if (redirect[0] != '/' && ParseAbsoluteURL(redirect.c_str(), absolute))
        return ScriptText::New(absolute.c_str());
    core::string base;
    if (!ParseAbsoluteURL(Utf8(baseText).c_str(), base) ||
        !ResolveURLReference(base.c_str(), redirect.c_str(), absolute))
    {
        ozmirt::RaiseManaged("System", "FormatException",
                             "Invalid URI: The format of the URI could not be determined.");
        return nullptr;
    }
    return ScriptText::New(absolute.c_str());
}

OzmirtString* PercentDecode(OzmirtString* text, OzmirtObject*)
{
    // The decoded bytes are read as UTF-8, the encoding every caller here passes.
    return ScriptText::New(WebRequestText::PercentDecodeBytes(Utf8(text)));
}

// WWW.

Networking::VirelWebRequest* RequestOf(WWW* self)
{
    return Checked(self)->m_Request;
}

bool WaitUntilDoneIfPossible(WWW* self)
{
    VirelWebRequest* request = RequestOf(self);
    if (GetIsDone(request))
        return true;
    if (StartsWithNoCase(Utf8(GetUrl(request)), kFilePrefix))
    {
        // Local files complete without the frame loop.
        while (!GetIsDone(request))
        {
        }
        return true;
    }
    ScriptLog::Error(reinterpret_cast<OzmirtObject*>(ozmirt_string_new(kNotDoneError)), nullptr);
    return false;
}

Texture2D* NewTexture()
{
    Texture2D* texture = reinterpret_cast<Texture2D*>(ozmirt_object_new(Texture2D::s_Class));
    Texture2D::Construct(texture, 2, 2);
    return texture;
}

Texture2D* WWWTextureFromDownload(WWW* self, bool markNonReadable)
{
    VirelWebRequest* request = RequestOf(self);
    if (!WaitUntilDoneIfPossible(self))
        return NewTexture();
    DownloadHandler* handler = GetIsNetworkError(request) ? nullptr : GetDownloadHandler(request);
    if (handler == nullptr)
        return nullptr;
    Texture2D* texture = NewTexture();
    s_LoadImage(texture, DownloadHandlerData(handler), markNonReadable);
    return texture;
}

} // namespace

WWW* WWW::Create(OzmirtString* url)
{
    WWW* download = reinterpret_cast<WWW*>(ozmirt_object_new(s_Class));
    if (download != nullptr)
        Construct(download, url);
    return download;
}

void WWW::Construct(WWW* self, OzmirtString* url)
{
    Checked(self)->m_Request = GetRequest(url);
    SendWebRequest(self->m_Request);
}

bool WWW::GetKeepWaiting(WWW* self)
{
    return !VirelEngine::GetIsDone(RequestOf(self));
}

OzmirtString* WWW::GetUrl(WWW* self)
{
    return VirelEngine::GetUrl(RequestOf(self));
}

OzmirtString* WWW::GetText(WWW* self)
{
    VirelWebRequest* request = RequestOf(self);
    if (!WaitUntilDoneIfPossible(self) || VirelEngine::GetIsNetworkError(request))
        return ozmirt_string_new("");
    DownloadHandler* handler = VirelEngine::GetDownloadHandler(request);
    return handler != nullptr ? DownloadHandlerText(handler) : ozmirt_string_new("");
}

OzmirtArray* WWW::GetBytes(WWW* self)
{
    VirelWebRequest* request = RequestOf(self);
    if (!WaitUntilDoneIfPossible(self) || VirelEngine::GetIsNetworkError(request))
        return nullptr;
    DownloadHandler* handler = VirelEngine::GetDownloadHandler(request);
    return handler != nullptr ? DownloadHandlerData(handler) : nullptr;
}

OzmirtString* WWW::GetError(WWW* self)
{
    VirelWebRequest* request = RequestOf(self);
    if (!VirelEngine::GetIsDone(request))
        return nullptr;
    if (VirelEngine::GetIsNetworkError(request))
        return VirelEngine::GetError(request);
    const int64_t code = VirelEngine::GetResponseCode(request);
    if (code < 400)
        return nullptr;
    char text[128];
    std::snprintf(text, sizeof(text), "%lld %s", static_cast<long long>(code), WebRequestText::StatusName(code));
    return ozmirt_string_new(text);
}

Texture2D* WWW::GetTexture(WWW* self)
{
    return WWWTextureFromDownload(self, false);
}

void WWW::Dispose(WWW* self)
{
    DisposeRequest(RequestOf(self));
}

namespace WebRequestText
{
std::string PercentDecodeBytes(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // A byte whose own value is 15 or less counts as that digit value.
    const auto hex = [](unsigned char c) -> int
    {
        const int digit = HexDigitValue(static_cast<char>(c));
        return digit >= 0 ? digit : c <= 15 ? c : -1;
    };
    for (size_t i = 0; i < text.size();)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '+')
        {
            out.push_back(' ');
            ++i;
        }
        else if (c == '%' && i + 2 < text.size())
        {
            const int high = hex(static_cast<unsigned char>(text[i + 1]));
            const int low = hex(static_cast<unsigned char>(text[i + 2]));
            out.push_back(high < 0 || low < 0 ? '?' : static_cast<char>((high * 16 + low) & 0xFF));
            i += 3;
        }
        else
        {
            out.push_back(static_cast<char>(c));
            ++i;
        }
    }
    return out;
}

bool DecodeText(const std::string& charset, const uint8_t* bytes, uint32_t length, OzmirtString*& text)
{
    std::string name;
    for (char c : charset)
        name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (name == "utf-8" || name == "utf8")
    {
        text = ozmirt_string_new_len(reinterpret_cast<const char*>(bytes), length);
        return true;
    }
    std::u16string units;
    if (name == "iso-8859-1" || name == "latin1" || name == "iso_8859-1" || name == "l1" || name == "us-ascii" ||
        name == "ascii")
    {
        const bool ascii = name == "us-ascii" || name == "ascii";
        for (uint32_t i = 0; i < length; ++i)
            units.push_back(ascii && bytes[i] > 0x7F ? u'?' : static_cast<char16_t>(bytes[i]));
    }
    else if (name == "utf-16" || name == "utf-16le" || name == "unicode" || name == "utf-16be")
    {
        const bool big = name == "utf-16be";
        for (uint32_t i = 0; i + 1 < length; i += 2)
            units.push_back(
                static_cast<char16_t>(big ? (bytes[i] << 8) | bytes[i + 1] : bytes[i] | (bytes[i + 1] << 8)));
    }
    else
        return false;
    text = ozmirt_string_new_utf16(reinterpret_cast<const uint16_t*>(units.data()), static_cast<int32_t>(units.size()));
    return true;
}

std::string CharsetOfContentType(const std::string& contentType)
{
    std::string lower;
    for (char c : contentType)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    const size_t name = lower.find(kCharsetParameter);
    if (name == std::string::npos)
        return std::string();
    const size_t equals = contentType.find('=', name);
    if (equals == std::string::npos)
        return std::string();
    std::string value = contentType.substr(equals + 1);
    const auto trim = [](std::string& text, const char* characters)
    {
        const size_t first = text.find_first_not_of(characters);
        const size_t last = text.find_last_not_of(characters);
        text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    };
    trim(value, " \t\r\n");
    trim(value, "'\"");
    trim(value, " \t\r\n");
    const size_t semicolon = value.find(';');
    if (semicolon != std::string::npos)
    {
        // A quoted name followed by more parameters keeps its closing quote until the cut:
        // trim again, or "ISO-8859-1" in quotes would name no encoding.
        value = value.substr(0, semicolon);
        trim(value, " \t\r\n");
        trim(value, "'\"");
    }
    return value;
}

const char* StatusName(int64_t code)
{
    switch (code)
    {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non-Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Request Entity Too Large";
    case 414:
        return "Request-URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Requested Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "";
    }
}
} // namespace WebRequestText
} // namespace VirelEngine

namespace
{
using namespace VirelEngine;
using namespace VirelEngine::Networking;

void DeclareWebRequestClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    OzmirtClass* object = CorlibClass("System", "Object");
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* stringType = TypeOf(CorlibClass("System", "String"));
    OzmirtType* intPtr = TypeOf(CorlibClass("System", "IntPtr"));
    OzmirtType* bytes = TypeOf(ozmirt_array_class_get(CorlibClass("System", "Byte"), 1));
    OzmirtClass* disposable = CorlibClass("System", "IDisposable");
    const uint32_t kVirtual = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    const uint32_t kOverridable = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;
    const uint32_t kFinalizer = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;
    constexpr const char kNamespace[] = "VirelEngine.Networking";

    DownloadHandler::s_Class = DeclareClass(image, kNamespace, "DownloadHandler", object, sizeof(DownloadHandler));
    OzmirtClass* download = DownloadHandler::s_Class;
    AddInterface(download, disposable);
    AddField(download, "m_Ptr", intPtr, offsetof(DownloadHandler, m_Ptr), kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&ConstructDownloadHandler>(download, ".ctor", kOzmirtMethodAttrFamily);
    AddInstanceMethod<&DisposeDownloadHandler>(download, "Dispose", kVirtual);
    AddInstanceMethod<&FinalizeDownloadHandler>(download, "Finalize", kFinalizer);
    AddInstanceMethodTyped<&DownloadHandlerData>(download, "get_data", bytes, {});
    AddInstanceMethod<&DownloadHandlerText>(download, "get_text");
    s_GetDataMethod = AddInstanceMethodTyped<&DownloadHandlerGetData>(download, "GetData", bytes, {}, kOverridable);
    s_GetTextMethod = AddInstanceMethod<&DownloadHandlerGetText>(download, "GetText", kOverridable);
    AddInstanceMethod<&DownloadHandlerContentType>(download, "GetContentType", kOzmirtMethodAttrPrivate);

    DownloadHandlerBuffer::s_Class =
        DeclareClass(image, kNamespace, "DownloadHandlerBuffer", download, sizeof(DownloadHandlerBuffer),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    AddInstanceMethod<&ConstructDownloadHandlerBuffer>(DownloadHandlerBuffer::s_Class, ".ctor");
    AddInstanceMethodTyped<&DownloadHandlerBufferGetData>(DownloadHandlerBuffer::s_Class, "GetData", bytes, {},
                                                          kOverridable);

    UploadHandler::s_Class = DeclareClass(image, kNamespace, "UploadHandler", object, sizeof(UploadHandler));
    AddInterface(UploadHandler::s_Class, disposable);
    AddField(UploadHandler::s_Class, "m_Ptr", intPtr, offsetof(UploadHandler, m_Ptr), kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&ConstructUploadHandler>(UploadHandler::s_Class, ".ctor", kOzmirtMethodAttrFamily);
    AddInstanceMethod<&DisposeUploadHandler>(UploadHandler::s_Class, "Dispose", kVirtual);
    AddInstanceMethod<&FinalizeUploadHandler>(UploadHandler::s_Class, "Finalize", kFinalizer);

    VirelWebRequest::s_Class = DeclareClass(image, kNamespace, "VirelWebRequest", object, sizeof(VirelWebRequest),
                                            kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    OzmirtClass* request = VirelWebRequest::s_Class;
    AddInterface(request, disposable);
    AddField(request, "m_Ptr", intPtr, offsetof(VirelWebRequest, m_Ptr), kOzmirtFieldAttrPrivate);
    AddField(request, "<disposeDownloadHandlerOnDispose>k__BackingField", boolType,
             offsetof(VirelWebRequest, disposeDownloadHandlerOnDispose), kOzmirtFieldAttrPrivate);
    AddField(request, "<disposeUploadHandlerOnDispose>k__BackingField", boolType,
             offsetof(VirelWebRequest, disposeUploadHandlerOnDispose), kOzmirtFieldAttrPrivate);
    AddInstanceMethodTyped<&ConstructRequest>(
        request, ".ctor", voidType,
        {stringType, stringType, TypeOf(DownloadHandler::s_Class), TypeOf(UploadHandler::s_Class)});
    AddInstanceMethod<&ConstructRequestDefaults>(request, "InternalSetDefaults", kOzmirtMethodAttrPrivate);
    AddStaticMethod<&GetRequest>(request, "Get");
    AddInstanceMethod<&SetMethod>(request, "set_method");
    AddInstanceMethod<&GetUrl>(request, "get_url");
    AddInstanceMethod<&SetUrl>(request, "set_url");
    AddInstanceMethod<&DisposeRequest>(request, "Dispose", kVirtual);
    AddInstanceMethod<&FinalizeRequest>(request, "Finalize", kFinalizer);
    AddInstanceMethod<&GetDisposeDownload>(request, "get_disposeDownloadHandlerOnDispose");
    AddInstanceMethod<&SetDisposeDownload>(request, "set_disposeDownloadHandlerOnDispose");
    AddInstanceMethod<&GetDisposeUpload>(request, "get_disposeUploadHandlerOnDispose");
    AddInstanceMethod<&SetDisposeUpload>(request, "set_disposeUploadHandlerOnDispose");
    AddInstanceMethod<&GetIsDone>(request, "get_isDone");
    AddInstanceMethod<&GetIsNetworkError>(request, "get_isNetworkError");
    AddInstanceMethod<&GetResponseCode>(request, "get_responseCode");
    AddInstanceMethod<&GetError>(request, "get_error");
    AddInstanceMethod<&GetDownloadHandler>(request, "get_downloadHandler");
    AddInstanceMethod<&SetDownloadHandler>(request, "set_downloadHandler");
    AddInstanceMethod<&GetUploadHandler>(request, "get_uploadHandler");
    AddInstanceMethod<&SetUploadHandler>(request, "set_uploadHandler");

    VirelWebRequestAsyncOperation::s_Class =
        DeclareClass(image, kNamespace, "VirelWebRequestAsyncOperation", VirelEngine::AsyncOperation::s_Class,
                     sizeof(VirelWebRequestAsyncOperation), kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    OzmirtClass* operation = VirelWebRequestAsyncOperation::s_Class;
    AddField(operation, "<webRequest>k__BackingField", TypeOf(request),
             offsetof(VirelWebRequestAsyncOperation, webRequest), kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&ConstructRequestOperation>(operation, ".ctor");
    AddInstanceMethod<&GetOperationRequest>(operation, "get_webRequest");
    AddInstanceMethod<&SetOperationRequest>(operation, "set_webRequest", kOzmirtMethodAttrAssembly);
    AddInstanceMethod<&SendWebRequest>(request, "SendWebRequest");

    constexpr uint32_t kStaticClass = kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed;
    OzmirtClass* utilities =
        DeclareClass(image, "VirelEngineInternal", "WebRequestUtils", object, kOzmirtObjectHeaderSize, kStaticClass);
    AddStaticMethod<&RedirectTo>(utilities, "RedirectTo");
    AddStaticMethod<&NormaliseRequestUrl>(utilities, "NormaliseRequestUrl");
    OzmirtClass* decoding =
        DeclareClass(image, "VirelEngine", "WWWTranscoder", object, kOzmirtObjectHeaderSize, kStaticClass);
    AddStaticMethodTyped<&PercentDecode>(decoding, "URLDecode", stringType, {stringType, TypeOf(object)});

    OzmirtClass* custom = ozmirt_class_from_name(ozmirt_image_loaded("VirelEngine.CoreModule.dll"), "VirelEngine",
                                                 "CustomYieldInstruction");
    if (custom == nullptr)
        return;
    WWW::s_Class =
        DeclareClass(image, "VirelEngine", "WWW", custom, sizeof(WWW), kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    OzmirtClass* www = WWW::s_Class;
    AddInterface(www, disposable);
    AddField(www, "_uwr", TypeOf(request), offsetof(WWW, m_Request), kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&WWW::Construct>(www, ".ctor");
    AddInstanceMethod<&WWW::GetKeepWaiting>(www, "get_keepWaiting", kVirtual);
    AddInstanceMethod<&WWW::GetUrl>(www, "get_url");
    AddInstanceMethod<&WWW::GetText>(www, "get_text");
    AddInstanceMethod<&WWW::GetError>(www, "get_error");
    AddInstanceMethodTyped<&WWW::GetBytes>(www, "get_bytes", bytes, {});
    AddInstanceMethodTyped<&WWW::GetTexture>(www, "get_texture", TypeOf(Texture2D::s_Class), {});
    AddInstanceMethodTyped<&WWWTextureFromDownload>(www, "GetTexture", TypeOf(Texture2D::s_Class), {boolType},
                                                    kOzmirtMethodAttrPrivate);
    AddInstanceMethod<&WWW::Dispose>(www, "Dispose", kVirtual);
}

void AddWebRequestModuleDeclaration(void*)
{
    ManagedRuntime::AddImageDeclaration(&DeclareWebRequestModule);
}

void RemoveWebRequestModuleDeclaration(void*)
{
    ManagedRuntime::RemoveImageDeclaration(&DeclareWebRequestModule);
}
} // namespace

void DeclareWebRequestModule()
{
    if (ozmirt_image_loaded(kWebRequestModuleAssembly) != nullptr)
    {
        ErrorStringMsg("The image '%s' exists already; the web request classes are not declared.",
                       kWebRequestModuleAssembly);
        return;
    }
    OzmirtImage* image = ozmirt_image_create(kWebRequestModuleAssembly);
    if (image != nullptr)
        DeclareWebRequestClasses(image);
}

void RegisterWebRequestModuleRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(AddWebRequestModuleDeclaration, RemoveWebRequestModuleDeclaration, 0);
}
