/*
 * Finds engine resources by name and class among the objects of the built-in resource file.
 * RegisterBuiltinResources fills the table from a fixed list, giving each entry an instance id
 * made from the file path and the local id, and then sorts it. Find searches that order, resolves
 * the id to an object and checks its class. The path must be set before the first Register and
 * Sort must follow the last one, since ids are computed on registration and the search is binary.
 * The table itself is created and destroyed by callbacks handed to the runtime start-up and
 * cleanup.
 */
#include "Runtime/Player/BuiltinResourceTable.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/PersistentManager.h"

#include <algorithm>
#include <cstring>

const char kBuiltinResourcesPath[] = "Library/virel default resources";

namespace
{
// Null until the create callback has run and again after the destroy callback, so users of
// GetBuiltinResourceTable have to expect null.
BuiltinResourceTable* s_BuiltinResourceTable = nullptr;

void CreateBuiltinResourceTable(void*)
{
    // A second call keeps the existing table and its entries instead of leaking them.
    if (s_BuiltinResourceTable == nullptr)
        s_BuiltinResourceTable = VIREL_NEW(BuiltinResourceTable, kMemResource)();
}

void DestroyBuiltinResourceTable(void*)
{
    VIREL_DELETE(s_BuiltinResourceTable, kMemResource);
    s_BuiltinResourceTable = nullptr;
}

// The one name looked up before the table is ready.
const char kEarlyResourceName[] = "Soft.psd";

// Classes are ordered and compared by persistent id, with -1 for no class.
int32_t ClassKey(const TypeRecord* type)
{
    return type != nullptr ? type->persistentTypeID : -1;
}

// A null class sorts before the entries of the same name.
bool EntryLess(const BuiltinResourceTable::Entry& entry, const char* name, const TypeRecord* type)
{
    // Names are compared byte by byte, so upper and lower case differ. The class decides only
    // between entries of one name, such as the three called "Arial.ttf".
    const int order = std::strcmp(entry.name, name);
    if (order != 0)
        return order < 0;
    // Two null classes count as equal, so neither is less than the other. The sort needs this,
    // because an ordering must never put an entry before itself.
    if (entry.type == nullptr || type == nullptr)
        return entry.type == nullptr && type != nullptr;
    return ClassKey(entry.type) < ClassKey(type);
}

// One row of the fixed list. The class is given by name because its record can only be looked up
// once a type registry exists.
struct BuiltinResource
{
    int64_t localId;
    const char* name;
    // Looked up by name; a class this build lacks leaves the entry unmatched.
    const char* className;
    // Copied into the table entry unchanged; the lookup compares only name and class.
    uint8_t flag;
};

// The compute-shader class is not part of this engine: its entry never matches.
const BuiltinResource kBuiltinResources[] = {
    {17, "Internal-ErrorShader.shader", "Shader", 0},
    {68, "Internal-Clear.shader", "Shader", 0},
    {69, "Internal-Colored.shader", "Shader", 0},
    {10770, "Internal-BlitCopy.shader", "Shader", 0},
    {10771, "Internal-BlitCopyDepth.shader", "Shader", 0},
    {10772, "Internal-BlitTexArraySlice.shader", "Shader", 0},
    {10773, "Internal-ConvertTexture.shader", "Shader", 0},
    {10774, "Internal-BlitCopyWithDepth.shader", "Shader", 0},
    {10775, "Internal-ScreenSpaceShadows.shader", "Shader", 0},
    {10776, "Internal-GUITexture.shader", "Shader", 0},
    {10777, "Internal-GUIRoundedRect.shader", "Shader", 0},
    {10790, "Internal-CubeBlend.shader", "Shader", 0},
    {10791, "Internal-CubeCopy.shader", "Shader", 0},
    {10792, "Internal-CubeBlur.shader", "Shader", 0},
    {10001, "Soft.psd", "Texture2D", 0},
    {10100, "Arial.ttf", "Material", 0},
    {10101, "Font.shader", "Shader", 1},
    {10102, "Arial.ttf", "Font", 1},
    {10103, "Arial.ttf", "Texture2D", 0},
    {10202, "Cube.fbx", "Mesh", 1},
    {10206, "New-Cylinder.fbx", "Mesh", 1},
    {10207, "New-Sphere.fbx", "Mesh", 1},
    {10208, "New-Capsule.fbx", "Mesh", 1},
    {10209, "New-Plane.fbx", "Mesh", 1},
    {10210, "Quad.fbx", "Mesh", 1},
    {10211, "icosphere.fbx", "Mesh", 0},
    {10212, "icosahedron.fbx", "Mesh", 0},
    {10213, "pyramid.fbx", "Mesh", 0},
    {10200, "Sphere.fbx", "Mesh", 0},
    {10203, "Cylinder.fbx", "Mesh", 0},
    {10204, "Plane.fbx", "Mesh", 0},
    {10205, "Capsule.fbx", "Mesh", 0},
    {10401, "EscToExit_back.png", "Texture2D", 0},
    {10402, "EscToExit_text.png", "Texture2D", 0},
    {10411, "WarningSign.psd", "Texture2D", 0},
    {11000, "GameSkin/GameSkin.guiskin", "MonoBehaviour", 0},
    {11001, "GameSkin/box.png", "Texture2D", 0},
    {11002, "GameSkin/button active.png", "Texture2D", 0},
    {11003, "GameSkin/button hover.png", "Texture2D", 0},
    {11004, "GameSkin/button on hover.png", "Texture2D", 0},
    {11005, "GameSkin/button on.png", "Texture2D", 0},
    {11006, "GameSkin/button.png", "Texture2D", 0},
    {11007, "GameSkin/horizontal scrollbar thumb.png", "Texture2D", 0},
    {11008, "GameSkin/horizontal scrollbar.png", "Texture2D", 0},
    {11009, "GameSkin/horizontalslider.png", "Texture2D", 0},
    {11010, "GameSkin/slider thumb active.png", "Texture2D", 0},
    {11011, "GameSkin/slider thumb.png", "Texture2D", 0},
    {11012, "GameSkin/slidert humb hover.png", "Texture2D", 0},
    {11013, "GameSkin/toggle active.png", "Texture2D", 0},
    {11014, "GameSkin/toggle hover.png", "Texture2D", 0},
    {11015, "GameSkin/toggle on hover.png", "Texture2D", 0},
    {11016, "GameSkin/toggle on.png", "Texture2D", 0},
    {11017, "GameSkin/toggle on active.png", "Texture2D", 0},
    {11018, "GameSkin/toggle.png", "Texture2D", 0},
    {11019, "GameSkin/vertical scrollbar thumb.png", "Texture2D", 0},
    {11020, "GameSkin/vertical scrollbar.png", "Texture2D", 0},
    {11021, "GameSkin/verticalslider.png", "Texture2D", 0},
    {11022, "GameSkin/window on.png", "Texture2D", 0},
    {11023, "GameSkin/window.png", "Texture2D", 0},
    {11024, "GameSkin/textfield.png", "Texture2D", 0},
    {11025, "GameSkin/textfield on.png", "Texture2D", 0},
    {11026, "GameSkin/textfield hover.png", "Texture2D", 0},
    {11981, "VisualContainerAsset", "MonoScript", 0},
    {11982, "IMGUIContainerAsset", "MonoScript", 0},
    {11983, "ButtonAsset", "MonoScript", 0},
    {11984, "ImageAsset", "MonoScript", 0},
    {11985, "LabelAsset", "MonoScript", 0},
    {11986, "PanelAsset", "MonoScript", 0},
    {11987, "RepeatButtonAsset", "MonoScript", 0},
    {11988, "ScrollerAsset", "MonoScript", 0},
    {11989, "ScrollerButtonAsset", "MonoScript", 0},
    {11990, "ScrollViewAsset", "MonoScript", 0},
    {11991, "SliderAsset", "MonoScript", 0},
    {11992, "TextFieldAsset", "MonoScript", 0},
    {11993, "ToggleAsset", "MonoScript", 0},
    {11996, "VisualTreeAsset", "MonoScript", 0},
    {11997, "StyleSheet", "MonoScript", 0},
    {11998, "DeveloperConsole", "MonoScript", 0},
    {12001, "GUISkin", "MonoScript", 0},
    {13312, "Tile", "MonoScript", 0},
    {13313, "TileBase", "MonoScript", 0},
    {17000, "internalskinning.compute", nullptr, 0},
};
} // namespace

