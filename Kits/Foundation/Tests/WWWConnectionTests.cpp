#include "Kits/Foundation/Testing/LocalHttpServer.h"
#include "Kits/Foundation/WWWConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// What the engine side hears from one connection, in order.
struct ConnectionRecorder
{
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::string> headerTexts;
    std::vector<uint32_t> expectedLengths;
    std::vector<int> dataExpectedLengths;
    std::string body;
    int dataBlocks = 0;
    int failureCode = 0;
    std::string failureText;
    std::vector<std::pair<int64_t, int64_t>> progress;

    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Consecutive data blocks count as one event, so orders read plainly.
        if (event == "data" && !events.empty() && events.back() == "data")
            return;
        events.push_back(event);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

ConnectionRecorder* Of(void* udata)
{
    return static_cast<ConnectionRecorder*>(udata);
}

const WWWConnectionCallbacks kRecorderCallbacks = {
    [](void* udata, int status, const char*) { Of(udata)->Add("error " + std::to_string(status)); },
    [](void* udata, int status, uint32_t expected, const char* headerText)
    {
        ConnectionRecorder* recorder = Of(udata);
        {
            std::lock_guard<std::mutex> lock(recorder->mutex);
            recorder->headerTexts.push_back(headerText != nullptr ? headerText : "(null)");
            recorder->expectedLengths.push_back(expected);
        }
        recorder->Add("response " + std::to_string(status));
    },
    [](void* udata, const void* bytes, int length, int expected)
    {
        ConnectionRecorder* recorder = Of(udata);
        {
            std::lock_guard<std::mutex> lock(recorder->mutex);
            recorder->body.append(static_cast<const char*>(bytes), static_cast<size_t>(length));
            recorder->dataExpectedLengths.push_back(expected);
            ++recorder->dataBlocks;
        }
        recorder->Add("data");
    },
    [](void* udata, int code, const char* description)
    {
        ConnectionRecorder* recorder = Of(udata);
        {
            std::lock_guard<std::mutex> lock(recorder->mutex);
            recorder->failureCode = code;
            recorder->failureText = description != nullptr ? description : "";
        }
        recorder->Add("failure");
        return 0;
    },
    [](void* udata) { Of(udata)->Add("finished"); },
    [](void* udata, int64_t written, int64_t expected)
    {
        ConnectionRecorder* recorder = Of(udata);
        std::lock_guard<std::mutex> lock(recorder->mutex);
        recorder->progress.emplace_back(written, expected);
    },
};

typedef std::vector<std::pair<std::string, std::string>> Fields;

class WWWConnectionTest : public testing::Test
{
protected:
    void SetUp() override { WWWConnectionSetCallbacks(&kRecorderCallbacks); }
    void TearDown() override
    {
        WWWConnectionSetCallbacks(nullptr);
        WWWConnectionSetDelegateClassName("VirelWWWConnectionDelegate");
        VirelWWWConnectionSelfSignedCertDelegate::SetAnchorCertificates(nullptr);
    }

