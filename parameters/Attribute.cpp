/*
 * Saves an attribute as TAB-separated text and reads it back into the kind of value its parameter
 * has now. Reading starts with readHead, which takes code, flag, name and class name and leaves
 * the stream at the value's own state. The class name then picks the path in setState: the state
 * goes into the held value, a clone, a fresh value or a temporary whose number is converted.
 * createPropertyValue serves the other source and builds a value from the parameter's server
 * instead of from text.
 */
#include "parameters/Attribute.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "ParameterDllWrapper/DLLParameter.h"
#include "common/DeviceError.h"
#include "common/Logger.h"
#include "platform/CaseFold.h"
#include "platform/CodePage.h"
#include "parameters/Parameter.h"
#include "parameters/ParameterDependencies.h"
#include "parameters/PropertyDoubleValue.h"
#include "parameters/PropertyEnumeratedStringValue.h"
#include "parameters/PropertyIntValue.h"
#include "parameters/PropertyOctetValues.h"
#include "parameters/PropertyStringValue.h"
#include "parameters/PropertyTimeDifferenceValue.h"
#include "parameters/PropertyTimeValues.h"
#include "parameters/PropertyUnsignedIntValue.h"
#include "parameters/TimeConversions.h"

using namespace parameters;

namespace {

using ValuePtr = std::unique_ptr<IPropertyValue>;

// The names compared are ASCII class names. Every attribute of an old
// state text compares its name several times: no copies are made.
// They nearly always match exactly when they match at all.
bool sameClassName(std::string_view a, std::string_view b) {
    // The cheap tests come first: folding ASCII case never changes a length, so different sizes
    // settle the matter, and an exact match skips the folding.
    return a.size() == b.size() && (a == b || platform::asciiEqualsIgnoringCase(a, b));
}

const char* classNameOf(const IPropertyValue& value);

bool isOfClass(const IPropertyValue* value, const std::string& className) {
    // A missing value belongs to no class, so setState sees an attribute without a value as a
    // mismatch.
    return value != nullptr && sameClassName(classNameOf(*value), className);
}

template <class T>
bool isExactly(const IPropertyValue* value) {
    // typeid compares the exact dynamic type, so an object of a class derived from T does not
    // match, as it would with dynamic_cast. The null test must come first, because typeid on a
    // dereferenced null pointer throws std::bad_typeid.
    return value != nullptr && typeid(*value) == typeid(T);
}

// A default value of the classes old files may name for a fresh value.
ValuePtr freshValueOfClass(const std::string& className, bool withTwoOctets) {
    if (sameClassName(className, CPropertyEnumeratedStringValue::ClassName)) {
        return std::make_unique<CPropertyEnumeratedStringValue>();
    }
    if (sameClassName(className, CPropertyDoubleValue::ClassName)) {
        return std::make_unique<CPropertyDoubleValue>();
    }
    if (sameClassName(className, CPropertyIntValue::ClassName)) {
        return std::make_unique<CPropertyIntValue>();
    }
    if (sameClassName(className, CPropertyUnsignedIntValue::ClassName)) {
        // Value 0, limits 0 and 4294967295, format 0: the argument order is the one
        // createPropertyValue uses.
        return std::make_unique<CPropertyUnsignedIntValue>(0, 0, 0xFFFFFFFFu, 0);
    }
    if (sameClassName(className, CPropertyStringValue::ClassName)) {
        return std::make_unique<CPropertyStringValue>();
    }
    // The two-octet class is known only to callers that ask for it. readPlainState passes false,
    // so such a record counts as unknown there.
    if (withTwoOctets && sameClassName(className, CPropertyOctetString2Value::ClassName)) {
        return std::make_unique<CPropertyOctetString2Value>();
    }
    // Null tells the caller that the name is not in this list. Dates, times and octet-to-n values
    // are among those left out.
    return nullptr;
}

ValuePtr freshOrThrow(const std::string& className) {
    ValuePtr fresh = freshValueOfClass(className, true);
    // The calls in setState stand inside its try block, so this exception reaches the outside as
    // device::Error.
    if (!fresh) {
        throw std::runtime_error("Could Not identify property type");
    }
    return fresh;
}

[[noreturn]] void cannotConvert() { throw std::runtime_error("Couldnot create the correct property"); }

// A real with the current real's scale and limits, holding the raw number.
ValuePtr realFrom(const CPropertyDoubleValue& current, std::uint32_t raw) {
    auto real = std::make_unique<CPropertyDoubleValue>(current.getDecimals(), current.getDefault(), current.getScale(),
                                                       current.getMinimum(), current.getMaximum(), false);
    *real = raw;
    return real;
}

ValuePtr copyAssigned(const IPropertyValue& current, std::uint32_t raw) {
    // The clone brings along what current holds besides its number, and current itself stays as it
    // is.
    ValuePtr copy = current.clone();
    *copy = raw;
    return copy;
}

// The stored kind was read into 'stored'; the parameter's current kind is
// 'current'. The value the parameter keeps.
ValuePtr convert(const std::string& className, IPropertyValue& current, const IPropertyValue& stored) {
    // At most the cast that fits the parameter's present kind gives a pointer. The stored class
    // and this kind together choose the conversion: integer to real or enumeration, real to
    // integer or enumeration, enumeration to integer or real. Other pairs fall through to
    // cannotConvert.
    auto* real = dynamic_cast<CPropertyDoubleValue*>(&current);
    auto* integer = dynamic_cast<CPropertyIntValue*>(&current);
    auto* enumeration = dynamic_cast<CPropertyEnumeratedStringValue*>(&current);
    if (sameClassName(className, CPropertyIntValue::ClassName)) {
        if (real != nullptr) {
            return realFrom(*real, stored.toDword());
        }
        if (enumeration != nullptr) {
            // The longest int, -2147483648, takes 11 characters and the closing zero, so 16 are
            // enough.
            char text[16];
            std::snprintf(text, sizeof text, "%i", stored.toInt());
            const int number = stored.toInt();
            // An item that exists without a text gets its number as text. For a stored 7 and an
            // empty item 7, addItem receives "7" and 7. This has to come before setDefault, which
            // selects by text.
            if (enumeration->hasItem(number) && enumeration->getItemText(number).empty()) {
                enumeration->addItem(text, number);
            }
            // The stored number becomes the value by way of the default: the default is set from
            // its text and the value is then reset to it. This changes current itself, unlike the
            // other conversions, and the clone is taken afterwards.
            enumeration->setDefault(std::string(text));
            enumeration->resetToDefault();
            return enumeration->clone();
        }
    } else if (sameClassName(className, CPropertyDoubleValue::ClassName)) {
        if (integer != nullptr) {
            return copyAssigned(*integer, stored.toDword());
        }
        if (enumeration != nullptr) {
            // A stored real does not select an item: the enumeration stays as the parameter has
            // it.
            return enumeration->clone();
        }
    } else if (sameClassName(className, CPropertyEnumeratedStringValue::ClassName)) {
        if (integer != nullptr) {
            return copyAssigned(*integer, stored.toDword());
        }
        if (real != nullptr) {
            return realFrom(*real, stored.toDword());
        }
    }
    cannotConvert();
}

// Where the original source stood; error reports name it.
const char* const SourceLocation = "Junk\\Property.cpp(848)";

// Exact types are compared, so the tests exclude one another and their order affects only speed. A
// type without a line here is reported under the integer class name, so a new value class that
// stores itself under its own name needs a line too.
const char* classNameOf(const IPropertyValue& value) {
    // The kind of most values; it is none of the others.
    if (isExactly<CPropertyIntValue>(&value)) return CPropertyIntValue::ClassName;
    if (isExactly<CPropertyEnumeratedStringValue>(&value)) return CPropertyEnumeratedStringValue::ClassName;
    if (isExactly<CPropertyDoubleValue>(&value)) return CPropertyDoubleValue::ClassName;
    if (isExactly<CPropertyUnsignedIntValue>(&value)) return CPropertyUnsignedIntValue::ClassName;
    if (isExactly<CPropertyStringValue>(&value)) return CPropertyStringValue::ClassName;
    if (isExactly<CPropertyOctetToNStringValue>(&value)) return CPropertyOctetToNStringValue::ClassName;
    if (isExactly<CPropertyOctetString2Value>(&value)) return CPropertyOctetString2Value::ClassName;
    if (isExactly<CPropertyDateValue>(&value)) return CPropertyDateValue::ClassName;
    if (isExactly<CPropertyTimeValue>(&value)) return CPropertyTimeValue::ClassName;
    // Integers and time spans (which store themselves as integers).
    return CPropertyIntValue::ClassName;
}

}  // namespace

