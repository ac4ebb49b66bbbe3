// Choosing a modifier from the content text, and the table that lets a
// back channel find the live stream's modifier.
#include "StreamSource/StreamModifierHelper.h"
#include "StreamSource/ZLVEncryptModifier.h"

#include "Component/Component.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(StreamModifierClassId, EncryptValueSelectsScheme)
{
    // selected is the return value and asked tells whether the content wanted encryption at all.
    // For encrypt=7 they are false and true, so a caller can tell a refused scheme from a plain
    // stream.
    struct Case {
        const char* content;
        bool selected;
        bool asked;
        const char* classId;
    } cases[] = {
        {"ch=1&sub=0", false, false, ""},
        {"ch=1&encrypt=1", true, true, "Local.MikeyEncrypt"},
        {"ch=1&encrypt=2", true, true, "Local.ZLVEncrypt"},
        {"ch=1&encrypt=3", true, true, "Local.OXEncrypt3"},
        {"ch=1&encrypt=4&x=1", true, true, "Local.OXEncrypt4"},
        {"ch=1&encrypt=12", true, true, "Local.MikeyEncrypt"},            // plain substring tests
        {"ch=1&encrypt=2&encrypt=1", true, true, "Local.MikeyEncrypt"},   // value 1 is tested first
        {"ch=1&encrypt=7", false, true, ""},                               // refused, not "Local.7"
        {"ch=1&encrypt=../../x", false, true, ""},
    };
    for (const Case& c : cases) {
        // Both outputs start out wrong on purpose: asked is the opposite of the expected value and
        // the id is junk. A case passes only if the function writes both, and clears the id when
        // nothing is selected.
        std::string classId = "junk";
        bool asked = !c.asked;
        EXPECT_EQ(streamModifierClassId(c.content, classId, asked), c.selected) << c.content;
        EXPECT_EQ(asked, c.asked) << c.content;
        EXPECT_EQ(classId, c.classId) << c.content;
    }
}

TEST(StreamModifierClassId, CreateThroughFactory)
{
    initFlumenZLVEncryptComponent();
    bool asked = false;
    // The unary plus turns the lambda, which captures nothing, into a plain function pointer.
    IStreamModifier::EventProc proc(+[](IStreamModifier::EventType, void*) {});
    StreamModifierPtr modifier = createStreamModifier("ch=1&encrypt=2", proc, asked);
    ASSERT_TRUE(modifier);
    EXPECT_TRUE(asked);
    EXPECT_EQ(modifier->getVersion().getName(), "COXEncrypt");
    modifier->stop();

    EXPECT_FALSE(createStreamModifier("ch=1&encrypt=9", proc, asked));
    EXPECT_TRUE(asked);
    // asked was true after the call before, so this also shows that it is reset.
    EXPECT_FALSE(createStreamModifier("ch=1", proc, asked));
    EXPECT_FALSE(asked);
}

// Registers the component on each call, so a test can use it alone and more than once.
StreamModifierPtr newModifier()
{
    initFlumenZLVEncryptComponent();
    return Component::createComponentObject<IStreamModifier>(nullptr, Component::ClassID("Local.ZLVEncrypt"),
                                                              std::string("ch=1"));
}

TEST(StreamModifierHelper, ReplaceLookupAndStaleClear)
{
    // The table is shared by the whole process. The test therefore uses an id of its own and
    // clears its entry before it ends.
    CStreamModifierHelper& helper = CStreamModifierHelper::instance();
    StreamModifierPtr first = newModifier();
    StreamModifierPtr second = newModifier();
    ASSERT_TRUE(first && second);
    const char* id = "helper-test-stream";
    // Counts are compared with this starting value, so the test does not depend on how many
    // references a new object has.
    const int base = first->getRefCount();

    // The raw pointer marks whose entry this is, and clearDecodeInfo compares it later. The smart
    // pointer is the reference the table holds, hence the count of base + 1.
    helper.setDecodeInfo(id, first.get(), first);
    EXPECT_EQ(first->getRefCount(), base + 1);
    helper.setDecodeInfo(id, second.get(), second);
    EXPECT_EQ(first->getRefCount(), base);  // the replaced entry let go

    // The first source's clear comes late: the newer entry stays.
    helper.clearDecodeInfo(id, first.get());
    StreamModifierPtr found;
    helper.getDecodeInfo(id, found);
    EXPECT_EQ(found.get(), second.get());

    // The pointer now matches the stored entry, so this clear does remove it.
    helper.clearDecodeInfo(id, second.get());
    StreamModifierPtr afterClear;
    helper.getDecodeInfo(id, afterClear);
    EXPECT_FALSE(afterClear);
    // A lookup that finds nothing leaves the caller's reference alone.
    helper.getDecodeInfo("helper-test-unknown", found);
    // found keeps its own reference, so the object outlives its table entry.
    EXPECT_EQ(found.get(), second.get());
}

} // namespace
