/*
 * Exercises web requests from the header, redirect and status helpers up to whole transfers
 * against a local HTTP server or a temporary file. The fixture starts job workers and the module
 * for each test, and the test body plays the main thread: steps queued for it wait until
 * ExecuteMainThreadCallbacks is called. Start begins a request, RunUntilDone pumps it to its end,
 * and Finish waits for the pipeline to let go before it drops the test's own reference. Tests that
 * need a timeout, an async operation or an unsent request build theirs by hand.
 */
#include "Kits/Foundation/Testing/LocalHttpServer.h"
#include "Runtime/Core/Jobs/BackgroundJobQueue.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Networking/WebRequest/DownloadHandler.h"
#include "Runtime/Networking/WebRequest/HeaderHelper.h"
#include "Runtime/Networking/WebRequest/VirelWebRequest.h"
#include "Runtime/Networking/WebRequest/WebRequestTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
TEST(HeaderHelper, RequestHeadersFollowHttpRulesAndRefuseSystemFields)
{
    // Some rows come in pairs that differ in one detail: a comment in parentheses passes in
    // X-Comment but not in From, and a line break passes in X-Fold, where a space follows it, but
    // not in X-Bare.
    const struct
    {
        const char* name;
        const char* value;
        // What SetRequestHeader must return: 0 for a stored field, 32 for a refused name, 33 for a
        // refused value, 34 for a field the caller may not set.
        int32_t result;
    } cases[] = {
        {"Content-Type", "text/plain", 0},
        {"X-Virel-Version", "1", 34},
        {"x-virel-version", "1", 34},
        {"Content-Length", "3", 34},
        {"Sec-Fetch", "x", 34},
        {"PROXY-Thing", "x", 34},
        {"Bad Name", "x", 32},
        {"Bad:Name", "x", 32},
        {"", "x", 32},
        {"X-Tab", "a\tb", 33},
        {"X-Line", "a\nb", 33},
        {"X-High", "caf\xC3\xA9", 33},
        {"X-Quote", "\"open", 33},
        {"X-Comment", "a (comment) b", 0},
        {"From", "a (comment)", 33},
        {"X-Close", "a) b", 33},
        {"X-Fold", "a\r\n b", 0},
        {"X-Bare", "a\r\nb", 33},
        {"X-Escape", "\"a\\\"b\"", 0},
    };
    for (const auto& test : cases)
    {
        // A fresh helper for each row, so that the count below tells whether this row was stored:
        // 1 after a result of 0, 0 after a refusal.
        HeaderHelper headers;
        EXPECT_EQ(test.result, headers.SetRequestHeader(test.name, test.value, true))
            << test.name << ": " << test.value;
        EXPECT_EQ(test.result == 0 ? 1u : 0u, headers.GetCount()) << test.name;
    }

    // Names match in any case. The second set replaces the value but keeps the first spelling, so
    // the one pair left reads "Content-Type" with "b".
    HeaderHelper headers;
    headers.SetRequestHeader("Content-Type", "a", true);
    headers.SetRequestHeader("content-type", "b", true);
    ASSERT_EQ(1u, headers.GetCount());
    EXPECT_STREQ("Content-Type", headers.GetPairs()[0].name.c_str());
    EXPECT_STREQ("b", headers.GetValue("CONTENT-TYPE"));
    // Passed false, AddOrReplace joins the values of a repeated name with a comma, where the
    // SetRequestHeader calls above, passed true, kept just the last one.
    headers.AddOrReplace("X-List", "a", false);
    headers.AddOrReplace("X-List", "b", false);
    EXPECT_STREQ("a,b", headers.GetValue("x-list"));
}