BuiltinResourceTable::BuiltinResourceTable() : m_ResourcePath(kMemResource), m_Entries(kMemResource), m_Ready(false) {}

// Adds an entry and returns its instance id, or 0 when there is no persistent manager. The entry
// keeps the name pointer itself, so the text must outlive the table; the fixed list passes string
// literals. The new entry goes to the end, so the table has to be sorted again before the next
// search.
int32_t BuiltinResourceTable::Register(int64_t localId, const char* name, const TypeRecord* type, uint8_t flag)
{
    int32_t instanceId = 0;
    if (PersistentManager* persistent = GetPersistentManagerPtr())
        instanceId = persistent->InstanceIdFromPathAndLocalId(m_ResourcePath.c_str(), localId);
    m_Entries.push_back(Entry{name, type, localId, instanceId, flag});
    return instanceId;
}

void BuiltinResourceTable::Sort()
{
    // Stable, so entries with the same name and class stay in the order they were registered, and
    // the search returns the first of them.
    std::stable_sort(m_Entries.begin(), m_Entries.end(),
                     [](const Entry& a, const Entry& b) { return EntryLess(a, b.name, b.type); });
}

// Returns 0 for a null argument or a miss. The class must match exactly: asking for a base class
// does not find an entry of a derived one. For "Arial.ttf" and the Font class, the entries of the
// other two classes are passed over and the id made from local id 10102 is returned.
int32_t BuiltinResourceTable::FindInstanceId(const TypeRecord* type, const char* name) const
{
    if (type == nullptr || name == nullptr)
        return 0;
    // The searched value is only the class; the name reaches the comparison through the capture.
    const Entry* found = std::lower_bound(m_Entries.begin(), m_Entries.end(), type,
                                          [name](const Entry& entry, const TypeRecord* wanted)
                                          { return EntryLess(entry, name, wanted); });
    // The search gives the first entry that is not less than the wanted one, which may belong to
    // another name or class, so both are checked again.
    if (found == m_Entries.end() || found->type == nullptr || std::strcmp(found->name, name) != 0 ||
        ClassKey(found->type) != ClassKey(type))
        return 0;
    return found->instanceId;
}

