/*
 * Tests ozmirt's metadata at a size limit and under concurrent use. One test takes a method's
 * parameter list up to and past 255 entries, one looks classes up while a second thread declares
 * them, and one lets four threads create the same image at once. The fixture starts the runtime if
 * needed and finds images by name, so what a test declares stays in the runtime after it ends.
 */
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/ozmirt.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

namespace
{
class OzmirtMetadataTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The runtime is process-wide, so it is started only when no earlier suite has left it
        // running.
        if (!ozmirt_is_running())
            ozmirt_init("Kit Test Domain");
    }

    // A fresh image per test: another suite may have restarted the runtime.
    static OzmirtImage* FreshImage(const char* name)
    {
        // Creating a name that is already loaded returns null, so an image left by an earlier run
        // in the same runtime is reused.
        if (OzmirtImage* existing = ozmirt_image_loaded(name))
            return existing;
        return ozmirt_image_create(name);
    }

    static OzmirtMethod* FindMethod(OzmirtClass* klass, const char* name)
    {
        void* iter = nullptr;
        // The cursor starts null and the call advances it. The first method with this name wins,
        // so overloads are not told apart.
        while (OzmirtMethod* method = ozmirt_class_get_methods(klass, &iter))
            if (std::string(ozmirt_method_get_name(method)) == name)
                return method;
        return nullptr;
    }
};

// The comma operator discards each index and leaves one copy of type, so the indices 0, 1, 2 yield
// {type, type, type}. The sequence length is thus the parameter count.
template <size_t... I>
OzmirtMethod* AddMethodWithParameters(OzmirtClass* klass, const char* name, OzmirtType* type, std::index_sequence<I...>)
{
    return ozmirt::AddMethod(klass, name, type, {((void)I, type)...}, kOzmirtMethodAttrStatic, nullptr);
}

TEST_F(OzmirtMetadataTest, ParameterListLongerThanTheLimitIsRefusedWhole)
{
    OzmirtImage* image = FreshImage("KitParameters.dll");
    OzmirtClass* klass = ozmirt_class_from_name(image, "Kit", "Wide");
    if (klass == nullptr)
        klass = ozmirt::DeclareClass(image, "Kit", "Wide", ozmirt::CorlibClass("System", "Object"),
                                     kOzmirtObjectHeaderSize);
    ASSERT_NE(nullptr, klass);
    OzmirtType* int32 = ozmirt::TypeOf(ozmirt::CorlibClass("System", "Int32"));
    {
        // This capture ends with the block, before the second one begins, so the message count
        // further down covers the refused calls alone.
        ConsoleCapture console;
        EXPECT_NE(nullptr, AddMethodWithParameters(klass, "AtLimit", int32, std::make_index_sequence<255>()));
        EXPECT_EQ(0u, console.Size());
    }
    ASSERT_NE(nullptr, FindMethod(klass, "AtLimit"));
    EXPECT_EQ(255u, ozmirt_method_get_param_count(FindMethod(klass, "AtLimit")));

    ConsoleCapture console;
    EXPECT_EQ(nullptr, AddMethodWithParameters(klass, "OneTooMany", int32, std::make_index_sequence<256>()));
    EXPECT_EQ(nullptr, AddMethodWithParameters(klass, "FarTooMany", int32, std::make_index_sequence<400>()));
    EXPECT_EQ(2, console.Count("at most 255 parameters"));
    // Nothing was declared with the list cut short.
    EXPECT_EQ(nullptr, FindMethod(klass, "OneTooMany"));
    EXPECT_EQ(nullptr, FindMethod(klass, "FarTooMany"));
}

