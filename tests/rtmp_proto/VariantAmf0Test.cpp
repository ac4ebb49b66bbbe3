/*
 * Pins down how a Variant stores, orders and converts values, and which AMF0 bytes it is written
 * to and read from. Two small helpers give each call its own serializer and turn the cursor and
 * remaining-room interface into byte vectors, so no state passes between checks. Expected bytes
 * are hex text in which spaces only group the fields. Some values are read and written again, to
 * show what survives the trip and what takes another form. The last test holds nesting to the
 * serializer's limit, at the limit and one level past it.
 */
#include "RtmpTestUtil.h"

#include "Rtmp/Utils/AMF0Serializer.h"
#include "Rtmp/Utils/Variant.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Ostrel::Flumen;
using RtmpTest::Bytes;
using RtmpTest::hex;

namespace {

// An empty result means the write failed; a written value has at least its marker byte, so the two
// cannot be confused.
Bytes write(const Variant& v, uint32_t room = 200000)
{
    CAMF0Serializer amf;
    Bytes out(room);
    uint8_t* cursor = out.data();
    uint32_t remaining = room;
    if (!amf.Write(cursor, remaining, v))
        return {};
    // Write counts the room down, so the difference is the length: a null leaves 199999 of 200000,
    // which is 1 byte.
    out.resize(room - remaining);
    return out;
}

bool read(const Bytes& in, Variant& v, uint32_t* left = nullptr)
{
    CAMF0Serializer amf;
    const uint8_t* cursor = in.data();
    uint32_t remaining = static_cast<uint32_t>(in.size());
    bool ok = amf.Read(cursor, remaining, v);
    // Set on failure too, so a caller can see where reading stopped.
    if (left)
        *left = remaining;
    return ok;
}

} // namespace

TEST(RtmpVariant, TypeNumbersAreFixed)
{
    const std::pair<VariantType, uint32_t> table[] = {
        {VariantType::VT_NULL, 1},    {VariantType::VT_UNDEFINED, 2}, {VariantType::VT_BOOL, 3},
        {VariantType::VT_INT32, 6},   {VariantType::VT_UINT8, 8},     {VariantType::VT_UINT16, 9},
        {VariantType::VT_UINT32, 10}, {VariantType::VT_DOUBLE, 12},   {VariantType::VT_NUMERIC, 13},
        {VariantType::VT_STR, 17},    {VariantType::VT_MAP, 19}};
    for (auto [type, number] : table)
        EXPECT_EQ(static_cast<uint32_t>(type), number);
}

TEST(RtmpVariant, MapsArraysAndIndexOrder)
{
    Variant v;
    // Indexing alone turns a null value into a map and adds a null child under the key.
    v["a"];
    EXPECT_EQ(v.GetType(), VariantType::VT_MAP);
    EXPECT_EQ(v.MapSize(), 1u);
    EXPECT_FALSE(v.IsArray());
    EXPECT_EQ(v["a"].GetType(), VariantType::VT_NULL);

    Variant arr;
    for (uint32_t i = 0; i < 12; ++i)
        arr.PushToArray(Variant(static_cast<double>(i)));
    EXPECT_TRUE(arr.IsArray());
    EXPECT_EQ(arr.MapDenseSize(), 12u);
    std::vector<std::string> keys;
    // Index keys are the 16 characters "__index__value__" and the number. They sort as text, 0, 1,
    // 10, 11, 2, so 10 comes third and 2 fifth.
    for (auto& [key, value] : arr)
        keys.push_back(key.substr(16));
    EXPECT_EQ(keys[2], "10");
    EXPECT_EQ(keys[4], "2");

    Variant gap;
    gap[0u] = 1.0;
    gap[2u] = 2.0;
    // The dense size counts from index 0 up to the first missing one, here 1. The push below fills
    // that hole instead of going after index 2.
    EXPECT_EQ(gap.MapDenseSize(), 1u);
    gap.PushToArray(Variant(3.0));
    EXPECT_TRUE(gap.HasKey(Variant::IndexKey(1)));

    Variant text(std::string("x"));
    // Pushing to a text value leaves the text as it was.
    text.PushToArray(Variant(1.0));
    EXPECT_EQ(static_cast<std::string>(text), "x");

    Variant k;
    k["x"] = 1.0;
    Variant strKey(std::string("x"));
    EXPECT_EQ(static_cast<double>(k[strKey]), 1.0);
    Variant u;
    u = static_cast<uint32_t>(3);
    // An integer used as a key gives an index key, while the double below is formatted with three
    // decimals, so 3 and 3.0 name different entries.
    k[u] = 2.0;
    EXPECT_TRUE(k.HasKey("__index__value__3"));
    Variant d(3.0);
    k[d] = 4.0;
    EXPECT_TRUE(k.HasKey("__index__value__3.000"));

    Variant copy = k;
    copy["x"] = 9.0;
    EXPECT_EQ(static_cast<double>(k["x"]), 1.0);
    copy = copy;
    EXPECT_EQ(static_cast<double>(copy["x"]), 9.0);
    // Assigning a child of the value to the value itself.
    Variant nest;
    nest["child"]["leaf"] = 5.0;
    // The source lives inside the map being replaced, so an assignment that cleared the target
    // first would lose it.
    nest = nest["child"];
    EXPECT_EQ(static_cast<double>(nest["leaf"]), 5.0);
}