TEST(HeaderHelper, ResponseHeaderTextParsesIntoFields)
{
    HeaderHelper headers;
    // The blank after the colon is dropped but blanks at the end of a value stay, a repeated field
    // is joined with a comma, and a line without a colon yields no field.
    headers.ParseResponseHeaders("Status: HTTP/1.1 200 no error\nContent-Type: text/plain; charset=utf-8\n"
                                 "Set-Cookie: a=1\nno colon line\nSet-Cookie: b=2\nX-Empty:\nX-Trailing: v  \n");
    EXPECT_STREQ("HTTP/1.1 200 no error", headers.GetValue("Status"));
    EXPECT_STREQ("text/plain; charset=utf-8", headers.GetValue("content-type"));
    EXPECT_STREQ("a=1,b=2", headers.GetValue("Set-Cookie"));
    EXPECT_STREQ("", headers.GetValue("X-Empty"));
    EXPECT_STREQ("v  ", headers.GetValue("X-Trailing"));
    // Null means that the field is absent; X-Empty above is present and gives an empty string, so
    // callers must tell the two apart.
    EXPECT_EQ(nullptr, headers.GetValue("no colon line"));

    HeaderHelper blank;
    blank.ParseResponseHeaders(" \n\t ");
    EXPECT_EQ(0u, blank.GetCount());
}

TEST(WebRequestHelpers, RedirectLimitsAndFinalStatuses)
{
    RedirectHelper redirects;
    EXPECT_EQ(32, redirects.GetLimit());
    EXPECT_EQ(29, redirects.SetLimit(129));
    // A negative limit is accepted and stored as -1, whatever its size, while 129 was refused with
    // 29.
    EXPECT_EQ(0, redirects.SetLimit(-5));
    EXPECT_EQ(-1, redirects.GetLimit());
    // A limit of 1 is spent by the 302: the 200 and the 304 before it do not count, so the 301 is
    // the second redirect and gives 18.
    EXPECT_EQ(0, redirects.SetLimit(1));
    EXPECT_EQ(0, redirects.OnResponse(200));
    EXPECT_EQ(0, redirects.OnResponse(304));
    EXPECT_EQ(0, redirects.OnResponse(302));
    EXPECT_EQ(18, redirects.OnResponse(301));
    // The same value was accepted above, so this refusal comes from the responses handled since
    // then and not from the range of the limit.
    EXPECT_EQ(29, redirects.SetLimit(1));

    // The 100 is neither a redirect nor final, as another response follows it. In the other rows
    // final is the opposite of redirect; 304 and 306 count as final although they lie in the 3xx
    // range.
    const struct
    {
        int64_t code;
        bool redirect;
        bool final;
    } codes[] = {{100, false, false}, {200, false, true}, {300, true, false}, {304, false, true},
                 {306, false, true},  {307, true, false}, {308, true, false}, {404, false, true}};
    for (const auto& test : codes)
    {
        StatusHelper status;
        status.SetStatusCode(test.code);
        EXPECT_EQ(test.redirect, status.IsRedirect()) << test.code;
        EXPECT_EQ(test.final, status.IsFinal()) << test.code;
    }
}

TEST(WebRequestHelpers, PlatformErrorsMapToRequestErrors)
{
    // The last rows share the result 2 although neighbours such as -1001 and 300 have errors of
    // their own, so a mapping by ranges instead of single values would fail here.
    const struct
    {
        int platform;
        int32_t error;
    } cases[] = {{-999, 17},   {-1001, 14}, {-1003, 7},  {-1004, 8},  {-1007, 18}, {-1009, 38}, {-1010, 30},
                 {-1015, 26},  {-1016, 26}, {-1102, 12}, {-1200, 16}, {-1201, 23}, {-1206, 23}, {-3003, 11},
                 {-72007, 14}, {122, 27},   {300, 20},   {303, 32},   {305, 5},    {306, 6},    {-1000, 2},
                 {-1002, 2},   {-1011, 2},  {301, 2},    {0, 2}};
    for (const auto& test : cases)
        EXPECT_EQ(test.error, TransportiPhone::MapPlatformError(test.platform)) << test.platform;
    EXPECT_STREQ("Generic/unknown HTTP error", VirelWebRequest::GetErrorMessage(10));
    EXPECT_STREQ("No Internet Connection", VirelWebRequest::GetErrorMessage(38));
    // A number without a message gives null, both at the low end and just past 38, so the result
    // must be tested before it is used as text.
    EXPECT_EQ(nullptr, VirelWebRequest::GetErrorMessage(1));
    EXPECT_EQ(nullptr, VirelWebRequest::GetErrorMessage(39));
}

class WebRequestTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // File URLs go through the virtual file system.
        if (GetFileSystem() == nullptr)
        {
            CreateFileSystem();
            m_MadeFileSystem = true;
        }
        // The scheduler comes up before the module and TearDown stops them in the reverse order,
        // so the module does not outlast its workers. A failed ASSERT leaves SetUp before the
        // module starts.
        ASSERT_NE(nullptr, CreateJobScheduler("Virel Job System", "Worker Thread", 2));
        InitializeWebRequestPhases();
    }
    void TearDown() override
    {
        // Some tests have already shut the manager down themselves, so the module's shutdown has
        // to bear being run after that.
        ShutdownWebRequestModule();
        DestroyJobScheduler();
        if (m_MadeFileSystem)
            DestroyFileSystem();
    }

    // A request with a buffer handler, begun and run to its end with the main thread's part.
    VirelWebRequest* Start(const std::string& url, int32_t method = kWebRequestGet)
    {
        VirelWebRequest* request = VirelWebRequestManager::Get()->CreateRequest();
        request->SetUrl(core::string(url.c_str()));
        request->SetMethod(method);
        DownloadHandlerBuffer* handler = new DownloadHandlerBuffer();
        request->SetDownloadHandler(handler);
        // The handler starts with the reference held here. It goes after SetDownloadHandler, which
        // leaves the request keeping the handler alive for Body; released earlier, the handler
        // would be gone before the request had it.
        handler->Release();
        // The request is just begun here; the caller pumps it with RunUntilDone or leaves it in
        // flight, as the shutdown tests do. This is an EXPECT because a fatal gtest assertion
        // cannot stand in a function that returns a value.
        EXPECT_EQ(0, request->Begin());
        return request;
    }
    static bool RunUntilDone(VirelWebRequest* request)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!request->IsDone() && std::chrono::steady_clock::now() < deadline)
        {
            // A redirect's next step waits for the main thread, so a loop that merely slept would
            // leave such a request hanging until the deadline.
            GetBackgroundJobQueue()->ExecuteMainThreadCallbacks();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Catches what was queued between the last run in the loop and the request turning done. A
        // completion queued later still needs another run, which the async operation test makes
        // itself.
        GetBackgroundJobQueue()->ExecuteMainThreadCallbacks();
        return request->IsDone();
    }
    static std::string Body(VirelWebRequest* request)
    {
        // The cast holds for requests from Start, whose handler is a DownloadHandlerBuffer; a
        // request built by hand has none here. Going through c_str ends the result at the first
        // zero byte, so this suits text bodies.
        return static_cast<DownloadHandlerBuffer*>(request->GetDownloadHandler())->CopyData().c_str();
    }
    static void Finish(VirelWebRequest* request)
    {
        // The pipeline's own reference goes at the end of its last run.
        for (int i = 0; i < 500 && request->GetReferenceCount() > 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Reached after about one second (500 waits of 2 ms) even when the pipeline still holds
        // its reference. The caller must not use the request afterwards.
        request->Release();
    }

    bool m_MadeFileSystem = false;
};

TEST_F(WebRequestTest, AGetRunsToDoneWithItsBodyHeadersAndVersionField)
{
    LocalHttpServer server(
        [](const LocalHttpRequest&, LocalHttpExchange& exchange) {
            exchange.Respond(200, "OK", {{"Content-Type", "text/plain; charset=utf-8"}}, "hello web");
        });
    VirelWebRequest* request = Start(server.GetBaseUrl() + "/hello");
    ASSERT_TRUE(RunUntilDone(request));
    EXPECT_EQ(kWebRequestDone, request->GetState());
    EXPECT_EQ(0, request->GetError());
    EXPECT_EQ(200, request->GetResponseCode());
    EXPECT_EQ("hello web", Body(request));
    EXPECT_STREQ("text/plain; charset=utf-8", request->GetDownloadHandler()->GetContentType().c_str());
    EXPECT_TRUE(request->GetDownloadHandler()->IsDone());
    EXPECT_FLOAT_EQ(1.0f, request->GetDownloadProgress());
    ASSERT_EQ(1u, server.GetRequestCount());
    // The field that SetRequestHeader refuses with 34 is sent by the engine itself.
    EXPECT_EQ(VirelWebRequest::GetEngineVersionString(), server.GetRequests()[0].Field("X-Virel-Version"));
    // A request runs once: Begin on one that has ended is refused with 35.
    EXPECT_EQ(35, request->Begin());
    Finish(request);
}