Object* BuiltinResourceTable::Resolve(int32_t instanceId) const
{
    // An id of 0 means no object, both for a failed lookup and for an entry registered without a
    // persistent manager.
    return instanceId != 0 ? PPtr<Object>::Resolve(instanceId) : nullptr;
}

Object* BuiltinResourceTable::Find(const TypeRecord* type, const char* name) const
{
    // Gives the comparison and the error message below a valid string.
    if (name == nullptr)
        name = "";
    // Before the table is ready, a lookup returns null without logging. The early name passes this
    // test and takes the normal path, so it logs an error if it has no entry yet.
    if (!m_Ready && std::strcmp(name, kEarlyResourceName) != 0)
        return nullptr;
    Object* object = Resolve(FindInstanceId(type, name));
    // The resolved object is checked against the wanted class as well, because the table records
    // only which class is expected under that id. A null class ends in the error below, since
    // FindInstanceId gives 0 for it.
    if (object != nullptr && type != nullptr && object->IsDerivedFrom(type))
        return object;
    ErrorStringMsg("The resource %s could not be loaded from the resource file!", name);
    return nullptr;
}

// Looks ids up with IDToPointer, which gives null for objects that are not loaded, so nothing is
// loaded just to be deleted. The entries go too, but m_Ready stays set: a later Find logs an error
// and returns null until resources are registered again.
void BuiltinResourceTable::DeleteLoadedObjects()
{
    for (const Entry& entry : m_Entries)
    {
        if (Object* object = Object::IDToPointer(entry.instanceId))
            Object::Delete(object);
    }
    m_Entries.clear();
}

BuiltinResourceTable* GetBuiltinResourceTable()
{
    return s_BuiltinResourceTable;
}

void RegisterBuiltinResources(BuiltinResourceTable& table)
{
    // Has to come first, because Register builds each instance id from this path.
    table.SetResourcePath(kBuiltinResourcesPath);
    table.SetReady(true);
    const TypeRegistry* registry = GetTypeRegistry();
    for (const BuiltinResource& resource : kBuiltinResources)
    {
        // Stays null without a registry, for a row without a class name and for a class the
        // registry does not know. Such an entry is still added, but FindInstanceId does not return
        // it.
        const TypeRecord* type = nullptr;
        if (registry != nullptr && resource.className != nullptr)
            type = registry->FindByName(resource.className);
        table.Register(resource.localId, resource.name, type, resource.flag);
    }
    // Sorted once after the loop, as the binary search requires. Earlier entries are not cleared,
    // so calling this function twice in a row would list each resource twice.
    table.Sort();
}

// Only hands over the two callbacks; the table does not exist until the create callback is run.
void RegisterBuiltinResourceTableRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateBuiltinResourceTable, &DestroyBuiltinResourceTable, 0);
}
