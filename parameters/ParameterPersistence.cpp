// How a parameter stores itself: the TLV PARAMETER_RECORD from revision 76,
// the old state text below.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <typeinfo>
#include <utility>
#include <vector>

#include "ParameterDllWrapper/DLLParameter.h"
#include "ParameterDllWrapper/DriveIdentity.h"
#include "TLV/TLV_Array.h"
#include "TLV/TLV_SimpleTypes.h"
#include "TLV/TLV_Target.h"
#include "common/DeviceError.h"
#include "common/Logger.h"
#include "common/ProjectFileTags.h"
#include "parameters/Attribute.h"
#include "parameters/Parameter.h"
#include "parameters/ParameterDependencies.h"
#include "parameters/PropertyEnumeratedStringValue.h"
#include "platform/Utf.h"

using namespace projectfile;

namespace {

// Revisions at which items of the old state text appear.
constexpr int NamesFrom = 23;          // name, unit, conversion index (full layout)
// The bound is inclusive, unlike the constants named From: revision 31 still carries the integer
// and 32 does not. Writer and reader both compare with <=.
constexpr int ExtraIntegerUpTo = 31;   // one ignored integer (full layout)
constexpr int StationAddressFrom = 26;
constexpr int SpecialDefaultPairsFrom = 22;
// Below this revision the address is one integer and the bus block a bare 0. From it on, both
// carry text.
constexpr int TextAddressFrom = 66;
// Concerns the custom name in the tail alone; the full layout's name and unit are counted strings
// at every revision that has them.
constexpr int CountedNamesFrom = 70;
constexpr int CustomNameFlagFrom = 38;
// Revisions 38 to 42 therefore hold the custom flag without the name it speaks of.
constexpr int CustomNameFrom = 43;

// Called at the end of setState, once the stream is found to have failed somewhere in the record.
[[noreturn]] void corruptRecord() {
    throw device::Error("CParameter::setState: IDS_VERSION_INCOMPATIBLE_OR_CORRUPT", 7, "", "CParameter::setState");
}

// Compares the run-time class, so an object of a derived class gives false. The null test must
// come first, as typeid on a dereferenced null pointer throws. Callers rely on a true result for
// their static_cast.
bool isExactlyEnumerated(const IPropertyValue* value) {
    return value != nullptr && typeid(*value) == typeid(CPropertyEnumeratedStringValue);
}

// The old state text's plain integers and flags, each followed by a TAB.
template <class... T>
void put(CState& state, const T&... items) {
    ((state << items << '\t'), ...);
}

}  // namespace

// ---- TLV ----

namespace {

// A record's elements written straight into a save's bytes, in the order
// given: the writer gives a record's children in ascending tag order, as its
// bytes hold them. Where the tree of the same elements would fail, this
// throws too, though not always alike.
class BytesOut {
public:
    // Both references must outlive this writer. The position is the caller's own variable and
    // moves on with each element written.
    BytesOut(tlv::Target& target, std::uint32_t& position) : m_target(target), m_position(position) {}

