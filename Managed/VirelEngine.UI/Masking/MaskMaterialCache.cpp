/*
 * Keeps a reference-counted list of material copies, so that graphics with the same base and
 * stencil settings share one. Acquire filters out requests that need no copy, searches the list,
 * and either raises the count of a match or has CreateEntry build, configure and append a new
 * copy. Release finds the entry by its copy and destroys the copy when the count reaches zero. The
 * list lives in the managed class's static data, created by the class constructor and reached
 * through EntryList. The destroy helpers at the end choose between immediate and deferred
 * destruction.
 */
#include "Managed/VirelEngine.UI/Masking/MaskMaterialCache.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/Masking/StencilProperties.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Application.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/ScriptLogging.h"
#include "Managed/VirelEngine/Transform.h"

#include <cstddef>
#include <string>

namespace VirelEngineUI
{
using VirelEngine::Material;
using VirelEngine::Object;
using VirelEngine::Events::ManagedList;

// All three stay null until DeclareMaskMaterialCache runs.
OzmirtClass* MaskMaterialEntry::s_Class = nullptr;
OzmirtClass* MaskMaterialCache::s_Class = nullptr;
OzmirtClass* UIObjectHelpers::s_Class = nullptr;

namespace
{
// Copies are neither shown, saved, nor unloaded with a scene: the engine object's hide flags.
constexpr int32_t kCopyHideFlags = 61;
// Lets all eight stencil bits be read and written; the shorter Acquire passes it for both masks.
constexpr int32_t kFullMask = 255;

// Native view of the class's static data block. Its size and the offset of the list are registered
// in DeclareMaskMaterialCache and have to match this layout.
struct Statics
{
    ManagedList* entries;
};

// Registered as the class constructor. It needs the entry class, because the list type is made
// from it.
void InitializeStatics()
{
    Statics* statics = static_cast<Statics*>(ozmirt_class_get_static_data(MaskMaterialCache::s_Class));
    statics->entries =
        VirelEngine::Events::NewManagedList(VirelEngine::Events::ManagedListClassOf(MaskMaterialEntry::s_Class));
}

ManagedList* EntryList()
{
    // The list pointer is set by the class constructor, so initialisation has to come before the
    // read.
    ozmirt::EnsureClassInitialized(MaskMaterialCache::s_Class);
    return static_cast<Statics*>(ozmirt_class_get_static_data(MaskMaterialCache::s_Class))->entries;
}

// The index must be below the list's size; the loops here re-read that size on each pass.
MaskMaterialEntry* EntryAt(ManagedList* list, int32_t index)
{
    return reinterpret_cast<MaskMaterialEntry*>(VirelEngine::Events::ManagedListAt(list, index));
}

// Copies the converted text into a string that owns its memory before freeing the runtime's
// buffer. A failed conversion gives an empty name.
std::string NameOf(Material* material)
{
    char* text = ozmirt_string_to_utf8(Object::GetName(material));
    std::string name = text != nullptr ? text : "";
    ozmirt_free(text);
    return name;
}

// The first of the six stencil properties the base's shader lacks, or null when it has them all.
const char* FirstMissingProperty(Material* base)
{
    for (const char* property : kStencilProperties)
        if (!Material::HasProperty(base, ozmirt_string_new(property)))
            return property;
    return nullptr;
}

void WarnMissing(Material* base, const char* property)
{
    const std::string text = "Material " + NameOf(base) + " has no " + property +
                             " property, so masking does not apply to the graphics drawn with it.";
    VirelEngine::ScriptLog::Warning(reinterpret_cast<OzmirtObject*>(ozmirt_string_new(text.c_str())), base);
}

// Compares the base by pointer, so two equal but separate materials get separate copies. The alpha
// clip flag is left out because it follows from the operation and write mask, which are compared.
bool SameSettings(const MaskMaterialEntry* entry, Material* base, int32_t stencilId, int32_t operation,
                  int32_t comparison, int32_t readMask, int32_t writeMask, int32_t colorMask)
{
    return entry->m_BaseMaterial == base && entry->m_StencilId == stencilId && entry->m_Operation == operation &&
           entry->m_Comparison == comparison && entry->m_ReadMask == readMask && entry->m_WriteMask == writeMask &&
           entry->m_ColorMask == colorMask;
}

void SetInt(Material* material, const char* property, int32_t value)
{
    Material::SetInt(material, ozmirt_string_new(property), value);
}

// The copy's name shows its settings, then the base it came from.
std::string CopyName(const MaskMaterialEntry* entry, Material* base)
{
    return "Stencil Id:" + std::to_string(entry->m_StencilId) + ", Op:" + std::to_string(entry->m_Operation) +
           ", Comp:" + std::to_string(entry->m_Comparison) + ", WriteMask:" + std::to_string(entry->m_WriteMask) +
           ", ReadMask:" + std::to_string(entry->m_ReadMask) + ", ColorMask:" + std::to_string(entry->m_ColorMask) +
           ", AlphaClip:" + (entry->m_UseAlphaClip ? "True" : "False") + " (" + NameOf(base) + ")";
}

// Null after raising (the copy or the entry could not be made).
Material* CreateEntry(ManagedList* list, Material* base, int32_t stencilId, int32_t operation, int32_t comparison,
                      int32_t colorMask, int32_t readMask, int32_t writeMask)
{
    // Both objects are allocated before anything is filled in or listed, so a failure leaves the
    // cache unchanged.
    auto* copy = reinterpret_cast<Material*>(ozmirt_object_new(Material::s_Class));
    auto* entry = reinterpret_cast<MaskMaterialEntry*>(ozmirt_object_new(MaskMaterialEntry::s_Class));
    if (copy == nullptr || entry == nullptr)
        return nullptr;
    // The copy starts with the base's properties; the settings below then override only the
    // stencil and alpha clip state.
    Material::Construct(copy, base);
    Object::SetHideFlags(copy, kCopyHideFlags);
    // The first reference belongs to the caller that asked for the copy.
    entry->m_Count = 1;
    entry->m_BaseMaterial = base;
    entry->m_CustomMaterial = copy;
    entry->m_StencilId = stencilId;
    entry->m_Operation = operation;
    entry->m_Comparison = comparison;
    entry->m_ReadMask = readMask;
    entry->m_WriteMask = writeMask;
    entry->m_ColorMask = colorMask;
    // Without alpha clipping, transparent pixels of the graphic would write the stencil too, and
    // the mask would take the shape of its geometry instead of its visible image. A replace with
    // write mask 255 turns clipping on; a keep operation, or a write mask of 0, turns it off.
    entry->m_UseAlphaClip = operation != kStencilOpKeep && writeMask > 0;
    // Named only now because CopyName reads the entry's fields.
    Object::SetName(copy, ozmirt_string_new(CopyName(entry, base).c_str()));

    // Paired by index with kStencilProperties, so both must keep the same order: id, operation,
    // comparison, read mask, write mask, colour mask. Changing one alone would put values into the
    // wrong properties. CopyName prints the write mask before the read mask, so its order is no
    // guide.
    const int32_t values[] = {stencilId, operation, comparison, readMask, writeMask, colorMask};
    for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); ++i)
        SetInt(copy, kStencilProperties[i], values[i]);
    // Unlike the six stencil properties, this one is optional: a shader without it still gets a
    // copy, and only the property is skipped.
    if (Material::HasProperty(copy, ozmirt_string_new(kAlphaClipProperty)))
        SetInt(copy, kAlphaClipProperty, entry->m_UseAlphaClip ? 1 : 0);
    // The keyword is set either way, since the copy may have taken it over from the base.
    if (entry->m_UseAlphaClip)
        Material::EnableKeyword(copy, ozmirt_string_new(kAlphaClipKeyword));
    else
        Material::DisableKeyword(copy, ozmirt_string_new(kAlphaClipKeyword));