TEST(RtmpVariant, Conversions)
{
    Variant v;
    EXPECT_EQ(static_cast<std::string>(v), "");
    // Asking a null value for a key or a size gives false or 0.
    EXPECT_FALSE(v.HasKey("a"));
    EXPECT_EQ(v.MapSize(), 0u);
    v = 2.5;
    EXPECT_EQ(static_cast<std::string>(v), "2.500");
    v = true;
    EXPECT_EQ(static_cast<std::string>(v), "true");
    v = -2.7;
    EXPECT_EQ(static_cast<int>(v), -2);
    v = 300.0;
    // Out of range numbers wrap: 300 - 256 = 44, and -1 below becomes 4294967295.
    EXPECT_EQ(static_cast<unsigned char>(v), 44);
    v = -1.0;
    EXPECT_EQ(static_cast<unsigned int>(v), 4294967295u);
    // A plain C++ cast of NaN or 1e300 to an integer is undefined, so the results checked here
    // need explicit handling in the conversion.
    v = std::nan("");
    EXPECT_TRUE(static_cast<bool>(v));
    EXPECT_EQ(static_cast<int>(v), 0);
    v = 1e300;
    EXPECT_EQ(static_cast<unsigned short>(v), 0xFFFF);
    v = "s";
    // Text "s" converts to false, so the bool conversion does not tell whether there is text.
    EXPECT_FALSE(static_cast<bool>(v));
    v = static_cast<uint8_t>(0);
    EXPECT_FALSE(static_cast<bool>(v));
    v = static_cast<uint32_t>(0xFFFFFFFFu);
    EXPECT_EQ(static_cast<int>(v), -1);

    Variant m;
    m["a"] = "x";
    EXPECT_EQ(m.ToString(), "<MAP name=\"\" isArray=\"false\">\n    <STR name=\"a\">x</STR>\n</MAP>");
}

TEST(RtmpAmf0, WriteGolden)
{
    Variant three;
    three = static_cast<uint16_t>(3);
    // Integers go out as AMF0 numbers: marker 00, then 3.0 as a big-endian double.
    EXPECT_EQ(write(three), hex("00 40 08 00 00 00 00 00 00"));
    EXPECT_EQ(write(Variant(std::string("ab"))), hex("02 00 02 61 62"));
    // A 16-bit length ends at 65535, so 70000 bytes take marker 0C and a 32-bit length,
    // 0x00011170: 1 + 4 + 70000 = 70005.
    Bytes longText = write(Variant(std::string(70000, 'z')));
    ASSERT_EQ(longText.size(), 70005u);
    EXPECT_EQ(Bytes(longText.begin(), longText.begin() + 5), hex("0C 00 01 11 70"));

    Variant status;
    status["description"] = "d";
    status["code"] = "c";
    status["level"] = "l";
    // The keys leave as level, code, description, which is neither the order they were added in
    // nor text order.
    EXPECT_EQ(write(status), hex("03 0005 6c6576656c 02 0001 6c 0004 636f6465 02 0001 63 000b 6465736372697074696f6e "
                                 "02 0001 64 000009"));
    Variant connect;
    connect["objectEncoding"] = 0.0;
    connect["fourCcList"] = 0.0;
    connect["app"] = "a";
    Bytes c = write(connect);
    std::string s(c.begin(), c.end());
    EXPECT_LT(s.find("app"), s.find("fourCcList"));
    EXPECT_LT(s.find("fourCcList"), s.find("objectEncoding"));

    EXPECT_EQ(write(Variant()), hex("05"));
    Variant emptyMap;
    emptyMap.SetIsArray(false);
    // An object ends with an empty key (00 00) and the end marker 09, even when it has no entries.
    EXPECT_EQ(write(emptyMap), hex("03 00 00 09"));
    Variant emptyArray;
    emptyArray.SetIsArray(true);
    EXPECT_EQ(write(emptyArray), hex("0A 00000000"));

    Variant strict;
    strict.PushToArray(Variant(1.0));
    strict.PushToArray(Variant(2.0));
    EXPECT_EQ(write(strict), hex("0A 00000002 00 3FF0000000000000 00 4000000000000000"));
    Variant sparse;
    sparse.SetIsArray(true);
    sparse[0u] = 1.0;
    sparse[2u] = 2.0;
    // The missing index 1 rules out the strict form 0A, so this array is written with keys, as the
    // plain decimal texts "0" and "2".
    EXPECT_EQ(write(sparse), hex("08 00000002 0001 30 00 3FF0000000000000 0001 32 00 4000000000000000 000009"));

    // Ten bytes of text do not fit eleven bytes of room after marker and length.
    EXPECT_TRUE(write(Variant(std::string(10, 'q')), 11).empty());
}

