#pragma once
// A component for the canvas tests that stands where the UI library's layout components would:
// it counts the "OnRectTransformDimensionsChange" messages its game object receives.

#include "Runtime/Objects/Component.h"

class TypeRegistry;

class CanvasMessageProbe : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(CanvasMessageProbe, Virel::Component)
    CanvasMessageProbe(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

    static void InitializeClass();

    int dimensionsChanges = 0;
};

void RegisterCanvasMessageProbe(TypeRegistry& registry);
