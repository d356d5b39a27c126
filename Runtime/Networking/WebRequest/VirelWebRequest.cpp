/*
 * Drives a web request from creation to a final state, following redirects on the way, and keeps a
 * registry of the live requests. Begin pushes steps onto a stack, and RunPipeline pops and runs
 * them on a background job. A null step parks the pipeline until a main-thread callback schedules
 * the next run. The steps pass their outcome on through the atomic error code, and the pipeline
 * keeps its own reference to the request until the stack is empty or abandoned. The manager's
 * mutex guards the registry and the slots through which script wrappers own requests.
 */
#include "Runtime/Networking/WebRequest/VirelWebRequest.h"

#include "Kits/Foundation/WWWResponseParsing.h"
#include "Runtime/Core/Jobs/BackgroundJobQueue.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Core/Threads/Thread.h"
#include "Runtime/Networking/NetworkingLibrary.h"
#include "Runtime/Networking/WebRequest/DownloadHandler.h"
#include "Runtime/Networking/WebRequest/WebRequestTransport.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

namespace
{
// The position is the error code: 17 is "Request aborted" and 38 the last entry. Codes 0 and 1
// count as success and have no text. New messages belong at the end, together with the upper bound
// in GetErrorMessage.
const char* const kErrorMessages[] = {
    nullptr,
    nullptr,
    "Unknown Error",
    "Backend Initialization Error",
    "Unsupported Protocol",
    "Malformed URL",
    "Cannot resolve proxy",
    "Cannot resolve destination host",
    "Cannot connect to destination host",
    "Access denied",
    "Generic/unknown HTTP error",
    "Unable to write data",
    "Unable to read data",
    "Out of memory",
    "Request timeout",
    "Error during HTTP POST transmission",
    "Unable to complete SSL connection",
    "Request aborted",
    "Redirect limit exceeded",
    "Received no data in response",
    "Destination host does not support SSL",
    "Failed to transmit data",
    "Failed to receive data",
    "Destination host has an erroneous SSL certificate",
    "Unable to load SSL Cipher for verification",
    "SSL CA certificate error",
    "Unrecognized content-encoding",
    "Login failed",
    "SSL shutdown failed",
    "Redirect limit is invalid",
    "Encountered invalid redirect (missing Location header?)",
    "Cannot modify request at this time",
    "Header name contains invalid characters",
    "Header value contains invalid characters",
    "Cannot override system-specified headers",
    "Request already transmitted",
    "Invalid HTTP Method",
    "Not implemented",
    "No Internet Connection",
};

// The web-request module's frame phase.
constexpr int kPlayerLoopWebRequestSlot = 12;

StaticHeapHolder<VirelWebRequestManager> s_Manager(kMemWebRequest);

bool IsSuccess(int32_t error)
{
    return error == 0 || error == 1;
}

void ScheduleRun(VirelWebRequest* request, JobFunc run)
{
    // Without a queue the run happens inside this call, so Begin returns after the steps have run.
    BackgroundJobQueue* queue = GetBackgroundJobQueue();
    if (queue != nullptr)
        queue->ScheduleJob(run, request);
    else
        run(request); // no job system (tools, tests without one): the caller's thread runs it
}

// The release runs instead of the function when the engine stops before the main thread got to
// it, and frees what the function would have.
void QueueOnMainThread(JobFunc function, void* userData, JobFunc release)
{
    BackgroundJobQueue* queue = GetBackgroundJobQueue();
    if (queue != nullptr)
        queue->QueueMainThreadCallback(function, userData, release);
    else
        function(userData);
}

void UpdateWebRequestManager()
{
    // Looked up on each call, because the slot in the player loop can be called while no manager
    // exists.
    if (VirelWebRequestManager* manager = VirelWebRequestManager::Get())
        manager->Update();
}
} // namespace

int32_t RedirectHelper::SetLimit(int32_t limit)
{
    // A limit below the number of redirects already followed is refused: after 3 redirects, 2
    // gives 29 while 3 is accepted. Negative values mean no limit and are stored as -1.
    if (limit > 128 || (limit >= 0 && limit < m_Count))
        return 29;
    m_Limit = limit < 0 ? -1 : limit;
    return 0;
}

