/*
 * Drives the script classes WWW and VirelWebRequest through the script runtime and compares what
 * they report with replies from a local HTTP server or a temporary file. The fixture starts the
 * file system, job scheduler and web request module, and its helpers create the script objects,
 * read string properties and reach the native request behind a script one. Transfers finish on
 * other threads, so a waiting test has to keep running the background queue's main-thread
 * callbacks itself. Teardown first lets finalizers hand back what script objects still hold, then
 * stops the module and the scheduler. The last test needs none of this and calls the text helpers
 * directly.
 */
#include "Kits/Foundation/Testing/LocalHttpServer.h"
#include "Managed/VirelEngine/EngineCallbacks.h"
#include "Managed/VirelEngine/Testing/NativeBindingsTestSupport.h"
#include "Managed/VirelEngine/WebRequest.h"
#include "Runtime/Core/Jobs/BackgroundJobQueue.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Networking/WebRequest/VirelWebRequest.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Textures/Texture2D.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

#include <png.h>

#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
using namespace virelenginetest;
using VirelEngine::WWW;
using VirelEngine::Networking::VirelWebRequest;

OzmirtClass* ModuleClass(const char* nameSpace, const char* name)
{
    OzmirtClass* klass = ozmirt_class_from_name(ozmirt_image_loaded(kWebRequestModuleAssembly), nameSpace, name);
    // A non-void function cannot use ASSERT, so a missing class is recorded here and SetUp stops
    // on the null it gets back.
    EXPECT_NE(nullptr, klass) << nameSpace << "." << name;
    return klass;
}

OzmirtString* Text(const std::string& text)
{
    // The length is passed explicitly, so the text is not cut at a zero byte on its way in.
    return ozmirt_string_new_len(text.data(), static_cast<uint32_t>(text.size()));
}

// A PNG of the size, every pixel opaque red.
std::string MakePng(int width, int height)
{
    // libpng's simplified API wants the structure zeroed, its opaque pointer included, before the
    // version and the other fields are set.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    std::string pixels;
    // Each RGBA pixel takes four bytes. The explicit 4 matters because the literal contains zero
    // bytes and would otherwise end after its first one. A 5 by 3 image gives 15 pixels, or 60
    // bytes.
    for (int i = 0; i < width * height; ++i)
        pixels += std::string("\xFF\x00\x00\xFF", 4);
    png_alloc_size_t size = 0;
    // With no output memory this call only reports the size needed. The row stride of 0 tells
    // libpng that the rows are tightly packed.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::string png(size, '\0');
    png_image_write_to_memory(&image, &png[0], &size, 0, pixels.data(), 0, nullptr);
    // The second call writes the real length back into size, so the buffer is trimmed to it.
    png.resize(size);
    return png;
}

class WebRequestScriptTest : public NativeBindingsTest
{
protected:
    void SetUp() override
    {
        NativeBindingsTest::SetUp();
        // File URLs go through the virtual file system.
        if (GetFileSystem() == nullptr)
        {
            CreateFileSystem();
            // Records that the file system belongs to this fixture, so that TearDown leaves one
            // that was already there alone.
            m_MadeFileSystem = true;
        }
        // A failed ASSERT in SetUp makes the test body be skipped, but TearDown still runs.
        ASSERT_NE(nullptr, CreateJobScheduler("Virel Job System", "Worker Thread", 2));
        InitializeWebRequestPhases();
        BuildWebRequestModuleClassCache();
        m_WWW = ModuleClass("VirelEngine", "WWW");
        m_Request = ModuleClass("VirelEngine.Networking", "VirelWebRequest");
        ASSERT_NE(nullptr, m_WWW);
        ASSERT_NE(nullptr, m_Request);
    }
    void TearDown() override
    {
        // The operations and requests that script objects hold go when their finalizers run.
        for (int i = 0; i < 3; ++i)
        {
            // The order inside a pass matters: collecting runs finalizers, which may queue
            // releases, and releases may in turn queue callbacks. What one pass lets go of can
            // make further objects collectable, hence several passes.
            ozmirt_gc_collect();
            RunPendingMainThreadReleases();
            GetBackgroundJobQueue()->ExecuteMainThreadCallbacks();
        }
        // The module goes down while the scheduler still exists, in the reverse of the order in
        // which SetUp started them.
        ShutdownWebRequestModule();
        DestroyJobScheduler();
        if (m_MadeFileSystem)
            DestroyFileSystem();
        NativeBindingsTest::TearDown();
    }

