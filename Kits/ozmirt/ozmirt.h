#pragma once
// The embedding interface of the managed runtime: C functions over images, classes, methods,
// fields, objects, strings, arrays, GC handles, managed exceptions, internal calls and threads.
// Metadata handles are owned by the runtime and stay valid until ozmirt_shutdown; the embedder
// never frees them. Managed objects live on the collected heap: only references on the stacks
// of attached threads, in static fields and in GC handles keep an object alive (engine memory
// is not scanned, so native code keeps objects through GC handles). Metadata may be declared
// and queried from any attached thread: class lookups (by name in an image, an image's class
// list, nested classes) take the metadata lock, so they may run while other threads declare
// classes; a class's own members are declared before the class is used from another thread.
// Failure is reported by a null or false result. ozmirt_runtime_invoke is the boundary that
// turns a managed exception into an out value; the ozmirt_raise_* functions may only be called
// from code running under it (internal calls, managed methods): outside one they log an error
// and return.
//
// Finalization: an object whose class declares or inherits an instance method "Finalize" with
// no parameters (System.Object's own, which does nothing, does not count) has that method run
// once after the collector found it unreachable. Declaring the method is all a class needs;
// every allocation of a class instance registers it. Collections only queue finalizers:
// ozmirt_gc_run_finalizers runs the queued ones on the calling attached thread (ozmirt_gc_collect
// ends with it), so the embedder decides where Finalize runs. An exception escaping a Finalize
// goes to the unhandled-exception hook (logged when none is installed) and the rest still run.
// Weak handles read null as soon as their target is unreachable, before its Finalize runs; an
// object a Finalize stores away lives on and is not finalized again. Finalizers still queued or
// registered at ozmirt_shutdown never run: drain the queue first to have them run.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct OzmirtImage OzmirtImage;
    typedef struct OzmirtClass OzmirtClass;
    typedef struct OzmirtMethod OzmirtMethod;
    typedef struct OzmirtField OzmirtField;
    typedef struct OzmirtType OzmirtType;
    typedef struct OzmirtDomain OzmirtDomain;
    typedef struct OzmirtThread OzmirtThread;

    // The header of every managed object.
    typedef struct OzmirtObject
    {
        OzmirtClass* klass;
        uintptr_t monitor;
    } OzmirtObject;

    // A string: header, 32-bit length in UTF-16 units, then the characters (at byte 20).
    typedef struct OzmirtString
    {
        OzmirtObject header;
        int32_t length;
    } OzmirtString;

    // A one-dimensional array: header, bounds (null), 32-bit length, elements at byte 32.
    typedef struct OzmirtArray
    {
        OzmirtObject header;
        void* bounds;
        int32_t length;
        int32_t padding;
    } OzmirtArray;

    // Every managed exception starts with these fields.
    typedef struct OzmirtException
    {
        OzmirtObject header;
        OzmirtString* message;
        OzmirtString* stackTrace;
        OzmirtObject* innerException;
    } OzmirtException;

    enum
    {
        kOzmirtObjectHeaderSize = 16,
        kOzmirtStringCharsOffset = 20,
        kOzmirtArrayHeaderSize = 32,
    };

    // ECMA-335 element types.
    typedef enum OzmirtTypeKind
    {
        kOzmirtTypeEnd = 0,
        kOzmirtTypeVoid = 1,
        kOzmirtTypeBoolean = 2,
        kOzmirtTypeChar = 3,
        kOzmirtTypeI1 = 4,
        kOzmirtTypeU1 = 5,
        kOzmirtTypeI2 = 6,
        kOzmirtTypeU2 = 7,
        kOzmirtTypeI4 = 8,
        kOzmirtTypeU4 = 9,
        kOzmirtTypeI8 = 10,
        kOzmirtTypeU8 = 11,
        kOzmirtTypeR4 = 12,
        kOzmirtTypeR8 = 13,
        kOzmirtTypeString = 14,
        kOzmirtTypePtr = 15,
        kOzmirtTypeValueType = 17,
        kOzmirtTypeClass = 18,
        kOzmirtTypeVar = 19,
        kOzmirtTypeArray = 20,
        kOzmirtTypeGenericInst = 21,
        kOzmirtTypeTypedByRef = 22,
        kOzmirtTypeI = 24,
        kOzmirtTypeU = 25,
        kOzmirtTypeObject = 28,
        kOzmirtTypeSzArray = 29,
        kOzmirtTypeMVar = 30,
    } OzmirtTypeKind;

    // ECMA-335 attribute bits the runtime itself looks at.
    enum
    {
        kOzmirtTypeAttrPublic = 0x1,
        kOzmirtTypeAttrNestedPublic = 0x2,
        kOzmirtTypeAttrInterface = 0x20,
        kOzmirtTypeAttrAbstract = 0x80,
        kOzmirtTypeAttrSealed = 0x100,
        kOzmirtFieldAttrPrivate = 0x1,
        kOzmirtFieldAttrPublic = 0x6,
        kOzmirtFieldAttrStatic = 0x10,
        kOzmirtMethodAttrPrivate = 0x1,
        kOzmirtMethodAttrAssembly = 0x3,
        kOzmirtMethodAttrFamily = 0x4,
        kOzmirtMethodAttrPublic = 0x6,
        kOzmirtMethodAttrStatic = 0x10,
        kOzmirtMethodAttrVirtual = 0x40,
        kOzmirtMethodAttrAbstract = 0x400,
        kOzmirtMethodAttrAccessMask = 0x7,
    };

    // Calls a method: instance is the object (or the address of a value for a value-type method),
    // args[i] points at argument i's value, or is the reference for reference arguments. Returns the
    // result boxed for value returns; null for void. Managed exceptions propagate out of it.
    typedef OzmirtObject* (*OzmirtInvoker)(OzmirtMethod* method, void* instance, void** args);
    // The same call for a method whose result is a value of at most 8 bytes: the value is stored
    // at *valueResult (zero-extended) instead of being boxed, and null is returned.
    typedef OzmirtObject* (*OzmirtUnboxedInvoker)(OzmirtMethod* method, void* instance, void** args,
                                                  uint64_t* valueResult);

    // Runtime life.
    void ozmirt_set_commandline_arguments(int argc, const char** argv);
    void ozmirt_set_dirs(const char* assemblyDir, const char* configDir);
    OzmirtDomain* ozmirt_init(const char* rootDomainName);
    void ozmirt_set_config_file(const char* fileName);
    int ozmirt_is_running(void);
    void ozmirt_shutdown(void);
    OzmirtDomain* ozmirt_get_root_domain(void);
    const char* ozmirt_domain_get_name(OzmirtDomain* domain);
    // Collects, then runs the queued finalizers when the calling thread is attached.
    void ozmirt_gc_collect(void);
    int64_t ozmirt_gc_heap_size(void);
    // Runs every queued finalizer on the calling thread and returns how many Finalize methods
    // ran. On an unattached thread it logs an error and runs none; inside a Finalize it returns
    // 0 (the drain already running takes what is queued meanwhile).
    int ozmirt_gc_run_finalizers(void);
    // Non-zero when a collection has queued finalizers that have not run yet.
    int ozmirt_gc_has_pending_finalizers(void);

    // Threads. The thread that called ozmirt_init is attached.
    OzmirtThread* ozmirt_thread_current(void);
    OzmirtThread* ozmirt_thread_attach(OzmirtDomain* domain);
    void ozmirt_thread_detach(OzmirtThread* thread);

    // Internal calls: "Namespace.Class::Method" to a native function. May be used before ozmirt_init.
    void ozmirt_add_internal_call(const char* name, const void* function);
    const void* ozmirt_lookup_internal_call(const char* name);
    // What managed code calls for a full signature such as "VirelEngine.Application::Quit()": the
    // function registered under the whole text, else under the text before "("; null when neither.
    const void* ozmirt_resolve_internal_call(const char* signature);

    // Images.
    OzmirtImage* ozmirt_get_corlib(void);
    OzmirtImage* ozmirt_image_create(const char* assemblyName);
    OzmirtImage* ozmirt_image_loaded(const char* assemblyName);
    const char* ozmirt_image_get_name(OzmirtImage* image);
    int ozmirt_image_get_class_count(OzmirtImage* image);
    OzmirtClass* ozmirt_image_get_class(OzmirtImage* image, int index);
    // A top-level class of the image (nested classes are reached through their enclosing class).
    OzmirtClass* ozmirt_class_from_name(OzmirtImage* image, const char* nameSpace, const char* name);

    // Classes.
    const char* ozmirt_class_get_name(OzmirtClass* klass);
    const char* ozmirt_class_get_namespace(OzmirtClass* klass);
    OzmirtImage* ozmirt_class_get_image(OzmirtClass* klass);
    OzmirtClass* ozmirt_class_get_parent(OzmirtClass* klass);
    OzmirtClass* ozmirt_class_get_nesting_type(OzmirtClass* klass);
    OzmirtType* ozmirt_class_get_type(OzmirtClass* klass);
    uint32_t ozmirt_class_get_flags(OzmirtClass* klass);
    int32_t ozmirt_class_instance_size(OzmirtClass* klass);
    int ozmirt_class_is_valuetype(OzmirtClass* klass);
    int ozmirt_class_is_enum(OzmirtClass* klass);
    int ozmirt_class_is_generic(OzmirtClass* klass);
    int ozmirt_class_is_inflated(OzmirtClass* klass);
    OzmirtClass* ozmirt_class_get_generic_definition(OzmirtClass* klass);
    // Element class of an array class, underlying class of an enum, else null.
    OzmirtClass* ozmirt_class_get_element_class(OzmirtClass* klass);
    OzmirtClass* ozmirt_array_class_get(OzmirtClass* elementClass, uint32_t rank);
    int32_t ozmirt_array_element_size(OzmirtClass* arrayClass);
    int32_t ozmirt_class_value_size(OzmirtClass* klass);
    // Is klass the class, a subclass or (checkInterfaces) an implementer of parent.
    int ozmirt_class_is_subclass_of(OzmirtClass* klass, OzmirtClass* parent, int checkInterfaces);
    int ozmirt_class_has_attribute(OzmirtClass* klass, OzmirtClass* attributeClass);
    // Do instances of the class run a Finalize when collected (own or inherited).
    int ozmirt_class_has_finalizer(OzmirtClass* klass);
    // Iterators: *iter starts null; each call returns the next entry or null at the end.
    OzmirtMethod* ozmirt_class_get_methods(OzmirtClass* klass, void** iter);
    OzmirtField* ozmirt_class_get_fields(OzmirtClass* klass, void** iter);
    OzmirtClass* ozmirt_class_get_nested_types(OzmirtClass* klass, void** iter);
    OzmirtClass* ozmirt_class_get_interfaces(OzmirtClass* klass, void** iter);
    OzmirtField* ozmirt_class_get_field_from_name(OzmirtClass* klass, const char* name);
    OzmirtObject* ozmirt_class_get_type_object(OzmirtClass* klass);
    OzmirtClass* ozmirt_type_object_get_class(OzmirtObject* typeObject);
    void* ozmirt_class_get_static_data(OzmirtClass* klass);

    // Types.
    int ozmirt_type_get_kind(OzmirtType* type);
    OzmirtClass* ozmirt_type_get_class(OzmirtType* type);
    int ozmirt_type_is_byref(OzmirtType* type);
    // "Namespace.Outer+Inner", "System.Int32[]"; heap copy released with ozmirt_free.
    char* ozmirt_type_get_name(OzmirtType* type);
    void ozmirt_free(void* memory);

    // Methods.
    const char* ozmirt_method_get_name(OzmirtMethod* method);
    OzmirtClass* ozmirt_method_get_class(OzmirtMethod* method);
    OzmirtType* ozmirt_method_get_return_type(OzmirtMethod* method);
    uint32_t ozmirt_method_get_param_count(OzmirtMethod* method);
    OzmirtType* ozmirt_method_get_param_type(OzmirtMethod* method, uint32_t index);
    uint32_t ozmirt_method_get_flags(OzmirtMethod* method);
    int ozmirt_method_is_generic(OzmirtMethod* method);
    int ozmirt_method_is_inflated(OzmirtMethod* method);
    int ozmirt_method_has_attribute(OzmirtMethod* method, OzmirtClass* attributeClass);
    // The implementation of a virtual method for the object's class; other methods unchanged.
    OzmirtMethod* ozmirt_object_get_virtual_method(OzmirtObject* object, OzmirtMethod* method);
    // Calls the method; a managed exception is stored in *exception (which may be null) and the
    // result is null. *exception is cleared on entry.
    OzmirtObject* ozmirt_runtime_invoke(OzmirtMethod* method, void* instance, void** args, OzmirtObject** exception);
    // ozmirt_runtime_invoke without allocating the result: when the method's result is a value of
    // at most 8 bytes, the value is stored at *valueResult (zero-extended) and null is returned;
    // any other result (a reference, a larger value boxed, or a method declared without an
    // unboxed invoker) is returned as ozmirt_runtime_invoke returns it, with *valueResult 0.
    // Exceptions are reported exactly as by ozmirt_runtime_invoke.
    OzmirtObject* ozmirt_runtime_invoke_unboxed(OzmirtMethod* method, void* instance, void** args,
                                                uint64_t* valueResult, OzmirtObject** exception);

    // Fields.
    const char* ozmirt_field_get_name(OzmirtField* field);
    OzmirtType* ozmirt_field_get_type(OzmirtField* field);
    OzmirtClass* ozmirt_field_get_parent(OzmirtField* field);
    int32_t ozmirt_field_get_offset(OzmirtField* field);
    uint32_t ozmirt_field_get_flags(OzmirtField* field);
    int ozmirt_field_has_attribute(OzmirtField* field, OzmirtClass* attributeClass);

    // Objects. Allocations are zero-filled and run no constructor; null when refused.
    OzmirtObject* ozmirt_object_new(OzmirtClass* klass);
    OzmirtClass* ozmirt_object_get_class(OzmirtObject* object);
    OzmirtObject* ozmirt_value_box(OzmirtClass* klass, const void* value);
    void* ozmirt_object_unbox(OzmirtObject* object);
    // Runs the parameterless constructor ".ctor" of the object's class chain, if any.
    void ozmirt_runtime_object_init(OzmirtObject* object, OzmirtObject** exception);

    // Strings.
    OzmirtString* ozmirt_string_new_utf16(const uint16_t* chars, int32_t length);
    OzmirtString* ozmirt_string_new_len(const char* utf8, uint32_t byteCount);
    OzmirtString* ozmirt_string_new(const char* utf8);
    int32_t ozmirt_string_length(OzmirtString* string);
    uint16_t* ozmirt_string_chars(OzmirtString* string);

    // Arrays.
    OzmirtArray* ozmirt_array_new(OzmirtClass* elementClass, uint32_t length);
    uint32_t ozmirt_array_length(OzmirtArray* array);
    void* ozmirt_array_addr(OzmirtArray* array, int32_t elementSize, uint32_t index);

    // GC handles. A weak handle does not keep its target; it reads null once the target is collected.
    uint32_t ozmirt_gchandle_new(OzmirtObject* object, int pinned);
    uint32_t ozmirt_gchandle_new_weak(OzmirtObject* object, int trackResurrection);
    OzmirtObject* ozmirt_gchandle_get_target(uint32_t handle);
    void ozmirt_gchandle_free(uint32_t handle);

    // Exceptions.
    OzmirtException* ozmirt_exception_from_name_msg(OzmirtImage* image, const char* nameSpace, const char* name,
                                                    const char* message);
    OzmirtException* ozmirt_get_exception_argument_null(const char* parameterName);
    void ozmirt_raise_exception(OzmirtObject* exception);
    // "Namespace.Class:Method ()" lines of the managed frames the exception crossed, innermost first.
    OzmirtString* ozmirt_exception_get_stack_trace(OzmirtObject* exception);
    OzmirtString* ozmirt_exception_get_message(OzmirtObject* exception);
    // The domain's unhandled-exception event: the handler is called with the exception, then the
    // managed handlers of the event (AddUnhandledExceptionHandler, OzmirtClassLibrary.h).
    typedef void (*OzmirtUnhandledExceptionHandler)(OzmirtObject* exception, void* userData);
    void ozmirt_install_unhandled_exception_hook(OzmirtUnhandledExceptionHandler handler, void* userData);
    void ozmirt_invoke_unhandled_exception_hook(OzmirtObject* exception);

    // Runs the class's initialiser (static ".cctor") once, unless it has run; the exception it
    // raised, a System.TypeInitializationException wrapping the initialiser's own, is stored in
    // *exception, now and at every later call. Invoking any method of the class does this first. Initialisers of
    // different threads do not overlap; one reached again by the thread running it returns at once.
    void ozmirt_runtime_class_init(OzmirtClass* klass, OzmirtObject** exception);

    // Binding flags of method lookups (the class library's values).
    enum
    {
        kOzmirtBindingIgnoreCase = 0x1,
        kOzmirtBindingDeclaredOnly = 0x2,
        kOzmirtBindingInstance = 0x4,
        kOzmirtBindingStatic = 0x8,
        kOzmirtBindingPublic = 0x10,
        kOzmirtBindingNonPublic = 0x20,
        kOzmirtBindingFlattenHierarchy = 0x40,
    };
    // The method the class library's method lookup with its default binder finds: among the
    // methods of the class and its bases (not private ones of a base; static ones of a base only
    // with kOzmirtBindingFlattenHierarchy; a method hidden by one of the same name and parameters
    // in a more derived class left out) that the flags admit, of that name and parameter count,
    // whose parameters accept the given types (the same type, a base class or interface, object
    // and value types by boxing, widening between primitives; by-reference types exactly), the
    // most specific. Null when none fits, or when no one fits best (then *ambiguous, which may be
    // null, is set to 1). parameterCount -1 asks by name alone: the one method of the name.
    // Constructors are not methods; ozmirt_class_get_constructor finds them (never inherited).
    OzmirtMethod* ozmirt_class_get_method_by_signature(OzmirtClass* klass, const char* name, uint32_t bindingFlags,
                                                       OzmirtType* const* parameterTypes, int32_t parameterCount,
                                                       int* ambiguous);
    OzmirtMethod* ozmirt_class_get_constructor(OzmirtClass* klass, uint32_t bindingFlags,
                                               OzmirtType* const* parameterTypes, int32_t parameterCount);
    // The class of a type name: "Namespace.Outer+Inner", the generic arguments of an instance in
    // brackets ("List`1[System.Int32]", or each assembly-qualified in brackets of its own:
    // "List`1[[System.Int32, mscorlib]]"; reference-type instances are made as
    // ozmirt_class_make_generic makes them), "[]" for each array rank, then optionally the
    // assembly: ", Assembly" with or without ", Version=..., Culture=..., PublicKeyToken=..."
    // (which are not compared). A name without its assembly is sought in callingImage (may be
    // null), then in the core library. Null when nothing is found or the name is malformed.
    OzmirtClass* ozmirt_class_from_type_name(const char* typeName, OzmirtImage* callingImage);
    // "Namespace.Outer+Inner, Assembly, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";
    // heap copy released with ozmirt_free.
    char* ozmirt_type_get_assembly_qualified_name(OzmirtType* type);
    // The instance of a generic definition over the argument classes, made once (rules of
    // MakeGenericType in OzmirtClassLibrary.h); null when it cannot be made. The type arguments
    // of an instance made so.
    OzmirtClass* ozmirt_class_make_generic(OzmirtClass* definition, OzmirtClass* const* arguments, int32_t count);
    int32_t ozmirt_class_get_generic_argument_count(OzmirtClass* klass);
    OzmirtClass* ozmirt_class_get_generic_argument(OzmirtClass* klass, int32_t index);
    // The string in UTF-8 (null for null); heap copy released with ozmirt_free.
    char* ozmirt_string_to_utf8(OzmirtString* string);

    // Reachability walk: reports, in batches, every object reachable from the given roots whose class
    // derives from the filter class; each object is reported once per walk. The collector does not
    // run between begin and end. The hooks (either may be null) run at begin and at end.
    typedef struct OzmirtLivenessState OzmirtLivenessState;
    typedef void (*OzmirtLivenessCallback)(OzmirtObject** objects, int count, void* userData);
    typedef void (*OzmirtLivenessHook)(void* userData);
    OzmirtLivenessState* ozmirt_liveness_begin(OzmirtClass* filter, int expectedObjectCount,
                                               OzmirtLivenessCallback callback, void* userData,
                                               OzmirtLivenessHook beforeWalk, OzmirtLivenessHook afterWalk);
    void ozmirt_liveness_from_root(OzmirtObject* root, OzmirtLivenessState* state);
    void ozmirt_liveness_from_statics(OzmirtLivenessState* state);
    void ozmirt_liveness_end(OzmirtLivenessState* state);

#ifdef __cplusplus
}
#endif
