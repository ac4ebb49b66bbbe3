// The one reader of the settings a host sets by id: the rules every
// protocol's table relies on, case by case, with the log line each refusal
// leaves (and the secret row's value never in it).
#include "Config/SettingRows.h"

#include "Corsa/PrintLog.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdint>
#include <cstring>
#include <string>

using namespace Ostrel::Flumen;
using SettingRows::Verdict;

namespace {

// The starting values differ from every number the cases below try to store, so a write that
// should not have happened shows up. The mask starts at 7, outside its own row's range of 0 to 1:
// a range judges the value coming in, not the one already in force.
struct Record {
    int32_t seconds = 5;
    uint32_t mask = 7;
    int32_t pin = 1234;
    char name[8] = "old";
    std::string text = "kept";
};

// idSeconds and idReadOnly name two rows over the same field, so a value can be refused through
// one id and still be read or set through the other.
enum : int { idSeconds = 1, idMask = 2, idPin = 3, idName = 4, idText = 5, idReadOnly = 6 };

// The read-only row spans the whole int32 range, so a refusal there can only come from noSet and
// not from a bound. The pin row carries the secret flag, which changes the wording of its log line
// but not its checks.
const SettingRows::Row rows[] = {
    SettingRows::int32Row(idSeconds, "Seconds", SETTING_FIELD(Record, seconds), 1, 3600),
    SettingRows::uint32Row(idMask, "Mask", SETTING_FIELD(Record, mask), 0, 1),
    SettingRows::int32Row(idPin, "Pin", SETTING_FIELD(Record, pin), 1000, 9999, SettingRows::secret),
    SettingRows::recordRow(idName, "Name", SETTING_FIELD(Record, name), sizeof(Record::name)),
    SettingRows::objectRow<std::string>(idText, "Text", SETTING_FIELD(Record, text)),
    SettingRows::int32Row(idReadOnly, "ReadOnly", SETTING_FIELD(Record, seconds), SettingRows::int32Least,
                          SettingRows::int32Most, SettingRows::noSet),
};

// The value of one set, as bytes, and what it leaves.
struct Case {
    const char* what;
    int id;
    // Held in 64 bits so that -5 and 4294967295 can both be written down as they are; setOnce
    // narrows the value to the row's four bytes.
    int64_t value;
    int length;       // -1: the interface gives none
    bool longer;      // lengths past the row's size accepted
    Verdict verdict;
    const char* logged; // in the log line ("" for none)
    const char* never;  // never in the log ("" for no check)
};

// The log holds `logged` (nothing at all for ""), and never `never`.
void expectLog(const std::string& log, const char* logged, const char* never)
{
    if (*logged != '\0') {
        EXPECT_NE(log.find(logged), std::string::npos) << log;
    } else {
        EXPECT_EQ(log, "");
    }
    if (*never != '\0') {
        EXPECT_EQ(log.find(never), std::string::npos) << log;
    }
}

// Runs one case through SettingRows::set and returns what was logged meanwhile; the verdict comes
// back through the reference.
std::string setOnce(const Case& c, Record& record, Verdict& verdict)
{
    // Sixteen zeroed bytes leave room for the cases that claim a length of 8. The value sits in
    // the first four, so a longer length still has readable memory behind it.
    char bytes[16] = {};
    // 4294967295 becomes four bytes of FF, which a signed row would read as -1. Only the row's own
    // type makes the value huge, and that is what the unsigned case is about.
    if (c.id == idMask) {
        const auto v = static_cast<uint32_t>(c.value);
        std::memcpy(bytes, &v, sizeof v);
    } else {
        const auto v = static_cast<int32_t>(c.value);
        std::memcpy(bytes, &v, sizeof v);
    }
    // GoogleTest allows one stderr capture at a time, so each start must be paired with its
    // GetCapturedStderr before the next case begins.
    testing::internal::CaptureStderr();
    verdict = SettingRows::set({&record, Corsa::logError, c.longer}, rows, c.id, &record, bytes, c.length);
    return testing::internal::GetCapturedStderr();
}

// Every case gets its own record, one set call and three checks: the verdict, the log text and the
// fields afterwards.
TEST(SettingRows, EachRuleAcceptsOrRefusesAndARefusalKeepsTheValueInForce)
{
    // Both bounds belong to the range: 1 and 3600 are stored, 0 and 3601 are refused. The size
    // cases use 10, which is within the range, so only the length can be what refuses them. A
    // length of -1 skips the size question altogether.
    const Case cases[] = {
        {"at the lower bound", idSeconds, 1, -1, false, Verdict::stored, "", ""},
        {"at the upper bound", idSeconds, 3600, -1, false, Verdict::stored, "", ""},
        {"below the range", idSeconds, 0, -1, false, Verdict::outOfRange, "config 1 (Seconds): 0 out of range [1, 3600]",
         ""},
        {"above the range", idSeconds, 3601, -1, false, Verdict::outOfRange,
         "config 1 (Seconds): 3601 out of range [1, 3600]", ""},
        {"negative, read as a signed number", idSeconds, -5, 4, false, Verdict::outOfRange, "-5 out of range", ""},
        {"unsigned, huge rather than negative", idMask, 0xFFFFFFFFll, 4, false, Verdict::outOfRange,
         "4294967295 out of range [0, 1]", ""},
        {"unsigned at its bound", idMask, 1, 4, false, Verdict::stored, "", ""},
        {"too short: the wrong type", idSeconds, 10, 2, false, Verdict::badSize, "config 1 (Seconds) needs 4 bytes, got 2",
         ""},
        {"too long where the size is exact", idSeconds, 10, 8, false, Verdict::badSize, "needs 4 bytes, got 8", ""},
        {"longer where the table allows it", idSeconds, 10, 8, true, Verdict::stored, "", ""},
        {"unknown id", 99, 10, 4, false, Verdict::unknown, "unsupport config: 99", ""},
        {"read-only row", idReadOnly, 10, 4, false, Verdict::unknown, "unsupport config: 6", ""},
        {"secret row in range", idPin, 4321, 4, false, Verdict::stored, "", "4321"},
        {"secret row refused: never its value", idPin, 98765, 4, false, Verdict::outOfRange,
         "config 3 (Pin): value out of range [1000, 9999]", "98765"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record record;
        // Holds the defaults to compare with, so the refusal checks need no numbers of their own.
        const Record before;
        Verdict verdict = Verdict::stored;
        const std::string log = setOnce(c, record, verdict);
        EXPECT_EQ(verdict, c.verdict);
        expectLog(log, c.logged, c.never);
        // A refusal must leave all three numbers alone, not just the one whose id was used; a row
        // aimed at the wrong field would show here.
        if (verdict != Verdict::stored) {
            EXPECT_EQ(record.seconds, before.seconds);
            EXPECT_EQ(record.mask, before.mask);
            EXPECT_EQ(record.pin, before.pin);
        } else if (c.id == idSeconds) {
            EXPECT_EQ(record.seconds, static_cast<int32_t>(c.value));
        }
    }
}

TEST(SettingRows, RecordsAndObjectsGoInWholeAndComeBackOut)
{
    Record record;
    // The last member turns off longer lengths, so sizes are exact for the calls in this test.
    const SettingRows::Reader reader{&record, Corsa::logError, false};
    // As large as the record's field, because the row was built with sizeof(Record::name) and the
    // call passes that same size.
    const char name[8] = "new";
    EXPECT_EQ(SettingRows::set(reader, rows, idName, &record, name, sizeof name), Verdict::stored);
    EXPECT_STREQ(record.name, "new");
    const std::string text = "replaced";
    // An object row is handed the address of a std::string, not its characters, so there is no
    // byte count to give and the length is -1.
    EXPECT_EQ(SettingRows::set(reader, rows, idText, &record, &text, -1), Verdict::stored);
    EXPECT_EQ(record.text, "replaced");
    // A value handed back to its own place stays whole.
    EXPECT_EQ(SettingRows::set(reader, rows, idText, &record, &record.text, -1), Verdict::stored);
    EXPECT_EQ(record.text, "replaced");

    std::string out;
    EXPECT_EQ(SettingRows::get(reader, rows, idText, &record, &out, -1), Verdict::stored);
    EXPECT_EQ(out, "replaced");
    int32_t seconds = 0;
    // noSet blocks only writing: the read-only row still hands out the seconds field, which holds
    // its default of 5 because nothing in this test sets it.
    EXPECT_EQ(SettingRows::get(reader, rows, idReadOnly, &record, &seconds, 4), Verdict::stored);
    EXPECT_EQ(seconds, 5);
    // Both refused reads share one capture, so the single log is searched for both lines
    // afterwards.
    testing::internal::CaptureStderr();
    EXPECT_EQ(SettingRows::get(reader, rows, idSeconds, &record, &seconds, 2), Verdict::badSize);
    EXPECT_EQ(SettingRows::get(reader, rows, 42, &record, &seconds, 4), Verdict::unknown);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("needs 4 bytes, got 2"), std::string::npos) << log;
    EXPECT_NE(log.find("unsupport config: 42"), std::string::npos) << log;
}

} // namespace

