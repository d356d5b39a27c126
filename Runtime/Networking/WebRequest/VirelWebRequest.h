#pragma once
// VirelWebRequest: one HTTP(S) or "file://" transfer that a script creates, configures (URL,
// method, handlers) and starts once. Begin never blocks the main thread: the transfer runs as a
// short program of steps (a stack; a null entry stops a run) on the background job queue, one
// run at a time under the request's mutex; the transport performs each exchange; the engine
// follows redirects itself (at most 32 in the request's life), resolving each "Location" on the
// main thread through the script method WebRequestUtils.RedirectTo; the end is reported through
// a VirelWebRequestAsyncOperation completed on the main thread.
//
// Ownership: reference counted (atomic); the script wrapper holds the first reference, a
// running pipeline one, the async operation one. Created only through VirelWebRequestManager.
// The wrapper's reference sits in its record slot, which the manager knows (SetOwnerSlot): the
// module's shutdown takes it from a wrapper still holding it, so a request the collector never
// got to (one still in flight keeps its wrapper reachable) does not outlive the engine.
// Failures end as an error code (GetErrorMessage) and a final state; nothing throws and
// ordinary failures are not logged. The state and error are single words the main thread reads
// without a lock.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/Networking/WebRequest/HeaderHelper.h"
#include "Runtime/ScriptComponents/Coroutine.h"

#include <atomic>
#include <cstdint>

class DownloadHandler;
class UploadHandler;
class VirelWebRequestTransport;

enum VirelWebRequestMethod : int32_t
{
    kWebRequestGet = 0,
    kWebRequestPost = 1,
    kWebRequestPut = 2,
    kWebRequestHead = 3,
    kWebRequestCustom = 4,
};

enum WebRequestState : int32_t
{
    kWebRequestCreated = 1,
    kWebRequestSending = 2,
    kWebRequestDone = 3,
    kWebRequestNetworkError = 4,
    kWebRequestHttpError = 5,
};

class RedirectHelper
{
public:
    RedirectHelper() { SetLimit(32); }
    // 29 for a limit above 128 or below the redirects counted; a negative limit means none.
    int32_t SetLimit(int32_t limit);
    // 18 once a followable redirect goes past the limit; other codes count nothing.
    int32_t OnResponse(int64_t code);
    int32_t GetLimit() const { return m_Limit; }
    int32_t GetCount() const { return m_Count; }

private:
    int32_t m_Limit = 32;
    int32_t m_Count = 0;
};

// One exchange with the server: its status and response headers.
class StatusHelper
{
public:
    virtual ~StatusHelper() = default;
    int64_t GetStatusCode() const { return m_Code.load(std::memory_order_acquire); }
    int32_t SetStatusCode(int64_t code)
    {
        m_Code.store(code, std::memory_order_release);
        return 0;
    }
    bool IsError() const { return GetStatusCode() >= 400; }
    bool IsFinal() const;
    bool IsRedirect() const { return IsRedirectCode(GetStatusCode()); }
    HeaderHelper& GetHeaders() { return m_Headers; }
    const HeaderHelper& GetHeaders() const { return m_Headers; }

    // 300..308 except 304 and 306.
    static bool IsRedirectCode(int64_t code) { return code >= 300 && code <= 308 && code != 304 && code != 306; }

private:
    std::atomic<int64_t> m_Code{0};
    HeaderHelper m_Headers;
};

class VirelWebRequest;

class VirelWebRequestAsyncOperation : public AsyncOperation
{
public:
    VirelWebRequestAsyncOperation(MemoryLabel label, VirelWebRequest* request);
    ~VirelWebRequestAsyncOperation() override;
    bool IsDone() const override;
    float GetProgress() const override;
    VirelWebRequest* GetRequest() const { return m_Request; }

private:
    VirelWebRequest* m_Request;
};

class VirelWebRequest
{
public:
    typedef void (*Step)(VirelWebRequest& request);

    VirelWebRequest();
    virtual ~VirelWebRequest();
    VirelWebRequest(const VirelWebRequest&) = delete;
    VirelWebRequest& operator=(const VirelWebRequest&) = delete;

    // A file transport for "file://" URLs, else the platform's HTTP one.
    virtual VirelWebRequestTransport* CreateTransport();
    // 0, or 35 when the request was sent already.
    int32_t Begin();
    void Abort();
    float GetDownloadProgress() const;
    float GetUploadProgress() const;

    void Retain() { m_RefCount.fetch_add(1, std::memory_order_acq_rel); }
    void Release();
    int32_t GetReferenceCount() const { return m_RefCount.load(std::memory_order_acquire); }

    int32_t SetDownloadHandler(DownloadHandler* handler);
    int32_t SetUploadHandler(UploadHandler* handler);
    DownloadHandler* GetDownloadHandler() const { return m_DownloadHandler; }
    UploadHandler* GetUploadHandler() const { return m_UploadHandler; }

    static const char* GetErrorMessage(int32_t code);

