// The data-file form of a test server's tables. Line based; '#' starts a
// comment line. Sections "[server]", "[parameter]" (each starts a new
// parameter) and "[group]" (each starts a new group) hold "key = value"
// lines:
//
//   [server]     offers = root2 options setup     (roles beyond the root)
//                numbers | allowed-setups | setup-range | application-values
//                | supported-drives = <variant> | <variant> ...
//                option-combinations = <variant>
//                state.<number> = <variant>
//                language-files | pud-files = <path> | <path> ...
//                dependent | option-parameters = <number> | ...
//                language-parameter = <number>  (its accepted values choose
//                                                the language of the texts)
//   [parameter]  kind = foreign          (an object that is no parameter)
//                offers = static dynamic static2 dynamic2
//                number | default | data-type | ... = <integer>
//                default-text | unit | name | help-text = <variant>
//                unit | name | help-text.<language> = <variant>
//                store-allowed-values = true | false
//                scaling-factor = <float>
//                meta.<KEY> = <variant>
//                value | minimum | maximum | value-text.<setup>.<index> = <variant>
//                octets.<index> = <variant>
//                choices = <variant> | ...
//                unavailable-choices | allowed-values = <integer> | ...
//   [group]      kind = foreign; id = <integer>; parent = <id of an earlier group>
//                name | help-text.<language> = <variant>
//                numbers = <variant> | ...
//   any section  fault.<operation> = fail[:<hex HRESULT>] | throw | null-write
//                | divide-by-zero | illegal-instruction | bus-error
//
// Variants: empty, null-bstr, bstr:<text> (\n \r \| \\ escapes), i2: i4:
// ui2: ui4: i8: ui8: <integer>, bool:true|false, r4:<float>,
// bytes:<decimal> <decimal> ... Items of a list are separated by '|'.

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "ParameterDllWrapper/TestServer/TestServer.h"