int32_t RedirectHelper::OnResponse(int64_t code)
{
    if (!StatusHelper::IsRedirectCode(code))
        return 0;
    ++m_Count;
    // With a limit of 2 the third redirect raises the count to 3 and gives 18. A limit of 0
    // refuses the first one.
    return m_Limit != -1 && static_cast<uint32_t>(m_Count) > static_cast<uint32_t>(m_Limit) ? 18 : 0;
}

bool StatusHelper::IsFinal() const
{
    // 100 and 101 are interim answers and a redirect leads to another exchange, so none of these
    // ends the request.
    const int64_t code = GetStatusCode();
    return code != 100 && code != 101 && !IsRedirectCode(code);
}

VirelWebRequestAsyncOperation::VirelWebRequestAsyncOperation(MemoryLabel label, VirelWebRequest* request)
    : AsyncOperation(label), m_Request(request)
{
    // The operation reads its state from the request, so it holds a reference until its own
    // destructor runs.
    m_Request->Retain();
}

VirelWebRequestAsyncOperation::~VirelWebRequestAsyncOperation()
{
    m_Request->Release();
}

bool VirelWebRequestAsyncOperation::IsDone() const
{
    return m_Request->IsDone();
}

float VirelWebRequestAsyncOperation::GetProgress() const
{
    if (IsDone())
        return 1.0f;
    const int handlers =
        (m_Request->GetDownloadHandler() != nullptr ? 1 : 0) + (m_Request->GetUploadHandler() != nullptr ? 1 : 0);
    if (handlers == 0)
        return 0.0f;
    // Averages over the handlers present: an upload at 1.0 and a download at 0.5 give 0.75. A
    // missing handler adds 0 while the request runs. Should the request finish after the test
    // above, both terms become 1 and a single handler would give 2, which the clamp below brings
    // back to 1.
    const float progress = (m_Request->GetUploadProgress() + m_Request->GetDownloadProgress()) / handlers;
    if (progress < 0.0f)
        return 0.0f;
    return progress < 1.0f ? progress : 1.0f;
}

VirelWebRequest::VirelWebRequest()
{
    if (VirelWebRequestManager* manager = VirelWebRequestManager::Get())
        manager->RegisterRequest(this);
}

VirelWebRequest::~VirelWebRequest()
{
    // Leaves the registry before anything is freed, so the manager's loops, which hold the
    // registry lock, do not meet a half-destroyed request.
    if (VirelWebRequestManager* manager = VirelWebRequestManager::Get())
        manager->UnregisterRequest(this);
    if (m_UploadHandler != nullptr)
        m_UploadHandler->Release();
    if (m_DownloadHandler != nullptr)
        m_DownloadHandler->Release();
    delete m_Transport;
    for (StatusHelper* response : m_Responses)
        delete response;
}

VirelWebRequestTransport* VirelWebRequest::CreateTransport()
{
    if (CompareNoCaseN(m_Url.c_str(), "file://", 7) == 0)
        return new TransportVFS();
    return new TransportiPhone();
}

void VirelWebRequest::Release()
{
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        // The pipeline owns a reference while it has steps left, so the count gets here only after
        // it has finished or been abandoned.
        Abort();
        delete this;
    }
}

int32_t VirelWebRequest::Begin()
{
    // The state stays at created until SendStep changes it, so it cannot stop a second Begin on
    // its own. The exchange lets exactly one caller through, even when two threads call at once.
    if (GetState() != kWebRequestCreated || m_Begun.exchange(true))
        return 35;
    // The stack runs last in, first out, so the steps execute as PrepareStep, SendStep,
    // FinishStep.
    Push(&FinishStep);
    Push(&SendStep);
    Push(&PrepareStep);
    // Taken before scheduling, because the worker may finish and drop this reference before
    // ScheduleRun returns.
    Retain();
    ScheduleRun(this, &RunPipeline);
    return 0;
}