    template <class Body>
    void record(tlv::Tag tag, const Body& body) {
        container(tag, body, tlv::Record::MaxLength, "tlv::Record::serialize");
    }
    template <class Body>
    void array(tlv::Tag tag, const Body& body) {
        // The count is known only after the body has run, so the elements are already in the
        // target when this throws.
        if (container(tag, body, tlv::Array::MaxLength, "tlv::Array::serialize") > tlv::Array::MaxChildren) {
            throw std::length_error("More children than an array holds");
        }
    }
    void subRecord(const tlv::RecordPtr& record) {
        // The null test guards the tag() call behind it. Nothing is counted or written for a
        // refused record.
        if (!record || record->tag().type() != tlv::type::Record) {
            throw std::invalid_argument("Not a record");
        }
        ++m_children;
        record->serialize(m_target, m_position);
    }
    void signed32(tlv::Tag tag, std::int32_t value) {
        ++m_children;
        tlv::Signed32(tag, value).serialize(m_target, m_position);
    }
    void unsigned32(tlv::Tag tag, std::uint32_t value) {
        ++m_children;
        tlv::Unsigned32(tag, value).serialize(m_target, m_position);
    }
    void wstring(tlv::Tag tag, const std::wstring& value) {
        ++m_children;
        tlv::WString(tag, value).serialize(m_target, m_position);
    }

private:
    // Returns the container's count of children.
    template <class Body>
    std::uint32_t container(tlv::Tag tag, const Body& body, std::uint32_t maxLength, const char* function) {
        // The new container is itself a child of the one around it, so it is counted before that
        // count is set aside.
        ++m_children;
        // Nested containers share one counter. If the outer count is 1 here and the body writes
        // two integers, the counter runs from 0 to 2, then 2 is returned and the counter goes back
        // to 1.
        const std::uint32_t outer = std::exchange(m_children, 0);
        tlv::OpenContainer open(m_target, m_position, tag);
        body(*this);
        // Comes after the body because m_position now stands behind the last child, which is what
        // gives the container its length.
        open.close(m_position, maxLength, function);
        // Hands out the inner count and restores the outer one in a single step; array() needs the
        // first, the enclosing container the second.
        return std::exchange(m_children, outer);
    }

    tlv::Target& m_target;
    std::uint32_t& m_position;
    std::uint32_t m_children = 0;
};

// The same elements built as records and arrays, which fail as they do.
class TreeOut {
public:
    explicit TreeOut(tlv::Record& record) : m_record(&record) {}
    explicit TreeOut(tlv::Array& array) : m_array(&array) {}

    template <class Body>
    void record(tlv::Tag tag, const Body& body) {
        // The new record is filled through its own TreeOut before it is attached, so a body that
        // throws leaves the parent without a half-built child.
        auto record = std::make_shared<tlv::Record>(tag);
        TreeOut inside(*record);
        body(inside);
        subRecord(std::move(record));
    }
    template <class Body>
    void array(tlv::Tag tag, const Body& body) {
        auto array = std::make_shared<tlv::Array>(tag);
        TreeOut inside(*array);
        body(inside);
        // Needs a writer made on a record, since m_record is null in one made on an array. The
        // three scalar setters have the same precondition; record and subRecord work in both.
        m_record->setArray(std::move(array));
    }
    void subRecord(tlv::RecordPtr record) {
        // An array takes the record as its next element, so order counts there, while a record
        // takes it as a sub-record.
        if (m_array != nullptr) {
            m_array->push_back(std::move(record));
        } else {
            m_record->setSubRecord(std::move(record));
        }
    }
    void signed32(tlv::Tag tag, std::int32_t value) { m_record->setSigned32(tag, value); }
    void unsigned32(tlv::Tag tag, std::uint32_t value) { m_record->setUnsigned32(tag, value); }
    void wstring(tlv::Tag tag, const std::wstring& value) { m_record->setWString(tag, value); }

private:
    // One of them: the container written into.
    tlv::Record* m_record = nullptr;
    tlv::Array* m_array = nullptr;
};

}  // namespace