    // Allocates the object and then runs its constructor as a separate step. Constructing a WWW
    // also starts the transfer, so callers go straight on to waiting or reading.
    OzmirtObject* NewWWW(const std::string& url)
    {
        OzmirtObject* www = ozmirt_object_new(m_WWW);
        const CallResult result = Call(m_WWW, ".ctor", www, {Text(url)});
        EXPECT_EQ(nullptr, result.exception) << MessageOf(result.exception);
        return www;
    }
    // The frames a coroutine yielding the WWW would see, until it stops waiting.
    bool YieldUntilDone(OzmirtObject* www)
    {
        // The limit turns a transfer that never ends into a false result instead of a hung test
        // run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Call(m_WWW, "get_keepWaiting", www).AsBool())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // This thread plays the part of the engine's main loop. Without this call, completion
            // work queued for the main thread would not run while the test waits.
            GetBackgroundJobQueue()->ExecuteMainThreadCallbacks();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Runs callbacks that were queued between the last pass of the loop and the moment
        // keepWaiting turned false.
        GetBackgroundJobQueue()->ExecuteMainThreadCallbacks();
        return true;
    }
    // A null string comes back as "(null)", which keeps it apart from an empty one. Tests rely on
    // this: get_error is null when there is no error, while get_text read too early is empty.
    std::string StringCall(OzmirtClass* klass, const char* name, OzmirtObject* instance)
    {
        const CallResult result = Call(klass, name, instance);
        EXPECT_EQ(nullptr, result.exception) << name << ": " << MessageOf(result.exception);
        return result.reference != nullptr ? Utf8(reinterpret_cast<OzmirtString*>(result.reference)) : "(null)";
    }
    // The leading :: picks the global native class. The unqualified name means the script object's
    // layout, whose m_Ptr holds the native pointer.
    static ::VirelWebRequest* NativeOf(OzmirtObject* request)
    {
        return static_cast<::VirelWebRequest*>(reinterpret_cast<VirelWebRequest*>(request)->m_Ptr);
    }
    // Calls the static Get method, hence the null instance. Unlike a new WWW, the request is not
    // sent until SendWebRequest is called, so tests can still change it.
    OzmirtObject* NewRequest(const std::string& url)
    {
        OzmirtObject* request = Call(m_Request, "Get", nullptr, {Text(url)}).reference;
        EXPECT_NE(nullptr, request);
        return request;
    }

    OzmirtClass* m_WWW = nullptr;
    OzmirtClass* m_Request = nullptr;
    bool m_MadeFileSystem = false;
};