std::string storedClassName(const IPropertyValue& value) { return classNameOf(value); }

CAttribute::CAttribute() : m_name(std::string()) {}

CAttribute::CAttribute(const IPropertyValue& value, const CEnumeratedString& name, int code, bool flag)
    : m_value(value.clone()), m_code(code), m_name(name), m_flag(flag) {}

// Takes over the value without cloning it, unlike the constructor above.
CAttribute::CAttribute(std::unique_ptr<IPropertyValue> value, const CEnumeratedString& name, int code, bool flag)
    : m_value(std::move(value)), m_code(code), m_name(name), m_flag(flag) {}

// A null value stays null in the copy; otherwise the two attributes share no value object.
CAttribute::CAttribute(const CAttribute& other)
    : IMemento(other),
      m_value(other.m_value ? other.m_value->clone() : nullptr),
      m_code(other.m_code),
      m_name(other.m_name),
      m_flag(other.m_flag) {}

CAttribute::~CAttribute() = default;

std::shared_ptr<CAttribute> CAttribute::cloneShared() const { return std::make_shared<CAttribute>(*this); }

// The methods that forward to the value go through this check, whereas getValue hands out the bare
// pointer, which may be null.
const IPropertyValue& CAttribute::value() const {
    if (!m_value) {
        throw std::logic_error("CAttribute: property without value");
    }
    return *m_value;
}