namespace pdll::testserver {
namespace {

// Strips spaces, tabs and carriage returns at both ends. The carriage return matters because
// std::getline removes only the newline, so files with CRLF line ends read the same. A blank text
// gives an empty string.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    // The last position always exists here because a first one was found. For " ab " the positions
    // are 1 and 2, so two characters are kept.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Splits at unescaped '|'; escapes stay for the variant reader.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash and the character after it are copied as a pair, so an escaped separator
        // never reaches the split below: "a\|b|c" gives "a\|b" and "c".
        if (text[i] == '\\' && i + 1 < text.size()) {
            current += text.substr(i, 2);
            ++i;
        } else if (text[i] == '|') {
            items.push_back(trim(current));
            current.clear();
        } else {
            current += text[i];
        }
    }
    // An empty text gives an empty list, but once a separator was seen the last item is kept even
    // when empty: "a|" gives "a" and "". The readers of variants and integers then refuse that
    // empty item.
    if (!trim(current).empty() || !items.empty()) {
        items.push_back(trim(current));
    }
    return items;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        // Apart from n and r, an escaped character stands for itself, which covers both "\|" and
        // "\\".
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

// As std::stoll with base 0 reads it, the whole text; false where that
// would throw or leave characters over. Keys hold words as often as
// numbers, and a throw for each would dominate reading large tables.
bool readInteger(const std::string& text, long long& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number look out of range.
    errno = 0;
    // Base 0 lets the prefix choose the base: "16" and "0x10" are both 16, while "010" is octal
    // and gives 8.
    value = std::strtoll(begin, &end, 0);
    // The first test refuses a text without digits, the second an overflow, and the last one
    // leftovers such as the "a" in "12a".
    return end != begin && errno != ERANGE && end == begin + text.size();
}

// The throwing form, for places where a number is required. readTables turns the exception into an
// error with the line number.
long long integer(const std::string& text) {
    long long value = 0;
    if (!readInteger(text, value)) {
        throw std::invalid_argument(text);
    }
    return value;
}

Variant variant(const std::string& literal) {
    if (literal == "empty") {
        return {};
    }
    if (literal == "null-bstr") {
        return Variant::bstr(Bstr());
    }
    // Only the first colon separates kind and content, so "bstr:a:b" holds the text "a:b".
    const auto colon = literal.find(':');
    if (colon == std::string::npos) {
        throw std::invalid_argument(literal);
    }
    const std::string kind = literal.substr(0, colon);
    const std::string rest = literal.substr(colon + 1);
    if (kind == "bstr") {
        return Variant::bstr(unescape(rest));
    }
    if (kind == "bool") {
        if (rest != "true" && rest != "false") {
            throw std::invalid_argument(literal);
        }
        return Variant::boolean(rest == "true");
    }
    if (kind == "r4") {
        return Variant::r4(std::stof(rest));
    }
    if (kind == "bytes") {
        std::vector<std::uint8_t> bytes;
        std::istringstream in(rest);
        for (std::string item; in >> item;) {
            // Items follow the same base rules as other integers, and only the low eight bits are
            // kept, so 256 becomes 0.
            bytes.push_back(static_cast<std::uint8_t>(integer(item)));
        }
        return Variant::byteArray(bytes);
    }
    // The remaining kinds are all integers, read once as signed 64 bits and then narrowed to the
    // kind. Values outside a kind's range wrap instead of failing: "i2:65535" becomes -1, and
    // "ui8:-1" becomes the highest unsigned value.
    const long long value = integer(rest);
    if (kind == "i2") return Variant::i2(static_cast<std::int16_t>(value));
    if (kind == "i4") return Variant::i4(static_cast<std::int32_t>(value));
    if (kind == "ui2") return Variant::ui2(static_cast<std::uint16_t>(value));
    if (kind == "ui4") return Variant::ui4(static_cast<std::uint32_t>(value));
    if (kind == "i8") return Variant::i8(value);
    if (kind == "ui8") return Variant::ui8(static_cast<std::uint64_t>(value));
    throw std::invalid_argument(literal);
}

// An empty text gives an empty list. One unreadable item throws, so a list is taken whole or not
// at all.
std::vector<Variant> variants(const std::string& text) {
    std::vector<Variant> out;
    for (const auto& item : splitList(text)) {
        out.push_back(variant(item));
    }
    return out;
}

std::vector<int> integers(const std::string& text) {
    std::vector<int> out;
    for (const auto& item : splitList(text)) {
        out.push_back(static_cast<int>(integer(item)));
    }
    return out;
}

Fault fault(const std::string& text) {
    if (text == "throw") return Fault::throwing();
    if (text == "null-write") return Fault::crash(Fault::Kind::NullWrite);
    if (text == "divide-by-zero") return Fault::crash(Fault::Kind::DivideByZero);
    if (text == "illegal-instruction") return Fault::crash(Fault::Kind::IllegalInstruction);
    if (text == "bus-error") return Fault::crash(Fault::Kind::BusError);
    if (text == "fail") return Fault::fail();
    if (text.rfind("fail:", 0) == 0) {
        // Failure codes have the top bit set, so 80004005 does not fit a signed 32-bit number. It
        // is parsed as unsigned first and then cast to the same bits.
        return Fault::fail(static_cast<HRESULT>(static_cast<std::uint32_t>(std::stoul(text.substr(5), nullptr, 16))));
    }
    throw std::invalid_argument(text);
}

// "value.1.2" -> name "value", numbers {1, 2}; a part that is no number
// leaves the numbers empty.
void splitKey(const std::string& key, std::string& name, std::vector<int>& numbers) {
    numbers.clear();
    const std::size_t dot = key.find('.');
    // Without a dot the position is npos and substr returns the whole key.
    name = key.substr(0, dot);
    if (dot == std::string::npos) {
        return;
    }
    // Parts between dots; a dot at the very end opens no further part.
    for (std::size_t start = dot + 1; start < key.size();) {
        const std::size_t next = key.find('.', start);
        long long value = 0;
        // On the last part next is npos, and the huge length that results is cut by substr at the
        // end of the key. An empty part, as in "value..1", is no number either.
        if (!readInteger(key.substr(start, next - start), value)) {
            // Numbers read before the bad part are dropped too, so callers that check how many
            // numbers there are cannot take "value.1.x" for a key with one number.
            numbers.clear();
            return;
        }
        numbers.push_back(static_cast<int>(value));
        if (next == std::string::npos) {
            return;
        }
        start = next + 1;
    }
}

std::set<std::string> words(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        out.insert(word);
    }
    return out;
}

// Builds a check that looks at the value alone and ignores setup and index. With the values {3,
// 5}, inside = true accepts just 3 and 5, and inside = false accepts everything but them. The set
// is moved into the function, which outlives the line it was read from.
std::function<bool(int, int, int)> memberOf(std::set<int> values, bool inside) {
    return [values = std::move(values), inside](int, int, int value) { return (values.count(value) != 0) == inside; };
}

// The parameter keys that go into ParameterSpec::statics. The list has to match the names in
// StaticInts: a name missing here is refused by parameterKey as an unknown key.
const std::set<std::string> StaticNames = {op::Number,    op::Default,   op::DataType,  op::DisplayFormat,
                                           op::Access,    op::LcpAccess, op::IsArray,   op::ArraySize,
                                           op::Flag17,    op::Flag18,    op::Available, op::Scaled,
                                           op::Enumerated};

