/*
 * Pairs four independent actions, one per particle-to-volume relation, with a fixed set of
 * collider slots and one radius scale. Transfer carries them all under fixed names, slots first.
 */
#pragma once
// TriggerModule: what happens to particles inside, outside, entering or leaving up to six
// collider volumes. A reset leaves the collider references as they are.

#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Particles/Modules/ParticleSystemModule.h"

// Transfer passes these as plain integers, so renumbering them would change the meaning of stored
// data.
enum ParticleTriggerAction
{
    kTriggerIgnore = 0,
    kTriggerKill = 1,
    kTriggerCallback = 2,
};

class TriggerModule : public ParticleSystemModule
{
public:
    static constexpr int kMaxCollisionShapes = 6;

    TriggerModule();
    void Reset();
    // radiusScale at least 0.01.
    void Validate();

    static const char* GetTypeString() { return "TriggerModule"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        // One stored name per slot, matched by index. Raising kMaxCollisionShapes to 7 without
        // adding a name still compiles, but leaves a null pointer as the last name.
        static const char* const kShapeNames[kMaxCollisionShapes] = {"collisionShape0", "collisionShape1",
                                                                     "collisionShape2", "collisionShape3",
                                                                     "collisionShape4", "collisionShape5"};
        TransferEnabled(transfer);
        for (int i = 0; i < kMaxCollisionShapes; ++i)
            transfer.Transfer(collisionShapes[i], kShapeNames[i]);
        transfer.Transfer(inside, "inside");
        transfer.Transfer(outside, "outside");
        transfer.Transfer(enter, "enter");
        transfer.Transfer(exit, "exit");
        transfer.Transfer(radiusScale, "radiusScale");
    }

    // Each holds a ParticleTriggerAction value.
    int32_t inside;
    int32_t outside;
    int32_t enter;
    int32_t exit;
    float radiusScale;
    PPtr<Virel::Component> collisionShapes[kMaxCollisionShapes];
};