// One description of the record serves both writers: Out is TreeOut or BytesOut, and the nested
// lambdas take auto& to accept either. An element added here therefore appears in both forms, and
// has to keep the ascending tag order.
template <class Out>
void CParameter::writeRecord(int revision, Out& out) const {
    // In ascending tag order, as the record's bytes hold its children; a
    // value record (type Record) comes before SETUP_NUMBER.
    static_assert(PARAMETER_ID_RECORD < SETUP_ARRAY && SETUP_ARRAY < SPECIAL_DEFAULT_ARRAY &&
                  SPECIAL_DEFAULT_ARRAY < PARAMETER_NAME);
    static_assert(PARAMETER_NUMBER < PARAMETER_INDEX);
    static_assert(PARAMETER_VALUE_RECORD.type() == tlv::type::Record && tlv::type::Record < SETUP_NUMBER.type());
    out.record(PARAMETER_ID_RECORD, [this](auto& id) {
        id.signed32(PARAMETER_NUMBER, m_id.getNumber());
        id.signed32(PARAMETER_INDEX, m_id.getIndex());
    });
    // Writes one record per setup with both ends included: a range of 0 to 4 gives five records,
    // and a last setup below the first gives an empty array.
    out.array(SETUP_ARRAY, [this, revision](auto& setups) {
        for (int n = m_firstSetup; n <= m_lastSetup; ++n) {
            setups.record(SETUP_RECORD, [this, revision, n](auto& setup) {
                // The property is looked up under the setup's number as its name, and its value
                // serializes itself for the given revision.
                setup.subRecord(getProperty(CEnumeratedString(n)).getValue()->serialize(revision));
                setup.signed32(SETUP_NUMBER, n);
            });
        }
    });
    // Revision 76 itself has no such array, and deserialize asks for its presence before using it.
    // The loop must run over the same range as the one above, because the reader pairs both arrays
    // by position.
    if (revision > 76) {
        out.array(SPECIAL_DEFAULT_ARRAY, [this](auto& specials) {
            for (int n = m_firstSetup; n <= m_lastSetup; ++n) {
                specials.record(SPECIAL_DEFAULT_RECORD, [this, n](auto& special) {
                    const auto flag = m_specialDefaults.find(n);
                    // A setup without an entry in the map is written as 0, so each setup has a
                    // record and the positions stay aligned.
                    special.unsigned32(SPECIAL_DEFAULT_FLAG, flag != m_specialDefaults.end() && flag->second ? 1 : 0);
                });
            }
        });
    }
    // Without either flag the name is left out, and a reader then keeps the name it already has.
    if (m_customName || m_fixedName) {
        out.wstring(PARAMETER_NAME, platform::utf8ToWide(m_name));
    }
}

// Builds the record as a tree for callers that want the object; the overload below writes the same
// elements directly into a target.
tlv::RecordPtr CParameter::serialize(int revision) const {
    auto record = std::make_shared<tlv::Record>(PARAMETER_RECORD);
    TreeOut out(*record);
    writeRecord(revision, out);
    return record;
}

void CParameter::serialize(int revision, tlv::Target& target, std::uint32_t& position) const {
    BytesOut out(target, position);
    // The outer PARAMETER_RECORD is opened here, because writeRecord writes only what goes inside
    // it.
    out.record(PARAMETER_RECORD, [this, revision](BytesOut& parameter) { writeRecord(revision, parameter); });
}

// Checks run from the outside in: persona, record tag, setup count, then each setup's value.
// Fields are assigned along the way, so an exception leaves those already read in place, the name
// for instance.
void CParameter::deserialize(const tlv::RecordConstPtr& record, const ReaderWithDeviceInfo& reader) {
    if (m_persona == nullptr) {
        throw std::runtime_error("Parameter does not contain information about persona");
    }
    const std::string text = getSeriesAndVersionText(m_persona->getDescriptor());
    const auto device = static_cast<std::uint32_t>(m_persona->getId());
    const auto number = static_cast<std::uint32_t>(m_id.getNumber());
    const auto index = static_cast<std::uint32_t>(serverIndex());
    // The null test guards the tag() call. Number and index are logged as 0 here, as the record
    // cannot be taken for this parameter's.
    if (!record || record->tag() != PARAMETER_RECORD) {
        reader.reader.log(device, Event::InvalidParameterRecord, Level::Error, text, 0, 0);
        throw std::runtime_error(
            "Invalid record type at CParameter::deserialize( tlv::RecordConstPtr parameterRecord )");
    }
    if (record->contains(PARAMETER_NAME)) {
        m_name = platform::wideToUtf8(record->getWString(PARAMETER_NAME));
    }
    const tlv::ArrayConstPtr setups = record->getSubArray(SETUP_ARRAY);
    // The size is held against the last setup number, not against the width of the range: with a
    // last setup of 4, four records pass and three are refused.
    if (static_cast<int>(setups->size()) < m_lastSetup) {
        reader.reader.log(device, Event::InvalidSetupCount, Level::Error, text, number, index);
        throw std::runtime_error(
            "Invalid setup count at void CParameter::deserialize( tlv::RecordConstPtr parameterRecord )");
    }
    refreshFromServer();
    const tlv::ArrayConstPtr specials =
        record->contains(SPECIAL_DEFAULT_ARRAY) ? record->getSubArray(SPECIAL_DEFAULT_ARRAY) : nullptr;
    for (std::uint32_t k = 0; k < setups->size(); ++k) {
        const tlv::RecordConstPtr setup = setups->getRecord(k);
        // The setup number comes from the record and not from its position; k serves to find the
        // matching special default and the setup number for the server.
        const int n = setup->getSigned32(SETUP_NUMBER);
        const std::shared_ptr<CAttribute> attribute = getAttribute(n);
        if (specials) {
            setSpecialDefault(n, specials->getRecord(k)->getUnsigned32(SPECIAL_DEFAULT_FLAG) != 0);
        }
        IPropertyValue* value = attribute->getValue();
        value->deserialize(setup->getSubRecord(PARAMETER_VALUE_RECORD), reader);
        if (m_flag17) {
            attribute->setCode(0);
        }
        if (m_enumerated && m_serverParameter) {
            // repairEnumeration casts the value statically to this class, so another type has to
            // be refused before the call.
            if (!isExactlyEnumerated(value)) {
                reader.reader.log(device, Event::InvalidParameterProperty, Level::Error, text, number, index);
                throw std::runtime_error(
                    "Invalid property type at void CParameter::deserialize( tlv::RecordConstPtr parameterRecord )");
            }
            // Two numberings go in: the array position k, which is turned into k + 1 for the
            // server, and the setup number n stored in the record.
            repairEnumeration(static_cast<int>(k), n, value, reader, text);
        }
    }
}