    // One blocking request, as the engine transport makes it.
    void Run(ConnectionRecorder& recorder, const std::string& url, const char* method = "GET",
             const std::string& body = "", const WWWHeaderFields* headers = nullptr, uint64_t timeout = ~0ull)
    {
        VirelWWWConnectionDelegate* delegate = WWWConnectionCreate(&recorder, method, headers, url.c_str());
        WWWConnectionStart(delegate, body.empty() ? nullptr : body.data(), body.size(), true, timeout);
        WWWConnectionDestroy(delegate);
    }
};

TEST_F(WWWConnectionTest, EveryMethodReachesTheServerWithItsBodyAndTheResponseComesBackInOrder)
{
    LocalHttpServer server(
        [](const LocalHttpRequest& request, LocalHttpExchange& exchange) {
            exchange.Respond(200, "OK", {{"X-Method", request.method}}, request.method == "HEAD" ? "" : "reply");
        });
    ASSERT_TRUE(server.IsRunning());
    const struct
    {
        const char* method;
        const char* body;
    } cases[] = {{"GET", ""}, {"POST", "a=1&b=2"}, {"PUT", "put body"}, {"HEAD", ""}, {"DELETE", ""}, {"PATCH", "p"}};
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.method);
        ConnectionRecorder recorder;
        const size_t before = server.GetRequestCount();
        Run(recorder, server.GetBaseUrl() + "/method", test.method, test.body);
        ASSERT_EQ(before + 1, server.GetRequestCount());
        const LocalHttpRequest request = server.GetRequests().back();
        EXPECT_EQ(test.method, request.method);
        EXPECT_EQ(test.body, request.body);
        if (*test.body != '\0')
        {
            EXPECT_EQ(std::to_string(std::string(test.body).size()), request.Field("Content-Length"));
        }
        const bool head = std::string(test.method) == "HEAD";
        const std::vector<std::string> expected = head ? std::vector<std::string>{"response 200", "finished"}
                                                       : std::vector<std::string>{"response 200", "data", "finished"};
        EXPECT_EQ(expected, recorder.Events());
        EXPECT_EQ(head ? "" : "reply", recorder.body);
        ASSERT_EQ(1u, recorder.headerTexts.size());
        EXPECT_NE(std::string::npos, recorder.headerTexts[0].find(std::string("X-Method: ") + test.method + "\n"));
        EXPECT_EQ(0u, recorder.headerTexts[0].find("Status: HTTP/1.1 200 no error\n"));
    }
}

TEST_F(WWWConnectionTest, RequestFieldsAreSentAndUnsafeOnesAreLeftOut)
{
    LocalHttpServer server(
        [](const LocalHttpRequest&, LocalHttpExchange& exchange) {
            exchange.Respond(200, "OK", {{"X-Reply", "one"}, {"x-reply", "two"}}, "");
        });
    WWWHeaderFields headers;
    headers.push_back({"X-Custom", "value 1"});
    headers.push_back({"X-Empty", ""});
    headers.push_back({"X-Injected", "a\r\nX-Smuggled: yes"});
    ConnectionRecorder recorder;
    Run(recorder, server.GetBaseUrl() + "/fields", "GET", "", &headers);
    ASSERT_EQ(1u, server.GetRequestCount());
    const LocalHttpRequest request = server.GetRequests()[0];
    EXPECT_EQ("value 1", request.Field("X-Custom"));
    EXPECT_TRUE(request.HasField("X-Empty"));
    EXPECT_FALSE(request.HasField("X-Injected"));
    EXPECT_FALSE(request.HasField("X-Smuggled"));
    EXPECT_FALSE(request.HasField("Authorization"));
    ASSERT_EQ(1u, recorder.headerTexts.size());
    // Fields of one name are joined as the platform's dictionary joins them.
    EXPECT_NE(std::string::npos, recorder.headerTexts[0].find("X-Reply: one, two\n"));
}

TEST_F(WWWConnectionTest, ABodyArrivesInBlocksWithItsExpectedLength)
{
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    LocalHttpServer server(
        [&big](const LocalHttpRequest&, LocalHttpExchange& exchange)
        {
            exchange.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n");
            for (size_t offset = 0; offset < big.size(); offset += 50000)
            {
                exchange.Write(big.substr(offset, 50000));
                exchange.Sleep(5);
            }
        });
    ConnectionRecorder recorder;
    Run(recorder, server.GetBaseUrl() + "/big");
    EXPECT_EQ((std::vector<std::string>{"response 200", "data", "finished"}), recorder.Events());
    EXPECT_EQ(big, recorder.body);
    EXPECT_GT(recorder.dataBlocks, 1);
    ASSERT_EQ(1u, recorder.expectedLengths.size());
    EXPECT_EQ(big.size(), recorder.expectedLengths[0]);
    for (int expected : recorder.dataExpectedLengths)
        EXPECT_EQ(static_cast<int>(big.size()), expected);
}

TEST_F(WWWConnectionTest, UploadProgressRisesToTheWholeBody)
{
    LocalHttpServer server([](const LocalHttpRequest& request, LocalHttpExchange& exchange)
                           { exchange.Respond(200, "OK", {}, std::to_string(request.body.size())); });
    const std::string body(2 * 1024 * 1024, 'u');
    ConnectionRecorder recorder;
    Run(recorder, server.GetBaseUrl() + "/upload", "POST", body);
    EXPECT_EQ(std::to_string(body.size()), recorder.body);
    ASSERT_FALSE(recorder.progress.empty());
    int64_t last = 0;
    for (const auto& step : recorder.progress)
    {
        EXPECT_GT(step.first, last);
        EXPECT_EQ(static_cast<int64_t>(body.size()), step.second);
        last = step.first;
    }
    EXPECT_EQ(static_cast<int64_t>(body.size()), last);
}

