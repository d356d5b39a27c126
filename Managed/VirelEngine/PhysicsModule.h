#pragma once
// The image "VirelEngine.PhysicsModule.dll": the engine's physics script classes, declared when
// the managed runtime starts (the start-up record adds DeclarePhysicsModule to the runtime's
// image declarations), after the core module, whose classes they name.
//
// Adding classes: a source of this folder defines `void Declare<Area>Classes(OzmirtImage* image)`
// and adds one line `AREA(<Area>)` to VIREL_PHYSICS_MODULE_AREAS, after every area whose classes
// it names. DeclarePhysicsModule calls them in list order on the main thread.

struct OzmirtImage;

#define VIREL_PHYSICS_MODULE_AREAS(AREA) AREA(Collision)

#define VIREL_DECLARE_PHYSICS_MODULE_AREA(area) void Declare##area##Classes(OzmirtImage* image);
VIREL_PHYSICS_MODULE_AREAS(VIREL_DECLARE_PHYSICS_MODULE_AREA)
#undef VIREL_DECLARE_PHYSICS_MODULE_AREA

// Creates the image and declares every area into it. When an image of that name already exists
// it logs an error and declares nothing.
void DeclarePhysicsModule();

// The start-up record that adds DeclarePhysicsModule to the runtime's image declarations.
void RegisterPhysicsModuleRecords();
