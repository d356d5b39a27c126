#pragma once
// Finding a scene object by name or path, as scripts do (GameObject.Find).
//
// Threads: main thread only (the active lists and the transform tree). Failure: none to report;
// a null or empty path, or one that names nothing, gives null.

class GameObject;

// The first game object that is active in the hierarchy and whose name is the path's last
// element, with its ancestors named by the elements before it, nearest first ("a/b/c": c below b
// below a). A leading "/" requires the first element to name a root. Searched in the scene's
// active lists (tagged objects first).
GameObject* FindGameObjectByPath(const char* path);