TEST_F(WWWConnectionTest, ErrorStatusesReportTheErrorFirstAndStillDeliverTheBody)
{
    const struct
    {
        int status;
        const char* statusLine;
    } cases[] = {{404, "Status: HTTP/1.1 404 not found\n"}, {500, "Status: HTTP/1.1 500 internal server error\n"}};
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.status);
        LocalHttpServer server([&test](const LocalHttpRequest&, LocalHttpExchange& exchange)
                               { exchange.Respond(test.status, "Whatever", {}, "missing page"); });
        ConnectionRecorder recorder;
        Run(recorder, server.GetBaseUrl() + "/missing");
        const std::string status = std::to_string(test.status);
        EXPECT_EQ((std::vector<std::string>{"error " + status, "response " + status, "data", "finished"}),
                  recorder.Events());
        EXPECT_EQ("missing page", recorder.body);
        ASSERT_EQ(1u, recorder.headerTexts.size());
        EXPECT_EQ(0u, recorder.headerTexts[0].find(test.statusLine));
    }
}

TEST_F(WWWConnectionTest, ABlockingRequestReportsARedirectWithItsAbsoluteLocationAndGoesNoFurther)
{
    LocalHttpServer server(
        [](const LocalHttpRequest& request, LocalHttpExchange& exchange)
        {
            if (request.target == "/from")
                exchange.Respond(302, "Found", {{"Location", "/to?x=1"}}, "moved body");
            else
                exchange.Respond(200, "OK", {}, "target");
        });
    ConnectionRecorder recorder;
    Run(recorder, server.GetBaseUrl() + "/from");
    EXPECT_EQ((std::vector<std::string>{"response 302"}), recorder.Events());
    ASSERT_EQ(1u, recorder.headerTexts.size());
    EXPECT_NE(std::string::npos, recorder.headerTexts[0].find("Location: " + server.GetBaseUrl() + "/to?x=1\n"));
    EXPECT_EQ(0u, recorder.expectedLengths[0]);
    EXPECT_EQ(1u, server.GetRequestCount());
}

TEST_F(WWWConnectionTest, ARedirectToAnythingButHttpOrHttpsFails)
{
    const char* locations[] = {"file:///etc/passwd", "ftp://127.0.0.1/x", "http://[bad", "gopher://x/"};
    for (const char* location : locations)
    {
        SCOPED_TRACE(location);
        LocalHttpServer server(
            [location](const LocalHttpRequest&, LocalHttpExchange& exchange) {
                exchange.Respond(301, "Moved", {{"Location", location}}, "");
            });
        ConnectionRecorder recorder;
        Run(recorder, server.GetBaseUrl() + "/from");
        EXPECT_EQ((std::vector<std::string>{"failure", "finished"}), recorder.Events());
        EXPECT_EQ(kWWWErrorRedirectToNonExistentLocation, recorder.failureCode);
    }
}

TEST_F(WWWConnectionTest, ANonBlockingRequestFollowsRedirectsItself)
{
    LocalHttpServer server(
        [](const LocalHttpRequest& request, LocalHttpExchange& exchange)
        {
            if (request.target == "/from")
                exchange.Respond(303, "See Other", {{"Location", "/to"}}, "");
            else
                exchange.Respond(200, "OK", {{"X-Seen-Method", request.method}}, "arrived");
        });
    ConnectionRecorder recorder;
    VirelWWWConnectionDelegate* delegate =
        WWWConnectionCreate(&recorder, "POST", nullptr, (server.GetBaseUrl() + "/from").c_str());
    WWWConnectionStart(delegate, "data", 4, false, ~0ull);
    WWWConnectionWaitUntilDone(delegate);
    WWWConnectionDestroy(delegate);
    EXPECT_EQ((std::vector<std::string>{"response 200", "data", "finished"}), recorder.Events());
    EXPECT_EQ("arrived", recorder.body);
    ASSERT_EQ(2u, server.GetRequestCount());
    EXPECT_EQ("GET", server.GetRequests()[1].method);
    EXPECT_EQ("", server.GetRequests()[1].body);
}