void serverKey(ServerSpec& s, const std::string& key, const std::string& value) {
    std::string name;
    std::vector<int> numbers;
    splitKey(key, name, numbers);
    if (key == "offers") {
        const auto roles = words(value);
        // The line states the full set of roles: "offers = root2" also switches options and setup
        // off. Without the line all three keep their default, true.
        s.offersRoot2 = roles.count("root2") != 0;
        s.offersOptions = roles.count("options") != 0;
        s.offersSetup = roles.count("setup") != 0;
    } else if (key == "numbers") {
        s.numberList = variants(value);
    } else if (key == "allowed-setups") {
        s.allowedSetups = variants(value);
    } else if (key == "setup-range") {
        s.setupRange = variants(value);
    } else if (key == "application-values") {
        s.applicationValues = variants(value);
    } else if (key == "supported-drives") {
        s.supportedDrives = variants(value);
    } else if (key == "option-combinations") {
        s.optionCombinations = variant(value);
    } else if (name == "state" && numbers.size() == 1) {
        s.stateProperties[numbers[0]] = variant(value);
    } else if (key == "language-files" || key == "pud-files") {
        // Files are added to the set, so a repeated line extends it, whereas a repeated list key
        // such as "numbers" replaces the earlier list.
        auto& files = key == "language-files" ? s.languageFiles : s.pudFiles;
        for (const auto& item : splitList(value)) {
            // splitList leaves the escapes in place, so a path containing '|' gets its plain form
            // only here.
            files.insert(unescape(item));
        }
    } else if (key == "dependent") {
        // The numbers are stored without looking them up, so they may name parameters whose
        // sections come later in the file.
        s.dependent = integers(value);
    } else if (key == "option-parameters") {
        s.optionParameters = integers(value);
    } else if (key == "language-parameter") {
        s.languageParameter = static_cast<int>(integer(value));
    } else {
        // An unknown key ends the whole load, so a misspelled one cannot pass unnoticed.
        throw std::invalid_argument(key);
    }
}

void parameterKey(ParameterSpec& p, const std::string& key, const std::string& value) {
    std::string name;
    std::vector<int> numbers;
    splitKey(key, name, numbers);
    // Most lines of large tables are cells; no other key has two numbers.
    const bool isCell =
        numbers.size() == 2 && (name == op::Value || name == op::Minimum || name == op::Maximum || name == op::ValueText);
    if (isCell) {
        // Creates the cell on first mention. "value.0.2" and "minimum.0.2" therefore fill the same
        // cell of setup 0, index 2, in whichever order they come, and parts not mentioned stay
        // default variants.
        Cell& c = p.cell(numbers[0], numbers[1]);
        (name == op::Value ? c.value : name == op::Minimum ? c.minimum : name == op::Maximum ? c.maximum : c.text) =
            variant(value);
    } else if (key == "kind") {
        p.isItem = value != "foreign";
    } else if (key == "offers") {
        const auto roles = words(value);
        p.offersStatic = roles.count("static") != 0;
        p.offersDynamic = roles.count("dynamic") != 0;
        p.offersStatic2 = roles.count("static2") != 0;
        p.offersDynamic2 = roles.count("dynamic2") != 0;
    } else if (StaticNames.count(key) != 0) {
        // Writing through operator[] also marks the property as set, so StaticInts::at accepts it
        // afterwards even when the value is 0.
        p.statics[key] = static_cast<int>(integer(value));
    } else if (key == op::DefaultText) {
        p.defaultText = variant(value);
    } else if (key == op::Unit) {
        // Matches the bare key only. "unit.7" fails this comparison and reaches the branch for one
        // number below, which stores the text for language 7.
        p.unit = variant(value);
    } else if (key == op::Name) {
        p.name = variant(value);
    } else if (key == op::HelpText) {
        p.help = variant(value);
    } else if (numbers.size() == 1 && (name == op::Unit || name == op::Name || name == op::HelpText)) {
        (name == op::Unit ? p.units : name == op::Name ? p.names : p.helps)[numbers[0]] = variant(value);
    } else if (key == "store-allowed-values") {
        // Other spellings are refused rather than read as false.
        if (value != "true" && value != "false") {
            throw std::invalid_argument(value);
        }
        p.storesAllowedValues = value == "true";
    } else if (key == op::ScalingFactor) {
        p.scalingFactor = std::stof(value);
    } else if (key.rfind("meta.", 0) == 0) {
        // Takes everything after the prefix, further dots included: "meta.A.B" is stored under
        // "A.B".
        p.metaparameters[key.substr(5)] = variant(value);
    } else if (name == "octets" && numbers.size() == 1) {
        p.octets[numbers[0]] = variant(value);
    } else if (key == op::Choices) {
        p.choices = variants(value);
    } else if (key == "unavailable-choices") {
        const auto list = integers(value);
        p.choiceAvailable = memberOf({list.begin(), list.end()}, false);
    } else if (key == "allowed-values") {
        const auto list = integers(value);
        // An empty list here allows no value at all, while leaving the key out keeps the function
        // empty, which stands for all values.
        p.valueAllowed = memberOf({list.begin(), list.end()}, true);
    } else {
        throw std::invalid_argument(key);
    }
}