TEST_F(WebRequestScriptTest, AWWWReadsTextAPngAndARedirectAndReportsAnErrorStatus)
{
    // Width and height differ so that swapping them would show. The string is declared before the
    // server because the handler keeps a reference to it.
    const std::string png = MakePng(5, 3);
    LocalHttpServer server(
        [&png](const LocalHttpRequest& request, LocalHttpExchange& exchange)
        {
            // The bytes C3 A9 are one accented letter in UTF-8, so the text check also covers
            // decoding. The redirect's relative Location "text" resolves against /moved to /text.
            if (request.target == "/text")
                exchange.Respond(200, "OK", {{"Content-Type", "text/plain; charset=utf-8"}}, "caf\xC3\xA9 text");
            else if (request.target == "/image.png")
                exchange.Respond(200, "OK", {{"Content-Type", "image/png"}}, png);
            else if (request.target == "/moved")
                exchange.Respond(302, "Found", {{"Location", "text"}}, "");
            else
                exchange.Respond(404, "Not Found", {}, "missing");
        });

    OzmirtObject* text = NewWWW(server.GetBaseUrl() + "/text");
    ASSERT_TRUE(YieldUntilDone(text));
    EXPECT_EQ("caf\xC3\xA9 text", StringCall(m_WWW, "get_text", text));
    EXPECT_EQ("(null)", StringCall(m_WWW, "get_error", text));

    OzmirtObject* moved = NewWWW(server.GetBaseUrl() + "/moved");
    ASSERT_TRUE(YieldUntilDone(moved));
    EXPECT_EQ("caf\xC3\xA9 text", StringCall(m_WWW, "get_text", moved));
    // After a redirect, url reports the address finally read, not the one the WWW was created
    // with.
    EXPECT_EQ(server.GetBaseUrl() + "/text", StringCall(m_WWW, "get_url", moved));

    OzmirtObject* image = NewWWW(server.GetBaseUrl() + "/image.png");
    ASSERT_TRUE(YieldUntilDone(image));
    const CallResult texture = Call(m_WWW, "get_texture", image);
    ASSERT_EQ(nullptr, texture.exception) << MessageOf(texture.exception);
    Texture2D* native = Bindings::GetNativeOrNull<Texture2D>(texture.reference);
    ASSERT_NE(nullptr, native);
    EXPECT_EQ(5, native->GetDataWidth());
    EXPECT_EQ(3, native->GetDataHeight());
    // The test destroys the texture it obtained itself and does not leave that to the Dispose
    // calls below.
    DestroySingleObject(native);

    OzmirtObject* missing = NewWWW(server.GetBaseUrl() + "/missing");
    ASSERT_TRUE(YieldUntilDone(missing));
    // An error status fills in error and still leaves the body readable as text.
    EXPECT_EQ("404 Not Found", StringCall(m_WWW, "get_error", missing));
    EXPECT_EQ("missing", StringCall(m_WWW, "get_text", missing));

    for (OzmirtObject* www : {text, moved, image, missing})
        Call(m_WWW, "Dispose", www);
}

TEST_F(WebRequestScriptTest, AFileURLIsReadAtOnceAndARemoteOneReadEarlyIsAnError)
{
    // mkstemp replaces the six X characters in place, so the path has to be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/www-file-XXXXXX";
    const int descriptor = mkstemp(path);
    ASSERT_GE(descriptor, 0);
    // "local text" is 10 bytes, and the newline and exclamation mark make 12. A short write fails
    // here, before the content is compared.
    ASSERT_EQ(12, write(descriptor, "local text\n!", 12));
    close(descriptor);
    OzmirtObject* file = NewWWW(std::string("file://") + path);
    // There is deliberately no wait before this read: for a file URL, get_text has to deliver the
    // whole content straight away.
    EXPECT_EQ("local text\n!", StringCall(m_WWW, "get_text", file));
    Call(m_WWW, "Dispose", file);
    unlink(path);

    LocalHttpServer slow(
        [](const LocalHttpRequest&, LocalHttpExchange& exchange)
        {
            // The delay keeps the download unfinished while the checks below read it early.
            exchange.Sleep(500);
            exchange.Respond(200, "OK", {}, "late");
        });
    OzmirtObject* remote = NewWWW(slow.GetBaseUrl() + "/late");
    ConsoleCapture capture;
    // Reading early gives an empty text and a console message but sets no error, and it must not
    // spoil the transfer: the same object later returns "late".
    EXPECT_EQ("", StringCall(m_WWW, "get_text", remote));
    EXPECT_NE(std::string::npos, capture.Text().find("has not completed the download yet")) << capture.Text();
    EXPECT_EQ("(null)", StringCall(m_WWW, "get_error", remote));
    ASSERT_TRUE(YieldUntilDone(remote));
    EXPECT_EQ("late", StringCall(m_WWW, "get_text", remote));
    Call(m_WWW, "Dispose", remote);
}

TEST_F(WebRequestScriptTest, MethodNamesBecomeCodesOrUpperCaseCustomMethods)
{
    // This request is never sent, so nothing needs to listen at the address.
    OzmirtObject* request = NewRequest("http://127.0.0.1/");
    // Known names match in any letter case and clear the custom name; others get the custom code
    // and are stored in upper case. One request goes through all rows in order, so "GET" after
    // "Patch" shows that "PATCH" does not linger.
    const struct
    {
        const char* name;
        int32_t code;
        const char* custom;
    } cases[] = {{"post", kWebRequestPost, ""},
                 {"Head", kWebRequestHead, ""},
                 {"Patch", kWebRequestCustom, "PATCH"},
                 {"GET", kWebRequestGet, ""}};
    for (const auto& test : cases)
    {
        const CallResult result = Call(m_Request, "set_method", request, {Text(test.name)});
        ASSERT_EQ(nullptr, result.exception) << MessageOf(result.exception);
        EXPECT_EQ(test.code, NativeOf(request)->GetMethod()) << test.name;
        EXPECT_STREQ(test.custom, NativeOf(request)->GetCustomMethod().c_str()) << test.name;
    }
    const CallResult empty = Call(m_Request, "set_method", request, {Text("")});
    EXPECT_EQ("System.ArgumentException", ClassNameOf(empty.exception));
    Call(m_Request, "Dispose", request);
    // The second call meets a request that is already disposed and has to return all the same.
    Call(m_Request, "Dispose", request);
}