// Makes sure the stored number m has an entry in the enumeration. The server's text is tried
// first, then the rules for old software, and only if both refuse is the value reset to its
// default. Loading goes on in each of these cases.
void CParameter::repairEnumeration(int k, int setup, IPropertyValue* value, const ReaderWithDeviceInfo& reader,
                                   const std::string& text) {
    // Either flag switches strictness off, and so does the identity with number 1 and index -1.
    // Number 1 with index 0 stays strict as long as both flags are clear.
    const bool strict = !m_flag17 && !m_flag18 && !(m_id.getNumber() == 1 && m_id.getIndex() == -1);
    const int m = value->toInt();
    const int index = serverIndex();
    // Stands outside the try block, so an exception from this call leaves the method instead of
    // leading to the fallbacks below.
    m_serverParameter->isValueAllowed(k + 1, index, m, 1);
    try {
        if (strict) {
            static_cast<CPropertyEnumeratedStringValue*>(value)->addItem(
                m_serverParameter->getValueText(k + 1, index), m);
        } else if (addChoiceFromServer(setup, m, m_id, value, m_serverParameter)) {
            KV_LOG(KV::Log::INF) << "Needed to Hack Read Only EnumeratedStringValue for Parameter:" << m_id.getText()
                                 << ", for setup nr " << setup;
        }
    } catch (const std::runtime_error& e) {
        KV_LOG(KV::Log::INF) << [&e] {
            std::ostringstream line;
            KV::Log::writeException(line, e);
            return line.str();
        }();
        const std::string& version = m_persona->getDescriptor().getVersion();
        // The base drive name is tried only when the series was not accepted. Either success keeps
        // the value and skips the error log and the reset.
        if (acceptValueForOldSoftware(version, m_persona->getSeries(), value, m) ||
            acceptValueForOldSoftware(version, m_persona->getBaseDriveName(), value, m)) {
            return;
        }
        reader.reader.reportStage(Stage::ParameterReverted, 0);
        reader.reader.log(static_cast<std::uint32_t>(m_persona->getId()), Event::ParameterValueInvalid, Level::Error,
                          text, static_cast<std::uint32_t>(m_id.getNumber()), static_cast<std::uint32_t>(index));
        value->resetToDefault();
    }
}

// ---- Old state text: writing ----

