/*
 * Looks into the running game by name, to find buttons to tap and to copy the score state out of
 * the managed controller. The two readers follow one path: FindController gives the managed
 * object, a FieldReader checks each field's kind before copying its value, and the first refusal
 * becomes the caller's failure text. LocateButtonNamed goes through the scene's objects instead
 * and turns a rectangle in screen pixels into window points. IsAtGameOver and FormatGameTables
 * work on the copied structs alone. From one call to the next only the controller's instance id is
 * kept.
 */
#include "Classes/ScriptedPlay.h"

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/Game/BallController.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/FindGameObjectByPath.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/Transform/RectTransform.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace ScriptedPlay
{
namespace
{
const char kControllerClass[] = "BallController";

std::string Utf8(OzmirtString* text)
{
    char* bytes = ozmirt_string_to_utf8(text);
    std::string result = bytes != nullptr ? bytes : "";
    ozmirt_free(bytes);
    return result;
}

// Every game object of the name, active or not.
std::vector<GameObject*> ObjectsNamed(const char* name)
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::CollectObjectsOfType(GameObject::GetTypeStatic(), objects, true);
    std::vector<GameObject*> named;
    for (Object* object : objects)
        if (GameObject* go = static_cast<GameObject*>(object); std::strcmp(go->GetName(), name) == 0)
            named.push_back(go);
    return named;
}

// The managed object of the first script component on the object whose class is or derives
// from klass.
OzmirtObject* ScriptOn(GameObject& go, OzmirtClass* klass)
{
    for (size_t i = 0; i < go.GetComponentCount(); ++i)
    {
        MonoBehaviour* behaviour = dynamic_cast<MonoBehaviour*>(&go.GetComponentAtIndex(i));
        if (behaviour == nullptr || behaviour->GetInstance() == nullptr)
            continue;
        OzmirtClass* own = behaviour->GetManagedClass();
        if (own != nullptr && ozmirt_class_is_subclass_of(own, klass, 0))
            return behaviour->GetInstance();
    }
    return nullptr;
}

// The controller's behaviour, found among all behaviours once and kept by its instance id while
// it lives (every frame asks for it).
OzmirtObject* FindController()
{
    // 0 stands for no controller found yet. The id is kept rather than the pointer because the
    // object can be destroyed between frames; each call looks the id up again and searches afresh
    // when it no longer leads to a behaviour with an instance.
    static int32_t s_Found = 0;
    if (s_Found != 0)
        if (MonoBehaviour* kept = dynamic_cast<MonoBehaviour*>(Object::IDToPointer(s_Found)))
            if (kept->GetInstance() != nullptr)
                return kept->GetInstance();
    s_Found = 0;
    dynamic_array<Object*> behaviours(kMemTempAlloc);
    Object::CollectObjectsOfType(MonoBehaviour::GetTypeStatic(), behaviours, true);
    for (Object* object : behaviours)
    {
        MonoBehaviour* behaviour = static_cast<MonoBehaviour*>(object);
        OzmirtClass* klass = behaviour->GetManagedClass();
        // The class name must match exactly here, so a class derived from the controller's is not
        // found, unlike in ScriptOn.
        if (klass != nullptr && behaviour->GetInstance() != nullptr &&
            std::strcmp(ozmirt_class_get_name(klass), kControllerClass) == 0)
        {
            s_Found = behaviour->GetInstanceID();
            return behaviour->GetInstance();
        }
    }
    return nullptr;
}

// A field of the object's class or a base of it, read where the runtime keeps it.
class FieldReader
{
public:
    // Instance fields are read relative to this object, so it must not be null. An Int32, Boolean,
    // Single or String read that answers false leaves the caller's value as it was.
    explicit FieldReader(OzmirtObject* instance) : m_Instance(instance), m_Class(ozmirt_object_get_class(instance)) {}

    bool Int32(const char* name, int& value)
    {
        const char* at = Address(name, kOzmirtTypeI4);
        if (at != nullptr)
            std::memcpy(&value, at, sizeof(int32_t));
        return at != nullptr;
    }
    bool Boolean(const char* name, bool& value)
    {
        const char* at = Address(name, kOzmirtTypeBoolean);
        if (at != nullptr)
            value = *at != 0;
        return at != nullptr;
    }
    bool Single(const char* name, float& value)
    {
        const char* at = Address(name, kOzmirtTypeR4);
        if (at != nullptr)
            std::memcpy(&value, at, sizeof(float));
        return at != nullptr;
    }
    bool String(const char* name, std::string& value)
    {
        const char* at = Address(name, kOzmirtTypeString);
        if (at != nullptr)
        {
            OzmirtString* text = nullptr;
            std::memcpy(&text, at, sizeof(text));
            value = Utf8(text);
        }
        return at != nullptr;
    }
    // A fixed-size buffer of the element kind: its start and its length.
    bool Buffer(const char* name, int elementKind, const char*& start, int& length)
    {
        // The buffer is embedded in its owner, so the field's address is that of the first
        // element. Address also leaves the field in m_Field, which the steps below need.
        start = Address(name, kOzmirtTypeValueType);
        if (start == nullptr)
            return false;
        OzmirtClass* buffer = ozmirt_type_get_class(ozmirt_field_get_type(m_Field));
        // The C# compiler gives a fixed buffer's struct the one field FixedElementField, of the
        // element's type; an ordinary value type lacks it and is refused.
        OzmirtField* element =
            buffer != nullptr ? ozmirt_class_get_field_from_name(buffer, "FixedElementField") : nullptr;
        if (element == nullptr || ozmirt_type_get_kind(ozmirt_field_get_type(element)) != elementKind)
            return Refuse(name, "is no fixed-size buffer of the expected elements");
        // Every kind but kOzmirtTypeI4 counts as pointer-sized. With 8-byte pointers a buffer of
        // 32 bytes holds 4 strings, while 32 bytes of integers hold 8.
        const int size = elementKind == kOzmirtTypeI4 ? int(sizeof(int32_t)) : int(sizeof(void*));
        length = ozmirt_class_value_size(buffer) / size;
        return true;
    }
    const std::string& Failure() const { return m_Failure; }

private:
    const char* Address(const char* name, int kind)
    {
        // Cleared first so that a failed search cannot leave the field of the last read behind.
        // The walk goes from the object's own class up through its bases and stops at the first
        // field of the name.
        m_Field = nullptr;
        for (OzmirtClass* k = m_Class; k != nullptr && m_Field == nullptr; k = ozmirt_class_get_parent(k))
            m_Field = ozmirt_class_get_field_from_name(k, name);
        if (m_Field == nullptr)
            return Refuse(name, "is not a field of the controller"), nullptr;
        if (ozmirt_type_get_kind(ozmirt_field_get_type(m_Field)) != kind)
            return Refuse(name, "is not of the expected type"), nullptr;
        const int32_t offset = ozmirt_field_get_offset(m_Field);
        if ((ozmirt_field_get_flags(m_Field) & kOzmirtFieldAttrStatic) != 0)
        {
            // A static field lives in the storage of the class that declares it, which may be a
            // base of the object's class, so the field's parent is asked and not m_Class.
            const char* data = static_cast<const char*>(ozmirt_class_get_static_data(ozmirt_field_get_parent(m_Field)));
            return data != nullptr ? data + offset : (Refuse(name, "has no class storage"), nullptr);
        }
        return reinterpret_cast<const char*>(m_Instance) + offset;
    }
    bool Refuse(const char* name, const char* why)
    {
        // Only the first reason is kept; the readers stop at the first refusal, so it names the
        // field that ended the read.
        if (m_Failure.empty())
            m_Failure = std::string("The controller's '") + name + "' " + why + ".";
        return false;
    }

    OzmirtObject* m_Instance;
    OzmirtClass* m_Class;
    OzmirtField* m_Field = nullptr;
    std::string m_Failure;
};

std::string Padded(std::string text, size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}
} // namespace