TEST(RtmpAmf0, ReadGolden)
{
    Variant v;
    // The key "0" comes in as an index key and "name" as an ordinary one; that mix makes the array
    // go back out in keyed form.
    ASSERT_TRUE(read(hex("08 00000002 0001 30 00 3FF0000000000000 0004 6e616d65 05 000009"), v));
    EXPECT_TRUE(v.IsArray());
    EXPECT_TRUE(v.HasKey(Variant::IndexKey(0)));
    EXPECT_TRUE(v.HasKey("name"));
    Bytes back = write(v);
    EXPECT_EQ(back, hex("08 00000002 0001 30 00 3FF0000000000000 0004 6e616d65 05 000009"));

    Variant extra;
    // Entries past the stated count of 0 are still read, up to the end marker.
    ASSERT_TRUE(read(hex("08 00000000 0001 61 05 0001 62 05 000009"), extra));
    EXPECT_TRUE(extra.HasKey("a"));
    EXPECT_TRUE(extra.HasKey("b"));

    Variant negative;
    // The key text is "-3", which wraps to 2^32 - 3 = 4294967293 and is written back as that
    // number.
    ASSERT_TRUE(read(hex("08 00000001 0002 2d33 05 000009"), negative));
    EXPECT_TRUE(negative.HasKey(Variant::IndexKey(4294967293u)));
    Bytes nb = write(negative);
    EXPECT_NE(std::string(nb.begin(), nb.end()).find("4294967293"), std::string::npos);

    Variant b;
    ASSERT_TRUE(read(hex("01 02"), b));
    EXPECT_TRUE(static_cast<bool>(b));

    // Strict arrays come in as the writer's array form.
    Variant strict;
    ASSERT_TRUE(read(hex("0A 00000002 02 0004 68766331 02 0004 61763031"), strict));
    EXPECT_TRUE(strict.IsArray());
    EXPECT_EQ(static_cast<std::string>(strict[1u]), "av01");
    EXPECT_EQ(write(strict), hex("0A 00000002 02 0004 68766331 02 0004 61763031"));

    // Most of these stop before the value is complete. The last one is properly ended but holds
    // one entry where its count says 2, so a count may be too low but not too high.
    const Bytes refused[] = {hex("0B"), hex("03 00 00"), hex("03 0001 61 05"), hex("0A FFFFFFFF 05"),
                             hex("02 0005 6162"), hex("00 3FF0"), hex("08 00000002 0001 61 05 000009")};
    for (const Bytes& bad : refused) {
        Variant r;
        EXPECT_FALSE(read(bad, r)) << ::testing::PrintToString(bad);
    }
}

TEST(RtmpAmf0, NestingIsBounded)
{
    // A 16 MiB command of nested object markers fails at the depth limit
    // instead of recursing through all of it.
    Bytes deep(16u << 20, Amf0Marker::object);
    Variant v;
    // After each marker the next two bytes read as a key length of 0x0303 = 771, so a level takes
    // 774 bytes and the input holds over 21,000 levels.
    EXPECT_FALSE(read(deep, v));

    Bytes ok;
    // Opens the deepest allowed nesting, with each object but the innermost holding the next under
    // "k". At a depth of 2 this gives 03 0001 6B 03, then two end marks.
    for (uint32_t i = 0; i < CAMF0Serializer::maxNestingDepth; ++i) {
        ok.push_back(Amf0Marker::object);
        if (i + 1 < CAMF0Serializer::maxNestingDepth)
            ok.insert(ok.end(), {0x00, 0x01, 'k'});
    }
    for (uint32_t i = 0; i < CAMF0Serializer::maxNestingDepth; ++i)
        ok.insert(ok.end(), {0x00, 0x00, 0x09});
    Variant fine;
    // Starts at 1 so that the 0 expected below can only come from the read.
    uint32_t left = 1;
    EXPECT_TRUE(read(ok, fine, &left));
    EXPECT_EQ(left, 0u);
    Bytes tooDeep = ok;
    // Wraps the accepted bytes in one more complete object, so depth is the only reason to refuse
    // them.
    tooDeep.insert(tooDeep.begin(), {Amf0Marker::object, 0x00, 0x01, 'k'});
    tooDeep.insert(tooDeep.end(), {0x00, 0x00, 0x09});
    Variant refused;
    EXPECT_FALSE(read(tooDeep, refused));
}