    // Plain fields; scripts may change them only while the state is kWebRequestCreated.
    const core::string& GetUrl() const { return m_Url; }
    void SetUrl(const core::string& url) { m_Url = url; }
    int32_t GetMethod() const { return m_Method; }
    void SetMethod(int32_t method) { m_Method = method; }
    const core::string& GetCustomMethod() const { return m_CustomMethod; }
    void SetCustomMethod(const core::string& method) { m_CustomMethod = method; }
    int32_t GetError() const { return m_Error.load(std::memory_order_acquire); }
    WebRequestState GetState() const { return static_cast<WebRequestState>(m_State.load(std::memory_order_acquire)); }
    bool IsDone() const { return GetState() >= kWebRequestDone; }
    // Begun: from Begin on the pipeline owns the request's settings, even while the state still
    // says created (until the first exchange starts).
    bool IsSent() const { return m_Begun.load(std::memory_order_acquire) || GetState() != kWebRequestCreated; }
    // The last response's status code, 0 before any.
    int64_t GetResponseCode() const;
    // The last response's headers, or null before any.
    const HeaderHelper* GetResponseHeaders() const;
    HeaderHelper& GetRequestHeaders() { return m_Headers; }
    RedirectHelper& GetRedirectHelper() { return m_Redirect; }
    void SetTimeoutMs(uint64_t timeout) { m_TimeoutMs = timeout; }
    // The operation whose completion is still to be reported (the begin binding sets it and
    // hands the request one reference of it).
    void SetAsyncOperation(VirelWebRequestAsyncOperation* operation) { m_AsyncOperation = operation; }

    // The engine version sent as "X-Virel-Version".
    static const char* GetEngineVersionString();

private:
    static void RunPipeline(void* request);
    static void PrepareStep(VirelWebRequest& request);
    static void SendStep(VirelWebRequest& request);
    static void RedirectMethodStep(VirelWebRequest& request);
    static void FinishStep(VirelWebRequest& request);
    static void FinalizeStep(VirelWebRequest& request);
    static void ResolveRedirectLocation(void* request);
    static void CompleteOnMainThread(void* request);
    static void NotifyCompletion(void* operation);
    // What the engine's shutdown calls instead of the two above when they never ran.
    static void ReleaseOperation(void* operation);
    static void AbandonPipeline(void* request);
    int32_t CheckResponse();
    void Push(Step step) { m_Steps.push_back(step); }
    StatusHelper* LastResponse() const;

    std::atomic<int32_t> m_RefCount{1};
    VirelWebRequestTransport* m_Transport = nullptr;
    RedirectHelper m_Redirect;
    HeaderHelper m_Headers;
    core::vector<StatusHelper*, kMemWebRequest> m_Responses;
    mutable Mutex m_ResponsesMutex;
    DownloadHandler* m_DownloadHandler = nullptr;
    UploadHandler* m_UploadHandler = nullptr;
    core::string m_Url{kMemWebRequest};
    int32_t m_Method = kWebRequestGet;
    core::string m_CustomMethod{kMemWebRequest};
    std::atomic<int32_t> m_Error{0};
    std::atomic<int32_t> m_State{kWebRequestCreated};
    // Set by Begin: the steps belong to the pipeline from then on.
    std::atomic<bool> m_Begun{false};
    core::vector<Step, kMemWebRequest> m_Steps;
    Mutex m_PipelineMutex;
    VirelWebRequestAsyncOperation* m_AsyncOperation = nullptr;
    uint64_t m_TimeoutMs = 0;
    // The script wrapper's record slot while it holds the first reference; under the manager's
    // registry lock.
    void** m_OwnerSlot = nullptr;

    friend class VirelWebRequestManager;
};

// The process-wide owner of the module: the registry of live requests (so shutdown can abort
// transfers in flight) and the module's start and stop.
class VirelWebRequestManager
{
public:
    static VirelWebRequestManager* Get();

    // A new request, or null (logged) when the module was not started.
    VirelWebRequest* CreateRequest();
    void RegisterRequest(VirelWebRequest* request);
    void UnregisterRequest(VirelWebRequest* request);
    // The slot (a script wrapper's record slot, holding request) that owns the request's first
    // reference until TakeFromOwnerSlot or the module's shutdown empties it.
    void SetOwnerSlot(VirelWebRequest* request, void** slot);
    // What the slot holds, the slot emptied: the caller now owns the reference the slot held.
    // Null when the slot is empty, as after the module's shutdown took the reference, so a
    // wrapper destroyed later releases nothing twice. Any thread.
    static VirelWebRequest* TakeFromOwnerSlot(void** slot);
    // Takes and drops the references that owner slots still hold, those slots left empty (their
    // wrappers read as destroyed); main thread, while the wrappers still exist.
    void ReleaseScriptOwnedRequests();
    // Aborts the requests that are sending, releases those script wrappers still own; the module
    // is then stopped.
    void Shutdown();
    void Update() {}
    bool IsInitialized() const { return m_Initialized; }
    void SetInitialized(bool initialized) { m_Initialized = initialized; }
    size_t GetRequestCount() const;

private:
    bool m_Initialized = false;
    mutable Mutex m_RegistryMutex;
    core::vector<VirelWebRequest*, kMemWebRequest> m_Requests;
};

// The module's start (transport callbacks, the manager initialised, its frame phase stored) and
// stop; the networking library registers them with the runtime lifecycle lists.
void InitializeWebRequestPhases();
void ShutdownWebRequestModule();
// ReleaseScriptOwnedRequests of the manager, for the managed runtime's shutdown: wrappers still
// alive then vanish with the runtime, their finalizers never run.
void ReleaseScriptOwnedWebRequests();