TEST_F(WebRequestScriptTest, ARequestCannotChangeAfterItWasSentAndStaysReadable)
{
    LocalHttpServer server([](const LocalHttpRequest&, LocalHttpExchange& exchange)
                           { exchange.Respond(404, "Not Found", {}, ""); });
    OzmirtObject* request = NewRequest(server.GetBaseUrl() + "/x");
    // Everything the table below tries comes after this call, whether or not the reply has
    // arrived, because sending is what locks the request.
    const CallResult sent = Call(m_Request, "SendWebRequest", request);
    ASSERT_EQ(nullptr, sent.exception) << MessageOf(sent.exception);
    const struct
    {
        const char* member;
        // Strings and other references are passed as the object pointer itself. A null here is a
        // real null argument for set_downloadHandler, while the SendWebRequest row does not use
        // the field.
        void* argument;
        const char* message;
    } cases[] = {
        {"set_url", Text("http://127.0.0.1/other"),
         "VirelWebRequest has already been sent and its URL cannot be altered"},
        {"set_method", Text("POST"),
         "VirelWebRequest has already been sent and its request method can no longer be altered"},
        {"set_downloadHandler", nullptr, "VirelWebRequest has already been sent; cannot modify the download handler"},
        {"SendWebRequest", nullptr, "VirelWebRequest has already been sent; cannot begin sending the request again"},
    };
    for (const auto& test : cases)
    {
        // SendWebRequest takes no parameters, so it needs the form of Call without an argument
        // list. Passing one null is not the same as passing nothing.
        const CallResult result = std::string(test.member) == "SendWebRequest"
                                      ? Call(m_Request, test.member, request)
                                      : Call(m_Request, test.member, request, {test.argument});
        EXPECT_EQ("System.InvalidOperationException", ClassNameOf(result.exception)) << test.member;
        EXPECT_EQ(test.message, MessageOf(result.exception)) << test.member;
    }
    // Waits as YieldUntilDone does, but on isDone. Running out of time does not fail by itself;
    // the status check after the loop does that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Call(m_Request, "get_isDone", request).AsBool() && std::chrono::steady_clock::now() < deadline)
    {
        GetBackgroundJobQueue()->ExecuteMainThreadCallbacks();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(404, static_cast<int64_t>(Call(m_Request, "get_responseCode", request).value));
    // For the same 404 status this class gives a general message, where WWW reports "404 Not
    // Found".
    EXPECT_EQ("Generic/unknown HTTP error", StringCall(m_Request, "get_error", request));
    // The operation's script object is held by this frame, so the collector cannot finalize it.
    EXPECT_EQ(nullptr, Call(VirelEngine::AsyncOperation::s_Class, "Finalize", sent.reference).exception);
    // Anything the finalizer left queued is released now, so the operation is gone before the
    // request is disposed.
    RunPendingMainThreadReleases();
    Call(m_Request, "Dispose", request);
    // The script object outlives its native request. A getter called on it then raises an
    // exception with a message of its own.
    const CallResult destroyed = Call(m_Request, "get_isDone", request);
    EXPECT_EQ("System.NullReferenceException", ClassNameOf(destroyed.exception));
    EXPECT_EQ("VirelWebRequest has already been destroyed", MessageOf(destroyed.exception));
}

TEST_F(WebRequestScriptTest, TheContentTypeChoosesTheTextEncoding)
{
    LocalHttpServer server(
        [](const LocalHttpRequest& request, LocalHttpExchange& exchange)
        {
            // The latin row quotes its charset and adds another parameter, and its body holds the
            // single byte E9. The other two send UTF-8 bytes: one names no charset, the other an
            // unknown one.
            const std::string type = request.target == "/latin"   ? "text/plain; charset=\"ISO-8859-1\"; format=flowed"
                                     : request.target == "/bogus" ? "text/plain; charset=klingon"
                                                                  : "text/plain";
            exchange.Respond(200, "OK", {{"Content-Type", type}},
                             request.target == "/latin" ? "caf\xE9" : "caf\xC3\xA9");
        });
    const struct
    {
        const char* path;
        // Whether reading the text should log a message that names the charset.
        bool warned;
    } cases[] = {{"/latin", false}, {"/plain", false}, {"/bogus", true}};
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.path);
        OzmirtObject* www = NewWWW(server.GetBaseUrl() + test.path);
        ASSERT_TRUE(YieldUntilDone(www));
        // Capturing begins only after the download is done, so the warning has to come from
        // reading the text, not from receiving it.
        ConsoleCapture capture;
        // All rows must end in the same UTF-8 text: E9 is converted from Latin-1, and both a
        // missing and an unknown charset fall back to UTF-8.
        EXPECT_EQ("caf\xC3\xA9", StringCall(m_WWW, "get_text", www));
        EXPECT_EQ(test.warned, capture.Text().find("klingon") != std::string::npos) << capture.Text();
        Call(m_WWW, "Dispose", www);
    }
}