// centre is written only when the answer is true. user is read as a WindowPoints without a check,
// so it must point to one, with a scale other than 0.
bool LocateButtonNamed(const char* name, CGPoint& centre, void* user)
{
    OzmirtImage* image = ozmirt_image_loaded(VirelEngineUI::kAssembly);
    OzmirtClass* buttonClass =
        image != nullptr ? ozmirt_class_from_name(image, VirelEngineUI::kNamespace, "Button") : nullptr;
    if (buttonClass == nullptr)
    {
        ErrorStringMsg("The interface has no buttons to tap; the button '%s' is not tapped", name);
        return false;
    }
    const std::vector<GameObject*> named = ObjectsNamed(name);
    if (named.empty())
    {
        ErrorStringMsg("No object is named '%s'; no button is tapped", name);
        return false;
    }
    // A tap reaches the button that shows: the one active in the hierarchy comes first.
    GameObject* shown = FindGameObjectByPath(name);
    OzmirtObject* button = nullptr;
    if (shown != nullptr)
        button = ScriptOn(*shown, buttonClass);
    // Runs only when the active object gave no button. shown moves along with button, so past the
    // test below it is the object that carries the button and is not null.
    for (size_t i = 0; i < named.size() && button == nullptr; ++i)
        if ((button = ScriptOn(*named[i], buttonClass)) != nullptr)
            shown = named[i];
    if (button == nullptr)
    {
        ErrorStringMsg("The object '%s' has no button; nothing is tapped", name);
        return false;
    }
    UI::RectTransform* rect = shown->QueryComponent<UI::RectTransform>();
    // The loop above also meets inactive objects, so being found is not enough to be tapped.
    if (!shown->IsActiveInHierarchy() || rect == nullptr)
    {
        ErrorStringMsg("The button '%s' is not shown; nothing is tapped", name);
        return false;
    }
    // The interface's overlay canvas places its parts in screen pixels.
    Vector3f corners[4];
    rect->GetWorldCorners(corners);
    const Vector3f middle = (corners[0] + corners[2]) * 0.5f;
    const WindowPoints& window = *static_cast<const WindowPoints*>(user);
    // Pixels count up from the bottom and points down from the top, hence the subtraction. With a
    // scale of 2 and a height of 568, the pixel (320, 200) becomes the point (160, 468).
    centre = CGPoint{double(middle.x) / window.scale, window.height - double(middle.y) / window.scale};
    PrintConsole("Button tapped: %s at (%.1f, %.1f)\n", name, centre.x, centre.y);
    return true;
}