TEST_F(WebRequestTest, ErrorStatusesEndAsHttpErrorsWithTheirBody)
{
    LocalHttpServer server([](const LocalHttpRequest&, LocalHttpExchange& exchange)
                           { exchange.Respond(404, "Not Found", {}, "no such page"); });
    VirelWebRequest* request = Start(server.GetBaseUrl() + "/missing");
    ASSERT_TRUE(RunUntilDone(request));
    EXPECT_EQ(kWebRequestHttpError, request->GetState());
    EXPECT_EQ(10, request->GetError());
    EXPECT_EQ(404, request->GetResponseCode());
    EXPECT_EQ("no such page", Body(request));
    // The body has arrived in full, yet the handler is not done as it was after the 200, so the
    // handler's IsDone cannot stand in for the request's.
    EXPECT_FALSE(request->GetDownloadHandler()->IsDone());
    Finish(request);
}

TEST_F(WebRequestTest, RedirectsAreFollowedByTheEngineWithTheMethodRules)
{
    // The relative "landing" of /temporary must resolve against the request's URL to /landing.
    // Paths without a branch of their own echo the method they were asked with, which shows what
    // the engine made of it on the way.
    LocalHttpServer server(
        [](const LocalHttpRequest& request, LocalHttpExchange& exchange)
        {
            if (request.target == "/see-other")
                exchange.Respond(303, "See Other", {{"Location", "/landing"}}, "redirect body");
            else if (request.target == "/temporary")
                exchange.Respond(307, "Temporary", {{"Location", "landing"}}, "");
            else if (request.target == "/no-location")
                exchange.Respond(302, "Found", {}, "");
            else if (request.target == "/loop")
                exchange.Respond(302, "Found", {{"Location", "/loop"}}, "");
            else if (request.target == "/not-modified")
                exchange.Respond(304, "Not Modified", {}, "");
            else
                exchange.Respond(200, "OK", {{"X-Method", request.method}}, "landed " + request.method);
        });
    // The 303 turns the POST into a GET while the 307 keeps the PUT. A 302 without a Location
    // cannot be followed and ends with error 30, and the 304 is a plain end without error.
    const struct
    {
        const char* path;
        int32_t method;
        WebRequestState state;
        int32_t error;
        int64_t code;
        const char* body;
        // Requests the server sees for the row. For /loop that is the first one plus the 32
        // redirects of the default limit, 33 in all; the answer to the last is one redirect too
        // many and gives 18.
        size_t requests;
    } cases[] = {
        {"/see-other", kWebRequestPost, kWebRequestDone, 0, 200, "landed GET", 2},
        {"/temporary", kWebRequestPut, kWebRequestDone, 0, 200, "landed PUT", 2},
        {"/no-location", kWebRequestGet, kWebRequestNetworkError, 30, 302, "", 1},
        {"/loop", kWebRequestGet, kWebRequestNetworkError, 18, 302, "", 33},
        {"/not-modified", kWebRequestGet, kWebRequestDone, 0, 304, "", 1},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.path);
        // The server lives through all rows and its count keeps growing, so each row is measured
        // from here.
        const size_t before = server.GetRequestCount();
        VirelWebRequest* request = Start(server.GetBaseUrl() + test.path, test.method);
        ASSERT_TRUE(RunUntilDone(request));
        EXPECT_EQ(test.state, request->GetState());
        EXPECT_EQ(test.error, request->GetError());
        EXPECT_EQ(test.code, request->GetResponseCode());
        // Bytes of a redirect response never reach the handler.
        EXPECT_EQ(test.body, Body(request));
        EXPECT_EQ(before + test.requests, server.GetRequestCount());
        Finish(request);
    }
}