// Tells the transport and the handler to stop, but sets neither the error nor the state; the
// running pipeline does that when it reaches its end.
void VirelWebRequest::Abort()
{
    if (m_Transport != nullptr)
        m_Transport->Abort();
    if (m_DownloadHandler != nullptr)
        m_DownloadHandler->OnAbort();
}

int32_t VirelWebRequest::SetDownloadHandler(DownloadHandler* handler)
{
    if (IsSent())
        return 31;
    // Setting the same handler again must not go on: the release below could destroy it before it
    // is retained.
    if (handler == m_DownloadHandler)
        return 0;
    if (m_DownloadHandler != nullptr)
        m_DownloadHandler->Release();
    m_DownloadHandler = handler;
    if (handler != nullptr)
        handler->Retain();
    return 0;
}

int32_t VirelWebRequest::SetUploadHandler(UploadHandler* handler)
{
    if (IsSent())
        return 31;
    // Same guard as for the download handler, against releasing the last reference to the object
    // being set.
    if (handler == m_UploadHandler)
        return 0;
    if (m_UploadHandler != nullptr)
        m_UploadHandler->Release();
    m_UploadHandler = handler;
    if (handler != nullptr)
        handler->Retain();
    return 0;
}

const char* VirelWebRequest::GetErrorMessage(int32_t code)
{
    // Keeps the index inside the table and returns null for the success codes 0 and 1.
    if (code < 2 || code > 38)
        return nullptr;
    return kErrorMessages[code];
}

float VirelWebRequest::GetDownloadProgress() const
{
    if (IsDone())
        return 1.0f;
    return m_DownloadHandler != nullptr ? m_DownloadHandler->GetProgress() : 0.0f;
}

float VirelWebRequest::GetUploadProgress() const
{
    if (IsDone())
        return 1.0f;
    return m_UploadHandler != nullptr ? m_UploadHandler->GetProgress() : 0.0f;
}

StatusHelper* VirelWebRequest::LastResponse() const
{
    // The lock covers the list, which the worker appends to. The record itself outlives the lock,
    // as the records are freed in the request's destructor.
    ScopedMutexLock lock(m_ResponsesMutex);
    return m_Responses.empty() ? nullptr : m_Responses.back();
}

int64_t VirelWebRequest::GetResponseCode() const
{
    const StatusHelper* last = LastResponse();
    // 0 means that no exchange has been started yet.
    return last != nullptr ? last->GetStatusCode() : 0;
}

const HeaderHelper* VirelWebRequest::GetResponseHeaders() const
{
    const StatusHelper* last = LastResponse();
    return last != nullptr ? &last->GetHeaders() : nullptr;
}

const char* VirelWebRequest::GetEngineVersionString()
{
    return "2017.1.0f3-virel";
}

void VirelWebRequest::RunPipeline(void* context)
{
    VirelWebRequest& request = *static_cast<VirelWebRequest*>(context);
    {
        // A main-thread callback can schedule the next run before this one has popped its null
        // marker. The mutex makes the new run wait, so two runs do not work on the stack together.
        ScopedMutexLock lock(request.m_PipelineMutex);
        while (!request.m_Steps.empty())
        {
            const Step step = request.m_Steps.back();
            request.m_Steps.pop_back();
            if (step == nullptr)
                return; // a main-thread continuation schedules the next run
            step(request);
        }
    }
    // Gives back the reference from Begin. This may delete the request and its mutex, so the
    // lock's scope has to end first.
    request.Release();
}

