/*
 * Compares two project files as trees of tagged elements and prints where they differ.
 * compareProjectFiles reads both documents and starts compareRecords at their roots; records and
 * arrays then call each other down the tree, and single values are compared by their type. A path
 * string grows on the way down to name each place. Two numbers run side by side: the returned
 * count of differences, and a shared budget that limits how many counted differences are printed.
 * The depth of the walk is kept per thread.
 */
#include "projshell/DifferenceEngine.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "TLV/TLV_Document.h"
#include "TLV/TLV_SimpleTypes.h"
#include "TLV/TLV_Source.h"
#include "common/ProgressReporting.h"
#include "common/ProjectFileTags.h"
#include "common/StringHelpers.h"
#include "platform/Utf.h"

namespace {

constexpr const char* UnknownName = "?UNKNOWN?";
// Returned both for documents of different types and for more than 99 differences.
constexpr int DifferentTypes = 200;
constexpr int MostCountedDifferences = 99;
constexpr int BadArguments = 254;
// One below the largest 32-bit signed value, so an accepted count fits the budget's type.
constexpr std::int64_t LargestCount = 2'147'483'646;

// The reader refuses files nested deeper than this, so the walk recurses at
// most this far; a tree built in memory any deeper is refused here as well.
constexpr int DeepestWalk = static_cast<int>(tlv::MaxNestingDepth) + 1;

// Counts one level of the walk for as long as it lives, so the depth is right again after a return
// and after an exception.
struct DepthGuard {
    explicit DepthGuard(int& depth) : m_depth(depth) {
        if (++m_depth > DeepestWalk) {
            // A constructor that throws gets no destructor call, so the level is taken back here;
            // otherwise later comparisons on this thread would start too deep.
            --m_depth;
            throw std::runtime_error("compareRecords: elements nested too deeply");
        }
    }
    ~DepthGuard() { --m_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    int& m_depth;
};
// Shared by compareRecords and compareArrays, so nesting that alternates between the two is
// counted as one depth.
thread_local int t_depth = 0;

std::string nameOrUnknown(tlv::Tag tag) {
    const char* name = findDiffTagName(tag);
    return name != nullptr ? name : UnknownName;
}

// The type byte of the tag decides which class the element is cast to. Whatever is not listed is
// read as a double, so callers may pass only the value types that valuesDiffer handles.
std::string valueText(const tlv::Triplet& element) {
    switch (element.tag().typeByte()) {
        case 0x04:
            return std::to_string(static_cast<const tlv::Signed32&>(element).value());
        case 0x05:
            return std::to_string(static_cast<const tlv::Unsigned32&>(element).value());
        case 0x0B:
            return std::to_string(static_cast<const tlv::Unsigned16&>(element).value());
        case 0x07:
            return platform::wideToUtf8(static_cast<const tlv::WString&>(element).value());
        default: {
            std::ostringstream out;
            // Ten digits, because values count as different from about one part in a million: with
            // the default of six, 1 and 1.000002 would both be printed as 1.
            out.precision(10);
            out << static_cast<const tlv::Double&>(element).value();
            return out.str();
        }
    }
}

void printDifference(const std::string& path, tlv::Tag tag, const tlv::Triplet& value1, const tlv::Triplet& value2) {
    std::cout.precision(10);
    std::cout << "      Difference in: " << path << nameOrUnknown(tag) << '\n'
              << "          Project 1: \"" << platform::printable(valueText(value1)) << "\"\n"
              << "          Project 2: \"" << platform::printable(valueText(value2)) << "\"\n";
}

// A counted difference: printed while the budget lasts.
bool withinBudget(std::int32_t& budget) {
    // With a budget of 2 the first two calls give true and later ones false. Callers count the
    // difference either way, so the total does not depend on how much is shown.
    const bool print = budget >= 1;
    --budget;
    return print;
}

// The relative test never holds once a value is infinite, so an infinity
// differs from every value but itself; a NaN differs from nothing.
bool doublesDiffer(double a, double b) {
    if (std::isnan(a) || std::isnan(b) || a == b) {
        return false;
    }
    if (!std::isfinite(a) || !std::isfinite(b)) {
        return true;
    }
    // The tolerance is a millionth of the larger magnitude. 1000000 and 1000001 count as equal,
    // since 1 is not above 1.000001; 1000000 and 1000002 differ. Zero differs from every other
    // finite value, however small.
    return std::fabs(a - b) > std::max(std::fabs(a), std::fabs(b)) / 1'000'000.0;
}

// Only the first element's type is looked at and the second is cast to the same class, so both
// must carry the same tag. The callers make sure of that before they get here.
bool valuesDiffer(const tlv::Triplet& a, const tlv::Triplet& b) {
    switch (a.tag().typeByte()) {
        case 0x04:
            return static_cast<const tlv::Signed32&>(a).value() != static_cast<const tlv::Signed32&>(b).value();
        case 0x05:
            return static_cast<const tlv::Unsigned32&>(a).value() != static_cast<const tlv::Unsigned32&>(b).value();
        case 0x0B:
            return static_cast<const tlv::Unsigned16&>(a).value() != static_cast<const tlv::Unsigned16&>(b).value();
        case 0x07:
            return static_cast<const tlv::WString&>(a).value() != static_cast<const tlv::WString&>(b).value();
        default:
            return doublesDiffer(static_cast<const tlv::Double&>(a).value(), static_cast<const tlv::Double&>(b).value());
    }
}

const char* unimplementedInRecord(std::uint8_t type) {
    switch (type) {
        case 0x06: return " string in record";
        case 0x09: return " fixedpoint in record";
        case 0x0C: return " int16 in record";
        case 0x0D: return " uint8 in record";
        case 0x0E: return " int8 in record";
        default: return nullptr;
    }
}

const char* unimplementedInArray(std::uint8_t type) {
    switch (type) {
        case 0x08: return " binary in array";
        case 0x03: return " array in array";
        case 0x04: return " int32 in array";
        case 0x06: return " strings in array";
        case 0x07: return " wstrings in array";
        case 0x09: return " fixedpoint in array";
        case 0x0A: return " double in array";
        case 0x0B: return " uint16 in array";
        case 0x0C: return " int16 in array";
        case 0x0D: return " uint8 in array";
        case 0x0E: return " int8 in array";
        default: return nullptr;
    }
}

// Returns the number of differences found in a pair of children with equal tags: 0 or 1 for a
// value, the sum over the subtree for a container.
int compareChildren(const tlv::Triplet& c1, const tlv::Triplet& c2, std::int32_t& budget, const std::string& path) {
    const std::uint8_t type = c1.tag().typeByte();
    switch (type) {
        case 0x02:
            // The path goes down without this child's name: containers append their own in
            // enterContainer, and single values get theirs when the difference is printed.
            return compareRecords(static_cast<const tlv::Record&>(c1), static_cast<const tlv::Record&>(c2), budget, path);
        case 0x03:
            return compareArrays(static_cast<const tlv::Array&>(c1), static_cast<const tlv::Array&>(c2), budget, path);
        case 0x04:
        case 0x05:
        case 0x07:
        case 0x0A:
        case 0x0B:
            if (!valuesDiffer(c1, c2)) {
                return 0;
            }
            if (withinBudget(budget)) {
                printDifference(path, c1.tag(), c1, c2);
            }
            return 1;
        case 0x08:
            if (static_cast<const tlv::Binary&>(c1).value() == static_cast<const tlv::Binary&>(c2).value()) {
                return 0;
            }
            // Only the name is printed, not the bytes.
            if (withinBudget(budget)) {
                std::cout << "    Binaries differ: " << path << nameOrUnknown(c1.tag()) << '\n';
            }
            return 1;
        default:
            if (const char* what = unimplementedInRecord(type)) {
                std::cout << "*****UNIMPLEMENTED*: " << path << what << '\n';
            } else {
                std::cout << " Both are broken at: " << path << "?BROKEN?" << '\n';
            }
            return 0;
    }
}

// Gives -1 for a number above the limit instead of clamping it, and the caller refuses any
// negative: "2147483646" is accepted, "2147483647" is not. Text without digits gives 0, so
// differences are counted but not shown.
std::int64_t readCount(const std::string& text) {
    const LeadingDecimal number = leadingDecimal(text);
    std::int64_t value = 0;
    for (char digit : number.digits) {
        value = value * 10 + (digit - '0');
        // Checked after each digit, so the value stays far below the 64-bit limit however long the
        // text is.
        if (value > LargestCount) {
            return -1;
        }
    }
    return number.negative ? -value : value;
}

// Null means the problem has already been printed. Exceptions other than runtime errors pass on to
// the caller.
std::unique_ptr<tlv::Document> readDocument(const std::string& file, const char* problem) {
    try {
        return std::make_unique<tlv::Document>(StringToWString(file));
    } catch (const std::runtime_error& error) {
        std::cout << problem << platform::printable(error.what()) << std::endl;
        return nullptr;
    }
}

// Appends the container's name to the path; true (after a note) when the
// container is one the walk skips.
bool enterContainer(tlv::Tag tag, std::string& path) {
    // The name is appended before the check, so the note about a skipped container shows its full
    // path. A container without a known name is walked like any other.
    const char* name = findDiffTagName(tag);
    path += name != nullptr ? name : UnknownName;
    if (!isIgnoredDiffTag(name)) {
        return false;
    }
    std::cout << " NOTE: ignoring differences in " << path << '\n';
    return true;
}

}  // namespace

// The table is built on the first call and kept for the life of the program, so later lookups are
// a binary search. Null means the tag has no entry.
const char* findDiffTagName(tlv::Tag tag) {
    static const std::vector<std::pair<std::uint32_t, const char*>> table = [] {
        std::vector<tlv::Tag> tags;
        projectfile::getAllTags(tags);
        std::vector<std::pair<std::uint32_t, const char*>> sorted;
        sorted.reserve(tags.size());
        for (tlv::Tag t : tags) {
            sorted.emplace_back(t.value(), projectfile::getTagName(t));
        }
        // lower_bound below depends on this order by tag value.
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }();
    const auto found = std::lower_bound(table.begin(), table.end(), tag.value(),
                                        [](const auto& entry, std::uint32_t value) { return entry.first < value; });
    // lower_bound gives the first entry not below the tag, which may belong to a larger tag or be
    // the end, so both are checked before the name is used.
    return found != table.end() && found->first == tag.value() ? found->second : nullptr;
}

// Compares the text, not the pointers, and accepts the null that findDiffTagName gives for an
// unknown tag.
bool isIgnoredDiffTag(const char* name) {
    static const char* const ignored[] = {"APP_OPTIONS_RECORD", "DEVICE_SUPPORT_ARRAY", "PUD_FILE_NAME"};
    return name != nullptr && std::any_of(std::begin(ignored), std::end(ignored),
                                          [name](const char* entry) { return std::string_view(entry) == name; });
}

// Walks both child lists together like a merge, which relies on children standing in ascending
// order of tag value. With tags 1, 3 against 1, 2, 3 the ones are compared, 2 is reported as
// lacking in project 1, and the threes are compared. The path is taken by value, so what is
// appended here does not reach the caller's copy.
int compareRecords(const tlv::Record& record1, const tlv::Record& record2, std::int32_t& budget, std::string path) {
    const DepthGuard depth(t_depth);
    if (enterContainer(record1.tag(), path)) {
        return 0;
    }
    path += '.';
    const auto& children1 = record1.children();
    const auto& children2 = record2.children();
    auto it1 = children1.begin();
    auto it2 = children2.begin();
    int count = 0;
    while (it1 != children1.end() || it2 != children2.end()) {
        // The end of the first list is tested before its element is read. In that case the loop
        // condition guarantees that the second list still has one.
        if (it1 == children1.end() || (it2 != children2.end() && (*it2)->tag().value() < (*it1)->tag().value())) {
            // A missing child counts once, however large the subtree under it is.
            ++count;
            if (withinBudget(budget)) {
                std::cout << "    Project 1 lacks: " << path << nameOrUnknown((*it2)->tag()) << '\n';
            }
            ++it2;
        } else if (it2 == children2.end() || (*it1)->tag().value() < (*it2)->tag().value()) {
            ++count;
            if (withinBudget(budget)) {
                std::cout << "    Project 2 lacks: " << path << nameOrUnknown((*it1)->tag()) << '\n';
            }
            ++it1;
        } else {
            count += compareChildren(**it1, **it2, budget, path);
            ++it1;
            ++it2;
        }
    }
    return count;
}

int compareArrays(const tlv::Array& array1, const tlv::Array& array2, std::int32_t& budget, std::string path) {
    const DepthGuard depth(t_depth);
    if (enterContainer(array1.tag(), path)) {
        return 0;
    }
    // Elements are paired by index, so arrays of unequal length are not compared further: the
    // whole array counts as one difference. This message is printed whatever the budget and takes
    // nothing from it.
    if (array1.size() != array2.size()) {
        std::cout << " Array sizes differ: " << path << '\n'
                  << "Project 1/Project 2: " << array1.size() << '/' << array2.size() << " elements." << '\n';
        return 1;
    }
    int count = 0;
    for (std::uint32_t i = 0; i < array1.size(); ++i) {
        const tlv::Triplet& e1 = *array1.at(i);
        const tlv::Triplet& e2 = *array2.at(i);
        if (e1.tag() != e2.tag()) {
            std::cout << "Array element types differ: " << path << "[]" << '\n'
                      << "Project 1/Project 2: " << nameOrUnknown(e1.tag()) << '/' << nameOrUnknown(e2.tag()) << '\n';
            // Ends the comparison of this array at the first pair of different types, keeping what
            // was counted before it.
            return count + 1;
        }
        // The third element of an array LIST gets the path "LIST[2].", and a record there then
        // appends its own name.
        const std::string elementPath = path + "[" + std::to_string(i) + "].";
        const std::uint8_t type = e1.tag().typeByte();
        if (type == 0x02) {
            count += compareRecords(static_cast<const tlv::Record&>(e1), static_cast<const tlv::Record&>(e2), budget,
                                    elementPath);
        } else if (type == 0x05) {
            // Equal tags were established above, as valuesDiffer requires.
            if (valuesDiffer(e1, e2)) {
                ++count;
                if (withinBudget(budget)) {
                    printDifference(elementPath, e1.tag(), e1, e2);
                }
            }
        } else if (const char* what = unimplementedInArray(type)) {
            std::cout << "*****UNIMPLEMENTED*: " << path << what << '\n';
        } else {
            std::cout << " Both are broken at: " << elementPath << "?BROKEN?" << '\n';
        }
    }
    return count;
}

// Returns 0 for no differences, the count itself up to 99, 200 for more or for documents of
// different types, and 254 when a file cannot be read or the count is refused. Both files are read
// before the count is looked at, so a file problem is reported first.
int compareProjectFiles(const std::string& file1, const std::string& file2, const std::string& countText) {
    const auto document1 = readDocument(file1, "Problem with first file:");
    if (!document1) {
        return BadArguments;
    }
    const auto document2 = readDocument(file2, "Problem with second file:");
    if (!document2) {
        return BadArguments;
    }
    const std::int64_t count = readCount(countText);
    if (count < 0 || count > LargestCount) {
        std::cout << "Illegal count of differences to display." << std::endl;
        return BadArguments;
    }
    // compareRecords takes the container's name from the first record alone, so the roots must
    // have the same tag.
    if (document1->tag() != document2->tag()) {
        std::cout << "The documents are of different type." << std::endl;
        return DifferentTypes;
    }
    std::int32_t budget = static_cast<std::int32_t>(count);
    // The documents are walked as records, and the path starts empty, so each printed path begins
    // with the root's own name.
    const int differences = compareRecords(*document1, *document2, budget, std::string());
    std::cout << "------------------------------------------------------" << '\n'
              << "Project 1: \"" << platform::printable(file1) << "\"" << '\n'
              << "Project 2: \"" << platform::printable(file2) << "\"" << '\n'
              << "There was " << differences << " structure differences." << std::endl;
    converter::noteOutput();
    // An exit status usually keeps only 8 bits, so 256 differences would otherwise look like 0,
    // identical files. 99 stays 99, and 100 becomes 200.
    return differences > MostCountedDifferences ? DifferentTypes : differences;
}
