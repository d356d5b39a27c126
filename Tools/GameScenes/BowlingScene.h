#pragma once
// The bowling game's two scenes, each made by one routine out of engine objects, through a maker
// that says how an object comes to be: the game's tests make live objects and play on them, the
// data builder makes the objects of the data folder's scene files and writes them. Either way
// the scene holds the same objects, components, names and scene fields.
//   BuildLoadingScene: the scene loader with the spinner, progress bar, logo, fader and label it
//   finds;
//   BuildGameScene: the lane and its side boards, kickbacks, pit, back wall and masking (colliders
//   on the lane layer, with their physic materials, drawn lit; LaneLayout.h lays them out), the
//   gutters, the end-of-lane and gutter triggers, the ten pins (tagged, with
//   their icons), the lane, the gutters and the pins showing the game's meshes (GameMeshes.h) rendered with their
//   materials (each material's shader and values from GameMaterials.h; the lane's is its mirror's, and the lane
//   carries the mirror that renders the reflection the material samples), the pin trigger over the deck, the ball with
//   its rigidbody, collider, effects source and controller, the camera, the thirteen screens with every interface
//   object the controller finds, the key light over the lane, the music and rolling-sound objects, the scoreboard's
//   buttons, the menu's game choices (one to four people, or one against the computer), the in-game pause button, the
//   pause screen's resume and change-ball buttons, the pause and game-over screens' quit buttons and the random-skin
//   toggle wired to the controller as saved listeners, the ball-selection stage (the carousel's slot holders with a
//   display ball of each page, rendered with the display material, and its controls) and the ball model under the ball,
//   rendered with the skin material, the result banner with its five pictures (sprites over generated textures), and
//   the small components with their scene fields.
//
// Threads: main thread, with the game's script classes declared and the tag manager in the
// manager table (the pin tag and the lane layer are registered in it when missing). Ownership:
// the maker owns what it makes. Failure: an object the maker cannot make is logged by it; the
// routine then answers false and the scene stays partial.

#include <cstdint>
#include <initializer_list>

class Material;
class Mesh;
class Shader;

class GameObject;
class MonoBehaviour;
class Object;
struct OzmirtClass;
struct OzmirtObject;

