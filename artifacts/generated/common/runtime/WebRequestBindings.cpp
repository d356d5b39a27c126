// The script classes of web requests, VirelEngine.Networking.VirelWebRequest, DownloadHandler,
// DownloadHandlerBuffer and UploadHandler: each wrapper keeps its native object in its record
// slot. A request can be changed only before it is sent; changes after that raise
// InvalidOperationException, and calls on a destroyed object NullReferenceException, with the
// texts below. The destroying calls may come from finalizers on the collector's thread: the slot
// is cleared at once and the native release runs on the main thread (ReleaseOnMainThread). A
// request wrapper's slot is known to the request manager, whose shutdown empties it and releases
// the request of a wrapper never destroyed.
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Networking/WebRequest/DownloadHandler.h"
#include "Runtime/Networking/WebRequest/VirelWebRequest.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

#include <cstring>

namespace
{
// The texts are handed over as arguments of a "%s" format and not as the format itself. This one
// is raised by CheckRequest for every call that needs a live request.
const char kRequestDestroyed[] = "VirelWebRequest has already been destroyed";
// Raised both by a call on a destroyed handler and by a request whose handler has lost its
// wrapper.
const char kDownloadHandlerDestroyed[] = "DownloadHandler has already been destroyed";
const char kBufferDestroyed[] = "DownloadHandlerBuffer has already been destroyed";
const char kUploadHandlerDestroyed[] = "UploadHandler has already been destroyed";
// Shared by the setters of the numbered and the custom method. Each AfterSend text is passed to
// CheckUnsent by the setter it belongs to.
const char kMethodAfterSend[] = "VirelWebRequest has already been sent and its request method can no longer be altered";
const char kUrlAfterSend[] = "VirelWebRequest has already been sent and its URL cannot be altered";
const char kBeginAgain[] = "VirelWebRequest has already been sent; cannot begin sending the request again";
const char kUploadAfterSend[] = "VirelWebRequest has already been sent; cannot modify the upload handler";
const char kDownloadAfterSend[] = "VirelWebRequest has already been sent; cannot modify the download handler";

// Raises the exception itself, so callers only test for null and return a neutral value. Getters
// use it directly because reading stays allowed after sending; calls that change the request go
// through CheckUnsent.
VirelWebRequest* CheckRequest(ScriptingObjectPtr self)
{
    VirelWebRequest* request = Bindings::PeekRecord<VirelWebRequest>(self);
    if (request == nullptr)
        ManagedRuntime::RaiseException(kManagedExceptionNullReference, "%s", kRequestDestroyed);
    return request;
}

// The request, when it may still be changed; else the exception with the text. A request counts
// as sent from InternalBegin on: its worker reads the URL, method and handlers from then on, so
// a change in the moment before the first exchange would race with it.
VirelWebRequest* CheckUnsent(ScriptingObjectPtr self, const char* text)
{
    VirelWebRequest* request = CheckRequest(self);
    // A null request has already raised in CheckRequest and just falls through to the return, so
    // one call does not raise twice.
    if (request != nullptr && request->IsSent())
    {
        ManagedRuntime::RaiseException(kManagedExceptionInvalidOperation, "%s", text);
        return nullptr;
    }
    return request;
}

// Turns a native result code into a script exception. A code without a text gives an empty
// message, because passing null to "%s" is undefined.
void RaiseForCode(int32_t code)
{
    const char* message = VirelWebRequest::GetErrorMessage(code);
    ManagedRuntime::RaiseException(kManagedExceptionInvalidOperation, "%s", message != nullptr ? message : "");
}

// Runs on the main thread, after TakeRecordAndRelease has emptied the slot. The handler can
// outlive its wrapper while a request still holds it, so the back link is cleared as well;
// RequestGetDownloadHandler recognises a destroyed wrapper by that null.
void ReleaseDownloadHandler(void* record)
{
    DownloadHandler* handler = static_cast<DownloadHandler*>(record);
    // Has to come before Release, which may free the handler.
    handler->SetManagedObject(nullptr);
    handler->Release();
}

// The counterpart for upload handlers: RequestGetUploadHandler relies on the cleared back link in
// the same way.
void ReleaseUploadHandler(void* record)
{
    UploadHandler* handler = static_cast<UploadHandler*>(record);
    handler->SetManagedObject(nullptr);
    handler->Release();
}

void ReleaseRequest(void* record)
{
    VirelWebRequest* request = static_cast<VirelWebRequest*>(record);
    // Aborted while the wrapper's reference still keeps the request alive; the Release after it
    // may be the last one.
    request->Abort();
    request->Release();
}

// Shared by both handler classes. An empty slot ends the call quietly, so destroying twice, or
// disposing and then finalizing, releases only once.
void TakeRecordAndRelease(ScriptingObjectPtr self, MainThreadReleaseFunction release)
{
    void* record = Bindings::PeekRecord<void>(self);
    if (record == nullptr)
        return;
    // Emptied before the release is handed over: the release may run later, and until then script
    // calls must already find the wrapper destroyed.
    Bindings::SetRecord(self, nullptr);
    ReleaseOnMainThread(release, record);
}

// DownloadHandler, DownloadHandlerBuffer and UploadHandler.

void DownloadHandlerInternalCreateBuffer(ScriptingObjectPtr self)
{
    if (Bindings::CheckNotNull(self) == nullptr)
        return;
    // There is no Retain here: the reference the new object starts with belongs to the wrapper,
    // and ReleaseDownloadHandler gives it back.
    DownloadHandlerBuffer* handler = new DownloadHandlerBuffer();
    Bindings::SetRecord(self, handler);
    // The back link lets RequestGetDownloadHandler return this same wrapper instead of making
    // another.
    handler->SetManagedObject(self);
}

void DownloadHandlerInternalDestroy(ScriptingObjectPtr self)
{
    TakeRecordAndRelease(self, &ReleaseDownloadHandler);
}

ScriptingStringPtr DownloadHandlerGetContentType(ScriptingObjectPtr self)
{
    DownloadHandler* handler = Bindings::PeekRecord<DownloadHandler>(self);
    if (handler == nullptr)
    {
        ManagedRuntime::RaiseException(kManagedExceptionNullReference, "%s", kDownloadHandlerDestroyed);
        return nullptr;
    }
    return Bindings::StringOut(handler->GetContentType());
}

// The script gets a copy of its own: the bytes go from the handler into a native string and from
// there into a new managed array, so later changes on either side do not show on the other.
ScriptingArrayPtr DownloadHandlerBufferInternalGetData(ScriptingObjectPtr self)
{
    DownloadHandlerBuffer* handler = Bindings::PeekRecord<DownloadHandlerBuffer>(self);
    if (handler == nullptr)
    {
        ManagedRuntime::RaiseException(kManagedExceptionNullReference, "%s", kBufferDestroyed);
        return nullptr;
    }
    const core::string data = handler->CopyData();
    ScriptingClassPtr byteClass = ManagedRuntime::RequireCorlibClass("System", "Byte");
    ScriptingArrayPtr array = ManagedRuntime::NewArray(byteClass, 1, static_cast<int>(data.size()));
    // No data gives an array of length 0, not null, and the address of element 0 is not asked for,
    // since an empty array has none. A body of three bytes gives an array of three elements of
    // size 1, filled by one copy of three bytes.
    if (array != nullptr && !data.empty())
        std::memcpy(ManagedRuntime::GetArrayElementAddress(array, 0, 1), data.data(), data.size());
    return array;
}

void UploadHandlerInternalDestroy(ScriptingObjectPtr self)
{
    TakeRecordAndRelease(self, &ReleaseUploadHandler);
}

// VirelWebRequest.

void RequestInternalCreate(ScriptingObjectPtr self)
{
    if (Bindings::CheckNotNull(self) == nullptr)
        return;
    VirelWebRequestManager* manager = VirelWebRequestManager::Get();
    // A missing manager and a refused creation both end as a null request and share the error path
    // below.
    VirelWebRequest* request = manager != nullptr ? manager->CreateRequest() : nullptr;
    if (request == nullptr)
    {
        // Creation fails with a log entry and no exception. The slot stays empty, so the next call
        // on the wrapper raises the text for a destroyed request.
        ErrorString("Unable to initialize VirelWebRequest");
        return;
    }
    Bindings::SetRecord(self, request);
    // The manager receives the address of the slot, not its content, which is what lets it find
    // and empty the slot later. The record is stored first, so the slot already holds the request
    // when the manager learns of it.
    manager->SetOwnerSlot(request, Bindings::RecordSlot(self));
}

void RequestInternalDestroy(ScriptingObjectPtr self)
{
    // Through the manager: the module's shutdown may have taken the wrapper's reference already.
    if (self == nullptr)
        return;
    // Null means the request was taken before, so its reference is not given back a second time.
    if (VirelWebRequest* request = VirelWebRequestManager::TakeFromOwnerSlot(Bindings::RecordSlot(self)))
        ReleaseOnMainThread(&ReleaseRequest, request);
}

// Sends the request and returns the script object that stands for the running operation. The
// native operation is made and attached first, then the request begins, and the script object is
// made last, because a failed begin has no use for one.
ScriptingObjectPtr RequestInternalBegin(ScriptingObjectPtr self)
{
    VirelWebRequest* request = CheckUnsent(self, kBeginAgain);
    if (request == nullptr)
        return nullptr;
    const WebRequestModuleClassCache* cache = GetWebRequestModuleClassCache();
    // A missing class does not stop the sending; it only means that null is returned at the end.
    ScriptingClassPtr operationClass = cache != nullptr ? cache->m_VirelWebRequestAsyncOperation : nullptr;
    VirelWebRequestAsyncOperation* operation =
        AsyncOperation::Make<VirelWebRequestAsyncOperation>(kMemWebRequest, request);
    // One reference for the script object made below, one for the request's field.
    operation->Retain();
    // Attached before Begin, since the worker may run from then on and the operation has to be in
    // place by that time.
    request->SetAsyncOperation(operation);
    const int32_t result = request->Begin();
    // Results 0 and 1 both count as begun; only 2 and above are failures. The handler setters are
    // stricter and refuse anything but 0.
    if (result >= 2)
    {
        // The field is cleared first so that the request does not keep a pointer to a freed
        // operation. The two releases then give back both references, the field's and the one
        // meant for the script object, and the exception comes after the cleanup.
        request->SetAsyncOperation(nullptr);
        operation->Release();
        operation->Release();
        RaiseForCode(result);
        return nullptr;
    }
    ScriptingObjectPtr managed = operationClass != nullptr ? ManagedRuntime::NewObjectNoThrow(operationClass) : nullptr;
    if (managed == nullptr)
    {
        // Only the script object's reference is given back, taking the count from two to one. The
        // request has begun and keeps its own, so it carries on without a script object.
        operation->Release();
        return nullptr;
    }
    // The script object keeps the first reference; its finalizer gives it back.
    Bindings::SetRecord(managed, operation);
    operation->BindManagedObject(managed);
    return managed;
}

// Selects a method by number and drops the verb of an earlier custom method, which would otherwise
// stay stored beside it.
void RequestInternalSetMethod(ScriptingObjectPtr self, int32_t method)
{
    VirelWebRequest* request = CheckUnsent(self, kMethodAfterSend);
    if (request == nullptr)
        return;
    request->SetCustomMethod(core::string(kMemWebRequest));
    request->SetMethod(method);
}

void RequestInternalSetCustomMethod(ScriptingObjectPtr self, ScriptingStringPtr method)
{
    VirelWebRequest* request = CheckUnsent(self, kMethodAfterSend);
    if (request == nullptr)
        return;
    const core::string verb(Bindings::StringIn(method), kMemWebRequest);
    // Tested a second time because the string conversion lies between CheckUnsent and the change.
    // A request sent in that gap is still refused, here with the text of code 31 and not with
    // kMethodAfterSend.
    if (request->IsSent())
        return RaiseForCode(31);
    // The verb is stored before the method becomes kWebRequestCustom, so the custom method does
    // not stand without its verb.
    request->SetCustomMethod(verb);
    request->SetMethod(kWebRequestCustom);
}

// Null stands for no error: a text is looked up only in the network error and HTTP error states.
ScriptingStringPtr RequestGetError(ScriptingObjectPtr self)
{
    VirelWebRequest* request = CheckRequest(self);
    if (request == nullptr)
        return nullptr;
    const WebRequestState state = request->GetState();
    if (state != kWebRequestNetworkError && state != kWebRequestHttpError)
        return nullptr;
    const char* message = VirelWebRequest::GetErrorMessage(request->GetError());
    // An error code without a text also gives null, so a null here does not prove success.
    return message != nullptr ? Bindings::StringOut(message) : nullptr;
}

ScriptingStringPtr RequestInternalGetUrl(ScriptingObjectPtr self)
{
    VirelWebRequest* request = CheckRequest(self);
    return request != nullptr ? Bindings::StringOut(request->GetUrl()) : nullptr;
}

// Follows the same pattern as RequestInternalSetCustomMethod, with the second test after the
// string conversion.
void RequestInternalSetUrl(ScriptingObjectPtr self, ScriptingStringPtr url)
{
    VirelWebRequest* request = CheckUnsent(self, kUrlAfterSend);
    if (request == nullptr)
        return;
    const core::string text(Bindings::StringIn(url), kMemWebRequest);
    if (request->IsSent())
        return RaiseForCode(31);
    request->SetUrl(text);
}

// The 0 returned after the exception is only a filler for the missing request.
int64_t RequestGetResponseCode(ScriptingObjectPtr self)
{
    VirelWebRequest* request = CheckRequest(self);
    return request != nullptr ? request->GetResponseCode() : 0;
}

bool RequestGetIsDone(ScriptingObjectPtr self)
{
    VirelWebRequest* request = CheckRequest(self);
    return request != nullptr && request->IsDone();
}

// Narrower than RequestGetError: a request in the HTTP error state has an error text but answers
// false here.
bool RequestGetIsNetworkError(ScriptingObjectPtr self)
{
    VirelWebRequest* request = CheckRequest(self);
    return request != nullptr && request->GetState() == kWebRequestNetworkError;
}

// There are three outcomes: null without an exception when no handler was set, the handler's own
// wrapper when it is alive, and an exception when the native handler is still attached but its
// wrapper was destroyed.
ScriptingObjectPtr RequestGetUploadHandler(ScriptingObjectPtr self)
{
    VirelWebRequest* request = CheckRequest(self);
    UploadHandler* handler = request != nullptr ? request->GetUploadHandler() : nullptr;
    if (handler == nullptr)
        return nullptr;
    ScriptingObjectPtr wrapper = handler->GetManagedObject();
    if (wrapper == nullptr)
        ManagedRuntime::RaiseException(kManagedExceptionNullReference, "%s", kUploadHandlerDestroyed);
    return wrapper;
}

void RequestSetUploadHandler(ScriptingObjectPtr self, ScriptingObjectPtr handler)
{
    VirelWebRequest* request = CheckUnsent(self, kUploadAfterSend);
    if (request == nullptr)
        return;
    // The request may refuse the handler; the code it returns then becomes the exception.
    const int32_t result = request->SetUploadHandler(Bindings::PeekRecord<UploadHandler>(handler));
    if (result != 0)
        RaiseForCode(result);
}

// Works as RequestGetUploadHandler does and is bound under two script names, so a change here
// affects both.
ScriptingObjectPtr RequestGetDownloadHandler(ScriptingObjectPtr self)
{
    VirelWebRequest* request = CheckRequest(self);
    DownloadHandler* handler = request != nullptr ? request->GetDownloadHandler() : nullptr;
    if (handler == nullptr)
        return nullptr;
    ScriptingObjectPtr wrapper = handler->GetManagedObject();
    if (wrapper == nullptr)
        ManagedRuntime::RaiseException(kManagedExceptionNullReference, "%s", kDownloadHandlerDestroyed);
    return wrapper;
}

void RequestSetDownloadHandler(ScriptingObjectPtr self, ScriptingObjectPtr handler)
{
    VirelWebRequest* request = CheckUnsent(self, kDownloadAfterSend);
    if (request == nullptr)
        return;
    const int32_t result = request->SetDownloadHandler(Bindings::PeekRecord<DownloadHandler>(handler));
    if (result != 0)
        RaiseForCode(result);
}

// Relies on the joining of adjacent string literals, so member must be a literal: "get_error"
// gives "VirelEngine.Networking.VirelWebRequest::get_error".
#define VIREL_WEB_REQUEST(member) "VirelEngine.Networking.VirelWebRequest::" member

// The buffer handler is created and destroyed through entries of DownloadHandler; only its data is
// read through DownloadHandlerBuffer.
const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.Networking.DownloadHandler::InternalCreateBuffer", DownloadHandlerInternalCreateBuffer),
    VIREL_BINDING("VirelEngine.Networking.DownloadHandler::InternalDestroy", DownloadHandlerInternalDestroy),
    VIREL_BINDING("VirelEngine.Networking.DownloadHandler::GetContentType", DownloadHandlerGetContentType),
    VIREL_BINDING("VirelEngine.Networking.DownloadHandlerBuffer::InternalGetData",
                  DownloadHandlerBufferInternalGetData),
    VIREL_BINDING("VirelEngine.Networking.UploadHandler::InternalDestroy", UploadHandlerInternalDestroy),
    VIREL_BINDING(VIREL_WEB_REQUEST("InternalCreate"), RequestInternalCreate),
    VIREL_BINDING(VIREL_WEB_REQUEST("InternalDestroy"), RequestInternalDestroy),
    VIREL_BINDING(VIREL_WEB_REQUEST("InternalBegin"), RequestInternalBegin),
    VIREL_BINDING(VIREL_WEB_REQUEST("InternalSetMethod"), RequestInternalSetMethod),
    VIREL_BINDING(VIREL_WEB_REQUEST("InternalSetCustomMethod"), RequestInternalSetCustomMethod),
    VIREL_BINDING(VIREL_WEB_REQUEST("get_error"), RequestGetError),
    VIREL_BINDING(VIREL_WEB_REQUEST("InternalGetUrl"), RequestInternalGetUrl),
    VIREL_BINDING(VIREL_WEB_REQUEST("InternalSetUrl"), RequestInternalSetUrl),
    VIREL_BINDING(VIREL_WEB_REQUEST("get_responseCode"), RequestGetResponseCode),
    VIREL_BINDING(VIREL_WEB_REQUEST("get_isDone"), RequestGetIsDone),
    VIREL_BINDING(VIREL_WEB_REQUEST("get_isNetworkError"), RequestGetIsNetworkError),
    VIREL_BINDING(VIREL_WEB_REQUEST("GetUploadHandler"), RequestGetUploadHandler),
    VIREL_BINDING(VIREL_WEB_REQUEST("set_uploadHandler"), RequestSetUploadHandler),
    VIREL_BINDING(VIREL_WEB_REQUEST("GetDownloadHandler"), RequestGetDownloadHandler),
    VIREL_BINDING(VIREL_WEB_REQUEST("get_downloadHandler"), RequestGetDownloadHandler),
    VIREL_BINDING(VIREL_WEB_REQUEST("set_downloadHandler"), RequestSetDownloadHandler),
};
} // namespace

void RegisterWebRequestBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