// One thread declares classes (top-level and nested) while another looks them up by name and
// walks the image's and the outer class's lists. Without the lookups taking the metadata lock
// the lists grow under the reader's feet (ThreadSanitizer reports the race; a reader may also
// walk freed storage).
TEST_F(OzmirtMetadataTest, ClassLookupsRunWhileAnotherThreadDeclares)
{
    constexpr int kClasses = 400;
    OzmirtImage* image = FreshImage("KitRace.dll");
    OzmirtClass* object = ozmirt::CorlibClass("System", "Object");
    OzmirtClass* outer = ozmirt_class_from_name(image, "Race", "Outer");
    if (outer == nullptr)
        outer = ozmirt::DeclareClass(image, "Race", "Outer", object, kOzmirtObjectHeaderSize);
    ASSERT_NE(nullptr, outer);

    // Counts the finished C/N pairs. The release store after both declarations pairs with the
    // reader's acquire load, so a reader that sees n must be able to find C0 to C(n-1).
    std::atomic<int> declared{0};
    std::thread declarer(
        [&]
        {
            OzmirtThread* thread = ozmirt_thread_attach(ozmirt_get_root_domain());
            char name[32];
            for (int i = 0; i < kClasses; ++i)
            {
                snprintf(name, sizeof(name), "C%d", i);
                ozmirt::DeclareClass(image, "Race", name, object, kOzmirtObjectHeaderSize);
                snprintf(name, sizeof(name), "N%d", i);
                ozmirt::DeclareClass(image, "Race", name, object, kOzmirtObjectHeaderSize, kOzmirtTypeAttrNestedPublic,
                                     outer);
                declared.store(i + 1, std::memory_order_release);
            }
            ozmirt_thread_detach(thread);
        });

    int wrongNames = 0;
    int missing = 0;
    char name[32];
    // Reading 400 still runs the rest of the pass before the loop ends, so the finished lists are
    // walked too.
    for (int done = 0; done < kClasses;)
    {
        done = declared.load(std::memory_order_acquire);
        if (done > 0)
        {
            snprintf(name, sizeof(name), "C%d", done - 1);
            OzmirtClass* found = ozmirt_class_from_name(image, "Race", name);
            missing += found == nullptr ? 1 : 0;
            wrongNames += found != nullptr && std::string(ozmirt_class_get_name(found)) != name ? 1 : 0;
        }
        // The count is taken once per pass: an index below it must give a class, and classes added
        // meanwhile wait for the next pass.
        const int count = ozmirt_image_get_class_count(image);
        for (int i = 0; i < count; ++i)
            wrongNames += ozmirt_image_get_class(image, i) == nullptr ? 1 : 0;
        void* iter = nullptr;
        // The C classes are top-level, so a name here that does not start with N is counted as
        // wrong.
        while (OzmirtClass* nested = ozmirt_class_get_nested_types(outer, &iter))
            wrongNames += ozmirt_class_get_name(nested)[0] != 'N' ? 1 : 0;
    }
    declarer.join();
    EXPECT_EQ(0, wrongNames);
    EXPECT_EQ(0, missing);

    for (int i = 0; i < kClasses; ++i)
    {
        snprintf(name, sizeof(name), "C%d", i);
        EXPECT_NE(nullptr, ozmirt_class_from_name(image, "Race", name)) << name;
    }
    int nestedCount = 0;
    void* iter = nullptr;
    while (ozmirt_class_get_nested_types(outer, &iter) != nullptr)
        ++nestedCount;
    EXPECT_EQ(kClasses, nestedCount);
}

TEST_F(OzmirtMetadataTest, RacingCreatorsOfOneAssemblyGetOneImage)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round)
    {
        char assembly[32];
        snprintf(assembly, sizeof(assembly), "KitTwice%d.dll", round);
        // With the image already present no thread could create it, so the round is skipped.
        if (ozmirt_image_loaded(assembly) != nullptr)
            continue;
        std::atomic<int> ready{0};
        std::atomic<int> created{0};
        std::thread threads[kThreads];
        ConsoleCapture console;
        for (std::thread& thread : threads)
        {
            thread = std::thread(
                [&]
                {
                    ready.fetch_add(1);
                    // Spins until all four threads have arrived, so that the create calls start
                    // close together.
                    while (ready.load() < kThreads)
                        std::this_thread::yield();
                    created += ozmirt_image_create(assembly) != nullptr ? 1 : 0;
                });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(1, created.load()) << assembly;
        // Of four threads one gets the image; the other three get null and leave one message each.
        EXPECT_EQ(kThreads - 1, console.Count("is already loaded"));
    }
}
} // namespace