TEST_F(WWWConnectionTest, RedirectAndNotModifiedResponsesReportNoExpectedLength)
{
    LocalHttpServer server([](const LocalHttpRequest&, LocalHttpExchange& exchange)
                           { exchange.Write("HTTP/1.1 304 Not Modified\r\nContent-Length: 120\r\n\r\n"); });
    ConnectionRecorder recorder;
    Run(recorder, server.GetBaseUrl() + "/cached");
    ASSERT_EQ(1u, recorder.expectedLengths.size());
    EXPECT_EQ(0u, recorder.expectedLengths[0]);
    EXPECT_EQ((std::vector<std::string>{"response 304", "finished"}), recorder.Events());
}

TEST_F(WWWConnectionTest, AResponseLengthBeyond32BitsIsReportedAsUnknown)
{
    LocalHttpServer server([](const LocalHttpRequest&, LocalHttpExchange& exchange)
                           { exchange.Write("HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n\r\n"); });
    ConnectionRecorder recorder;
    Run(recorder, server.GetBaseUrl() + "/huge", "HEAD");
    ASSERT_EQ(1u, recorder.expectedLengths.size());
    EXPECT_EQ(0u, recorder.expectedLengths[0]);
}

TEST_F(WWWConnectionTest, ABodyBeyond32BitsIsRefusedWithoutSendingAnything)
{
    LocalHttpServer server([](const LocalHttpRequest&, LocalHttpExchange& exchange)
                           { exchange.Respond(200, "OK", {}, ""); });
    ConnectionRecorder recorder;
    const char byte = 'x';
    VirelWWWConnectionDelegate* delegate =
        WWWConnectionCreate(&recorder, "POST", nullptr, (server.GetBaseUrl() + "/upload").c_str());
    // The length alone is over the limit: the layer must refuse before it reads a byte of it.
    WWWConnectionStart(delegate, &byte, 0x100000000ull, true, ~0ull);
    WWWConnectionDestroy(delegate);
    EXPECT_EQ((std::vector<std::string>{"failure", "finished"}), recorder.Events());
    EXPECT_EQ(kWWWErrorDataLengthExceedsMaximum, recorder.failureCode);
    EXPECT_EQ(0u, server.GetRequestCount());
}

TEST_F(WWWConnectionTest, FileURLsReadOnTheFileQueueWithoutHeaderText)
{
    char path[] = "/tmp/wwwconnection-XXXXXX";
    const int descriptor = mkstemp(path);
    ASSERT_GE(descriptor, 0);
    const std::string content = "file content\n";
    ASSERT_EQ(static_cast<ssize_t>(content.size()), write(descriptor, content.data(), content.size()));
    close(descriptor);

    ConnectionRecorder recorder;
    Run(recorder, std::string("file://") + path);
    EXPECT_EQ((std::vector<std::string>{"response 200", "data", "finished"}), recorder.Events());
    EXPECT_EQ(content, recorder.body);
    EXPECT_EQ("(null)", recorder.headerTexts.at(0));
    EXPECT_GT(GetWWWFileQueueWidth(), 0);
    EXPECT_EQ(5 * GetWWWFileQueueWidth(), GetWWWWebQueueWidth());

    ConnectionRecorder missing;
    unlink(path);
    Run(missing, std::string("file://") + path);
    EXPECT_EQ((std::vector<std::string>{"failure", "finished"}), missing.Events());
    EXPECT_EQ(kWWWErrorFileDoesNotExist, missing.failureCode);
}