TEST_F(WebRequestTest, NetworkFailuresAndTimeoutsEndAsNetworkErrors)
{
    // With no listener on the port the connection is refused, which must give error 8 rather than
    // the timeout's 14.
    VirelWebRequest* refused = Start("http://127.0.0.1:" + std::to_string(LocalHttpServer::FindClosedPort()) + "/");
    ASSERT_TRUE(RunUntilDone(refused));
    EXPECT_EQ(kWebRequestNetworkError, refused->GetState());
    EXPECT_EQ(8, refused->GetError());
    Finish(refused);

    LocalHttpServer stalling(
        [](const LocalHttpRequest&, LocalHttpExchange& exchange)
        {
            // Promises 100 bytes and sends 4, then stays quiet for 5 seconds, so the timeout of 1
            // second strikes in the middle of the body, after the response header.
            exchange.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome");
            exchange.Sleep(5000);
        });
    // Built by hand because Start begins the request at once, and the timeout has to be set before
    // that.
    VirelWebRequest* slow = VirelWebRequestManager::Get()->CreateRequest();
    slow->SetUrl(core::string((stalling.GetBaseUrl() + "/slow").c_str()));
    slow->SetTimeoutMs(1000);
    ASSERT_EQ(0, slow->Begin());
    ASSERT_TRUE(RunUntilDone(slow));
    EXPECT_EQ(kWebRequestNetworkError, slow->GetState());
    EXPECT_EQ(14, slow->GetError());
    Finish(slow);
}

TEST_F(WebRequestTest, FileURLsReadThroughTheFileTransport)
{
    // A writable array, since mkstemp replaces the X characters in place; the URLs below use the
    // resulting name.
    char path[] = "/tmp/webrequest-XXXXXX";
    const int descriptor = mkstemp(path);
    ASSERT_GE(descriptor, 0);
    const std::string content(70000, 'f');
    ASSERT_EQ(static_cast<ssize_t>(content.size()), write(descriptor, content.data(), content.size()));
    close(descriptor);

    VirelWebRequest* read = Start(std::string("file://") + path);
    ASSERT_TRUE(RunUntilDone(read));
    EXPECT_EQ(kWebRequestDone, read->GetState());
    EXPECT_EQ(200, read->GetResponseCode());
    EXPECT_EQ(content, Body(read));
    Finish(read);

    // The scheme is matched in any case. A POST to a file is refused with error 36 and leaves the
    // response code at 0, as no response was made.
    VirelWebRequest* post = Start(std::string("FILE://") + path, kWebRequestPost);
    ASSERT_TRUE(RunUntilDone(post));
    EXPECT_EQ(36, post->GetError());
    EXPECT_EQ(0, post->GetResponseCode());
    Finish(post);

    // With the file gone, the path that gave 200 above now gives 404 and the HTTP error state,
    // just as a missing page on a server does.
    unlink(path);
    VirelWebRequest* missing = Start(std::string("file://") + path);
    ASSERT_TRUE(RunUntilDone(missing));
    EXPECT_EQ(kWebRequestHttpError, missing->GetState());
    EXPECT_EQ(404, missing->GetResponseCode());
    Finish(missing);
}

TEST_F(WebRequestTest, TheAsyncOperationCompletesOnTheMainThreadWithItsProgress)
{
    LocalHttpServer server([](const LocalHttpRequest&, LocalHttpExchange& exchange)
                           { exchange.Respond(200, "OK", {}, "done"); });
    VirelWebRequest* request = VirelWebRequestManager::Get()->CreateRequest();
    request->SetUrl(core::string((server.GetBaseUrl() + "/op").c_str()));
    // The operation starts with the test's reference and the Retain below adds the request's, so
    // the wait further down for a count of 1 means that completion has dropped the request's
    // share.
    VirelWebRequestAsyncOperation* operation =
        AsyncOperation::Make<VirelWebRequestAsyncOperation>(kMemWebRequest, request);
    operation->Retain(); // the request's reference, dropped after completion
    request->SetAsyncOperation(operation);
    EXPECT_FLOAT_EQ(0.0f, operation->GetProgress());
    ASSERT_EQ(0, request->Begin());
    ASSERT_TRUE(RunUntilDone(request));
    EXPECT_TRUE(operation->IsDone());
    EXPECT_FLOAT_EQ(1.0f, operation->GetProgress());
    // The request is done before its pipeline queues the completion for the main thread, so
    // the operation's reference goes only with a later run of the main-thread callbacks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (operation->GetReferenceCount() > 1 && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        GetBackgroundJobQueue()->ExecuteMainThreadCallbacks();
    }
    EXPECT_EQ(1, operation->GetReferenceCount());
    operation->Release();
    Finish(request);
}