std::string CAttribute::toString() const { return value().toString(); }
int CAttribute::toInt() const { return value().toInt(); }
double CAttribute::toDouble() const { return value().toDouble(); }
std::uint32_t CAttribute::toDword() const { return value().toDword(); }

void CAttribute::getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const {
    state.imbue(locale);
    // Files below revision 66 know no octet-to-n values: two zero octets
    // stand in for them.
    const bool octetsAsTwo = revision < 66 && isExactly<CPropertyOctetToNStringValue>(m_value.get());
    state << (octetsAsTwo ? 0 : m_code) << '\t' << (m_flag ? 1 : 0) << '\t';
    if (revision < 70) {
        // Below revision 70 the TAB alone ends the name. From 70 on the count in front decides, so
        // the reader does not search for an end mark.
        state << m_name.getText() << '\t';
    } else {
        state.writeCString(m_name.getText());
    }
    if (octetsAsTwo) {
        CPropertyOctetString2Value().getState(state, locale, revision, parameter);
    } else {
        // The value writes its class name as the first field of its state, but readHead consumes
        // that field on reading. A value's setState therefore starts behind the class name.
        value().getState(state, locale, revision, parameter);
    }
}

namespace {

struct PlainHead {
    int code = 0;
    bool flag = false;
    std::string name;
    std::string className;
};

// The head of revision 70 on, "code TAB flag TAB count TAB name TAB class
// TAB" (the name in its stored code page), read from the text itself when
// every field has the plain form the save writes and the text goes on after
// it: then the stream's reads would give exactly these values, consume
// exactly these bytes and leave the stream good. Every attribute of an old
// file starts so. False, with nothing read, for anything else.
bool readPlainHead(CState& state, PlainHead& head) {
    // Traced with "7 TAB 1 TAB 4 TAB Gain TAB X TAB": code 7, flag 1, count 4, the name Gain, the
    // class name X, and the stream is moved to the byte behind the last TAB. The position is kept
    // in a local until the checks are through, so a false return lets readHead start again from
    // the same place.
    const std::size_t start = state.plainReadPosition();
    if (start == std::string_view::npos) {
        return false;
    }
    const std::string_view text = state.view();
    std::size_t at = start;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto skipSpace = [&] {
        while (at < text.size() && CState::isSpace(text[at])) {
            ++at;
        }
    };
    // Up to nine digits, so no range is passed; a digit must follow none of
    // them and the text must go on after them.
    const auto number = [&](long& value) {
        skipSpace();
        const std::size_t first = at;
        value = 0;
        // Nine digits give at most 999999999, which fits a 32-bit long, so the sum cannot
        // overflow.
        while (at < text.size() && isDigit(text[at]) && at - first < 9) {
            value = value * 10 + (text[at] - '0');
            ++at;
        }
        // With ten digits the loop stops in front of the tenth, this test sees a digit and the
        // stream path takes over. The same happens when the text ends right behind the number.
        return at > first && at < text.size() && !isDigit(text[at]);
    };
    long code = 0;
    skipSpace();
    const bool negative = at < text.size() && text[at] == '-';
    if (negative) {
        ++at;
        // The digit must follow the minus sign at once. Without this test number() would skip
        // blanks after the sign and accept "- 5".
        if (at >= text.size() || !isDigit(text[at])) {
            return false;
        }
    }
    long flag = 0;
    long count = 0;
    // Only 0 and 1 are plain flags; a larger number is left to the stream's own reading.
    if (!number(code) || !number(flag) || flag > 1) {
        return false;
    }
    // The byte after the flag, then the name's count and the byte after it.
    ++at;
    // At least one byte must remain behind a name that is not empty, so the access to text[at]
    // below stays inside the text. A count of 0 skips that test, and at may then equal the size,
    // which skipSpace and the check after it allow for.
    if (!number(count) || ++at > text.size() || (count > 0 && text.size() - at <= static_cast<std::size_t>(count))) {
        return false;
    }
    const std::string_view name = text.substr(at, static_cast<std::size_t>(count));
    at += name.size();
    if (count > 0 && text[at] == '\t') {
        ++at;
    }
    // With a count of 0 the TAB that closes the empty name is still ahead and is skipped here.
    // Otherwise the search below would stop on it and give an empty class name.
    skipSpace();
    const std::size_t tab = text.find('\t', at);
    if (at >= text.size() || tab == std::string_view::npos) {
        return false;
    }
    head.code = static_cast<int>(negative ? -code : code);
    head.flag = flag == 1;
    // The fields are copied out of the view into the caller's strings before the stream is moved.
    head.name.assign(name);
    head.className.assign(text.substr(at, tab - at));
    state.skipTo(tab + 1);
    return true;
}

}  // namespace