void CParameter::getState(CState& state, std::locale locale, int revision, const CParameter*) const {
    // Must precede the first output, as the stream formats numbers by its locale. The nested
    // getState calls pass the same locale on through getloc().
    state.imbue(locale);
    // The text has no mark saying which layout was used. usesFullStateLayout must therefore give
    // the same answer when the text is read, or setState takes the fields in the wrong order.
    if (usesFullStateLayout(this)) {
        writeFullLayout(state, revision);
    } else {
        writeCompactLayout(state, revision);
    }
    writeTail(state, revision);
}

namespace {

// Writes one of the two, not both: the address when busFirst is false, the bus block when it is
// true. Both layouts call it twice to get the pair.
void writeAddressAndBus(CState& state, int revision, const IPersonaServices* persona, bool busFirst) {
    const auto writeAddress = [&] {
        if (revision < TextAddressFrom) {
            if (persona == nullptr) {
                // No persona, no address: 0 in its place.
                parameters::logUnknownException();
                put(state, 0);
            } else {
                // atoi keeps only a leading number: "12" gives 12, and a text that does not start
                // with one gives 0.
                put(state, std::atoi(persona->getAddress().c_str()));
            }
        } else {
            state.writeCString(persona != nullptr ? persona->getAddress() : std::string());
        }
    };
    const auto writeBus = [&] {
        if (revision < TextAddressFrom) {
            put(state, 0);
        } else {
            // The integer precedes the bus name; the readers skip it and take only the string.
            put(state, 3);
            state.writeCString(persona != nullptr ? persona->getBusName() : std::string());
        }
    };
    if (busFirst) {
        writeBus();
    } else {
        writeAddress();
    }
}

}  // namespace

void CParameter::writeFullLayout(CState& state, int revision) const {
    state << m_id.toString() << '\t';
    if (revision >= NamesFrom) {
        state.writeCString(m_name);
        state.writeCString(m_unit);
        put(state, m_conversionIndex);
    }
    if (revision <= ExtraIntegerUpTo) {
        put(state, 0);
    }
    // Integer division, so number 1234 gives 12. The reader drops this field, as it follows from
    // the identity.
    put(state, m_id.getNumber() / 100, m_perSetup ? 1 : 0, m_dataType);
    writeAddressAndBus(state, revision, m_persona, false);
    // Without a persona, -2 and -1 are written, the same numbers a persona gives for unset ones.
    // The reader keeps the setup range and the element count and skips the three values between
    // them.
    put(state, m_firstSetup, m_lastSetup, m_persona != nullptr ? m_persona->getEditSetupParameterNumber() : -2,
        m_persona != nullptr ? m_persona->getSetupCopyParameterNumber() : -1, m_id.getIndex() != -1 ? 1 : 0,
        m_elementCount);
    writeAddressAndBus(state, revision, m_persona, true);
    put(state, m_lcpAccess, m_flag17 ? 1 : 0, m_flag18 ? 1 : 0, m_fieldbusSetting ? 1 : 0, m_protocolSelect ? 1 : 0,
        m_busAddress ? 1 : 0);
    if (revision >= StationAddressFrom) {
        put(state, m_stationAddress ? 1 : 0);
    }
    writeSpecialDefaults(state, revision, true);
    // The count goes first, because the reader has no other way to tell where the attributes end
    // and the tail begins.
    put(state, m_properties.size());
    for (const auto& [index, attribute] : m_properties) {
        attribute->getState(state, state.getloc(), revision, this);
    }
}

void CParameter::writeCompactLayout(CState& state, int revision) const {
    state << m_id.toString() << '\t';
    put(state, m_id.getNumber() / 100);
    writeAddressAndBus(state, revision, m_persona, false);
    writeAddressAndBus(state, revision, m_persona, true);
    writeSpecialDefaults(state, revision, false);
    // The factory setup counts as setup 0: a last setup of 4 gives 5, for the factory property and
    // setups 1 to 4. m_firstSetup plays no part in this layout.
    put(state, m_lastSetup + 1);
    getProperty(property_name::FactorySetup).getState(state, state.getloc(), revision, this);
    for (int s = 1; s <= m_lastSetup; ++s) {
        getProperty(CEnumeratedString(s)).getState(state, state.getloc(), revision, this);
    }
}