    // Appended last, so a search finds only entries that are fully set up.
    VirelEngine::Events::ManagedListAppend(list, &entry->header);
    return copy;
}

// The managed forms of the overloads.
Material* AcquireFull(Material* base, int32_t stencilId, int32_t operation, int32_t comparison, int32_t colorMask,
                      int32_t readMask, int32_t writeMask)
{
    // This wrapper and the next give each overload a name of its own, so its address can be passed
    // to AddStaticMethod without a cast.
    return MaskMaterialCache::Acquire(base, stencilId, operation, comparison, colorMask, readMask, writeMask);
}
Material* AcquireFullMasks(Material* base, int32_t stencilId, int32_t operation, int32_t comparison, int32_t colorMask)
{
    return MaskMaterialCache::Acquire(base, stencilId, operation, comparison, colorMask);
}
} // namespace

// Each copy handed out counts as one reference, to be given back with one Release. Two masks at
// depth 0 over the same base with the same colour mask get the same pointer: the first call
// creates the entry with count 1 and the second raises it to 2.
Material* MaskMaterialCache::Acquire(Material* base, int32_t stencilId, int32_t operation, int32_t comparison,
                                     int32_t colorMask, int32_t readMask, int32_t writeMask)
{
    // Both parts of the first test matter: id 0 with colour writes switched off still needs a
    // copy, because the base would draw its colour.
    if ((stencilId <= 0 && colorMask == kColorWriteAll) || !Object::IsTrue(base))
        return base;
    // Checked before the list is searched, so no entry is made for a shader that could not use its
    // settings.
    if (const char* missing = FirstMissingProperty(base))
    {
        WarnMissing(base, missing);
        return base;
    }
    ManagedList* list = EntryList();
    // Without a list nothing could be counted, so the graphic falls back to its unmasked base.
    if (list == nullptr)
        return base;
    for (int32_t i = 0; i < list->size; ++i)
    {
        MaskMaterialEntry* entry = EntryAt(list, i);
        if (!SameSettings(entry, base, stencilId, operation, comparison, readMask, writeMask, colorMask))
            continue;
        if (!Object::IsTrue(entry->m_CustomMaterial))
        {
            // Something other than the cache destroyed the copy: its holders keep a dead
            // material, and this caller gets a fresh copy.
            entry->m_BaseMaterial = nullptr;
            // Entries are added only after a search finds no usable match, so no later entry has
            // these settings. Leaving the loop goes on to CreateEntry and avoids walking on over
            // shifted indices.
            VirelEngine::Events::ManagedListRemoveAt(list, i);
            break;
        }
        ++entry->m_Count;
        return entry->m_CustomMaterial;
    }
    return CreateEntry(list, base, stencilId, operation, comparison, colorMask, readMask, writeMask);
}