TEST_F(WebRequestTest, WhatTheMainThreadNeverRanIsReleasedWithTheRequestWhenTheQueueStops)
{
    // A finished request's completion, or a redirect's main-thread step, still queued when the
    // engine stops: the operation and the request lose the references the queued step held.
    LocalHttpServer server(
        [](const LocalHttpRequest& request, LocalHttpExchange& exchange)
        {
            if (request.target == "/moved")
                exchange.Respond(302, "Found", {{"Location", "/landing"}}, "");
            else
                exchange.Respond(200, "OK", {}, "landed");
        });
    const struct
    {
        const char* path;
        // The response code that shows the request has come as far as the step under test: 200 for
        // the finished one, 302 for the one whose redirect waits for the main thread.
        int64_t codeBeforeStop;
        WebRequestState state;
        int32_t error;
    } cases[] = {
        {"/done", 200, kWebRequestDone, 0},
        {"/moved", 302, kWebRequestNetworkError, 17},
    };
    for (const auto& test : cases)
    {
        VirelWebRequest* request = VirelWebRequestManager::Get()->CreateRequest();
        request->SetUrl(core::string((server.GetBaseUrl() + test.path).c_str()));
        VirelWebRequestAsyncOperation* operation =
            AsyncOperation::Make<VirelWebRequestAsyncOperation>(kMemWebRequest, request);
        operation->Retain(); // the request's reference
        request->SetAsyncOperation(operation);
        ASSERT_EQ(0, request->Begin());
        // Polls without running the main-thread callbacks, for about 10 seconds at most. Pumping
        // here, as RunUntilDone does, would run the very step that has to be still queued at the
        // stop.
        for (int i = 0; i < 5000 && request->GetResponseCode() != test.codeBeforeStop; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(test.codeBeforeStop, request->GetResponseCode()) << test.path;

        // No frame runs the main-thread callbacks: the background work ends and the queue stops.
        GetBackgroundJobQueue()->Shutdown(kJobQuitWhenIdle);
        // The finished request keeps its state and error 0; the one waiting to follow its redirect
        // is ended with 17.
        EXPECT_EQ(test.state, request->GetState()) << test.path;
        EXPECT_EQ(test.error, request->GetError()) << test.path;
        EXPECT_EQ(1, operation->GetReferenceCount()) << test.path;
        operation->Release();
        // Checked without the wait that Finish makes, as the queue's shutdown has already ended
        // the background work that held references.
        EXPECT_EQ(1, request->GetReferenceCount()) << test.path;
        request->Release();

        // The next case needs running workers again.
        ShutdownWebRequestModule();
        DestroyJobScheduler();
        // Done after the last row too, so TearDown finds a scheduler and a module to take down.
        ASSERT_NE(nullptr, CreateJobScheduler("Virel Job System", "Worker Thread", 2));
        InitializeWebRequestPhases();
    }
}

TEST_F(WebRequestTest, ShutdownAbortsOnlyRequestsThatAreSending)
{
    LocalHttpServer stalling([](const LocalHttpRequest&, LocalHttpExchange& exchange) { exchange.Sleep(10000); });
    // Created but not begun, so the shutdown must leave it in its first state.
    VirelWebRequest* waiting = VirelWebRequestManager::Get()->CreateRequest();
    VirelWebRequest* sending = Start(stalling.GetBaseUrl() + "/stall");
    // The shutdown has to meet the request while it sends, and a begun request reaches that state
    // on a worker some time later, hence the wait of up to a second.
    for (int i = 0; i < 500 && sending->GetState() != kWebRequestSending; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(kWebRequestSending, sending->GetState());
    VirelWebRequestManager::Get()->Shutdown();
    EXPECT_FALSE(VirelWebRequestManager::Get()->IsInitialized());
    // A sending request is aborted but does not vanish: it still runs to done, here with error 17,
    // and the test still holds its reference.
    ASSERT_TRUE(RunUntilDone(sending));
    EXPECT_EQ(17, sending->GetError());
    EXPECT_EQ(kWebRequestCreated, waiting->GetState());
    EXPECT_EQ(nullptr, VirelWebRequestManager::Get()->CreateRequest());
    Finish(sending);
    waiting->Release();
    // Requests outlive the manager's shutdown and stay counted until their last reference goes, so
    // 0 is reached just after both releases.
    EXPECT_EQ(0u, VirelWebRequestManager::Get()->GetRequestCount());
}

TEST_F(WebRequestTest, ShutdownReleasesWhatScriptWrappersStillHoldOnce)
{
    // A wrapper the collector never finalizes (a download in flight keeps it reachable), or one
    // never sent: the module's shutdown takes the wrapper's reference from its record slot, and
    // the wrapper destroyed afterwards finds nothing to release.
    LocalHttpServer silent([](const LocalHttpRequest&, LocalHttpExchange& exchange) { exchange.Sleep(10000); });
    VirelWebRequestManager* manager = VirelWebRequestManager::Get();
    for (const bool inFlight : {true, false})
    {
        SCOPED_TRACE(inFlight ? "in flight" : "never sent");
        // The first round leaves the manager shut down and unable to create requests, so the
        // second starts the module again; the manager pointer stays valid across this.
        if (!manager->IsInitialized())
            InitializeWebRequestPhases();
        void* slot = nullptr; // the wrapper's record slot
        VirelWebRequest* request = inFlight ? Start(silent.GetBaseUrl() + "/never") : manager->CreateRequest();
        slot = request;
        // The manager gets the address of the slot, through which its shutdown clears it. The slot
        // must therefore stay in place until it has been emptied by the shutdown or by
        // TakeFromOwnerSlot.
        manager->SetOwnerSlot(request, &slot);
        if (inFlight)
        {
            for (int i = 0; i < 500 && request->GetState() != kWebRequestSending; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_EQ(kWebRequestSending, request->GetState());
        }
        ASSERT_EQ(1u, manager->GetRequestCount());
        // The test's one reference counts as the wrapper's and goes here, so the request must not
        // be touched afterwards; its end is watched through the manager's count, and no Release or
        // Finish follows.
        manager->Shutdown();
        EXPECT_EQ(nullptr, slot);
        EXPECT_EQ(nullptr, VirelWebRequestManager::TakeFromOwnerSlot(&slot));
        // The aborted pipeline lets go of the last reference as it ends.
        for (int i = 0; i < 2500 && manager->GetRequestCount() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(0u, manager->GetRequestCount());
    }
}

TEST_F(WebRequestTest, AWrapperDestroyedBeforeShutdownKeepsItsOwnRelease)
{
    VirelWebRequestManager* manager = VirelWebRequestManager::Get();
    VirelWebRequest* request = manager->CreateRequest();
    void* slot = request;
    manager->SetOwnerSlot(request, &slot);
    // Taking hands the reference over instead of dropping it: the slot is cleared, the request
    // comes back alive, and whoever took it owes the Release below.
    EXPECT_EQ(request, VirelWebRequestManager::TakeFromOwnerSlot(&slot));
    EXPECT_EQ(nullptr, slot);
    manager->Shutdown();
    // Shutdown took nothing: the reference is still the destroying wrapper's to drop.
    ASSERT_EQ(1u, manager->GetRequestCount());
    EXPECT_EQ(1, request->GetReferenceCount());
    request->Release();
    EXPECT_EQ(0u, manager->GetRequestCount());
}
} // namespace
