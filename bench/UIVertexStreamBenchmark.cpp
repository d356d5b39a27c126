// A stream of 10,000 UI vertices split into its attribute and index lists and made again from
// them through the canvas renderer's internal calls, as the UI library calls them, against a
// plain loop over the same backing arrays doing the same copies.
#include "bench/BenchmarkMain.h"
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/OzmirtInternalCall.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Text/UIVertex.h"
#include "artifacts/generated/common/runtime/BindingsLibrary.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
typedef OzmirtObject* Ref;
typedef ozmirt::InternalCallFunction<void(Ref, Ref, Ref, Ref, Ref, Ref, Ref, Ref, Ref)> Split;
typedef ozmirt::InternalCallFunction<void(Ref, Ref)> SplitIndices;
typedef ozmirt::InternalCallFunction<void(Ref, Ref, Ref, Ref, Ref, Ref, Ref, Ref, Ref, Ref)> Create;

constexpr int kVertices = 10000;
constexpr int kLists = 10;

// A script list's fields, as the runtime lays them out.
struct ListFields
{
    OzmirtObject header;
    OzmirtArray* items;
    int32_t size;
    int32_t version;
};

// The lists in stream order with their element sizes: vertices, positions, colours, four
// coordinate sets, normals, tangents, indices.
const struct
{
    // The size counts only when ElementClass has to declare the type itself. UIVertex's 76 bytes
    // are position 12, normal 12, tangent 16, colour 4 and four coordinate sets of 8 each.
    const char* element;
    int32_t size;
} kElements[kLists] = {{"UIVertex", 76}, {"Vector3", 12}, {"Color32", 4},  {"Vector2", 8},  {"Vector2", 8},
                       {"Vector2", 8},   {"Vector2", 8},  {"Vector3", 12}, {"Vector4", 16}, {"Int32", 4}};

// A list's index here is its row in kElements and the number passed to Items. These are bare
// pointers, so each list is held by the handle of the same index until TearDown.
Ref s_Lists[kLists] = {};
uint32_t s_Handles[kLists] = {};
Split s_Split;
SplitIndices s_SplitIndices;
Create s_Create;

ListFields& Fields(Ref list)
{
    return *reinterpret_cast<ListFields*>(list);
}

OzmirtClass* ElementClass(const char* name, int32_t size)
{
    // Int32 belongs to the core library, not to the VirelEngine namespace searched below, and its
    // table size is unused.
    if (std::strcmp(name, "Int32") == 0)
        return ozmirt::CorlibClass("System", "Int32");
    OzmirtImage* core = scriptstest::Get().core.image;
    OzmirtClass* element = ozmirt_class_from_name(core, "VirelEngine", name);
    return element != nullptr ? element : ozmirt::DeclareValueType(core, "VirelEngine", name, size);
}