// Newer revisions get two counted lists of key and flag, current special defaults first, then
// m_everSpecialDefault. Older ones get a dense run of dependency states in which the position
// stands for the key, and nothing of the second map.
void CParameter::writeSpecialDefaults(CState& state, int revision, bool fullLayout) const {
    if (revision >= SpecialDefaultPairsFrom) {
        put(state, m_specialDefaults.size());
        for (const auto& [key, flag] : m_specialDefaults) {
            put(state, key, flag ? 1 : 0);
        }
        put(state, m_everSpecialDefault.size());
        for (const auto& [key, flag] : m_everSpecialDefault) {
            put(state, key, flag ? 1 : 0);
        }
        return;
    }
    // The oldest files: one dependency state per key, counted from 1 in the
    // full layout and from 0 in the compact one.
    const int first = fullLayout ? 1 : 0;
    int count = 0;
    for (const auto& [key, flag] : m_specialDefaults) {
        if (key >= first) {
            // The last key visited sets the length. Keys 1 and 4 in the full layout give 4 - 1 + 1
            // = 4; keys 0 and 4 in the compact one give 5.
            count = key - first + 1;
        }
    }
    put(state, count);
    for (int i = 0; i < count; ++i) {
        const auto entry = m_specialDefaults.find(i + first);
        // Gaps must be filled to keep position and key in step: with keys 1 and 4, the entries for
        // 2 and 3 are written as false.
        CParameterDependencies(entry != m_specialDefaults.end() && entry->second, false, false)
            .getState(state, state.getloc(), revision, this);
    }
}

void CParameter::writeTail(CState& state, int revision) const {
    if (revision >= CustomNameFlagFrom) {
        put(state, m_customName ? 1 : 0);
    }
    // A name that is not custom is left out; its absence is told by the 0 written just before.
    if (revision >= CustomNameFrom && m_customName) {
        if (revision < CountedNamesFrom) {
            state << m_name << '\t';
        } else {
            state.writeCString(m_name);
        }
    }
}

// ---- Old state text: reading ----

void CParameter::setState(CState& state, std::locale locale, int revision, CParameter*) {
    state.imbue(locale);
    // Remembered so that a record meant for a later parameter can be handed back unread.
    const std::streampos start = state.tell();
    std::string idText;
    state >> idText;
    const bool noMoreRecords = !state;
    if (noMoreRecords) {
        // Nothing left to read: the next reader starts where this one did.
        state.clear();
        state.seek(start);
    }
    const CParameterID stored = noMoreRecords ? CParameterID() : CParameterID(idText);

    if (usesFullStateLayout(this)) {
        // An exhausted store leaves a full-layout parameter as it was.
        if (noMoreRecords) {
            return;
        }
        readFullLayout(state, locale, revision, stored);
        readTail(state, revision, false);
    } else {
        bool beyond = false;
        bool foreign = false;
        // For this persona kind a differing identity is simply foreign; the order of identities is
        // not consulted, so the stream is not rewound for a later parameter.
        if (m_persona != nullptr && m_persona->isExactly(PersonaKind::Wellspring)) {
            foreign = !(stored == m_id);
        } else {
            const bool empty = stored.getNumber() == -1 && stored.getIndex() == -1;
            // Relies on records stored in ascending identity order. If this is parameter 102 and
            // the next record is 105, the store has nothing for it; if the next is 101, that
            // record is foreign and is read past.
            beyond = empty || m_id < stored;
            foreign = !beyond && stored < m_id;
        }
        if (beyond) {
            state.clear();
            // Back to the start of the identity, so that the next parameter sees the same record.
            state.seek(start);
            m_absentFromStore = true;
            m_storeRecordPending = false;
            return;
        }
        if (foreign) {
            m_storeRecordPending = true;
            if (noMoreRecords) {
                return;
            }
            // The foreign record is still parsed in full, because its length is known only by
            // reading it. Nothing of it is kept.
            readCompactRecord(state, locale, revision, true);
            readTail(state, revision, true);
        } else {
            m_storeRecordPending = false;
            m_id = stored;
            readCompactRecord(state, locale, revision, false);
            readTail(state, revision, false);
        }
    }
    // One test covers all reads above, since extractions on a failed stream do nothing and the
    // loops stop. Fields may already have changed when this throws.
    if (!state) {
        corruptRecord();
    }
}

