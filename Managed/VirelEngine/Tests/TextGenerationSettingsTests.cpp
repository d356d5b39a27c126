// Equality of text generation settings, which decides whether a populate may reuse the last
// generation: each field in turn, floats approximately, generateOutsideExtents ignored, fonts by
// the engine's null test. The records of the text module keep the layout the native side writes.
#include "Managed/VirelEngine/TextRenderingModule.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace
{
using VirelEngine::Font;
using VirelEngine::TextGenerationSettings;

// Only the address matters: it gives a font a native pointer that is not null. Nothing here reads
// or writes the bytes.
char s_NativeStandIn[16];

// Fields not named here stay zero or false, among them fontStyle, anchor, richText and
// updateExtents. The changes in the table rely on that: an anchor of 4, for example, differs from
// the base only because the base has 0.
TextGenerationSettings Base(Font* font)
{
    TextGenerationSettings settings = {};
    settings.font = font;
    settings.color = VirelEngine::Color(1.0f, 0.5f, 0.25f, 1.0f);
    settings.fontSize = 14;
    settings.lineSpacing = 1.0f;
    settings.scaleFactor = 1.0f;
    settings.extents = VirelEngine::Vector2(100.0f, 20.0f);
    settings.pivot = VirelEngine::Vector2(0.5f, 0.5f);
    return settings;
}

// The object is allocated without running its constructor, so its native pointer is exactly what
// is set here. A null one gives the state of a destroyed font: the managed object exists, its
// native side does not.
Font* NewFont(bool live)
{
    Font* font = reinterpret_cast<Font*>(ozmirt_object_new(Font::s_Class));
    font->m_NativeObject = live ? s_NativeStandIn : nullptr;
    return font;
}

TEST(TextGenerationSettings, EachFieldButGenerateOutsideExtentsTakesPartApproximately)
{
    virelenginetest::StartRuntime();
    ASSERT_NE(nullptr, Font::s_Class);
    Font* font = NewFont(true);
    struct Case
    {
        const char* what;
        void (*change)(TextGenerationSettings&);
        bool equal;
    };
    // The two scale rows enclose the tolerance. As a float, 1.0000001 is one step above 1, about
    // 0.00000012 away, and still counts as equal; 1.00001 is about 0.00001 away and does not.
    const Case cases[] = {
        {"nothing", [](TextGenerationSettings&) {}, true},
        {"generateOutsideExtents", [](TextGenerationSettings& s) { s.generateOutsideExtents = true; }, true},
        {"scale 1.0000001", [](TextGenerationSettings& s) { s.scaleFactor = 1.0000001f; }, true},
        {"scale 1.00001", [](TextGenerationSettings& s) { s.scaleFactor = 1.00001f; }, false},
        {"line spacing", [](TextGenerationSettings& s) { s.lineSpacing = 1.5f; }, false},
        {"colour alpha", [](TextGenerationSettings& s) { s.color.a = 0.5f; }, false},
        {"font size", [](TextGenerationSettings& s) { s.fontSize = 15; }, false},
        {"style", [](TextGenerationSettings& s) { s.fontStyle = 2; }, false},
        {"anchor", [](TextGenerationSettings& s) { s.anchor = 4; }, false},
        {"rich text", [](TextGenerationSettings& s) { s.richText = true; }, false},
        {"best fit bounds", [](TextGenerationSettings& s) { s.bestFitMaxSize = 40; }, false},
        {"update extents", [](TextGenerationSettings& s) { s.updateExtents = true; }, false},
        {"overflow", [](TextGenerationSettings& s) { s.horizontalOverflow = 1; }, false},
        {"extents y", [](TextGenerationSettings& s) { s.extents.y = 21.0f; }, false},
        {"pivot x", [](TextGenerationSettings& s) { s.pivot.x = 0.0f; }, false},
        {"no font", [](TextGenerationSettings& s) { s.font = nullptr; }, false},
    };
    const TextGenerationSettings base = Base(font);
    for (const Case& c : cases)
    {
        // A fresh copy for each case, so that changes do not add up and a difference points to one
        // field.
        TextGenerationSettings other = base;
        c.change(other);
        // Compared in both directions, because the result must not depend on which side holds the
        // changed value.
        EXPECT_EQ(c.equal, TextGenerationSettings::Equals(&base, other)) << c.what;
        EXPECT_EQ(c.equal, TextGenerationSettings::Equals(&other, base)) << c.what;
    }
}

TEST(TextGenerationSettings, ADestroyedFontEqualsNoFontButNotAnotherDestroyedOne)
{
    virelenginetest::StartRuntime();
    ASSERT_NE(nullptr, Font::s_Class);
    Font* destroyed = NewFont(false);
    const TextGenerationSettings withDestroyed = Base(destroyed);
    // A destroyed font equals a null one, and it equals itself by reference. Two different
    // destroyed fonts stay unequal, so having no native side on both ends is not enough for
    // equality.
    EXPECT_TRUE(TextGenerationSettings::Equals(&withDestroyed, Base(nullptr)));
    EXPECT_TRUE(TextGenerationSettings::Equals(&withDestroyed, Base(destroyed)));
    EXPECT_FALSE(TextGenerationSettings::Equals(&withDestroyed, Base(NewFont(false))));
    EXPECT_FALSE(TextGenerationSettings::Equals(&withDestroyed, Base(NewFont(true))));
}

TEST(TextRenderingModule, TheRecordsAreDeclaredWithTheLayoutTheNativeSideWrites)
{
    virelenginetest::StartRuntime();
    OzmirtImage* image = ozmirt_image_loaded("VirelEngine.TextRenderingModule.dll");
    ASSERT_NE(nullptr, image);
    // The sizes are those of array elements, without the object header. For UIVertex, two
    // three-float vectors, a 4-byte colour, four two-float vectors and a four-float tangent give
    // 24 + 4 + 32 + 16 = 76.
    const struct
    {
        const char* name;
        int32_t size;
    } records[] = {{"UIVertex", 76}, {"UICharInfo", 12}, {"UILineInfo", 16}};
    for (const auto& record : records)
    {
        OzmirtClass* klass = ozmirt_class_from_name(image, "VirelEngine", record.name);
        ASSERT_NE(nullptr, klass) << record.name;
        EXPECT_EQ(record.size, ozmirt_array_element_size(ozmirt_array_class_get(klass, 1))) << record.name;
    }
    OzmirtClass* vertex = ozmirt_class_from_name(image, "VirelEngine", "UIVertex");
    OzmirtField* color = ozmirt_class_get_field_from_name(vertex, "color");
    OzmirtField* tangent = ozmirt_class_get_field_from_name(vertex, "tangent");
    ASSERT_TRUE(color != nullptr && tangent != nullptr);
    // Offsets of instance fields count from the start of the object, so the header size is added.
    // The colour follows position and normal at 24, and the tangent follows the colour and the
    // four uv pairs at 24 + 4 + 32 = 60.
    EXPECT_EQ(int32_t(kOzmirtObjectHeaderSize) + 24, ozmirt_field_get_offset(color));
    EXPECT_EQ(int32_t(kOzmirtObjectHeaderSize) + 60, ozmirt_field_get_offset(tangent));
    // The default vertex: facing -z, white, the tangent (1, 0, 0, -1).
    ozmirt::EnsureClassInitialized(vertex);
    // The static field gets its value from the class initialiser, which is why the class is
    // initialised before this read.
    OzmirtField* defaultVertex = ozmirt_class_get_field_from_name(vertex, "defaultVertex");
    ASSERT_NE(nullptr, defaultVertex);
    // The offset of a static field counts from the class's static data, so no header size is added
    // here.
    const VirelEngine::UIVertex& made = *reinterpret_cast<const VirelEngine::UIVertex*>(
        static_cast<const char*>(ozmirt_class_get_static_data(vertex)) + ozmirt_field_get_offset(defaultVertex));
    EXPECT_EQ(-1.0f, made.normal.z);
    EXPECT_EQ(255, made.color.r);
    EXPECT_EQ(255, made.color.a);
    EXPECT_EQ(1.0f, made.tangent.x);
    EXPECT_EQ(-1.0f, made.tangent.w);
    EXPECT_EQ(0.0f, made.uv3.y);
    // These types are checked only for being declared under their names, not for their layout.
    for (const char* name : {"Font", "TextGenerator", "CharacterInfo", "TextGenerationSettings"})
        EXPECT_NE(nullptr, ozmirt_class_from_name(image, "VirelEngine", name)) << name;
}
} // namespace