TEST_F(WebRequestScriptTest, DisposingWithTheDownloadFlagClearedLeavesTheHandlerAlive)
{
    OzmirtObject* request = NewRequest("http://127.0.0.1/");
    OzmirtObject* handler = Call(m_Request, "get_downloadHandler", request).reference;
    ASSERT_NE(nullptr, handler);
    // Value types are passed by address, so the flag needs a variable. Objects such as strings are
    // passed as the pointer itself.
    bool no = false;
    Call(m_Request, "set_disposeDownloadHandlerOnDispose", request, {&no});
    Call(m_Request, "Dispose", request);
    // With the flag cleared, disposing the request must not take the handler's native object
    // along. It stays until the handler's own Dispose, which sets m_Ptr to null.
    EXPECT_NE(nullptr, reinterpret_cast<VirelEngine::Networking::DownloadHandler*>(handler)->m_Ptr);
    OzmirtClass* handlerClass = ModuleClass("VirelEngine.Networking", "DownloadHandler");
    const CallResult data = Call(handlerClass, "get_data", handler);
    EXPECT_EQ(nullptr, data.exception) << MessageOf(data.exception);
    ASSERT_NE(nullptr, data.reference);
    // A handler that received nothing returns an empty array, not null.
    EXPECT_EQ(0u, ozmirt_array_length(reinterpret_cast<OzmirtArray*>(data.reference)));
    Call(handlerClass, "Dispose", handler);
    EXPECT_EQ(nullptr, reinterpret_cast<VirelEngine::Networking::DownloadHandler*>(handler)->m_Ptr);
}

TEST(WebRequestText, PercentDecodingCharsetsAndStatusNames)
{
    using namespace VirelEngine::WebRequestText;
    EXPECT_EQ("a b", PercentDecodeBytes("a+b"));
    EXPECT_EQ("A/", PercentDecodeBytes("%41%2f"));
    // An escape whose two characters are not hex digits turns into one question mark and uses up
    // both of them, so only the x is left.
    EXPECT_EQ("?x", PercentDecodeBytes("%zzx"));
    // An escape cut short by the end of the input is kept as it stands.
    EXPECT_EQ("ab%4", PercentDecodeBytes("ab%4"));
    // The parameter name matches in any case, the quotes are dropped and the value ends before the
    // next parameter. The following line adds single quotes and surrounding spaces.
    EXPECT_EQ("ISO-8859-1", CharsetOfContentType("text/html; Charset=\"ISO-8859-1\"; q=1"));
    EXPECT_EQ("utf-8", CharsetOfContentType("text/html;charset= 'utf-8' "));
    EXPECT_EQ("", CharsetOfContentType("text/html"));
    EXPECT_STREQ("Not Found", StatusName(404));
    // A code without a name gives an empty string, never null, so the result can be used as text
    // unchecked.
    EXPECT_STREQ("", StatusName(306));
    EXPECT_STREQ("Found", StatusName(302));
}
} // namespace