namespace {

// A host table read by the same rows: each key on its own, a refused key
// keeping the value in force and leaving the others to be read.
TEST(SettingRows, HostTableKeysAreCheckedOneByOne)
{
    // Here the host's key is matched with the row's name, while the id still appears in the log:
    // the refused text value is reported as "config 0 (Seconds)".
    const SettingRows::Row tableRows[] = {
        SettingRows::int32Row(0, "Seconds", SETTING_FIELD(Record, seconds), 1, 3600),
        SettingRows::uint32Row(1, "Mask", SETTING_FIELD(Record, mask), 0, 1),
        SettingRows::int32Row(2, "Pin", SETTING_FIELD(Record, pin), 1000, 9999, SettingRows::secret),
    };
    // Each case lists all three fields as they should end up, not just the one its key names.
    struct Case {
        const char* what;
        const char* key;
        Json::Value value;
        int32_t seconds;
        uint32_t mask;
        int32_t pin;
        const char* logged;
        const char* never;
    } cases[] = {
        {"in range", "Seconds", Json::Value(3600), 3600, 7, 1234, "", ""},
        {"a text where a number goes", "Seconds", Json::Value("60"), 5, 7, 1234, "config 0 (Seconds) is not of its type",
         ""},
        {"below the range", "Seconds", Json::Value(0), 5, 7, 1234, "0 out of range [1, 3600]", ""},
        {"a negative number for an unsigned row", "Mask", Json::Value(-1), 5, 7, 1234, "(Mask) is not of its type", ""},
        {"unsigned above the range", "Mask", Json::Value(2u), 5, 7, 1234, "2 out of range [0, 1]", ""},
        {"null keeps the value quietly", "Seconds", Json::Value(), 5, 7, 1234, "", ""},
        {"an unknown key is not read", "Other", Json::Value(9), 5, 7, 1234, "", ""},
        {"secret refused without its value", "Pin", Json::Value(123456), 5, 7, 1234, "(Pin): value out of range",
         "123456"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The table holds a single key, so the rows without an entry must quietly keep 5, 7 or
        // 1234.
        Json::Value table(Json::objectValue);
        table[c.key] = c.value;
        Record record;
        testing::internal::CaptureStderr();
        SettingRows::readTable({&record, Corsa::logError, false}, tableRows, table, &record);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(record.seconds, c.seconds);
        EXPECT_EQ(record.mask, c.mask);
        EXPECT_EQ(record.pin, c.pin);
        expectLog(log, c.logged, c.never);
    }
}

} // namespace
