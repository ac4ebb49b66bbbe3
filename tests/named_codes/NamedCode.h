#pragma once

// One row of a code table: the name as the code reads it, and the number
// that goes on the wire or into the record.
struct NamedCode {
    long long name;
    long long value;
};

#define EXPECT_CODES(table)                                                                                           \
    for (const NamedCode& code : table)                                                                                \
    EXPECT_EQ(code.name, code.value) << "row " << (&code - table)
