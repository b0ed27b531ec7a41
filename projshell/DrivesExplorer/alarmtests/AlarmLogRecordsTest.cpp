/*
 * Checks how fault and alarm records are written to text, read back and ordered in sets. textOf
 * writes a record through getState, readBack fills a fresh record from such text through setState,
 * and readFailure reduces a failed reading to its error code so that loops over damaged texts can
 * compare numbers. Writing and reading must agree on the locale and on the version number 40, so
 * both helpers fix the same pair. The other tests insert records into the two set types and try
 * the comparison functions on triples of records.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/DeviceError.h"
#include "platform/Locale.h"
#include "projshell/DrivesExplorer/AlarmLogRecords.h"

namespace {

// The lookup's result is dereferenced directly, so the platform has to know this locale name.
std::locale english() { return *platform::namedLocale("english"); }

template <class Record>
std::string textOf(const Record& record) {
    CState state;
    state.imbue(english());
    record.getState(state, english(), 40, nullptr);
    return state.str();
}

// Record needs a default constructor, since setState fills an existing object. An exception from
// setState passes on to the caller, which readFailure relies on.
template <class Record>
Record readBack(const std::string& text) {
    CState state(text);
    state.imbue(english());
    Record record;
    record.setState(state, english(), 40, nullptr);
    return record;
}

// The code of the device::Error the reading ends with; -1 when it ends well.
template <class Record>
int readFailure(const std::string& text) {
    try {
        // Other exception types are not caught here and fail the calling test, so -1 means that
        // the reading really ran to its end.
        readBack<Record>(text);
    } catch (const device::Error& e) {
        // A non-fatal check: with a different message the test fails, but the code is still
        // returned and compared.
        EXPECT_STREQ(e.what(), "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT");
        return e.code();
    }
    return -1;
}

// The parameters take the day before the day of week, while SystemTime holds them the other way
// round. timeOf(15, 5, ...) therefore builds {2024, 3, 5, 15, ...}.
platform::SystemTime timeOf(std::uint16_t day, std::uint16_t dayOfWeek, std::uint16_t hour, std::uint16_t minute,
                            std::uint16_t second, std::uint16_t milliseconds) {
    return {2024, 3, dayOfWeek, day, hour, minute, second, milliseconds};
}

CFault sampleFault() {
    CFault fault;
    fault.setFaultCodeText("14");
    fault.setFaultValueText("-300");
    fault.setFaultTimeText("99.5");
    fault.setDriveTimeText("4711");
    fault.setTime(timeOf(15, 5, 10, 42, 7, 250));
    fault.setLogIndex(3);
    // The keys are set out of order, one is negative and one text is empty. They are written in
    // ascending key order: -2, 0, 7.
    fault.setAdditionalText(7, "seven");
    fault.setAdditionalText(-2, "minus two");
    fault.setAdditionalText(0, "");
    return fault;
}

TEST(AlarmLogRecords, DefaultFaultText) {
    // A fault's four texts are each written as a length, a TAB, the characters and a TAB, so an
    // empty one becomes "0", TAB, TAB. Eight time fields, the log index -1 and a count of 0
    // additional texts follow.
    std::string expected = "0\t\t0\t\t0\t\t0\t\t";
    for (int i = 0; i < 8; ++i) {
        expected += "0\t";
    }
    expected += "-1\t0\t";
    EXPECT_EQ(textOf(CFault()), expected);
    EXPECT_EQ(readBack<CFault>(expected), CFault());
}

TEST(AlarmLogRecords, FaultReadsBackEqualWithItsAdditionalTexts) {
    const CFault fault = sampleFault();
    // After the milliseconds 250 come the log index 3 and the count 3, then key, length and
    // characters of each additional text. "minus two" has length 9, and the empty text under key 0
    // shows as "0", "0" and nothing between its TABs.
    const std::string text = textOf(fault);
    // Day before day of week.
    EXPECT_NE(text.find("2024\t3\t15\t5\t10\t42\t7\t250\t3\t3\t-2\t9\tminus two\t0\t0\t\t7\t5\tseven\t"),
              std::string::npos)
        << text;
    const CFault back = readBack<CFault>(text);
    EXPECT_EQ(back, fault);
    // Checked one by one as well, because a swap of the two fields would give 5 and 15.
    EXPECT_EQ(back.getTime().day, 15);
    EXPECT_EQ(back.getTime().dayOfWeek, 5);
    EXPECT_EQ(back.getAdditionalTexts().size(), 3u);
}

TEST(AlarmLogRecords, AdditionalTextIsCutAtItsTab) {
    CFault fault;
    fault.setAdditionalText(1, "ab\tcd");
    // Only the result of the whole round trip is pinned down, not whether the cut happens on
    // storing, writing or reading.
    EXPECT_EQ(readBack<CFault>(textOf(fault)).getAdditionalTexts().at(1), "ab");
    // A later entry with the same key replaces the earlier one.
    std::string text = textOf(CFault());
    // The default text ends in the count "0" and its TAB. Those two characters give way to a count
    // of 2 and two entries, both with key 4 and a text of length 1.
    text.replace(text.size() - 2, 2, "2\t4\t1\tx\t4\t1\ty\t");
    EXPECT_EQ(readBack<CFault>(text).getAdditionalTexts(), (std::map<std::int32_t, std::string>{{4, "y"}}));
}

TEST(AlarmLogRecords, AlarmWarningIdTexts) {
    struct Case {
        CParameterID id;
        std::string text;
    };
    // The id text pads the number to three digits and adds the index after a dot unless it is -1:
    // 5 gives "005" with length 3, and 5 with index 2 gives "005.2" with length 5. A default id
    // gives an empty text.
    for (const Case& c : {Case{CParameterID(5, "", -1), "3\t005\t"}, Case{CParameterID(5, "", 2), "5\t005.2\t"},
                          Case{CParameterID(), "0\t\t"}}) {
        const CAlarmWarning record(0x81, c.id, "12.5", timeOf(15, 5, 10, 42, 7, 250));
        const std::string text = textOf(record);
        // The word 0x81 is written in decimal as 129, and the drive time "12.5" carries its length
        // 4.
        EXPECT_EQ(text, "129\t" + c.text + "4\t12.5\t2024\t3\t15\t5\t10\t42\t7\t250\t");
        const CAlarmWarning back = readBack<CAlarmWarning>(text);
        EXPECT_EQ(back, record);
        EXPECT_EQ(back.getParameterID().getNumber(), c.id.getNumber());
        EXPECT_EQ(back.getParameterID().getIndex(), c.id.getIndex());
        EXPECT_EQ(back.getParameterID().getCustomerText(), "");
    }
    const CAlarmWarning empty;
    EXPECT_EQ(empty.getTime(), platform::SystemTime{});
    // The word, two empty texts with length 0, and eight zero time fields.
    EXPECT_EQ(textOf(empty), "0\t0\t\t0\t\t0\t0\t0\t0\t0\t0\t0\t0\t");
}

TEST(AlarmLogRecords, FaultsOrderByLogIndexFromTheLargestDown) {
    FaultSet faults;
    for (int index : {0, 4, 2}) {
        CFault fault;
        fault.setLogIndex(index);
        // The day rises with the log index here, so these three faults alone could not tell an
        // order by index from an order by time.
        fault.setTime(timeOf(static_cast<std::uint16_t>(10 + index), 0, 0, 0, 0, 0));
        faults.insert(fault);
    }
    CFault latest;
    latest.setLogIndex(1);
    // This fault has the latest time but log index 1. An order by time would put it first; by
    // index it belongs between 2 and 0.
    latest.setTime(timeOf(28, 0, 23, 0, 0, 0));
    faults.insert(latest);
    std::vector<int> order;
    for (const CFault& fault : faults) {
        order.push_back(fault.getLogIndex());
    }
    EXPECT_EQ(order, (std::vector<int>{4, 2, 1, 0}));
}

TEST(AlarmLogRecords, AlarmsEquivalentUpToMillisecondsAndDayOfWeek) {
    AlarmWarningSet alarms;
    const CParameterID id(1690, "", -1);
    EXPECT_TRUE(alarms.insert(CAlarmWarning(4, id, "7", timeOf(15, 5, 10, 42, 7, 250))).second);
    EXPECT_FALSE(alarms.insert(CAlarmWarning(4, id, "7", timeOf(15, 5, 10, 42, 7, 999))).second);
    EXPECT_FALSE(alarms.insert(CAlarmWarning(4, id, "7", timeOf(15, 1, 10, 42, 7, 250))).second);
    // A refused insert leaves the stored record as it was, so the first alarm's 250 milliseconds
    // remain and not the later 999.
    EXPECT_EQ(alarms.begin()->getTime().milliseconds, 250);
    // The parameter index counts in the comparison: the same number with index 2 at the same time
    // is a different alarm.
    EXPECT_TRUE(alarms.insert(CAlarmWarning(4, CParameterID(1690, "", 2), "7", timeOf(15, 5, 10, 42, 7, 250))).second);
    EXPECT_TRUE(alarms.insert(CAlarmWarning(4, id, "7", timeOf(15, 5, 10, 42, 8, 250))).second);
    // Latest first.
    EXPECT_EQ(alarms.begin()->getTime().second, 8);
}

// Each rule is a strict weak ordering: irreflexive, transitive, and its
// equivalence is transitive too.
template <class Record, class Less>
void expectStrictWeakOrdering(const std::vector<Record>& records, Less less) {
    // Tries all triples, so the cost grows with the cube of the list: 18 faults make 5,832 triples
    // and 32 alarms make 32,768.
    for (const Record& a : records) {
        EXPECT_FALSE(less(a, a));
        for (const Record& b : records) {
            EXPECT_FALSE(less(a, b) && less(b, a));
            for (const Record& c : records) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c));
                }
                // Two records are equivalent when neither comes before the other. std::set treats
                // such records as duplicates, so if equivalence were not transitive, what a set
                // keeps would depend on the order of insertion.
                const bool abEquivalent = !less(a, b) && !less(b, a);
                const bool bcEquivalent = !less(b, c) && !less(c, b);
                if (abEquivalent && bcEquivalent) {
                    EXPECT_TRUE(!less(a, c) && !less(c, a));
                }
            }
        }
    }
}

TEST(AlarmLogRecords, OrderingsAreStrictWeakOrderings) {
    std::vector<CFault> faults;
    for (int index : {-1, 0, 3}) {
        // "9" and "10" sort differently as numbers and as text, and "" is no number at all. A rule
        // that mixed both kinds of comparison could form a cycle among the three.
        for (const char* time : {"", "9", "10"}) {
            // The second code is a non-ASCII character in UTF-8, whose bytes are negative where
            // char is signed.
            for (const char* code : {"14", "\xc3\xa9"}) {
                CFault fault;
                fault.setLogIndex(index);
                fault.setFaultTimeText(time);
                fault.setFaultCodeText(code);
                fault.setFaultValueText(index == 0 ? "1" : "2");
                fault.setTime(timeOf(static_cast<std::uint16_t>(index + 2), 0, 0, 0, 0, 0));
                faults.push_back(fault);
            }
        }
    }
    expectStrictWeakOrdering(faults, &compareFaults);

    std::vector<CAlarmWarning> alarms;
    for (std::uint16_t minute : {0, 59}) {
        for (std::uint16_t milliseconds : {0, 500}) {
            for (const char* driveTime : {"", "7"}) {
                // The second word has its top bit set; compared as signed numbers it would fall
                // below 0.
                for (std::uint32_t word : {0u, 0x80000000u}) {
                    for (int index : {-1, 1}) {
                        // The day of week changes along with the milliseconds. Neither field
                        // separates two alarms, so the list holds different records that are
                        // equivalent and the equivalence check has real pairs to work on.
                        alarms.emplace_back(word, CParameterID(1690, "", index), driveTime,
                                            timeOf(15, milliseconds == 0 ? 1 : 2, 10, minute, 7, milliseconds));
                    }
                }
            }
        }
    }
    expectStrictWeakOrdering(alarms, &compareAlarmWarnings);
}

TEST(AlarmLogRecords, TruncatedTextsEndWithTheCorruptError) {
    const std::string fault = textOf(sampleFault());
    // Every cut short of the whole text; the last TAB alone is not needed.
    for (std::size_t cut = 0; cut + 1 < fault.size(); ++cut) {
        EXPECT_EQ(readFailure<CFault>(fault.substr(0, cut)), 7) << cut;
    }
    // The milliseconds have a single digit on purpose. With 250 as the last field, a cut to "25"
    // would still be a complete number and the reading would end well.
    const std::string alarm = textOf(CAlarmWarning(5, CParameterID(5, "", 2), "12.5", timeOf(1, 1, 1, 1, 1, 1)));
    for (std::size_t cut = 0; cut + 1 < alarm.size(); ++cut) {
        EXPECT_EQ(readFailure<CAlarmWarning>(alarm.substr(0, cut)), 7) << cut;
    }
}

TEST(AlarmLogRecords, GarbledFieldsEndWithTheCorruptError) {
    const std::string fault = textOf(sampleFault());
    struct Case {
        const char* field;  // replaced in the sample fault's text
        const char* by;
    };
    // The first match is replaced, so each field string carries enough neighbours to hit its
    // target: "250" in front of the two 3s tells the log index and the count from other numbers.
    for (const Case& c : {
             Case{"2\t14\t", "x\t14\t"},                   // text length not a number
             Case{"2\t14\t", "-2\t14\t"},                  // negative text length
             Case{"2\t14\t", "99999999999\t14\t"},         // above the format's limit
             Case{"2\t14\t", "400\t14\t"},                 // beyond the text's end
             Case{"2024\t", "y\t"},                        // year
             Case{"2024\t", "70000\t"},                    // year beyond 16 bits
             Case{"250\t3\t3\t", "250\tz\t3\t"},           // log index
             Case{"250\t3\t3\t", "250\t3\t-3\t"},          // negative count
             Case{"250\t3\t3\t", "250\t3\t4000000000\t"},  // a count the text does not hold
             Case{"-2\t9\t", "-2\t-9\t"},                  // negative additional length
             Case{"-2\t9\t", "-2\t99999999999\t"},         // additional length above the limit
             Case{"-2\t9\t", "q\t9\t"},                    // key
         }) {
        std::string text = fault;
        const std::size_t at = text.find(c.field);
        // Stops when the sample text no longer holds the field; replacing at npos would throw
        // std::out_of_range instead of showing which case is stale.
        ASSERT_NE(at, std::string::npos) << c.field;
        text.replace(at, std::string(c.field).size(), c.by);
        EXPECT_EQ(readFailure<CFault>(text), 7) << c.by;
    }
    // In turn: a word that is no number, a sign without digits, a negative id length, a text that
    // ends right after the id, and a last time field that is no number.
    for (const char* text :
         {"x\t0\t\t0\t\t", "-\t", "5\t-3\tabc\t", "5\t2\t01", "5\t0\t\t0\t\t1\t2\t3\t4\t5\t6\t7\tw\t"}) {
        EXPECT_EQ(readFailure<CAlarmWarning>(text), 7) << text;
    }
}

}  // namespace
