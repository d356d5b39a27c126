/*
 * Puts the tile classes into the managed runtime in two stages: the start-up record adds or
 * removes a declaration callback, and that callback later creates the image and its classes.
 * TileBase has to be declared before Tile, which takes it as parent and whose field offsets start
 * where TileBase ends. The constructors registered there fill in a tile's defaults from native
 * code.
 */
#include "Managed/VirelEngine/TilemapModule.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <cstddef>

namespace VirelEngine
{
namespace Tilemaps
{
OzmirtClass* TileBase::s_Class = nullptr;
OzmirtClass* Tile::s_Class = nullptr;
// The declaration computes each field's offset as sizeof(TileBase) plus its offset in TileFields.
// That holds only while no padding separates the two parts, so this check must stay.
static_assert(sizeof(Tile) == sizeof(TileBase) + sizeof(TileFields), "Tile's fields follow TileBase's");

void TileBase::Construct(TileBase* self)
{
    ScriptableObject::Construct(self);
}

void Tile::Construct(Tile* self)
{
    // The four defaults are stored before the base constructor runs; m_Sprite is not written here.
    self->fields.m_Color = Color(1.0f, 1.0f, 1.0f, 1.0f);
    self->fields.m_Transform = Matrix4x4::identity();
    self->fields.m_Flags = 1;
    self->fields.m_ColliderType = 1;
    ScriptableObject::Construct(self);
}
} // namespace Tilemaps
} // namespace VirelEngine

namespace
{
void AddTilemapModuleDeclaration(void*)
{
    ManagedRuntime::AddImageDeclaration(&DeclareTilemapModule);
}

void RemoveTilemapModuleDeclaration(void*)
{
    ManagedRuntime::RemoveImageDeclaration(&DeclareTilemapModule);
}
} // namespace

void DeclareTilemapModule()
{
    using namespace ozmirt;
    using namespace VirelEngine;
    using namespace VirelEngine::Tilemaps;
    // A second call stops here, so the class pointers set by the first one stay as they are.
    if (ozmirt_image_loaded(kTilemapModuleAssembly) != nullptr)
    {
        ErrorStringMsg("The image '%s' exists already; the tile classes are not declared.", kTilemapModuleAssembly);
        return;
    }
    // Checked before the image is created, so a missing core class leaves no empty image behind.
    if (ScriptableObject::s_Class == nullptr || Color::s_Class == nullptr || Matrix4x4::s_Class == nullptr)
        return;
    OzmirtImage* image = ozmirt_image_create(kTilemapModuleAssembly);
    if (image == nullptr)
        return;
    constexpr const char ns[] = "VirelEngine.Tilemaps";
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* int32 = TypeOf(CorlibClass("System", "Int32"));

    TileBase::s_Class = DeclareClass(image, ns, "TileBase", ScriptableObject::s_Class, sizeof(TileBase));
    if (TileBase::s_Class == nullptr)
        return;
    // The family attribute makes this constructor protected: scripts reach it through a derived
    // class.
    AddInstanceMethodTyped<&TileBase::Construct>(TileBase::s_Class, ".ctor", voidType, {}, kOzmirtMethodAttrFamily);

    Tile::s_Class = DeclareClass(image, ns, "Tile", TileBase::s_Class, sizeof(Tile));
    if (Tile::s_Class == nullptr)
        return;
    OzmirtClass* tile = Tile::s_Class;
    const int32_t base = int32_t(sizeof(TileBase));
    AddField(tile, "m_Sprite", TypeOf(Object::s_Class), base + int32_t(offsetof(TileFields, m_Sprite)),
             kOzmirtFieldAttrPrivate);
    AddField(tile, "m_Color", TypeOf(Color::s_Class), base + int32_t(offsetof(TileFields, m_Color)),
             kOzmirtFieldAttrPrivate);
    AddField(tile, "m_Transform", TypeOf(Matrix4x4::s_Class), base + int32_t(offsetof(TileFields, m_Transform)),
             kOzmirtFieldAttrPrivate);
    AddField(tile, "m_Flags", int32, base + int32_t(offsetof(TileFields, m_Flags)), kOzmirtFieldAttrPrivate);
    AddField(tile, "m_ColliderType", int32, base + int32_t(offsetof(TileFields, m_ColliderType)),
             kOzmirtFieldAttrPrivate);
    AddInstanceMethodTyped<&Tile::Construct>(tile, ".ctor", voidType, {});
}

void RegisterTilemapModuleRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(AddTilemapModuleDeclaration, RemoveTilemapModuleDeclaration, 0);
}