// Searches depth first, each group before its subgroups, so of two groups with the same id the
// first one met wins. The pointer leads into the vectors and holds only until one of them grows or
// is moved.
GroupSpec* findGroup(std::vector<GroupSpec>& groups, int id) {
    for (auto& g : groups) {
        if (g.id == id) {
            return &g;
        }
        if (GroupSpec* inner = findGroup(g.subgroups, id)) {
            return inner;
        }
    }
    return nullptr;
}

void groupKey(GroupSpec& g, const std::string& key, const std::string& value) {
    std::string name;
    std::vector<int> numbers;
    splitKey(key, name, numbers);
    if (key == "kind") {
        g.isGroup = value != "foreign";
    } else if (key == "id") {
        g.id = static_cast<int>(integer(value));
    } else if (name == "name" && numbers.size() == 1) {
        g.names[numbers[0]] = variant(value);
    } else if (name == "help-text" && numbers.size() == 1) {
        g.helps[numbers[0]] = variant(value);
    } else if (key == "numbers") {
        g.numbers = variants(value);
    } else {
        // "parent" does not arrive here: readTables takes it first, since a GroupSpec has no place
        // for it.
        throw std::invalid_argument(key);
    }
}

}  // namespace

ServerSpec readTables(std::istream& in) {
    ServerSpec spec;
    enum class Section { None, Server, Parameter, Group } section = Section::None;
    // Groups are collected flat with their parent ids and nested at the end,
    // so a parent may be given by id.
    std::vector<std::pair<GroupSpec, std::optional<int>>> groups;
    int lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before blank and comment lines are skipped, so the number in an error matches
        // the line in the file.
        ++lineNumber;
        line = trim(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        try {
            if (line == "[server]") {
                // A second "[server]" section continues to fill the same tables, unlike the other
                // two sections, which start a new entry each time.
                section = Section::Server;
                continue;
            }
            if (line == "[parameter]") {
                section = Section::Parameter;
                spec.parameters.emplace_back();
                continue;
            }
            if (line == "[group]") {
                section = Section::Group;
                groups.emplace_back();
                continue;
            }
            // The first '=' splits the line, so a value may contain further ones, as in "name =
            // bstr:a=b".
            const auto equals = line.find('=');
            // Refuses keys before the first section header. The code below relies on this: it
            // treats whatever is neither server nor parameter as a group.
            if (equals == std::string::npos || section == Section::None) {
                throw std::invalid_argument(line);
            }
            const std::string key = trim(line.substr(0, equals));
            const std::string value = trim(line.substr(equals + 1));
            // back() has an element here because the section header added one. The pointer is
            // taken anew for each line, as the vectors may have moved their elements since.
            Faults* faults = section == Section::Server      ? &spec.faults
                             : section == Section::Parameter ? &spec.parameters.back().faults
                                                             : &groups.back().first.faults;
            // Tested ahead of the section's own keys, so faults work alike in all three sections.
            // The operation name is stored without being checked.
            if (key.rfind("fault.", 0) == 0) {
                (*faults)[key.substr(6)] = fault(value);
            } else if (section == Section::Server) {
                serverKey(spec, key, value);
            } else if (section == Section::Parameter) {
                parameterKey(spec.parameters.back(), key, value);
            } else if (key == "parent") {
                groups.back().second = static_cast<int>(integer(value));
            } else {
                groupKey(groups.back().first, key, value);
            }
        } catch (const std::exception&) {
            // Replaces the various parse exceptions with one type that carries the line number and
            // the trimmed line.
            throw std::runtime_error("test server tables: cannot read line " + std::to_string(lineNumber) + ": " +
                                     line);
        }
    }
    // Runs in file order, so a parent must already be in the tree when its child comes. With
    // groups 1, 2 (parent 1) and 3 (parent 2), group 2 is moved into 1 and then found there for 3.
    for (auto& [group, parent] : groups) {
        if (!parent) {
            spec.groups.push_back(std::move(group));
            continue;
        }
        // Searches the finished tree, not the flat list, whose earlier entries have been moved
        // from. The pointer is used at once, before the tree changes again.
        GroupSpec* target = findGroup(spec.groups, *parent);
        if (!target) {
            throw std::runtime_error("test server tables: no group " + std::to_string(*parent));
        }
        target->subgroups.push_back(std::move(group));
    }
    return spec;
}

}  // namespace pdll::testserver
