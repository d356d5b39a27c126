/*
 * Binds the screen, quality, renderer, render texture and culling classes of scripts to the native
 * engine, and lets native code step enumerators and call script methods by name. The accessors
 * forward to internal-call objects that hold the full managed signature of their native function.
 * DeclareScreenAndRenderingClasses builds the managed classes and attaches these C++ functions to
 * them, so it has to run before the stored class pointers are of use, and after the texture,
 * material and component classes were declared. In the other direction, SetupCoroutine finds a
 * method by walking the object's class chain, checks the argument and calls it through the
 * runtime.
 */
#include "Managed/VirelEngine/ScreenAndRendering.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstddef>
#include <cstring>

namespace VirelEngine
{
namespace
{
// The colour space of a linear project.
constexpr int32_t kColorSpaceLinear = 1;

// The text names the native function and the template argument gives the C++ signature it is
// called with. The two have to agree by hand, since a string cannot be checked against a type by
// the compiler.
const InternalCall<int32_t()> s_ScreenWidth("VirelEngine.Screen::get_width()");
const InternalCall<int32_t()> s_ScreenHeight("VirelEngine.Screen::get_height()");
const InternalCall<float()> s_ScreenDpi("VirelEngine.Screen::get_dpi()");
const InternalCall<int32_t()> s_GetPixelLightCount("VirelEngine.QualitySettings::get_pixelLightCount()");
const InternalCall<void(int32_t)>
    s_SetPixelLightCount("VirelEngine.QualitySettings::set_pixelLightCount(System.Int32)");
// The managed result is an enum, read here as the 32-bit integer beneath it.
const InternalCall<int32_t()> s_GetActiveColorSpace("VirelEngine.QualitySettings::get_activeColorSpace()");

// These belong to instance methods: the object is the first C++ argument but does not appear in
// the parameter list of the name.
const InternalCall<bool(Renderer*)> s_RendererEnabled("VirelEngine.Renderer::get_enabled()");
const InternalCall<Material*(Renderer*)> s_RendererMaterial("VirelEngine.Renderer::get_material()");
const InternalCall<Material*(Renderer*)> s_RendererSharedMaterial("VirelEngine.Renderer::get_sharedMaterial()");
const InternalCall<OzmirtArray*(Renderer*)> s_RendererSharedMaterials("VirelEngine.Renderer::get_sharedMaterials()");
const InternalCall<int32_t(Renderer*)> s_RendererSortingLayerID("VirelEngine.Renderer::get_sortingLayerID()");
const InternalCall<int32_t(Renderer*)> s_RendererSortingOrder("VirelEngine.Renderer::get_sortingOrder()");

// The Internal_ functions name the texture in their parameter list, while set_depth, set_format
// and set_isPowerOfTwo leave it out as instance methods do. In C++ both kinds take it as the first
// argument.
const InternalCall<void(RenderTexture*)>
    s_CreateRenderTexture("VirelEngine.RenderTexture::Internal_CreateRenderTexture(VirelEngine.RenderTexture)");
const InternalCall<int32_t(RenderTexture*)>
    s_RenderTextureGetWidth("VirelEngine.RenderTexture::Internal_GetWidth(VirelEngine.RenderTexture)");
const InternalCall<void(RenderTexture*, int32_t)>
    s_RenderTextureSetWidth("VirelEngine.RenderTexture::Internal_SetWidth(VirelEngine.RenderTexture,System.Int32)");
const InternalCall<int32_t(RenderTexture*)>
    s_RenderTextureGetHeight("VirelEngine.RenderTexture::Internal_GetHeight(VirelEngine.RenderTexture)");
const InternalCall<void(RenderTexture*, int32_t)>
    s_RenderTextureSetHeight("VirelEngine.RenderTexture::Internal_SetHeight(VirelEngine.RenderTexture,System.Int32)");
const InternalCall<void(RenderTexture*, int32_t)> s_SetDepth("VirelEngine.RenderTexture::set_depth(System.Int32)");
// The name spells the enum type, while the C++ side passes its number as an int32_t.
const InternalCall<void(RenderTexture*, int32_t)>
    s_SetFormat("VirelEngine.RenderTexture::set_format(VirelEngine.RenderTextureFormat)");
const InternalCall<void(RenderTexture*, bool)>
    s_SetIsPowerOfTwo("VirelEngine.RenderTexture::set_isPowerOfTwo(System.Boolean)");
const InternalCall<void(RenderTexture*, bool)> s_SetSRGBReadWrite(
    "VirelEngine.RenderTexture::Internal_SetSRGBReadWrite(VirelEngine.RenderTexture,System.Boolean)");
const InternalCall<void(bool)> s_SetInvertCulling("VirelEngine.GL::set_invertCulling(System.Boolean)");

// Registered as Renderer's constructor; a renderer adds nothing of its own to construct, so the
// component's is enough.
void ConstructComponent(Component* self)
{
    Component::Construct(self);
}

// This and the sized variant give the two overloads of RenderTexture::Construct separate names,
// because the address of an overloaded function used as a template argument does not say which one
// is meant.
void ConstructEmptyRenderTexture(RenderTexture* self)
{
    RenderTexture::Construct(self);
}
void ConstructSizedRenderTexture(RenderTexture* self, int32_t width, int32_t height, int32_t depth)
{
    RenderTexture::Construct(self, width, height, depth);
}
// The functions from here to SetSRGBReadWrite exist to be registered as managed methods. A
// internal-call object is not a function, so its address cannot serve where a function pointer is
// expected.
void CreateRenderTexture(RenderTexture* self)
{
    s_CreateRenderTexture(self);
}
int32_t RenderTextureGetWidth(RenderTexture* self)
{
    return s_RenderTextureGetWidth(self);
}
void RenderTextureSetWidth(RenderTexture* self, int32_t width)
{
    s_RenderTextureSetWidth(self, width);
}
int32_t RenderTextureGetHeight(RenderTexture* self)
{
    return s_RenderTextureGetHeight(self);
}
void RenderTextureSetHeight(RenderTexture* self, int32_t height)
{
    s_RenderTextureSetHeight(self, height);
}
void SetDepth(RenderTexture* self, int32_t depth)
{
    s_SetDepth(self, depth);
}
void SetFormat(RenderTexture* self, int32_t format)
{
    s_SetFormat(self, format);
}
void SetSRGBReadWrite(RenderTexture* self, bool on)
{
    s_SetSRGBReadWrite(self, on);
}

// Raises an ArgumentException that also names the offending parameter. The exception is made with
// its message first, then the parameter name is written straight into its m_paramName field at the
// offset the runtime reports; without such a field it is raised with the message alone. Callers
// still have to return by themselves, since this returns without raising when no exception object
// could be made.
void RaiseArgumentWithParameter(const char* message, const char* parameter)
{
    OzmirtException* exception =
        ozmirt_exception_from_name_msg(ozmirt_get_corlib(), "System", "ArgumentException", message);
    if (exception == nullptr)
        return;
    OzmirtObject* object = reinterpret_cast<OzmirtObject*>(exception);
    // Looking the field up by name avoids a fixed offset, which would break with a different
    // layout of the exception class.
    if (OzmirtField* field = ozmirt_class_get_field_from_name(ozmirt_object_get_class(object), "m_paramName"))
        *reinterpret_cast<OzmirtString**>(reinterpret_cast<char*>(object) + ozmirt_field_get_offset(field)) =
            ozmirt_string_new(parameter);
    ozmirt_raise_exception(object);
}

// The instance method of that name taking argumentCount parameters in the object's classes,
// most derived first; the class library's own classes only when asked for.
OzmirtMethod* FindInstanceMethod(OzmirtClass* klass, const char* name, uint32_t argumentCount, bool classLibraryToo)
{
    OzmirtImage* classLibrary = ozmirt_get_corlib();
    // The walk goes from the object's class to its parents and, unless classLibraryToo is set,
    // ends at the first class of the core library. For a class Door deriving from MonoBehaviour it
    // looks at Door, MonoBehaviour, Behaviour, Component and the engine's Object, then stops
    // before System.Object.
    for (; klass != nullptr && (classLibraryToo || ozmirt_class_get_image(klass) != classLibrary);
         klass = ozmirt_class_get_parent(klass))
    {
        // Has to start as null for each class, or the enumeration of the parent's methods would
        // not begin at its first one.
        void* iterator = nullptr;
        while (OzmirtMethod* method = ozmirt_class_get_methods(klass, &iterator))
        {
            // Static methods are passed over because the callers supply an object to call on.
            // Parameter types are not compared: among overloads of one class with the same name
            // and count, the first one enumerated is taken.
            if ((ozmirt_method_get_flags(method) & kOzmirtMethodAttrStatic) != 0 ||
                ozmirt_method_get_param_count(method) != argumentCount ||
                std::strcmp(ozmirt_method_get_name(method), name) != 0)
                continue;
            return method;
        }
    }
    // Reached when the chain ended without a match; both callers turn this into a
    // MissingMethodException.
    return nullptr;
}

// The serialization and scripting-layer attributes.
struct TypeAttribute
{
    OzmirtObject header;
    OzmirtObject* type;
};
struct NameAttribute
{
    OzmirtObject header;
    OzmirtString* oldName;
};
// Marker attributes carry no data, so there is nothing to set up.
void ConstructMarker(OzmirtObject*) {}
void ConstructTypeAttribute(TypeAttribute* self, OzmirtObject* type)
{
    self->type = type;
}
void ConstructNameAttribute(NameAttribute* self, OzmirtString* oldName)
{
    self->oldName = oldName;
}
OzmirtString* GetOldName(NameAttribute* self)
{
    return self->oldName;
}
} // namespace

// Null until DeclareScreenAndRenderingClasses stores the declared class; the same goes for the two
// pointers further down.
OzmirtClass* Renderer::s_Class = nullptr;

bool Renderer::GetEnabled(Renderer* self)
{
    return s_RendererEnabled(self);
}
Material* Renderer::GetMaterial(Renderer* self)
{
    return s_RendererMaterial(self);
}
Material* Renderer::GetSharedMaterial(Renderer* self)
{
    return s_RendererSharedMaterial(self);
}
OzmirtArray* Renderer::GetSharedMaterials(Renderer* self)
{
    return s_RendererSharedMaterials(self);
}
int32_t Renderer::GetSortingLayerID(Renderer* self)
{
    return s_RendererSortingLayerID(self);
}
int32_t Renderer::GetSortingOrder(Renderer* self)
{
    return s_RendererSortingOrder(self);
}

OzmirtClass* RenderTexture::s_Class = nullptr;
OzmirtClass* SetupCoroutine::s_Class = nullptr;

// Makes none of the internal calls of the sized constructor, so no size, depth or format is set at
// this point.
void RenderTexture::Construct(RenderTexture* self)
{
    Texture::Construct(self);
}

// Creates the native texture and then describes it. A call with 256, 128 and 24 sets width 256,
// height 128 and depth 24, then the default format and the sRGB switch.
void RenderTexture::Construct(RenderTexture* self, int32_t width, int32_t height, int32_t depth)
{
    Texture::Construct(self);
    // Has to come before the setters below, which act on the native texture this call creates.
    s_CreateRenderTexture(self);
    s_RenderTextureSetWidth(self, width);
    s_RenderTextureSetHeight(self, height);
    s_SetDepth(self, depth);
    s_SetFormat(self, kDefaultFormat);
    // Derived from the project rather than passed in: colour space 1 gives true, 0 gives false.
    s_SetSRGBReadWrite(self, QualitySettings::GetActiveColorSpace() == kColorSpaceLinear);
}

void RenderTexture::SetIsPowerOfTwo(RenderTexture* self, bool value)
{
    s_SetIsPowerOfTwo(self, value);
}

void GL::SetInvertCulling(bool invert)
{
    s_SetInvertCulling(invert);
}

int32_t Screen::GetWidth()
{
    return s_ScreenWidth();
}

int32_t Screen::GetHeight()
{
    return s_ScreenHeight();
}

float Screen::GetDpi()
{
    return s_ScreenDpi();
}

int32_t QualitySettings::GetPixelLightCount()
{
    return s_GetPixelLightCount();
}

void QualitySettings::SetPixelLightCount(int32_t count)
{
    s_SetPixelLightCount(count);
}

// Used by the sized RenderTexture constructor as a plain number, and seen by scripts as a
// ColorSpace value.
int32_t QualitySettings::GetActiveColorSpace()
{
    return s_GetActiveColorSpace();
}

// Takes one step of the enumerator. The address is checked before anything runs, so a call that
// could not deliver its answer does not advance the enumerator either.
void SetupCoroutine::InvokeMoveNext(OzmirtObject* enumerator, void* resultAddress)
{
    if (resultAddress == nullptr)
    {
        RaiseArgumentWithParameter("The address of the result is zero.", "returnValueAddress");
        return;
    }
    if (enumerator == nullptr)
    {
        ozmirt::RaiseManaged("System", "NullReferenceException",
                             "Object reference not set to an instance of an object.");
        return;
    }
    // Any enumerator steps, the class library's own too.
    OzmirtMethod* moveNext = FindInstanceMethod(ozmirt_object_get_class(enumerator), "MoveNext", 0, true);
    // Possible because the object arrives as a plain object pointer, which does not prove that it
    // is an enumerator.
    if (moveNext == nullptr)
    {
        ozmirt::RaiseManaged("System", "MissingMethodException", "The enumerator has no MoveNext.");
        return;
    }
    // MoveNext answers with a boxed boolean. A null result counts as false, so the caller is told
    // that there are no more steps. Exactly one byte is written, 1 or 0, and the caller's memory
    // after it stays untouched.
    OzmirtObject* more = ozmirt::CallManaged(moveNext, enumerator, nullptr);
    const bool answer = more != nullptr && *static_cast<const bool*>(ozmirt_object_unbox(more));
    *static_cast<uint8_t*>(resultAddress) = answer ? 1 : 0;
}

// Finds the method by name and argument count, checks that the argument fits, and returns what the
// call gives back. The count comes from the argument itself: null means a method without
// parameters, so a one-parameter method cannot be reached with a null argument.
OzmirtObject* SetupCoroutine::InvokeMember(OzmirtObject* behaviour, OzmirtString* name, OzmirtObject* argument)
{
    if (behaviour == nullptr || name == nullptr)
    {
        ozmirt::RaiseManaged("System", "NullReferenceException",
                             "Object reference not set to an instance of an object.");
        return nullptr;
    }
    // Kept as a local so that the characters behind c_str stay valid for the search and for the
    // error message.
    const core::string methodName = ManagedRuntime::StringToEngineString(name);
    const uint32_t argumentCount = argument != nullptr ? 1 : 0;
    // A data file or a message names the method: only the behaviour's own classes are searched, so
    // that no class-library method can be reached by name.
    OzmirtMethod* method =
        FindInstanceMethod(ozmirt_object_get_class(behaviour), methodName.c_str(), argumentCount, false);
    if (method == nullptr)
    {
        const core::string message = core::string("Method '") + methodName.c_str() + "' not found.";
        ozmirt::RaiseManaged("System", "MissingMethodException", message.c_str());
        return nullptr;
    }
    void* arguments[1] = {argument};
    // The search compared the count alone, so the type is checked here, before the runtime would
    // read the argument as something it is not. No number conversion takes place: a boxed Int32
    // for a Single parameter raises ArgumentException.
    if (argument != nullptr)
    {
        OzmirtClass* parameter = ozmirt_type_get_class(ozmirt_method_get_param_type(method, 0));
        OzmirtClass* given = ozmirt_object_get_class(argument);
        if (parameter == nullptr || ozmirt_class_is_subclass_of(given, parameter, 1) == 0)
        {
            ozmirt::RaiseManaged("System", "ArgumentException",
                                 "The argument cannot be converted to the parameter's type.");
            return nullptr;
        }
        // A value parameter is passed as the address of the value inside the box, a reference
        // parameter as the object itself. For a boxed 5 and an Int32 parameter, arguments[0] ends
        // up pointing at the 5.
        if (ozmirt_class_is_valuetype(parameter) != 0)
            arguments[0] = ozmirt_object_unbox(argument);
    }
    return ozmirt::CallManaged(method, behaviour, argumentCount != 0 ? arguments : nullptr);
}
} // namespace VirelEngine