void VirelWebRequest::PrepareStep(VirelWebRequest& request)
{
    if (request.m_UploadHandler != nullptr)
    {
        request.m_UploadHandler->PrepareTransmission();
        // A Content-Type set by the caller wins over the handler's; the generic binary type is the
        // last resort.
        if (request.m_Headers.Find("Content-Type") == nullptr)
        {
            const core::string type = request.m_UploadHandler->GetContentType();
            request.m_Headers.SetRequestHeader("Content-Type", type.empty() ? "application/octet-stream" : type.c_str(),
                                               true);
        }
    }
    // SetRequestHeader would refuse this name with 34, so the field goes into the store directly.
    request.m_Headers.AddOrReplace("X-Virel-Version", GetEngineVersionString(), true);
    if (request.m_DownloadHandler != nullptr)
    {
        request.m_Error.store(request.m_DownloadHandler->OnStart(), std::memory_order_release);
        // Leaves without a transport. SendStep then does nothing because of the error, and
        // FinishStep allows for the null transport.
        if (request.GetError() != 0)
            return;
    }
    if (request.m_Transport == nullptr)
        request.m_Transport = request.CreateTransport();
    request.m_Error.store(request.m_Transport->GetError(), std::memory_order_release);
}

void VirelWebRequest::SendStep(VirelWebRequest& request)
{
    // Stricter than IsSuccess: code 1 also skips the exchange, and the pipeline goes on to the
    // step below.
    if (request.GetError() != 0)
        return;
    StatusHelper* last = request.LastResponse();
    if (last != nullptr && last->IsFinal())
        return;
    // Runs before each exchange, the first included, although PrepareStep has already called it
    // once. An upload handler must therefore accept repeated calls.
    if (request.m_UploadHandler != nullptr)
        request.m_UploadHandler->PrepareTransmission();
    // After a followable redirect other than 307 the next exchange carries no body.
    const bool withBody = last == nullptr || !last->IsRedirect() || last->GetStatusCode() == 307;

    // Each exchange gets its own record, so earlier responses in a redirect chain are kept. Once
    // it is pushed, LastResponse returns this one, which is why the body decision above uses the
    // previous record.
    StatusHelper* record = new StatusHelper();
    {
        ScopedMutexLock lock(request.m_ResponsesMutex);
        request.m_Responses.push_back(record);
    }
    request.m_State.store(kWebRequestSending, std::memory_order_release);

    WebRequestSendRecord send;
    send.url = request.m_Url;
    send.timeoutMs = request.m_TimeoutMs;
    send.method = request.m_Method;
    send.customMethod = request.m_CustomMethod;
    send.headers = &request.m_Headers;
    send.uploadHandler = withBody ? request.m_UploadHandler : nullptr;
    send.downloadHandler = request.m_DownloadHandler;
    send.status = record;
    send.request = &request;
    request.m_Error.store(request.m_Transport->Send(send), std::memory_order_release);
    // Records the status code even for a failed exchange, so that GetResponseCode reports what the
    // transport has. Codes 0 and 1 go on to CheckResponse.
    if (request.GetError() >= 2)
    {
        record->SetStatusCode(request.m_Transport->GetResponseCode());
        return;
    }
    request.m_Error.store(request.CheckResponse(), std::memory_order_release);
}

int32_t VirelWebRequest::CheckResponse()
{
    StatusHelper* record = LastResponse();
    record->SetStatusCode(m_Transport->GetResponseCode());
    if (record->IsRedirect())
    {
        const int32_t limit = m_Redirect.OnResponse(record->GetStatusCode());
        // A redirect over the limit ends the chain here with 18, before its Location is looked at.
        if (limit != 0 && limit != 1)
            return limit;
        if (record->GetHeaders().Find("Location") == nullptr)
            return 30;
        // Pushed in reverse: the null marker ends this run, then RedirectMethodStep and SendStep
        // follow in the next one, with FinishStep still beneath them. They must be on the stack
        // before the callback is queued, because it may schedule that run at once.
        Push(&SendStep);
        Push(&RedirectMethodStep);
        Push(nullptr);
        QueueOnMainThread(&ResolveRedirectLocation, this, &AbandonPipeline);
        return 0;
    }
    // A response that is not a redirect is the last one, so the worker waits for the rest of it
    // here.
    return m_Transport->WaitForCompletion();
}