bool ReadGameState(GameTables& state, std::string& failure)
{
    // Starting from the defaults keeps an earlier frame's values from surviving a failed read.
    // gameMode and players are not read here and stay 0 and empty.
    state = GameTables();
    OzmirtObject* controller = FindController();
    if (controller == nullptr)
    {
        failure = "The scene has no game controller (BallController).";
        return false;
    }
    FieldReader fields(controller);
    // The chain ends at the first field that is refused, so on failure the fields before it are
    // already filled in and the later ones keep their defaults.
    if (!fields.String("currentScreen", state.screen) || !fields.Boolean("transitionActive", state.transitionActive) ||
        !fields.Single("panelTransition", state.panelTransition) || !fields.Boolean("gameOver", state.gameOver) ||
        !fields.Boolean("ballThrown", state.ballThrown) || !fields.Boolean("pinsHit", state.pinsHit) ||
        !fields.Boolean("boardShown", state.boardShown) || !fields.Single("boardPosition", state.boardPosition))
    {
        failure = fields.Failure();
        return false;
    }
    return true;
}

bool ReadGameTables(GameTables& tables, std::string& failure)
{
    tables = GameTables();
    OzmirtObject* controller = FindController();
    if (controller == nullptr)
    {
        failure = "The scene has no game controller (BallController).";
        return false;
    }
    FieldReader fields(controller);
    int playerCount = 0;
    const char* names = nullptr;
    const char* cells = nullptr;
    const char* totals = nullptr;
    int slots = 0, cellCount = 0, totalCount = 0;
    // names, cells and totals point into the controller's own storage, not to copies, and are used
    // only within this call.
    const bool read = fields.String("currentScreen", tables.screen) && fields.Boolean("gameOver", tables.gameOver) &&
                      fields.Int32("gameMode", tables.gameMode) && fields.Int32("playerCount", playerCount) &&
                      fields.Buffer("playerNames", kOzmirtTypeString, names, slots) &&
                      fields.Buffer("rollMarks", kOzmirtTypeString, cells, cellCount) &&
                      fields.Buffer("frameTotals", kOzmirtTypeI4, totals, totalCount);
    if (!read)
    {
        failure = fields.Failure();
        return false;
    }
    // slots is tested first because the remainders divide by it. The upper bound on playerCount
    // keeps the indices below inside the buffers, and the remainders make sure that each slot has
    // an equal whole share.
    if (slots <= 0 || playerCount < 1 || playerCount > slots || cellCount % slots != 0 || totalCount % slots != 0)
    {
        failure = "The controller's tables do not fit its " + std::to_string(playerCount) + " players.";
        return false;
    }
    // With 4 slots, 84 cells and 40 totals, each player gets 21 cells and 10 totals; the player at
    // index 1 then starts at cell 21 and total 10.
    const int cellsPerPlayer = cellCount / slots;
    const int framesPerPlayer = totalCount / slots;
    for (int p = 0; p < playerCount; ++p)
    {
        PlayerTable player;
        OzmirtString* text = nullptr;
        std::memcpy(&text, names + p * sizeof(void*), sizeof(text));
        player.name = Utf8(text);
        // Against the computer the second player is the computer, whatever name is stored in its
        // slot, as its tab says.
        if (tables.gameMode == 1 && p == 1)
            player.name = Bowling::kComputerName;
        for (int c = 0; c < cellsPerPlayer; ++c)
        {
            std::memcpy(&text, cells + (p * cellsPerPlayer + c) * sizeof(void*), sizeof(text));
            player.cells.push_back(Utf8(text));
        }
        for (int f = 0; f < framesPerPlayer; ++f)
        {
            int32_t total = 0;
            std::memcpy(&total, totals + (p * framesPerPlayer + f) * sizeof(int32_t), sizeof(total));
            player.totals.push_back(total);
        }
        tables.players.push_back(player);
    }
    return true;
}