// Declares the classes into the given image and stores the class pointers the rest of the code
// uses. If one of the three tested base classes has not been declared yet, it returns before
// declaring anything, and the pointers set here stay as they were.
void DeclareScreenAndRenderingClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    if (Texture::s_Class == nullptr || Material::s_Class == nullptr || Component::s_Class == nullptr)
        return;
    OzmirtClass* systemObject = CorlibClass("System", "Object");
    OzmirtClass* attribute = CorlibClass("System", "Attribute");
    OzmirtClass* int32Class = CorlibClass("System", "Int32");
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* int32 = TypeOf(int32Class);
    OzmirtType* boolean = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* string = TypeOf(CorlibClass("System", "String"));
    OzmirtType* intPtr = TypeOf(CorlibClass("System", "IntPtr"));
    OzmirtType* object = TypeOf(systemObject);
    // Abstract and sealed together are how the metadata expresses a static class: it can be
    // neither instantiated nor derived from.
    const uint32_t staticClass = kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed;
    // Makes the four size accessors of the render texture virtual, so that the runtime can choose
    // them by the object's class. Depth and format are registered without this.
    const uint32_t overriding = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;

    if (OzmirtClass* screen =
            DeclareClass(image, "VirelEngine", "Screen", systemObject, kOzmirtObjectHeaderSize, staticClass))
    {
        AddStaticMethod<&Screen::GetWidth>(screen, "get_width");
        AddStaticMethod<&Screen::GetHeight>(screen, "get_height");
        AddStaticMethod<&Screen::GetDpi>(screen, "get_dpi");
    }
    // Declared before QualitySettings because the return type of get_activeColorSpace refers to
    // it. If the enum could not be made, that one method is left out and the others remain.
    OzmirtClass* colorSpace = DeclareEnum(image, "VirelEngine", "ColorSpace", int32Class);
    if (OzmirtClass* quality = DeclareClass(image, "VirelEngine", "QualitySettings", Object::s_Class, sizeof(Object),
                                            kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed))
    {
        AddStaticMethod<&QualitySettings::GetPixelLightCount>(quality, "get_pixelLightCount");
        AddStaticMethod<&QualitySettings::SetPixelLightCount>(quality, "set_pixelLightCount");
        // The C++ function returns an int32_t, from which a declaration could not tell the enum,
        // so the managed type is given explicitly. The other Typed calls supply types for the same
        // purpose.
        if (colorSpace != nullptr)
            AddStaticMethodTyped<&QualitySettings::GetActiveColorSpace>(quality, "get_activeColorSpace",
                                                                        TypeOf(colorSpace), {});
    }
    if (OzmirtClass* gl = DeclareClass(image, "VirelEngine", "GL", systemObject, kOzmirtObjectHeaderSize,
                                       kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed))
        AddStaticMethod<&GL::SetInvertCulling>(gl, "set_invertCulling");
    // The declared size is that of the C++ struct, which keeps the managed object and the C++ view
    // equally large.
    Renderer::s_Class = DeclareClass(image, "VirelEngine", "Renderer", Component::s_Class, sizeof(Renderer));
    if (OzmirtClass* renderer = Renderer::s_Class)
    {
        OzmirtType* material = TypeOf(Material::s_Class);
        AddInstanceMethod<&ConstructComponent>(renderer, ".ctor");
        AddInstanceMethodTyped<&Renderer::GetEnabled>(renderer, "get_enabled", boolean, {});
        AddInstanceMethodTyped<&Renderer::GetMaterial>(renderer, "get_material", material, {});
        AddInstanceMethodTyped<&Renderer::GetSharedMaterial>(renderer, "get_sharedMaterial", material, {});
        // The C++ signature says just that an array comes back; the element class has to be
        // spelled out to make it a one-dimensional Material array.
        AddInstanceMethodTyped<&Renderer::GetSharedMaterials>(renderer, "get_sharedMaterials",
                                                              TypeOf(ozmirt_array_class_get(Material::s_Class, 1)), {});
        AddInstanceMethodTyped<&Renderer::GetSortingLayerID>(renderer, "get_sortingLayerID", int32, {});
        AddInstanceMethodTyped<&Renderer::GetSortingOrder>(renderer, "get_sortingOrder", int32, {});
    }

    RenderTexture::s_Class =
        DeclareClass(image, "VirelEngine", "RenderTexture", Texture::s_Class, sizeof(RenderTexture));
    // Needed for the parameter of set_format, which is not declared when the enum is missing.
    OzmirtClass* format = DeclareEnum(image, "VirelEngine", "RenderTextureFormat", int32Class);
    if (OzmirtClass* texture = RenderTexture::s_Class)
    {
        OzmirtType* self = TypeOf(texture);
        // Two constructors under one name: the runtime tells them apart by their parameters, none
        // against three integers.
        AddInstanceMethod<&ConstructEmptyRenderTexture>(texture, ".ctor");
        AddInstanceMethod<&ConstructSizedRenderTexture>(texture, ".ctor");
        AddStaticMethod<&CreateRenderTexture>(texture, "Internal_CreateRenderTexture", kOzmirtMethodAttrPrivate);
        AddInstanceMethod<&RenderTextureGetWidth>(texture, "get_width", overriding);
        AddInstanceMethod<&RenderTextureSetWidth>(texture, "set_width", overriding);
        AddInstanceMethod<&RenderTextureGetHeight>(texture, "get_height", overriding);
        AddInstanceMethod<&RenderTextureSetHeight>(texture, "set_height", overriding);
        AddInstanceMethod<&SetDepth>(texture, "set_depth");
        if (format != nullptr)
            AddInstanceMethodTyped<&SetFormat>(texture, "set_format", voidType, {TypeOf(format)});
        AddInstanceMethod<&RenderTexture::SetIsPowerOfTwo>(texture, "set_isPowerOfTwo");
        // A private static method that takes the texture as an ordinary first parameter, which is
        // why its own type appears in the list.
        AddStaticMethodTyped<&SetSRGBReadWrite>(texture, "Internal_SetSRGBReadWrite", voidType, {self, boolean},
                                                kOzmirtMethodAttrPrivate);
    }

    SetupCoroutine::s_Class =
        DeclareClass(image, "VirelEngine", "SetupCoroutine", systemObject, kOzmirtObjectHeaderSize, staticClass);
    if (OzmirtClass* setup = SetupCoroutine::s_Class)
    {
        // The address travels as an IntPtr on the managed side and arrives as the void pointer of
        // InvokeMoveNext.
        AddStaticMethodTyped<&SetupCoroutine::InvokeMoveNext>(
            setup, "InvokeMoveNext", voidType, {TypeOf(CorlibClass("System.Collections", "IEnumerator")), intPtr});
        AddStaticMethodTyped<&SetupCoroutine::InvokeMember>(setup, "InvokeMember", object, {object, string, object});
    }

    // Attributes without fields, hence declared with the bare object header as their size and
    // sharing one empty constructor.
    const char* const markers[] = {"PreferBinarySerialization",   "SerializeField",
                                   "CalledByNativeCodeAttribute", "KeptForNativeCodeAttribute",
                                   "NativeBindingAttribute",      "ThreadSafeMemberAttribute"};
    for (const char* name : markers)
        if (OzmirtClass* marker = DeclareClass(image, "VirelEngine", name, attribute, kOzmirtObjectHeaderSize))
            AddInstanceMethod<&ConstructMarker>(marker, ".ctor");
    if (OzmirtClass* dependency =
            DeclareClass(image, "VirelEngine", "ComponentDependencyAttribute", attribute, sizeof(TypeAttribute)))
    {
        // The offset has to be that of the C++ member ConstructTypeAttribute writes to, otherwise
        // a reader of the field would see other memory.
        AddField(dependency, "m_Type0", TypeOf(CorlibClass("System", "Type")), offsetof(TypeAttribute, type),
                 kOzmirtFieldAttrPublic);
        AddInstanceMethodTyped<&ConstructTypeAttribute>(dependency, ".ctor", voidType,
                                                        {TypeOf(CorlibClass("System", "Type"))});
    }
    if (OzmirtClass* renamed = DeclareClass(image, "VirelEngine.Serialization", "FormerlySerializedAsAttribute",
                                            attribute, sizeof(NameAttribute)))
    {
        // Private, so scripts read the name through get_oldName, which returns what the
        // constructor stored.
        AddField(renamed, "m_oldName", string, offsetof(NameAttribute, oldName), kOzmirtFieldAttrPrivate);
        AddInstanceMethod<&ConstructNameAttribute>(renamed, ".ctor");
        AddInstanceMethod<&GetOldName>(renamed, "get_oldName");
    }
}