Material* MaskMaterialCache::Acquire(Material* base, int32_t stencilId, int32_t operation, int32_t comparison,
                                     int32_t colorMask)
{
    return Acquire(base, stencilId, operation, comparison, colorMask, kFullMask, kFullMask);
}

// Reads neither argument; it only keeps the two-argument form callable from managed code.
Material* MaskMaterialCache::AcquireRetired(Material*, int32_t)
{
    return nullptr;
}

// Takes back one reference. With two holders, the first call lowers the count to 1 and keeps the
// copy, and the second reaches 0, destroys it and drops the entry.
void MaskMaterialCache::Release(Material* material)
{
    if (material == nullptr)
        return;
    ManagedList* list = EntryList();
    if (list == nullptr)
        return;
    for (int32_t i = 0; i < list->size; ++i)
    {
        MaskMaterialEntry* entry = EntryAt(list, i);
        // Matched by pointer, so a copy destroyed elsewhere still finds its entry and counts down.
        // DestroyNow then skips the dead object and the entry is removed as usual.
        if (entry->m_CustomMaterial != material)
            continue;
        if (--entry->m_Count == 0)
        {
            UIObjectHelpers::DestroyNow(entry->m_CustomMaterial);
            entry->m_BaseMaterial = nullptr;
            // Removing inside the loop is harmless only because the function returns straight
            // afterwards.
            VirelEngine::Events::ManagedListRemoveAt(list, i);
        }
        return;
    }
}

// Ignores the counts, so holders are left with destroyed copies and must acquire again. Their
// later Release calls find no entry and do nothing.
void MaskMaterialCache::ReleaseAll()
{
    ManagedList* list = EntryList();
    if (list == nullptr)
        return;
    for (int32_t i = 0; i < list->size; ++i)
    {
        MaskMaterialEntry* entry = EntryAt(list, i);
        UIObjectHelpers::DestroyNow(entry->m_CustomMaterial);
        entry->m_BaseMaterial = nullptr;
    }
    // Cleared after the loop, which depends on the size and indices staying fixed.
    VirelEngine::Events::ManagedListClear(list);
}

// Null while the class is undeclared. After that, the call initialises the class itself if needed,
// through EntryList.
ManagedList* MaskMaterialCache::Entries()
{
    return s_Class != nullptr ? EntryList() : nullptr;
}

void UIObjectHelpers::DestroyNow(Object* object)
{
    if (!Object::IsTrue(object))
        return;
    // Asks whether this is the editor, not whether the game is playing, so play mode inside the
    // editor also destroys at once. DestroyLater asks the other question.
    if (VirelEngine::Application::GetIsEditor())
        Object::DestroyImmediate(object);
    else
        Object::Destroy(object);
}