// Reads the address alone; the callers read the bus block themselves. An old integer is turned
// back into text, 12 into "12".
void CParameter::readAddressAndBus(CState& state, int revision, bool discard) {
    std::string address;
    if (revision < TextAddressFrom) {
        int number = 0;
        state >> number;
        address = std::to_string(number);
    } else {
        state.readString(address);
    }
    // A failed read would otherwise overwrite the persona's address with 0 or an incomplete text.
    if (!discard && m_persona != nullptr && state) {
        m_persona->setAddress(address);
    }
}

// Takes the fields in exactly the order of writeFullLayout; a field added to one has to be added
// to the other under the same revision test.
void CParameter::readFullLayout(CState& state, std::locale locale, int revision, const CParameterID& stored) {
    m_properties.clear();
    m_storeRecordPending = false;
    m_id = stored;
    if (revision >= NamesFrom) {
        state.readCString(m_name);
        state.readCString(m_unit);
        state >> m_conversionIndex;
    }
    int ignored = 0;
    if (revision <= ExtraIntegerUpTo) {
        state >> ignored;
    }
    state >> ignored >> m_perSetup >> m_dataType;
    readAddressAndBus(state, revision, false);
    state >> m_firstSetup >> m_lastSetup;
    if (m_persona != nullptr && m_persona->isExactly(PersonaKind::OrrinDialog)) {
        m_persona->setSetupRange(m_firstSetup, m_lastSetup);
    }
    // The skipped values are the edit-setup number, the setup-copy number and the index flag.
    state >> ignored >> ignored >> ignored >> m_elementCount;
    state >> ignored;
    if (revision >= TextAddressFrom) {
        std::string bus;
        state.readString(bus);
        if (m_persona != nullptr && state) {
            m_persona->setBusName(bus);
        }
    }
    state >> m_lcpAccess >> m_flag17 >> m_flag18 >> m_fieldbusSetting >> m_protocolSelect >> m_busAddress;
    if (revision >= StationAddressFrom) {
        state >> m_stationAddress;
    }
    readSpecialDefaults(state, revision, true, false);
    long count = 0;
    state >> count;
    // Testing the stream as well ends the loop at the first failed read, however large the stored
    // count is.
    for (long i = 0; i < count && state; ++i) {
        auto attribute = std::make_shared<CAttribute>();
        attribute->setState(state, locale, revision, this);
        const std::string name = attribute->getName().getText();
        const auto is = [&name](const char* other) {
            return name.size() == std::char_traits<char>::length(other) &&
                   std::equal(name.begin(), name.end(), other, [](char a, char b) {
                       // The cast to unsigned char is required, as tolower is undefined for
                       // negative char values.
                       return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                   });
        };
        // These three names go to fields of the parameter and not into its property set. Coming
        // after the header, they replace the name, unit and conversion index read there.
        if (is("Name")) {
            m_name = attribute->toString();
        } else if (is("Unit")) {
            m_unit = attribute->toString();
        } else if (is("Conversion Index")) {
            m_conversionIndex = attribute->toInt();
        } else {
            insert(std::move(attribute));
        }
    }
}

void CParameter::readSpecialDefaults(CState& state, int revision, bool fullLayout, bool discard) {
    long count = 0;
    // This first integer is there in both forms: the number of pairs in the newer one, the number
    // of dependency states in the older.
    state >> count;
    if (revision >= SpecialDefaultPairsFrom) {
        for (long i = 0; i < count && state; ++i) {
            int key = 0;
            bool flag = false;
            state >> key >> flag;
            if (!discard && state) {
                setSpecialDefault(key, flag);
            }
        }
        state >> count;
        for (long i = 0; i < count && state; ++i) {
            int key = 0;
            bool flag = false;
            state >> key >> flag;
            // Only a set flag has an effect here; a stored 0 is read and passed over.
            if (!discard && state && flag) {
                markEverSpecialDefault(key);
            }
        }
        return;
    }
    for (long i = 0; i < count && state; ++i) {
        CParameterDependencies dependencies;
        dependencies.setState(state, state.getloc(), revision, this);
        if (!discard && state) {
            // Undoes the writer's offset: the first entry belongs to key 1 in the full layout and
            // to key 0 in the compact one.
            setSpecialDefault(static_cast<int>(i) + (fullLayout ? 1 : 0), dependencies.getFlag(0));
        }
    }
}