TEST_F(WWWConnectionTest, CancelFromAnotherThreadWakesTheWaiterAndSilencesTheConnection)
{
    LocalHttpServer server(
        [](const LocalHttpRequest&, LocalHttpExchange& exchange)
        {
            exchange.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst");
            exchange.Sleep(10000);
        });
    ConnectionRecorder recorder;
    VirelWWWConnectionDelegate* delegate =
        WWWConnectionCreate(&recorder, "GET", nullptr, (server.GetBaseUrl() + "/slow").c_str());
    std::thread canceller(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            WWWConnectionCancel(delegate);
        });
    const auto start = std::chrono::steady_clock::now();
    WWWConnectionStart(delegate, nullptr, 0, true, ~0ull);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const std::vector<std::string> seen = recorder.Events();
    // Waiting again after the end returns at once.
    WWWConnectionWaitUntilDone(delegate);
    WWWConnectionDestroy(delegate);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(seen, recorder.Events());
    EXPECT_EQ((std::vector<std::string>{"response 200", "data"}), seen);
}

TEST_F(WWWConnectionTest, TimeoutsAndRefusedConnectionsFailWithTheirCodes)
{
    LocalHttpServer stalling([](const LocalHttpRequest&, LocalHttpExchange& exchange) { exchange.Sleep(5000); });
    ConnectionRecorder timedOut;
    const auto start = std::chrono::steady_clock::now();
    Run(timedOut, stalling.GetBaseUrl() + "/stall", "GET", "", nullptr, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ((std::vector<std::string>{"failure", "finished"}), timedOut.Events());
    EXPECT_EQ(kWWWErrorTimedOut, timedOut.failureCode);

    ConnectionRecorder refused;
    Run(refused, "http://127.0.0.1:" + std::to_string(LocalHttpServer::FindClosedPort()) + "/");
    EXPECT_EQ((std::vector<std::string>{"failure", "finished"}), refused.Events());
    EXPECT_EQ(kWWWErrorCannotConnectToHost, refused.failureCode);
    EXPECT_FALSE(refused.failureText.empty());
}

TEST_F(WWWConnectionTest, BadURLsAndSchemesFailThroughTheFailurePath)
{
    const struct
    {
        const char* url;
        int code;
    } cases[] = {{"http://[::1", kWWWErrorBadURL},
                 {"ftp://127.0.0.1/file", kWWWErrorUnsupportedURL},
                 {"not a url", kWWWErrorBadURL}};
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.url);
        ConnectionRecorder recorder;
        Run(recorder, test.url);
        EXPECT_EQ((std::vector<std::string>{"failure", "finished"}), recorder.Events());
        EXPECT_EQ(test.code, recorder.failureCode);
    }
}

TEST_F(WWWConnectionTest, MalformedResponsesFailWithoutAResponse)
{
    const std::string longField = "X-Long: " + std::string(70000, 'v') + "\r\n";
    const std::string manyFields = []
    {
        std::string fields;
        for (int i = 0; i < 2000; ++i)
            fields += "X-Field-" + std::to_string(i) + ": " + std::string(40, 'f') + "\r\n";
        return fields;
    }();
    const struct
    {
        const char* name;
        std::string response;
    } cases[] = {
        {"status line", "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n"},
        {"field line", "HTTP/1.1 200 OK\r\nNo colon here\r\n\r\n"},
        {"field name", "HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n"},
        {"long field", "HTTP/1.1 200 OK\r\n" + longField + "\r\n"},
        {"oversized block", "HTTP/1.1 200 OK\r\n" + manyFields + "\r\n"},
        {"nothing", ""},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        LocalHttpServer server([&test](const LocalHttpRequest&, LocalHttpExchange& exchange)
                               { exchange.Write(test.response); });
        ConnectionRecorder recorder;
        Run(recorder, server.GetBaseUrl() + "/bad");
        EXPECT_EQ((std::vector<std::string>{"failure", "finished"}), recorder.Events());
        EXPECT_NE(0, recorder.failureCode);
        EXPECT_FALSE(recorder.failureText.empty());
    }
}

TEST_F(WWWConnectionTest, PlainHttpIsWarnedAboutAndOtherSchemesAreNot)
{
    const struct
    {
        const char* url;
        bool warned;
    } cases[] = {{"http://127.0.0.1/", true},
                 {"HTTP://127.0.0.1/", true},
                 {"https://127.0.0.1/", false},
                 {"file:///tmp/x", false},
                 {"http://[bad", false}};
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.url);
        testing::internal::CaptureStderr();
        VirelWWWConnectionDelegate* delegate = WWWConnectionCreate(nullptr, "GET", nullptr, test.url);
        const std::string output = testing::internal::GetCapturedStderr();
        WWWConnectionDestroy(delegate);
        EXPECT_EQ(test.warned, output.find("You are using download over http.") != std::string::npos) << output;
    }
}