// Turns the Location value into the next URL on the main thread, where the script helper can be
// called. The pipeline is parked meanwhile, so no step reads m_Url while it changes.
void VirelWebRequest::ResolveRedirectLocation(void* context)
{
    VirelWebRequest& request = *static_cast<VirelWebRequest*>(context);
    const char* location = request.LastResponse()->GetHeaders().GetValue("Location");
    core::string target(kMemWebRequest);
    const WebRequestModuleClassCache* cache = GetWebRequestModuleClassCache();
    if (cache != nullptr && cache->m_WebRequestUtilsRedirectTo != nullptr)
    {
        ManagedCall call(cache->m_WebRequestUtilsRedirectTo);
        call.AddString(request.m_Url.c_str());
        call.AddString(location);
        // The exception is logged below with a prefix of its own, so the call itself stays quiet.
        call.SetLogExceptions(false);
        ScriptingObjectPtr exception = nullptr;
        ScriptingStringPtr result = call.InvokeString(&exception);
        if (exception != nullptr)
            ManagedRuntime::LogException(exception, 0, "VirelWebRequest redirect failed: ");
        else if (result != nullptr)
            target = ManagedRuntime::StringToEngineString(result);
    }
    else if (!::ResolveRedirectLocation(request.m_Url.c_str(), location, target))
    {
        // Without the script module the kit resolves it; an unusable location leaves the URL
        // empty, as a failing script call does, and the next exchange fails.
        target.clear();
    }
    request.m_Url = target;
    // No new reference is needed: the one from Begin still belongs to the pipeline, across runs.
    ScheduleRun(&request, &RunPipeline);
}

void VirelWebRequest::RedirectMethodStep(VirelWebRequest& request)
{
    const int64_t code = request.m_Transport->GetResponseCode();
    // 302 and 303 continue as GET whatever the first method was. A 307 keeps its method, and
    // SendStep also keeps its body.
    if (code == 302 || code == 303)
    {
        request.m_Method = kWebRequestGet;
        if (request.m_DownloadHandler == nullptr)
            WarningStringMsg("Redirect to %s expects a GET, but DownloadHandler is not set", request.m_Url.c_str());
    }
    // The redirect's own exchange has to end before SendStep uses the same transport again. An
    // error from it makes SendStep skip the next exchange.
    request.m_Error.store(request.m_Transport->WaitForCompletion(), std::memory_order_release);
}

void VirelWebRequest::FinishStep(VirelWebRequest& request)
{
    if (request.m_Transport != nullptr)
    {
        // Only a successful exchange is waited for; the connection is released in either case.
        if (IsSuccess(request.GetError()))
            request.m_Transport->WaitAndCancel();
        request.m_Transport->ReleaseConnection();
    }
    DownloadHandler* handler = request.m_DownloadHandler;
    if (handler != nullptr)
    {
        // Holds the worker until the handler has finished its own pending work, so neither
        // completion nor abort overlaps with it.
        while (handler->IsBusy())
            Thread::Sleep(0.01);
        if (!IsSuccess(request.GetError()))
            handler->OnAbort();
        else
        {
            handler->OnBeforeComplete();
            // Parks the pipeline the same way a redirect does. FinalizeStep is pushed to run after
            // OnComplete, and the return keeps it from also running at the end of this step.
            if (handler->NeedsMainThreadCompletion())
            {
                request.Push(&FinalizeStep);
                request.Push(nullptr);
                QueueOnMainThread(&CompleteOnMainThread, &request, &AbandonPipeline);
                return;
            }
            handler->OnComplete();
        }
    }
    FinalizeStep(request);
}

void VirelWebRequest::CompleteOnMainThread(void* context)
{
    VirelWebRequest& request = *static_cast<VirelWebRequest*>(context);
    // This callback is queued on the success path alone, with a handler present, so the pointer
    // needs no test.
    request.m_DownloadHandler->OnComplete();
    ScheduleRun(&request, &RunPipeline);
}