void UIObjectHelpers::DestroyLater(Object* object)
{
    if (!Object::IsTrue(object))
        return;
    if (!VirelEngine::Application::GetIsPlaying())
    {
        Object::DestroyImmediate(object);
        return;
    }
    // Deferred destruction leaves the object in the hierarchy for a while. Detaching it first
    // means its former parent stops having it as a child at once. Components and assets have no
    // such link of their own and skip this step.
    if (ozmirt_class_is_subclass_of(ozmirt_object_get_class(&object->header), VirelEngine::GameObject::s_Class, 0))
    {
        auto* gameObject = reinterpret_cast<VirelEngine::GameObject*>(object);
        VirelEngine::Transform::SetParent(VirelEngine::GameObject::GetTransform(gameObject), nullptr);
    }
    Object::Destroy(object);
}

// Registers the cache, its entry class and the destroy helpers. The order matters: the entry class
// is nested in the cache class, and the list field's type is built from the entry class. A failed
// declaration ends the function, leaving everything after it unregistered.
void DeclareMaskMaterialCache(OzmirtImage* image)
{
    using namespace ozmirt;
    // Abstract and sealed together are how the runtime marks a C# static class.
    OzmirtClass* k = MaskMaterialCache::s_Class = DeclareClass(
        image, kNamespace, "MaskMaterialCache", CorlibClass("System", "Object"), int32_t(sizeof(OzmirtObject)),
        kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed);
    if (k == nullptr)
        return;
    OzmirtClass* e = MaskMaterialEntry::s_Class =
        DeclareClass(image, kNamespace, "MaskMaterialEntry", CorlibClass("System", "Object"),
                     int32_t(sizeof(MaskMaterialEntry)), kOzmirtTypeAttrNestedPublic, k);
    if (e == nullptr)
        return;
    OzmirtType* material = TypeOf(Material::s_Class);
    OzmirtType* int32 = TypeOf(CorlibClass("System", "Int32"));
    // Offsets come from the native struct, so managed code and the functions above see the same
    // memory even if fields are reordered.
    AddField(e, "baseMat", material, int32_t(offsetof(MaskMaterialEntry, m_BaseMaterial)));
    AddField(e, "customMat", material, int32_t(offsetof(MaskMaterialEntry, m_CustomMaterial)));
    AddField(e, "count", int32, int32_t(offsetof(MaskMaterialEntry, m_Count)));
    AddField(e, "stencilId", int32, int32_t(offsetof(MaskMaterialEntry, m_StencilId)));
    AddField(e, "operation", int32, int32_t(offsetof(MaskMaterialEntry, m_Operation)));
    AddField(e, "compareFunction", int32, int32_t(offsetof(MaskMaterialEntry, m_Comparison)));
    AddField(e, "readMask", int32, int32_t(offsetof(MaskMaterialEntry, m_ReadMask)));
    AddField(e, "writeMask", int32, int32_t(offsetof(MaskMaterialEntry, m_WriteMask)));
    AddField(e, "useAlphaClip", TypeOf(CorlibClass("System", "Boolean")),
             int32_t(offsetof(MaskMaterialEntry, m_UseAlphaClip)));
    AddField(e, "colorMask", int32, int32_t(offsetof(MaskMaterialEntry, m_ColorMask)));

    SetStaticDataSize(k, int32_t(sizeof(Statics)));
    AddField(k, "m_List", TypeOf(VirelEngine::Events::ManagedListClassOf(e)), int32_t(offsetof(Statics, entries)),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    AddStaticMethod<&InitializeStatics>(k, ".cctor", kOzmirtMethodAttrPrivate);
    // Three methods share one managed name and are told apart by their seven, five and two
    // parameters.
    AddStaticMethod<&AcquireFull>(k, "Acquire");
    AddStaticMethod<&AcquireFullMasks>(k, "Acquire");
    AddStaticMethod<&MaskMaterialCache::AcquireRetired>(k, "Acquire");
    AddStaticMethod<&MaskMaterialCache::Release>(k, "Release");
    AddStaticMethod<&MaskMaterialCache::ReleaseAll>(k, "ReleaseAll");

    OzmirtClass* h = UIObjectHelpers::s_Class = DeclareClass(
        image, kNamespace, "UIObjectHelpers", CorlibClass("System", "Object"), int32_t(sizeof(OzmirtObject)),
        kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed);
    if (h == nullptr)
        return;
    AddStaticMethod<&UIObjectHelpers::DestroyNow>(h, "DestroyNow");
    AddStaticMethod<&UIObjectHelpers::DestroyLater>(h, "DestroyLater");
}
} // namespace VirelEngineUI