bool IsAtGameOver(const GameTables& tables)
{
    // The flag alone is not enough, as the screen must have come up too. Both readers fill these
    // two fields, so a state from ReadGameState will do as well.
    return tables.gameOver && tables.screen == Bowling::screens::kGameOver;
}

std::string FormatGameTables(const GameTables& tables)
{
    const size_t kColumn = 7;
    std::string out;
    for (const PlayerTable& player : tables.players)
    {
        const size_t frames = player.totals.size();
        std::string numbers = "  frame ";
        std::string balls = "  balls ";
        std::string total = "  total ";
        for (size_t f = 0; f < frames; ++f)
        {
            // Two cells a frame, the last frame the rest.
            const size_t first = f * 2;
            // With 10 frames and 21 cells, frame index 3 takes cells 6 and 7, and index 9 takes
            // cells 18 to 20. The loop's second bound covers a player with fewer cells than the
            // frames call for.
            const size_t end = f + 1 == frames ? player.cells.size() : first + 2;
            std::string column;
            for (size_t c = first; c < end && c < player.cells.size(); ++c)
                column += (c > first ? " " : "") + (player.cells[c].empty() ? std::string(".") : player.cells[c]);
            numbers += Padded(std::to_string(f + 1), kColumn);
            balls += Padded(column, kColumn);
            total += Padded(player.totals[f] < 0 ? std::string(".") : std::to_string(player.totals[f]), kColumn);
        }
        out += "Score table: " + player.name + "\n";
        // Each row starts with its label, so there is a character other than a space to find, and
        // the erase takes off just the padding of the last column.
        for (std::string* row : {&numbers, &balls, &total})
            out += row->erase(row->find_last_not_of(' ') + 1) + "\n";
    }
    return out;
}
} // namespace ScriptedPlay