void VirelWebRequest::FinalizeStep(VirelWebRequest& request)
{
    // Lets the handler turn a successful transfer into a failure, for example when its own
    // processing went wrong. An earlier error is kept.
    if (request.m_DownloadHandler != nullptr && IsSuccess(request.GetError()))
        request.m_Error.store(request.m_DownloadHandler->GetFinalError(), std::memory_order_release);
    const int32_t error = request.GetError();
    // Error 10 gives the HTTP error state, 0 and 1 give done, and others such as 17 give the
    // network error state. The error is stored before the state, so a thread that sees the final
    // state also sees its error.
    request.m_State.store(IsSuccess(error) ? kWebRequestDone
                          : error == 10    ? kWebRequestHttpError
                                           : kWebRequestNetworkError,
                          std::memory_order_release);
    if (request.m_AsyncOperation != nullptr)
    {
        VirelWebRequestAsyncOperation* operation = request.m_AsyncOperation;
        // The request's reference to the operation moves to the queued callback. Either
        // NotifyCompletion or ReleaseOperation drops it, depending on whether the main thread
        // still gets to it.
        request.m_AsyncOperation = nullptr;
        QueueOnMainThread(&NotifyCompletion, operation, &ReleaseOperation);
    }
}

void VirelWebRequest::NotifyCompletion(void* context)
{
    VirelWebRequestAsyncOperation* operation = static_cast<VirelWebRequestAsyncOperation*>(context);
    // Must come before the release, which may destroy the operation and with it the operation's
    // reference to the request.
    operation->InvokeCompletion();
    operation->Release();
}

void VirelWebRequest::ReleaseOperation(void* context)
{
    // Its completion is never reported: a coroutine waiting for it and its script object are let
    // go uncalled, so that nothing of the script side keeps it (or the script side) alive.
    VirelWebRequestAsyncOperation* operation = static_cast<VirelWebRequestAsyncOperation*>(context);
    operation->ClearCompletionCallback();
    operation->ReleaseManagedObject();
    operation->Release();
}

void VirelWebRequest::AbandonPipeline(void* context)
{
    // The main-thread step never comes: the request ends aborted, its completion unreported, and
    // the pipeline lets go of the operation and of its own reference.
    VirelWebRequest& request = *static_cast<VirelWebRequest*>(context);
    // Drops the parked steps, FinishStep among them, so none of them can run afterwards.
    request.m_Steps.clear();
    request.m_Error.store(17, std::memory_order_release);
    request.m_State.store(kWebRequestNetworkError, std::memory_order_release);
    if (VirelWebRequestAsyncOperation* operation = request.m_AsyncOperation)
    {
        request.m_AsyncOperation = nullptr;
        ReleaseOperation(operation);
    }
    // RunPipeline returned at the null marker without releasing, so the reference from Begin is
    // given back here instead.
    request.Release();
}

VirelWebRequestManager* VirelWebRequestManager::Get()
{
    return s_Manager.Get();
}

VirelWebRequest* VirelWebRequestManager::CreateRequest()
{
    if (!m_Initialized)
    {
        // Also the answer after Shutdown, which clears the flag.
        ErrorString("Cannot create web request without initializing the system");
        return nullptr;
    }
    return new VirelWebRequest();
}

void VirelWebRequestManager::RegisterRequest(VirelWebRequest* request)
{
    ScopedMutexLock lock(m_RegistryMutex);
    // The registry holds plain pointers without a reference, so being listed does not keep a
    // request alive. The constructor and destructor keep the entries matched to live objects.
    m_Requests.push_back(request);
}

void VirelWebRequestManager::UnregisterRequest(VirelWebRequest* request)
{
    ScopedMutexLock lock(m_RegistryMutex);
    for (size_t i = 0; i < m_Requests.size(); ++i)
    {
        if (m_Requests[i] == request)
        {
            // Fills the gap with the last entry, so nothing is shifted and the order of the list
            // is not kept.
            m_Requests[i] = m_Requests.back();
            m_Requests.pop_back();
            return;
        }
    }
}

size_t VirelWebRequestManager::GetRequestCount() const
{
    ScopedMutexLock lock(m_RegistryMutex);
    return m_Requests.size();
}

