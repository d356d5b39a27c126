/*
 * Registers two functions under three internal-call names and checks, from a table of signatures,
 * which pointer comes back. Names that were not registered, a lone parenthesis, empty text and
 * null must all give null.
 */
#include "Kits/ozmirt/ozmirt.h"

#include <gtest/gtest.h>

namespace
{
void First() {}
void Second() {}

TEST(OzmirtInternalCalls, SignaturesResolveWholeFirstThenByTheTextBeforeTheParameters)
{
    ozmirt_add_internal_call("Resolve.Calls::Quit", reinterpret_cast<const void*>(&First));
    ozmirt_add_internal_call("Resolve.Calls::Over(System.Int32)", reinterpret_cast<const void*>(&Second));
    // Over has two entries: the Int32 signature matches whole and gives Second, while the Mesh
    // signature has no entry, is cut at the parenthesis and falls back to First.
    ozmirt_add_internal_call("Resolve.Calls::Over", reinterpret_cast<const void*>(&First));
    struct Case
    {
        const char* signature;
        const void* expected;
    };
    const Case cases[] = {
        {"Resolve.Calls::Quit()", reinterpret_cast<const void*>(&First)},
        {"Resolve.Calls::Quit", reinterpret_cast<const void*>(&First)},
        {"Resolve.Calls::Over(System.Int32)", reinterpret_cast<const void*>(&Second)},
        {"Resolve.Calls::Over(VirelEngine.Mesh/InternalShaderChannel)", reinterpret_cast<const void*>(&First)},
        {"Resolve.Calls::Missing()", nullptr},
        {"Resolve.Calls::Qui", nullptr},
        {"(", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, ozmirt_resolve_internal_call(c.signature)) << (c.signature ? c.signature : "(null)");
}
} // namespace
