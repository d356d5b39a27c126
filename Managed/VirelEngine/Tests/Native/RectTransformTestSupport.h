#pragma once
// Native rect transforms handed to scripts: a fixture that makes active ones, kept until the
// test ends, and finds the script object of each.

#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/Testing/NativeBindingsTestSupport.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Transform/RectTransform.h"

namespace virelenginetest
{
class RectTransformBindingsTest : public NativeBindingsTest
{
protected:
    // A 100 x 100 rectangle centred on its position, under the parent when one is given.
    UI::RectTransform* MakeRect(const char* name, UI::RectTransform* parent = nullptr)
    {
        GameObject* go = Object::Produce<GameObject>();
        go->SetName(name);
        UI::RectTransform* rect = Object::Produce<UI::RectTransform>();
        go->AddComponentInternal(rect);
        if (parent != nullptr)
            rect->SetParent(parent, kSetParentKeepLocal);
        go->Activate();
        Keep(go);
        return rect;
    }
    static VirelEngine::RectTransform* Script(UI::RectTransform* rect)
    {
        return reinterpret_cast<VirelEngine::RectTransform*>(Managed(rect));
    }
};
} // namespace virelenginetest
