/*
 * Turns a name or a slash-separated path into a game object by testing the objects linked in the
 * two active lists one after another. A candidate must be active in the hierarchy and bear the
 * last element's name; only then are its parents compared, nearest first, through the transform
 * hooks. The search gives null as long as no transform type is installed.
 */
#include "Runtime/Objects/FindGameObjectByPath.h"

#include "Runtime/Objects/GameObject.h"

#include <cstring>

namespace
{
struct PathElement
{
    const char* begin;
    size_t length;
};

bool NameIs(const GameObject& gameObject, const PathElement& element)
{
    const char* name = gameObject.GetName();
    // A prefix match is not enough: "Camera2" passes strncmp for the element "Camera", and the
    // terminator test at index 6 rejects it.
    return std::strncmp(name, element.begin, element.length) == 0 && name[element.length] == '\0';
}

GameObject* ParentOf(const GameObject& gameObject, const TransformHooks& hooks)
{
    Virel::Component* transform = gameObject.GetTransformComponent();
    return transform != nullptr ? hooks.getParentGameObject(transform) : nullptr;
}

// The candidate's own name is the element from lastElement on; the elements before it name its
// ancestors, nearest last.
bool MatchesPath(GameObject& candidate, const char* path, size_t lastElement, bool fromRoot,
                 const TransformHooks& hooks)
{
    if (!NameIs(candidate, PathElement{path + lastElement, std::strlen(path + lastElement)}))
        return false;
    GameObject* current = &candidate;
    // Each step: the element that ends at the "/" at index end - 1.
    for (size_t end = lastElement; end > 0;)
    {
        // For "a/b/c" lastElement is 4: the first step reads b at index 2, the next reads a at
        // index 0, and end becomes 0.
        const size_t elementEnd = end - 1;
        size_t begin = elementEnd;
        while (begin > 0 && path[begin - 1] != '/')
            --begin;
        current = ParentOf(*current, hooks);
        if (current == nullptr || !NameIs(*current, PathElement{path + begin, elementEnd - begin}))
            return false;
        end = begin;
    }
    return !fromRoot || ParentOf(*current, hooks) == nullptr;
}
} // namespace

GameObject* FindGameObjectByPath(const char* path)
{
    const TransformHooks* hooks = &GetTransformHooks();
    if (path == nullptr || path[0] == '\0' || hooks->transformType == nullptr)
        return nullptr;
    const bool fromRoot = path[0] == '/';
    if (fromRoot)
        ++path;
    if (path[0] == '\0')
        return nullptr;
    const char* lastSlash = std::strrchr(path, '/');
    // A trailing slash leaves an empty last element, which only an object with an empty name
    // matches.
    const size_t lastElement = lastSlash != nullptr ? size_t(lastSlash - path) + 1 : 0;
    for (bool tagged : {true, false})
    {
        GameObjectListNode* head = GameObject::GetActiveList(tagged);
        if (head == nullptr)
            continue;
        for (GameObjectListNode* node = head->next; node != head; node = node->next)
        {
            GameObject* candidate = node->owner;
            if (candidate->IsActiveInHierarchy() && MatchesPath(*candidate, path, lastElement, fromRoot, *hooks))
                return candidate;
        }
    }
    return nullptr;
}