class WWWConnectionTLSTest : public WWWConnectionTest
{
protected:
    static void SetUpTestSuite() { s_Certificate = new LocalTestCertificate(LocalTestCertificate::Make()); }
    static void TearDownTestSuite()
    {
        delete s_Certificate;
        s_Certificate = nullptr;
    }
    void TrustFixtureCertificate()
    {
        ASSERT_TRUE(WWWConnectionSetDelegateClassName("VirelWWWConnectionSelfSignedCertDelegate"));
        VirelWWWConnectionSelfSignedCertDelegate::SetAnchorCertificates(s_Certificate->certificatePem.c_str());
    }
    static std::string WithUser(const std::string& baseUrl, const std::string& userInfo, const std::string& rest)
    {
        const size_t authority = baseUrl.find("://") + 3;
        return baseUrl.substr(0, authority) + userInfo + "@" + baseUrl.substr(authority) + rest;
    }
    static LocalTestCertificate* s_Certificate;
};
LocalTestCertificate* WWWConnectionTLSTest::s_Certificate = nullptr;

// Answers 401 with a Basic challenge until the request carries the expected credentials.
LocalHttpServer::Handler Protected(const std::string& expectedAuthorization)
{
    return [expectedAuthorization](const LocalHttpRequest& request, LocalHttpExchange& exchange)
    {
        if (request.Field("Authorization") == expectedAuthorization)
            exchange.Respond(200, "OK", {}, "secret");
        else
            exchange.Respond(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"test\""}}, "denied");
    };
}

TEST_F(WWWConnectionTLSTest, OnlyTheConfiguredAnchorMakesTheSelfSignedServerTrusted)
{
    LocalHttpServer server([](const LocalHttpRequest&, LocalHttpExchange& exchange)
                           { exchange.Respond(200, "OK", {}, "over tls"); },
                           s_Certificate);
    const std::string url = server.GetBaseUrl() + "/tls";

    ConnectionRecorder byDefault;
    Run(byDefault, url);
    EXPECT_EQ((std::vector<std::string>{"failure", "finished"}), byDefault.Events());
    EXPECT_EQ(kWWWErrorServerCertificateUntrusted, byDefault.failureCode);

    ASSERT_TRUE(WWWConnectionSetDelegateClassName("VirelWWWConnectionSelfSignedCertDelegate"));
    ConnectionRecorder withoutAnchors;
    Run(withoutAnchors, url);
    EXPECT_EQ(kWWWErrorServerCertificateUntrusted, withoutAnchors.failureCode);

    TrustFixtureCertificate();
    ConnectionRecorder trusted;
    Run(trusted, url);
    EXPECT_EQ((std::vector<std::string>{"response 200", "data", "finished"}), trusted.Events());
    EXPECT_EQ("over tls", trusted.body);
    EXPECT_FALSE(WWWConnectionSetDelegateClassName("NoSuchDelegate"));
}

TEST_F(WWWConnectionTLSTest, URLCredentialsAnswerTheFirstChallengeOverHttpsOnly)
{
    // "pa ss:@" percent-encoded in the URL; the server sees it decoded in the Basic credentials.
    const std::string expected = "Basic dXNlcjpwYSBzczpA"; // base64("user:pa ss:@")
    LocalHttpServer server(Protected(expected), s_Certificate);
    TrustFixtureCertificate();
    ConnectionRecorder recorder;
    Run(recorder, WithUser(server.GetBaseUrl(), "user:pa%20ss%3A%40", "/secret/path?q=1#fragment"));
    EXPECT_EQ((std::vector<std::string>{"response 200", "data", "finished"}), recorder.Events());
    EXPECT_EQ("secret", recorder.body);
    const std::vector<LocalHttpRequest> requests = server.GetRequests();
    ASSERT_EQ(2u, requests.size());
    // Never in advance: the first request carries no credentials, and the user information
    // never travels in the request target.
    EXPECT_FALSE(requests[0].HasField("Authorization"));
    EXPECT_EQ(expected, requests[1].Field("Authorization"));
    for (const LocalHttpRequest& request : requests)
        EXPECT_EQ("/secret/path?q=1", request.target);
}