std::string CAttribute::readHead(CState& state, int revision) {
    if (PlainHead head; revision >= 70 && readPlainHead(state, head)) {
        m_code = head.code;
        m_flag = head.flag;
        // As the counted string's own reading converts it.
        if (std::any_of(head.name.begin(), head.name.end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
            // ASCII bytes mean the same in both encodings, so only a name with a byte from 0x80 up
            // needs the conversion.
            head.name = platform::cp1252ToUtf8(head.name);
        }
        m_name = CEnumeratedString(head.name);
        return std::move(head.className);
    }
    state >> m_code >> m_flag;
    // Extracting the flag stops in front of its TAB. If that stayed, the getline for revisions
    // below 70 would end on it at once and return an empty name.
    state.get();
    std::string name;
    if (revision < 70) {
        std::getline(state, name, '\t');
    } else {
        state.readString(name);
    }
    m_name = CEnumeratedString(name);
    // An empty counted name leaves its TAB behind.
    state.skipWhiteSpace();
    std::string className;
    std::getline(state, className, '\t');
    return className;
}

void CAttribute::setState(CState& state, std::locale locale, int revision, CParameter* parameter) {
    state.imbue(locale);
    // Must be taken before readHead, which overwrites m_code with the stored code.
    const int rememberedCode = m_code;
    const std::string className = readHead(state, revision);
    // From here on m_value is empty. The return paths and the catch blocks below have to put a
    // value back, either next or the old current.
    ValuePtr current = std::move(m_value);

    // Application parameters may change kind freely.
    if (parameter != nullptr && parameter->getID().getNumber() / 100 == 19 && !isOfClass(current.get(), className)) {
        // Numbers 1900 to 1999 give 19 in the integer division. After the swap the classes agree,
        // so the steps below find no mismatch. A class that the factory does not know leaves
        // current in place.
        if (ValuePtr fresh = freshValueOfClass(className, true)) {
            current = std::move(fresh);
        }
    }

    // Reads the stored state into a temporary; a failure keeps the current
    // value and ends the reading.
    const auto readTemporary = [&](IPropertyValue& temporary) {
        try {
            temporary.setState(state, locale, revision, parameter);
            return true;
        } catch (...) {
            // The exception ends here, so setState returns normally when a temporary cannot be
            // read. Failures outside these temporaries end in the device::Error below.
            logUnknownException();
            m_value = std::move(current);
            return false;
        }
    };

    ValuePtr next;
    bool readsState = true;
    try {
        // Also true when there is no current value.
        const bool mismatch = !isOfClass(current.get(), className);
        if (hasDescriptorFlag(parameter != nullptr ? parameter->getPersona() : nullptr) ||
            (mismatch && parameter != nullptr &&
             (parameter->isAbsentFromStore() || parameter->isStoreRecordPending()))) {
            // The stored class wins here: what the parameter held is dropped and nothing is
            // converted. This test stands before the conversions so that they are not tried in
            // these cases.
            next = freshOrThrow(className);
        } else if (mismatch && current && parameter != nullptr && parameter->isFixedName()) {
            ValuePtr temporary;
            if (sameClassName(className, CPropertyIntValue::ClassName) ||
                sameClassName(className, CPropertyDoubleValue::ClassName) ||
                sameClassName(className, CPropertyEnumeratedStringValue::ClassName)) {
                // The three names tested above are in the factory's list, so the result is not
                // null.
                temporary = freshValueOfClass(className, false);
            } else {
                cannotConvert();
            }
            if (!readTemporary(*temporary)) {
                return;
            }
            next = convert(className, *current, *temporary);
            // The temporary has already consumed the state. Reading again would eat into whatever
            // follows this attribute in the text.
            readsState = false;
        } else if (sameClassName(className, CPropertyIntValue::ClassName)) {
            if (isExactly<CPropertyIntValue>(current.get()) && (parameter == nullptr || !parameter->isFixedName())) {
                // Nearly every stored value: read into the value itself, as
                // into its copy, when the reading cannot throw halfway.
                if (state.exceptions() == std::ios::goodbit) {
                    current->setState(state, locale, revision, parameter);
                    m_value = std::move(current);
                    return;
                }
                // Reading into a clone leaves current intact, so the catch block can restore it if
                // the stream throws halfway.
                next = current->clone();
            } else if (dynamic_cast<PropertyTimeDifferenceValueInterpreter*>(current.get()) != nullptr) {
                // A span stores itself as an integer state: it reads it back.
                next = current->clone();
            } else if (!current) {
                next = freshOrThrow(className);
            } else {
                // An integer whose parameter has a fixed name also ends up here. Only the number
                // is taken from the file; the other stored fields vanish with the temporary, and
                // the parameter keeps its own limits and format.
                CPropertyIntValue temporary;
                if (!readTemporary(temporary)) {
                    return;
                }
                // A real is rebuilt around the raw number with its own scale and limits. Other
                // kinds are cloned and assigned.
                if (const auto* real = dynamic_cast<const CPropertyDoubleValue*>(current.get())) {
                    next = realFrom(*real, temporary.toDword());
                } else {
                    next = copyAssigned(*current, temporary.toDword());
                }
                readsState = false;
            }
        } else if (sameClassName(className, CPropertyOctetString2Value::ClassName) &&
                   isExactly<CPropertyOctetToNStringValue>(current.get())) {
            // Written below revision 66 in place of the octet-to-n value.
            CPropertyOctetString2Value temporary;
            // The two octets are read only to move the stream past them; their content is not
            // used.
            if (!readTemporary(temporary)) {
                return;
            }
            next = current->clone();
            m_code = rememberedCode;
            readsState = false;
        } else if (sameClassName(className, CPropertyEnumeratedStringValue::ClassName) ||
                   sameClassName(className, CPropertyDateValue::ClassName) ||
                   sameClassName(className, CPropertyTimeValue::ClassName) ||
                   sameClassName(className, CPropertyDoubleValue::ClassName) ||
                   sameClassName(className, CPropertyUnsignedIntValue::ClassName) ||
                   sameClassName(className, CPropertyStringValue::ClassName) ||
                   sameClassName(className, CPropertyOctetToNStringValue::ClassName) ||
                   sameClassName(className, CPropertyOctetString2Value::ClassName)) {
            // The drive database may have changed the kind since the file was
            // written: then the stored kind is read fresh.
            next = mismatch ? freshOrThrow(className) : current->clone();
        } else {
            KV_LOG(KV::Log::INF) << "Could Not identify property type";
            throw std::runtime_error("Could Not identify property type");
        }
        if (readsState) {
            // Reached only when no temporary took the state, with the stream just behind the class
            // name.
            next->setState(state, locale, revision, parameter);
        }
    } catch (...) {
        // Failures of different types leave as one error with code 7, after current is back in its
        // place. Code, flag and name keep what readHead stored, since only the value is restored.
        logUnknownException();
        m_value = std::move(current);
        throw device::Error("CAttribute::setState: IDS_VERSION_INCOMPATIBLE_OR_CORRUPT", 7, "", SourceLocation);
    }
    m_value = std::move(next);
}

void CAttribute::readPlainState(CState& state, std::locale locale, int revision, CParameter* parameter) {
    state.imbue(locale);
    const std::string className = readHead(state, revision);
    try {
        // Without the two-octet class the factory knows five kinds here. A record of another class
        // ends in the exception below.
        ValuePtr fresh = freshValueOfClass(className, false);
        if (!fresh) {
            KV_LOG(KV::Log::INF) << "Could not create the correct property";
            throw std::runtime_error("Could not create the correct property");
        }
        fresh->setState(state, locale, revision, parameter);
        m_value = std::move(fresh);
    } catch (...) {
        logUnknownException();
        // Unlike setState, this keeps no earlier value: the attribute is left empty, its
        // forwarding methods then throw std::logic_error, and the exception travels on unchanged.
        m_value.reset();
        throw;
    }
}

namespace {

// Resets the zone a factory step forced, also when the server throws.
struct ZeroZoneScope {
    ZeroZoneScope() { ForceZeroTimeZone(); }
    ~ZeroZoneScope() { ResetTimeZone(); }
    // A copy would reset the time zone a second time when destroyed, so copying is ruled out.
    ZeroZoneScope(const ZeroZoneScope&) = delete;
    ZeroZoneScope& operator=(const ZeroZoneScope&) = delete;
};

ValuePtr octetValue(DLLParameter& server, int index) {
    try {
        const char separator = server.getComponentSeparator();
        const int count = server.getComponentCount();
        const int format = server.getDisplayFormat();
        const std::vector<std::uint8_t> components = server.getOctetComponents(index);
        // The components must agree with the count the server announces. With a count of 4 and 3
        // components, as after an exception from the server, the result is the default two-octet
        // value.
        if (static_cast<int>(components.size()) == count) {
            return std::make_unique<CPropertyOctetToNStringValue>(separator, components, format);
        }
    } catch (const std::exception&) {
    }
    return std::make_unique<CPropertyOctetString2Value>();
}

ValuePtr enumeratedValue(const CParameter& parameter, DLLParameter& server, int index) {
    const int value = server.getValue(0, index);
    auto enumeration = std::make_unique<CPropertyEnumeratedStringValue>(server.getDefault(), server.getMin(0, index),
                                                                        value, server.getMax(0, index));
    try {
        // The server may have no text for the present value and throw. That is accepted only if
        // the persona's version together with its series, or else with its base drive name, allows
        // the value; otherwise the server's exception goes on.
        enumeration->addItem(server.getValueText(0, index), value);
    } catch (const std::runtime_error&) {
        const IPersonaServices* persona = parameter.getPersona();
        if (persona == nullptr) {
            throw;
        }
        const std::string& version = persona->getDescriptor().getVersion();
        if (!acceptValueForOldSoftware(version, persona->getSeries(), enumeration.get(), value) &&
            !acceptValueForOldSoftware(version, persona->getBaseDriveName(), enumeration.get(), value)) {
            throw;
        }
    }
    return enumeration;
}

}  // namespace

std::unique_ptr<IPropertyValue> CAttribute::createPropertyValue(const CParameter& parameter) {
    const std::shared_ptr<DLLParameter>& serverPointer = parameter.getServerParameter();
    if (!serverPointer) {
        throw std::invalid_argument("CAttribute::createPropertyValue: parameter without server parameter");
    }
    DLLParameter& server = *serverPointer;
    const int index = parameter.serverIndex();
    const std::uint32_t type = parameter.getDataType();
    // The order of the decisions matters. These types are settled by the data type alone, then
    // come enumerations, then scaled numbers, and what is left is a plain integer. An unsigned
    // parameter with a scale therefore becomes a real.
    switch (type) {
        case CParameter::StringType:
            return std::make_unique<CPropertyStringValue>(server.getDefaultString());
        case CParameter::OctetStringType:
            return octetValue(server, index);
        case CParameter::DateType:
        case CParameter::DateType2: {
            ZeroZoneScope zone;
            // The value is complete before zone is destroyed, so both the server's default and its
            // conversion are handled under the forced zone.
            return std::make_unique<CPropertyDateValue>(LocalTimeToZoneTime(server.getDefault()));
        }
        case CParameter::TimeOfDayType:
            return std::make_unique<CPropertyTimeValue>(static_cast<std::uint32_t>(server.getDefault()),
                                                        static_cast<std::uint32_t>(server.getMin(0, index)),
                                                        static_cast<std::uint32_t>(server.getMax(0, index)));
        case CParameter::TimeDifferenceType:
            return std::make_unique<PropertyTimeDifferenceValueInterpreter>();
        default:
            break;
    }
    if (parameter.isEnumerated()) {
        return enumeratedValue(parameter, server, index);
    }
    // The result serves as flag and as number of decimals: 0 means unscaled.
    if (const int decimals = server.isScaled(); decimals != 0) {
        const double factor = server.getScalingFactor();
        const int value = server.getValue(0, index);
        const int defaultValue = server.getDefault();
        const int maximum = server.getMax(0, index);
        const int minimum = server.getMin(0, index);
        // The server's integers are multiplied by the factor once, here. With a factor of 0.1 a
        // raw 1500 becomes 150.0, and the default and both limits are treated alike.
        return std::make_unique<CPropertyDoubleValue>(decimals, type == CParameter::ClockRealType, value * factor,
                                                      defaultValue * factor, factor, maximum * factor,
                                                      minimum * factor);
    }
    const int value = server.getValue(0, index);
    const int minimum = server.getMin(0, index);
    const int maximum = server.getMax(0, index);
    const int format = server.getDisplayFormat();
    if (type == CParameter::UnsignedType) {
        // The casts keep the bit pattern: a maximum that arrives as the int -1 becomes 4294967295.
        return std::make_unique<CPropertyUnsignedIntValue>(static_cast<std::uint32_t>(value),
                                                           static_cast<std::uint32_t>(minimum),
                                                           static_cast<std::uint32_t>(maximum), format);
    }
    return std::make_unique<CPropertyIntValue>(format, value, minimum, maximum, server.getDefault());
}
