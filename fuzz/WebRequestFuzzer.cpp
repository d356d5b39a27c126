// Feeds arbitrary bytes as what a server sent a script's web request: a header block (up to the
// first empty line) and the body after it. The header block goes through the connection's parser
// and the header text it hands over into the request's own header store, and the whole input
// as header text into a second store; the script side then chooses the body's text encoding
// from the content type, resolves the "Location" field and the body's first line as redirect
// targets and request URLs against the page that was asked for, and percent-decodes the body.
// A store must keep one pair per name (any letter case) without line breaks in its values and
// find every field the parser read; the chosen encoding, or UTF-8 in its place, must decode; a
// resolved URL must be absolute and resolve to itself again; a decoded text is never longer.
// Any break of that is a finding; an invalid URL may raise a managed exception.

#include "Kits/Foundation/WWWResponseParsing.h"
#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/WebRequest.h"
#include "Runtime/Networking/WebRequest/HeaderHelper.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace
{
const char kPage[] = "https://example.org:8443/dir/page?q=1";
OzmirtMethod* s_RedirectTo = nullptr;
OzmirtMethod* s_NormaliseRequestUrl = nullptr;
OzmirtMethod* s_URLDecode = nullptr;
int s_Inputs = 0;

OzmirtMethod* FindStatic(const char* nameSpace, const char* className, const char* name)
{
    OzmirtClass* klass = ozmirt_class_from_name(ozmirt_image_loaded(kWebRequestModuleAssembly), nameSpace, className);
    FuzzCheck(klass != nullptr);
    void* iterator = nullptr;
    while (OzmirtMethod* method = ozmirt_class_get_methods(klass, &iterator))
        if (std::strcmp(ozmirt_method_get_name(method), name) == 0)
            return method;
    FuzzCheck(false);
    return nullptr;
}

OzmirtString* NewText(const std::string& text)
{
    return ozmirt_string_new_len(text.data(), static_cast<uint32_t>(text.size()));
}

std::string Utf8(OzmirtString* text)
{
    char* bytes = ozmirt_string_to_utf8(text);
    std::string result = bytes != nullptr ? bytes : "";
    ozmirt_free(bytes);
    return result;
}

// The string the method answers, or false when it raised (a null answer without an exception
// is a finding).
bool CallForText(OzmirtMethod* method, std::initializer_list<void*> arguments, std::string& out)
{
    void* args[2] = {};
    size_t i = 0;
    for (void* argument : arguments)
        args[i++] = argument;
    OzmirtObject* exception = nullptr;
    OzmirtObject* result = ozmirt_runtime_invoke(method, nullptr, args, &exception);
    if (exception != nullptr)
        return false;
    FuzzCheck(result != nullptr);
    out = Utf8(reinterpret_cast<OzmirtString*>(result));
    return true;
}

void CheckStore(const HeaderHelper& store)
{
    const HeaderHelper::Pairs& pairs = store.GetPairs();
    for (size_t i = 0; i < pairs.size(); ++i)
    {
        FuzzCheck(std::strpbrk(pairs[i].value.c_str(), "\r\n") == nullptr);
        FuzzCheck(store.Find(pairs[i].name.c_str()) == &pairs[i]);
        for (size_t j = 0; j < i; ++j)
            FuzzCheck(CompareNoCase(pairs[i].name.c_str(), pairs[j].name.c_str()) != 0);
    }
}

void CheckResolvedURL(const std::string& url)
{
    core::string again;
    FuzzCheck(ParseAbsoluteURL(url.c_str(), again));
    FuzzCheck(again == url.c_str());
}

void ScriptSide(const std::string& contentType, const std::string& target, const std::string& body)
{
    const std::string charset = VirelEngine::WebRequestText::CharsetOfContentType(contentType);
    FuzzCheck(charset.find(';') == std::string::npos);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(body.data());
    const uint32_t length = static_cast<uint32_t>(body.size());
    OzmirtString* text = nullptr;
    if (charset.empty() || !VirelEngine::WebRequestText::DecodeText(charset, bytes, length, text))
        FuzzCheck(VirelEngine::WebRequestText::DecodeText("utf-8", bytes, length, text));
    FuzzCheck(text != nullptr);

    std::string resolved;
    if (CallForText(s_RedirectTo, {NewText(kPage), NewText(target)}, resolved))
        CheckResolvedURL(resolved);
    std::string normalised;
    CallForText(s_NormaliseRequestUrl, {NewText(target), NewText(kPage)}, normalised);

    const std::string decoded = VirelEngine::WebRequestText::PercentDecodeBytes(body);
    FuzzCheck(decoded.size() <= body.size());
    std::string scriptDecoded;
    FuzzCheck(CallForText(s_URLDecode, {NewText(body), nullptr}, scriptDecoded));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    FuzzCheck(ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr));
    s_RedirectTo = FindStatic("VirelEngineInternal", "WebRequestUtils", "RedirectTo");
    s_NormaliseRequestUrl = FindStatic("VirelEngineInternal", "WebRequestUtils", "NormaliseRequestUrl");
    s_URLDecode = FindStatic("VirelEngine", "WWWTranscoder", "URLDecode");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    HeaderHelper raw;
    raw.ParseResponseHeaders(input.c_str());
    CheckStore(raw);

    WWWResponseHeaderParser parser;
    size_t start = 0;
    while (start < size && !parser.HasFailed() && !parser.IsComplete())
    {
        const size_t end = input.find('\n', start);
        const size_t length = end != std::string::npos ? end + 1 - start : size - start;
        parser.FeedLine(input.data() + start, length);
        start += length;
    }
    const std::string body = input.substr(start);
    std::string contentType;
    std::string target = body.substr(0, body.find_first_of("\r\n"));
    if (parser.IsComplete())
    {
        const core::string headerText = BuildResponseHeaderText(parser.GetStatus(), parser.GetFields());
        HeaderHelper received;
        received.ParseResponseHeaders(headerText.c_str());
        CheckStore(received);
        FuzzCheck(received.Find("Status") != nullptr);
        for (const WWWHeaderField& field : parser.GetFields())
            FuzzCheck(received.Find(field.name.c_str()) != nullptr);
        if (const char* type = received.GetValue("Content-Type"))
            contentType = type;
        if (const char* location = received.GetValue("Location"))
            target = location;
    }
    ScriptSide(contentType, target, body);

    // The strings of the calls are garbage now; a collection now and then keeps the heap small.
    if (++s_Inputs % 256 == 0)
        ozmirt_gc_collect();
    return 0;
}