TEST_F(WWWConnectionTLSTest, CredentialsAreNotOfferedTwiceNorWhenIncompleteNorInTheClear)
{
    LocalHttpServer tlsServer(Protected("Basic never"), s_Certificate);
    LocalHttpServer plainServer(Protected("Basic dXNlcjpwYXNz"));
    TrustFixtureCertificate();
    const struct
    {
        const char* name;
        std::string url;
        size_t requests;
    } cases[] = {
        {"wrong credentials: one retry, then cancelled", WithUser(tlsServer.GetBaseUrl(), "user:wrong", "/"), 2},
        {"user without password", WithUser(tlsServer.GetBaseUrl(), "user", "/"), 1},
        {"empty password", WithUser(tlsServer.GetBaseUrl(), "user:", "/"), 1},
        {"plain http", WithUser(plainServer.GetBaseUrl(), "user:pass", "/"), 1},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        LocalHttpServer& server = test.url.compare(0, 5, "https") == 0 ? tlsServer : plainServer;
        const size_t before = server.GetRequestCount();
        ConnectionRecorder recorder;
        Run(recorder, test.url);
        EXPECT_EQ((std::vector<std::string>{"failure", "finished"}), recorder.Events());
        EXPECT_EQ(kWWWErrorUserCancelledAuthentication, recorder.failureCode);
        EXPECT_EQ(before + test.requests, server.GetRequestCount());
    }
    for (const LocalHttpRequest& request : plainServer.GetRequests())
        EXPECT_FALSE(request.HasField("Authorization"));
}

TEST(WWWResponseParsing, UserInformationIsTakenOutAndEverythingElseStaysAsItStood)
{
    const struct
    {
        const char* url;
        bool found;
        const char* stripped;
        const char* user;
        const char* password;
        bool hasPassword;
    } cases[] = {
        {"https://ann:se%40cret@example.org:8443/a/b?c=d#e", true, "https://example.org:8443/a/b?c=d#e", "ann",
         "se@cret", true},
        {"http://ann@example.org", true, "http://example.org", "ann", "", false},
        {"http://ann:@example.org/", true, "http://example.org/", "ann", "", true},
        {"http://example.org/path@with-at", false, "", "", "", false},
        {"no-scheme", false, "", "", "", false},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.url);
        core::string stripped, user, password;
        bool hasPassword = false;
        ASSERT_EQ(test.found, ExtractURLUserInfo(test.url, stripped, user, password, hasPassword));
        if (!test.found)
            continue;
        EXPECT_STREQ(test.stripped, stripped.c_str());
        EXPECT_STREQ(test.user, user.c_str());
        EXPECT_STREQ(test.password, password.c_str());
        EXPECT_EQ(test.hasPassword, hasPassword);
    }
}

TEST(WWWResponseParsing, RedirectLocationsResolveAgainstTheRequestOnlyToHttpAndHttps)
{
    const struct
    {
        const char* location;
        const char* expected; // null: refused
    } cases[] = {
        {"/other?x=1", "http://host:81/other?x=1"},
        {"next", "http://host:81/dir/next"},
        {"//cdn.example/x", "http://cdn.example/x"},
        {"https://secure.example/", "https://secure.example/"},
        {"HTTPS://Secure.example/", "https://Secure.example/"},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"", nullptr},
        {"http://[::1", nullptr},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.location);
        core::string absolute;
        const bool resolved = ResolveRedirectLocation("http://host:81/dir/page", test.location, absolute);
        ASSERT_EQ(test.expected != nullptr, resolved);
        if (resolved)
        {
            EXPECT_STREQ(test.expected, absolute.c_str());
        }
    }
}