void CParameter::readCompactRecord(CState& state, std::locale locale, int revision, bool discard) {
    int ignored = 0;
    state >> ignored;
    readAddressAndBus(state, revision, discard);
    state >> ignored;
    if (revision >= TextAddressFrom) {
        std::string bus;
        state.readString(bus);
        if (!discard && m_persona != nullptr && state) {
            m_persona->setBusName(bus);
        }
    }
    readSpecialDefaults(state, revision, false, discard);
    long count = 0;
    state >> count;
    if (discard) {
        // One attribute takes each discarded state in turn, so the parameter's own properties stay
        // untouched.
        CAttribute scratch;
        for (long i = 0; i < count && state; ++i) {
            scratch.readPlainState(state, locale, revision, this);
        }
        return;
    }
    if (!state || count < 1) {
        return;
    }
    const int index = serverIndex();
    CAttribute& factory = getProperty(property_name::FactorySetup);
    // The factory state comes first in the text and has to be read before the numbered setups.
    factory.setState(state, locale, revision, this);
    if (isExactlyEnumerated(factory.getValue()) && m_enumerated && m_serverParameter) {
        std::vector<std::pair<int, std::string>> choices;
        m_serverParameter->getChoices(0, index, choices);
        // The server's choices for setup 0 replace the items that came with the stored state.
        static_cast<CPropertyEnumeratedStringValue*>(factory.getValue())->setItems(std::move(choices));
    }
    if (m_fixedName) {
        setValue(property_name::FactorySetup, factory.toInt());
    }
    // An exception here is logged and dropped, so that the setups behind it are still read.
    try {
        if (factory.getFlag()) {
            setValue(property_name::FactoryDefaultRead, 1);
        }
    } catch (...) {
        parameters::logUnknownException();
    }
    const bool strict = !m_flag17 && !m_flag18 && !(m_id.getNumber() == 1 && m_id.getIndex() == -1);
    // Starts at 1 because the factory property used up one state: a count of 5 reads setups 1 to
    // 4.
    for (int s = 1; s < count && state; ++s) {
        const std::shared_ptr<CAttribute> attribute = getAttribute(s);
        attribute->setState(state, locale, revision, this);
        // Without a server parameter the value stays as read, with neither check nor choices.
        if (!m_serverParameter) {
            continue;
        }
        if (strict) {
            m_serverParameter->isValueAllowed(s, index, attribute->getValue()->toInt(), 1);
        }
        if (m_enumerated && isExactlyEnumerated(attribute->getValue())) {
            std::vector<std::pair<int, std::string>> choices;
            m_serverParameter->getChoices(s, index, choices);
            static_cast<CPropertyEnumeratedStringValue*>(attribute->getValue())->setItems(std::move(choices));
        }
    }
}

void CParameter::readTail(CState& state, int revision, bool discard) {
    if (revision < CustomNameFlagFrom) {
        return;
    }
    bool custom = false;
    state >> custom;
    if (!discard) {
        m_customName = custom;
    }
    if (revision < CustomNameFrom || !custom) {
        return;
    }
    std::string skipped;
    // Extracting the flag leaves its TAB in the stream. This consumes it; otherwise the name would
    // start with the TAB, or come out empty.
    std::getline(state, skipped, '\t');
    std::string name;
    if (revision < CountedNamesFrom) {
        std::getline(state, name, '\t');
    } else {
        state.readCString(name);
    }
    // A fixed name wins over the stored one, which is still read to bring the stream to the
    // record's end.
    if (!discard && !m_fixedName) {
        m_name = name;
    }
}
