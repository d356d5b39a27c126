#pragma once
// The bounds of a game object's renderer in the space of the game object's Transform, for
// components that size themselves to what is drawn (colliders). Main thread.

#include "Runtime/Core/Math/AABB.h"

class GameObject;

// The first Renderer of the game object, its transform data brought up to date, gives its local
// bounds carried through its world matrix into the game object's space. False with AABB::zero
// when there is no renderer or its local bounds have no size.
bool CalculateLocalRendererBounds(const GameObject& gameObject, AABB& bounds);
