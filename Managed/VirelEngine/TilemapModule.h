#pragma once
// The image "VirelEngine.TilemapModule.dll": the tile asset classes, declared when the managed
// runtime starts (the start-up record adds DeclareTilemapModule to the runtime's image
// declarations), after the core module, whose ScriptableObject they derive from. The engine
// finds Tile by name there and constructs tile assets when it loads them: the constructors fix
// the defaults a tile has before its stored data is applied. Main thread, as every script.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Color.h"
#include "Managed/VirelEngine/Matrix4x4.h"
#include "Managed/VirelEngine/PlayerConnection.h"

#include <cstdint>

namespace VirelEngine
{
namespace Tilemaps
{
struct TileBase : ScriptableObject
{
    static OzmirtClass* s_Class;
    static void Construct(TileBase* self);
};

// The fields Tile adds, right after those of TileBase.
struct TileFields
{
    Object* m_Sprite;
    Color m_Color;
    Matrix4x4 m_Transform;
    int32_t m_Flags;
    int32_t m_ColliderType;
};

struct Tile : TileBase
{
    TileFields fields;

    static OzmirtClass* s_Class;
    // White, the identity transform, 1 and 1; then the asset's native side.
    static void Construct(Tile* self);
};
} // namespace Tilemaps
} // namespace VirelEngine

void DeclareTilemapModule();
void RegisterTilemapModuleRecords();