// Texts the URL library accepts but writes in a form it cannot read again, with a scheme that is
// none or with a byte outside printable ASCII: a URL the engine hands on must read back as itself
// and survive a script's string.
TEST(WWWResponseParsing, NormalisedAndResolvedURLsReadBackAsThemselves)
{
    const struct
    {
        const char* base; // null: the text alone is normalised
        const char* reference;
        const char* expected; // null: refused
    } cases[] = {
        {nullptr, "http://host/a/./b/../c?x#y", "http://host/a/c?x#y"},
        {nullptr, "file:///tmp/a", "file:///tmp/a"},
        {nullptr, "file:3//home/x", nullptr},
        {nullptr, "fi0+:/P%D7", nullptr},
        {"https://host/dir/page", "../up", "https://host/up"},
        {"https://host/dir/page", ".file:///a/b", nullptr},
        {"https://host/dir/page", "file:3//home/x", nullptr},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.reference);
        core::string absolute;
        const bool read = test.base == nullptr ? ParseAbsoluteURL(test.reference, absolute)
                                               : ResolveURLReference(test.base, test.reference, absolute);
        ASSERT_EQ(test.expected != nullptr, read);
        if (read)
        {
            EXPECT_STREQ(test.expected, absolute.c_str());
        }
    }

    // The inputs that found such texts: a URL on the first line, a reference to resolve
    // against it after.
    const std::string folder = std::string(VIREL_TEST_FIXTURES) + "/url";
    for (const char* name : {"file-url-read-back-with-a-host", "reference-with-a-dot-before-its-scheme",
                             "host-escape-decoded-outside-ascii"})
    {
        SCOPED_TRACE(name);
        FILE* file = std::fopen((folder + "/" + name).c_str(), "rb");
        ASSERT_NE(nullptr, file);
        std::string input;
        char buffer[512];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
            input.append(buffer, got);
        std::fclose(file);
        const std::string text = input.substr(0, input.find('\n'));
        const std::string reference = input.find('\n') != std::string::npos ? input.substr(input.find('\n') + 1) : "";
        core::string absolute, again;
        const auto printable = [](const core::string& url)
        {
            for (char c : url)
                if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
                    return false;
            return true;
        };
        if (ParseAbsoluteURL(text.c_str(), absolute))
        {
            EXPECT_TRUE(printable(absolute)) << absolute.c_str();
            ASSERT_TRUE(ParseAbsoluteURL(absolute.c_str(), again)) << absolute.c_str();
            EXPECT_STREQ(absolute.c_str(), again.c_str());
        }
        if (ResolveURLReference(text.c_str(), reference.c_str(), absolute))
        {
            EXPECT_TRUE(printable(absolute)) << absolute.c_str();
            ASSERT_TRUE(ParseAbsoluteURL(absolute.c_str(), again)) << absolute.c_str();
            EXPECT_STREQ(absolute.c_str(), again.c_str());
        }
    }
}

TEST(WWWResponseParsing, HeaderBlocksParseFoldAndJoin)
{
    WWWResponseHeaderParser parser;
    const char* lines[] = {"HTTP/1.1 206 Partial\r\n", "Content-Length: 42\r\n",
                           "X-Fold: first\r\n",        "  second\r\n",
                           "x-fold: third\n",          "\r\n"};
    for (const char* line : lines)
        ASSERT_TRUE(parser.FeedLine(line, std::strlen(line))) << line << parser.GetError();
    EXPECT_TRUE(parser.IsComplete());
    EXPECT_EQ(206, parser.GetStatus());
    EXPECT_EQ(42, parser.GetContentLength());
    ASSERT_EQ(2u, parser.GetFields().size());
    EXPECT_STREQ("first second, third", parser.GetFields()[1].value.c_str());
    EXPECT_STREQ("Status: HTTP/1.1 206 partial content\nContent-Length: 42\nX-Fold: first second, third\n",
                 BuildResponseHeaderText(parser.GetStatus(), parser.GetFields()).c_str());
    EXPECT_FALSE(parser.FeedLine("X-After: end\r\n", 14));

    const char* statusLines[] = {"HTTP/2 200",         "HTTP/1.0 404 Not Found", "HTTP/1.1 099 Low",
                                 "HTTP/1.1 2000 Long", "HTTP/x 200 OK",          "ICY 200 OK",
                                 "HTTP/1.1 200\x01"};
    const bool valid[] = {true, true, false, false, false, false, false};
    for (size_t i = 0; i < sizeof(valid) / sizeof(valid[0]); ++i)
    {
        int status = 0;
        EXPECT_EQ(valid[i], ParseHTTPStatusLine(statusLines[i], std::strlen(statusLines[i]), &status))
            << statusLines[i];
    }
}
} // namespace