namespace Bowling
{
// The layer of the lane's surfaces, the one the ball's shadow ray hits (the controller's
// groundMask).
inline constexpr int kLaneLayer = 8;
inline constexpr const char kLaneLayerName[] = "Lane";
inline constexpr const char kLoaderObject[] = "Loader";
inline constexpr const char kLoaderCamera[] = "LoaderCamera";
inline constexpr const char kLaneMaterial[] = "LaneSurface";
inline constexpr const char kGutterMaterial[] = "GutterSurface";
inline constexpr const char kPinMaterial[] = "PinSurface";
inline constexpr const char kBallMaterial[] = "BallSurface";
// The menu buttons that choose a game of one to four people, or of one person against the
// computer, and start it.
inline constexpr const char kOnePlayerButton[] = "OnePlayerButton";
inline constexpr const char kTwoPlayersButton[] = "TwoPlayersButton";
inline constexpr const char kThreePlayersButton[] = "ThreePlayersButton";
inline constexpr const char kFourPlayersButton[] = "FourPlayersButton";
inline constexpr const char kComputerButton[] = "ComputerButton";
inline constexpr const char kStartGameButton[] = "StartGameButton";
// The menu button that goes to the players' names, and the names screen's start of the game,
// which takes the names typed there.
inline constexpr const char kNamesButton[] = "NamesButton";
inline constexpr const char kNamesStartButton[] = "NamesStartButton";
// The buttons of the pause and game-over screens that leave the game for the menu.
inline constexpr const char kPauseQuitButton[] = "PauseQuitButton";
inline constexpr const char kGameOverQuitButton[] = "GameOverQuitButton";
// The in-game button that pauses the game (a touch screen has no back key), and the pause
// screen's buttons that resume it and change the ball.
inline constexpr const char kPauseButton[] = "PauseButton";
inline constexpr const char kResumeButton[] = "ResumeButton";
inline constexpr const char kChangeBallButton[] = "ChangeBallButton";
// The interface's small moving parts.
// The key light's shadows: soft (the shadow maps draw them once they exist).
inline constexpr int32_t kKeyLightShadows = 2;
namespace names
{
inline constexpr const char kKeyLight[] = "KeyLight";
inline constexpr const char kMenuTitle[] = "MenuTitle";
inline constexpr const char kMenuButtons[] = "MenuButtons";
inline constexpr const char kHudBar[] = "HudBar";
inline constexpr const char kSwipeArrow[] = "SwipeArrow";
inline constexpr const char kMenuBall[] = "MenuBall";
inline constexpr const char kTapPrompt[] = "TapPrompt";
// The how-to-play screen's panel with its title and its lines on aiming and throwing.
inline constexpr const char kHowToPlayPanel[] = "HowToPlayPanel";
inline constexpr const char kHowToPlayTitle[] = "HowToPlayTitle";
inline constexpr const char kHowToPlayLinePrefix[] = "HowToPlayLine";
// The pause screen's title.
inline constexpr const char kPauseTitle[] = "PauseTitle";
// The links toggle's caption, beside it.
inline constexpr const char kLinksCaption[] = "LinksCaption";
inline constexpr const char kTransitionCover[] = "TransitionCover";
inline constexpr const char kMessageText[] = "MessageText";
inline constexpr const char kLinksShownToggle[] = "LinksShownToggle";
inline constexpr const char kStrikeSparkles[] = "StrikeSparkles";
inline constexpr const char kSceneNote[] = "SceneNote";
inline constexpr const char kFrameRate[] = "FrameRate";
// The strip along the scoreboard's bottom edge that holds the player tabs.
inline constexpr const char kBoardTabs[] = "ScoreboardTabs";
// The buttons that go to the settings screen from the main menu and from the pause screen.
inline constexpr const char kSettingsButton[] = "SettingsButton";
inline constexpr const char kPauseSettingsButton[] = "PauseSettingsButton";
// The settings screen: its title, the buttons that open and close its two panels, the button
// that leaves it as the back key does, the sound panel's two toggles and the music's caption.
inline constexpr const char kSettingsTitle[] = "SettingsTitle";
inline constexpr const char kSettingsSoundButton[] = "SettingsSoundButton";
inline constexpr const char kSettingsControlsButton[] = "SettingsControlsButton";
inline constexpr const char kSettingsBackButton[] = "SettingsBackButton";
inline constexpr const char kSoundToggle[] = "SoundEffectsToggle";
inline constexpr const char kCrowdToggle[] = "CrowdSoundsToggle";
inline constexpr const char kMusicCaption[] = "MusicCaption";
// The object of the interface's event hub, its input source and its input module.
inline constexpr const char kEventSystem[] = "EventSystem";
} // namespace names

// What the ball-selection stage's routine (BallSelectionStage.h) made: its root, carousel, slot
// holders and display balls by page and slot, the random-skin toggle, and the display and skin
// materials.
struct BallSelectionStageObjects
{
    ::GameObject* root = nullptr;
    ::GameObject* carousel = nullptr;
    ::GameObject* holders[8] = {};
    ::GameObject* balls[2][8] = {};
    ::GameObject* randomToggle = nullptr;
    ::Material* displayMaterial = nullptr;
    ::Material* skinMaterial = nullptr;
    // The ball's mesh, which the ball model and every display ball show.
    ::Mesh* ballMesh = nullptr;
};

class SceneMaker
{
public:
    virtual ~SceneMaker() = default;
    // An active game object with its transform (a RectTransform when rect) and the native
    // components of the classes named, under father when given.
    virtual ::GameObject* MakeObject(const char* name, bool rect, std::initializer_list<const char*> components,
                                     ::GameObject* father) = 0;
    // The native components of the classes named added to an object the maker made; false (logged
    // by the maker) when one cannot be made.
    virtual bool AddComponents(::GameObject& owner, std::initializer_list<const char*> components) = 0;
    // A script component of the managed class on the object, its managed instance made (and
    // constructed) so that the scene's fields can be set on it.
    virtual ::MonoBehaviour* AddScript(::GameObject& owner, OzmirtClass* klass) = 0;
    // An asset of the class (persistent class id) with the name, shared by the scene's objects.
    virtual ::Object* AddAsset(int32_t persistentTypeId, const char* name) = 0;
    // The shader of the shader name the scene's materials draw with; null when the maker has
    // none of that name (by default: when none is loaded). A material whose shader is not found
    // draws with the error shader.
    virtual ::Shader* FindShader(const char* name);
    // The built-in font the interface's labels draw with; null when the maker has none (by
    // default: the built-in resources' font when it is loaded).
    virtual ::Object* BuiltinFont();
};

// Whether a script of the class draws on the interface's canvas: a text, an image or a control.
bool DrawsOnCanvas(OzmirtClass* klass);
// The script on the object through the maker, and for one that draws on the canvas the object's
// canvas renderer first when it has none (the interface's controls fill it), a text given the
// maker's built-in font; null when the maker makes neither.
::MonoBehaviour* AddSceneScript(SceneMaker& maker, ::GameObject& owner, OzmirtClass* klass);

// The objects the game's code and tests reach directly.
struct GameSceneObjects
{
    ::GameObject* ball = nullptr;
    ::GameObject* camera = nullptr;
    // The directional light over the lane, the scene's sun.
    ::GameObject* keyLight = nullptr;
    ::GameObject* laneEnd = nullptr;
    ::GameObject* gutters[2] = {};
    // The lane's surroundings (LaneLayout.h): the side boards along the lane, the kickbacks either
    // side of the deck and the pit, the pit's floor and back wall, and the masking over the deck.
    ::GameObject* sideBoards[2] = {};
    ::GameObject* kickbacks[2] = {};
    ::GameObject* pit = nullptr;
    ::GameObject* backWall = nullptr;
    ::GameObject* masking = nullptr;
    ::GameObject* pinTrigger = nullptr;
    ::GameObject* pins[10] = {};
    ::GameObject* pinIcons[10] = {};
    ::GameObject* resultBanner = nullptr;
    ::GameObject* music = nullptr;
    ::GameObject* rollingSound = nullptr;
    ::GameObject* frameRate = nullptr;
    ::GameObject* ratePopup = nullptr;
    ::GameObject* board = nullptr;
    ::GameObject* boardPanel = nullptr;
    ::GameObject* nameBanner = nullptr;
    // The thirteen screens in screen order, the message screen's buttons, the links menu with
    // its panels, and the two settings panels.
    ::GameObject* screens[13] = {};
    ::GameObject* messageFirstChoice = nullptr;
    ::GameObject* messageSecondChoice = nullptr;
    ::GameObject* messageConfirm = nullptr;
    ::GameObject* linksMenu = nullptr;
    ::GameObject* settingsPanels[2] = {};
    // The ball model and the ball-selection stage (BallSelectionStage.h).
    ::GameObject* ballModel = nullptr;
    BallSelectionStageObjects stage;
};

bool BuildLoadingScene(SceneMaker& maker);
bool BuildGameScene(SceneMaker& maker, GameSceneObjects& scene);

// The object's mesh filter names the mesh; false when it has no filter or there is no mesh.
bool ShowMesh(::GameObject& go, ::Mesh* mesh);

// The managed object of a script component of the class on the object, or null.
OzmirtObject* ScriptOf(::GameObject& object, OzmirtClass* klass);
} // namespace Bowling