void VirelWebRequestManager::SetOwnerSlot(VirelWebRequest* request, void** slot)
{
    ScopedMutexLock lock(m_RegistryMutex);
    // The slot is the wrapper's own pointer to the request. It must stay valid until it is taken
    // or cleared, because ReleaseScriptOwnedRequests writes through it.
    request->m_OwnerSlot = slot;
}

VirelWebRequest* VirelWebRequestManager::TakeFromOwnerSlot(void** slot)
{
    VirelWebRequestManager* manager = Get();
    if (manager == nullptr)
    {
        VirelWebRequest* request = static_cast<VirelWebRequest*>(*slot);
        *slot = nullptr;
        return request;
    }
    // Reading and emptying the slot under the registry lock decides who owns the reference. If
    // ReleaseScriptOwnedRequests came first, the slot is already empty and the caller gets null.
    ScopedMutexLock lock(manager->m_RegistryMutex);
    VirelWebRequest* request = static_cast<VirelWebRequest*>(*slot);
    *slot = nullptr;
    // The link is cleared only if it still points at this slot; a request tied to another slot
    // keeps its owner.
    if (request != nullptr && request->m_OwnerSlot == slot)
        request->m_OwnerSlot = nullptr;
    return request;
}

void VirelWebRequestManager::ReleaseScriptOwnedRequests()
{
    // A wrapper still holding its request now is one the collector will not finalize before the
    // scripts go (one still in flight keeps its wrapper reachable): its reference is taken and
    // its slot emptied, as a disposed wrapper's is.
    core::vector<VirelWebRequest*, kMemWebRequest> owned;
    {
        ScopedMutexLock lock(m_RegistryMutex);
        for (VirelWebRequest* request : m_Requests)
        {
            if (request->m_OwnerSlot == nullptr)
                continue;
            *request->m_OwnerSlot = nullptr;
            // Both directions are cleared under the lock, so a later TakeFromOwnerSlot finds null
            // and the reference is not released twice.
            request->m_OwnerSlot = nullptr;
            owned.push_back(request);
        }
    }
    // Outside the lock: the last reference unregisters the request.
    for (VirelWebRequest* request : owned)
    {
        // The pipeline may hold a reference too, so the release alone would not stop a running
        // transfer.
        request->Abort();
        request->Release();
    }
}

void VirelWebRequestManager::Shutdown()
{
    if (!m_Initialized)
        return;
    {
        // Reaches every request that is sending, including those without a script owner. It aborts
        // without releasing, because a last release would change the list during the loop.
        ScopedMutexLock lock(m_RegistryMutex);
        for (VirelWebRequest* request : m_Requests)
            if (request->GetState() == kWebRequestSending)
                request->Abort();
    }
    ReleaseScriptOwnedRequests();
    m_Initialized = false;
}

void InitializeWebRequestPhases()
{
    VirelWebRequestManager* manager = VirelWebRequestManager::Get();
    if (manager == nullptr)
        return;
    // Repeated calls install the transport callbacks once, but set the frame slot each time, which
    // restores it after a shutdown.
    if (!manager->IsInitialized())
    {
        InstallTransportiPhoneCallbacks();
        manager->SetInitialized(true);
    }
    GetPlayerLoopCallbacks().slots[kPlayerLoopWebRequestSlot] = &UpdateWebRequestManager;
}

void ShutdownWebRequestModule()
{
    if (VirelWebRequestManager* manager = VirelWebRequestManager::Get())
        manager->Shutdown();
    GetPlayerLoopCallbacks().slots[kPlayerLoopWebRequestSlot] = nullptr;
}

void ReleaseScriptOwnedWebRequests()
{
    // Unlike Shutdown, this leaves the manager initialized, so new requests can still be created
    // afterwards.
    if (VirelWebRequestManager* manager = VirelWebRequestManager::Get())
        manager->ReleaseScriptOwnedRequests();
}

void RegisterWebRequestManagerRecords()
{
    StaticHeapHolderBase::Register(&s_Manager, "WebRequest", "VirelWebRequestManager", kStaticHeapLazy, 0);
}