// A List<T> of the element class whose backing array holds the whole stream.
Ref NewList(OzmirtClass* element)
{
    using namespace ozmirt;
    OzmirtClass* definition = CorlibClass("System.Collections.Generic", "List`1");
    OzmirtClass* listClass = ozmirt_class_make_generic(definition, &element, 1);
    if (listClass == nullptr)
    {
        // With no ready instance of the generic list, one is declared with the fields ListFields
        // expects, so both routes give an object that Fields can read.
        listClass = DeclareGenericInstance(definition, {element}, int32_t(sizeof(ListFields)));
        OzmirtType* int32 = TypeOf(CorlibClass("System", "Int32"));
        SetStaticDataSize(listClass, 8);
        AddField(listClass, "_defaultCapacity", int32, 0, kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
        AddField(listClass, "_items", TypeOf(ozmirt_array_class_get(element, 1)), offsetof(ListFields, items),
                 kOzmirtFieldAttrPrivate);
        AddField(listClass, "_size", int32, offsetof(ListFields, size), kOzmirtFieldAttrPrivate);
        AddField(listClass, "_version", int32, offsetof(ListFields, version), kOzmirtFieldAttrPrivate);
    }
    Ref list = ozmirt_object_new(listClass);
    // No list constructor is called here; the array is put in place directly, with room for all
    // 10,000 elements, so the plain loop never has to grow it.
    Fields(list).items = ozmirt_array_new(element, kVertices);
    return list;
}

// T must have the size of the list's element type, as nothing here checks it. The pointer is to
// element 0 of the backing array, whatever the list's size field says.
template <typename T> T* Items(int list)
{
    return static_cast<T*>(ozmirt_array_addr(Fields(s_Lists[list]).items, int32_t(sizeof(T)), 0));
}

void SetUp()
{
    // Called for its effect, before ElementClass reads the core image from the same test support.
    scriptstest::GetManager();
    RegisterAllInternalCalls();
    for (int i = 0; i < kLists; ++i)
    {
        s_Lists[i] = NewList(ElementClass(kElements[i].element, kElements[i].size));
        s_Handles[i] = ozmirt_gchandle_new(s_Lists[i], 1);
    }
    UIVertex* vertices = Items<UIVertex>(0);
    for (int i = 0; i < kVertices; ++i)
    {
        UIVertex v;
        v.position = Vector3f(float(i), float(i % 7), 0.0f);
        v.uv0 = Vector2f(float(i % 13) / 13.0f, 0.5f);
        // The red channel wraps every 256 vertices: vertex 255 gets 255 and vertex 256 gets 0.
        v.color = ColorRGBA32(uint8_t(i), 128, 64, 255);
        vertices[i] = v;
    }
    // Only the stream gets its count here. The plain loop takes n from it and sets the other nine
    // sizes itself.
    Fields(s_Lists[0]).size = kVertices;
    s_Split = Split(
        ozmirt_resolve_internal_call("VirelEngine.CanvasRenderer::SplitUIVertexStreamsInternal(System.Object,System."
                                     "Object,System.Object,System.Object,"
                                     "System.Object,System.Object,System.Object,System.Object,System.Object)"));
    s_SplitIndices = SplitIndices(ozmirt_resolve_internal_call(
        "VirelEngine.CanvasRenderer::SplitIndicesStreamsInternal(System.Object,System.Object)"));
    s_Create = Create(ozmirt_resolve_internal_call(
        "VirelEngine.CanvasRenderer::CreateUIVertexStreamInternal(System.Object,System.Object,System.Object,System."
        "Object,"
        "System.Object,System.Object,System.Object,System.Object,System.Object,System.Object)"));
}

// The handles are freed while the runtime that issued them is still up.
void TearDown()
{
    for (uint32_t handle : s_Handles)
        ozmirt_gchandle_free(handle);
    ManagedRuntime::Shutdown();
}

void BM_StreamsThroughInternalCalls(benchmark::State& state)
{
    // A name that didn't resolve leaves its wrapper empty, so the benchmark is reported as skipped
    // instead of calling through it.
    if (!s_Split || !s_SplitIndices || !s_Create)
    {
        state.SkipWithError("the vertex-stream internal calls are not registered");
        return;
    }
    Ref* l = s_Lists;
    for (auto _ : state)
    {
        s_Split(l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7], l[8]);
        // The index list is filled by a call of its own, and has to be ready before Create takes
        // it as its last argument.
        s_SplitIndices(l[0], l[9]);
        s_Create(l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7], l[8], l[9]);
        // Makes the compiler treat the written arrays as observed, so the copies can't be dropped
        // as dead stores.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StreamsThroughInternalCalls);

// The same copies straight between the backing arrays, the counts and versions kept as the
// calls keep them.
void BM_StreamsPlainLoop(benchmark::State& state)
{
    for (auto _ : state)
    {
        UIVertex* vertices = Items<UIVertex>(0);
        Vector3f* positions = Items<Vector3f>(1);
        ColorRGBA32* colors = Items<ColorRGBA32>(2);
        Vector2f* uv[4] = {Items<Vector2f>(3), Items<Vector2f>(4), Items<Vector2f>(5), Items<Vector2f>(6)};
        Vector3f* normals = Items<Vector3f>(7);
        Vector4f* tangents = Items<Vector4f>(8);
        int32_t* indices = Items<int32_t>(9);
        const int n = Fields(s_Lists[0]).size;
        for (int i = 0; i < n; ++i)
        {
            const UIVertex& v = vertices[i];
            positions[i] = v.position;
            colors[i] = v.color;
            uv[0][i] = v.uv0;
            uv[1][i] = v.uv1;
            uv[2][i] = v.uv2;
            uv[3][i] = v.uv3;
            normals[i] = v.normal;
            tangents[i] = v.tangent;
            // Each index is its own position, so the second loop gives vertex k its own values
            // back and every iteration starts from the same stream.
            indices[i] = i;
        }
        // Starts at 1 because the stream is only read in this half. Its version goes up after the
        // rebuild below, so each list's version rises by one per iteration.
        for (int list = 1; list < kLists; ++list)
        {
            Fields(s_Lists[list]).size = n;
            ++Fields(s_Lists[list]).version;
        }
        for (int k = 0; k < n; ++k)
        {
            // The index is loaded from the list although it equals k, which keeps the lookup a
            // rebuild from an index list needs.
            const int32_t i = indices[k];
            UIVertex& v = vertices[k];
            v.position = positions[i];
            v.color = colors[i];
            v.uv0 = uv[0][i];
            v.uv1 = uv[1][i];
            v.uv2 = uv[2][i];
            v.uv3 = uv[3][i];
            v.normal = normals[i];
            v.tangent = tangents[i];
        }
        ++Fields(s_Lists[0]).version;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StreamsPlainLoop);
} // namespace

int main(int argc, char** argv)
{
    // The two names must match the benchmark functions registered above. The limit is on the first
    // one's time over the second's: with a plain loop of 100 us, the internal calls may take up to
    // 200 us.
    DeclareBenchmarkComparisons({
        {"a 10,000-vertex UI stream split and made again through the internal calls against a plain loop",
         "BM_StreamsThroughInternalCalls", "BM_StreamsPlainLoop", kAtMost, 2.0},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
