#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TLV/TLV_Record.h"
#include "common/FlatMap.h"
#include "common/ProjectFile.h"
#include "common/State.h"
#include "parameters/EnumeratedString.h"
#include "parameters/ParameterID.h"
#include "parameters/PersonaServices.h"

class CAttribute;
class DLLParameter;
class IPropertyValue;

// One drive parameter as the project holds it: identity, texts, the flags
// that steer checking and copying, and its properties (one per setup, plus
// "Factory Setup" and "Factory Default Read"), keyed by the registry number
// of their name. The persona is borrowed (may be null for the two-argument
// constructor, which counts as descriptor flag false); the server parameter
// is shared with the persona's device.
class CParameter : public IMemento {
public:
    // Data-type codes the model tells apart; every other code is numeric.
    static constexpr std::uint32_t UnsignedType = 7;
    static constexpr std::uint32_t StringType = 9;
    static constexpr std::uint32_t OctetStringType = 10;
    static constexpr std::uint32_t DateType = 12;
    static constexpr std::uint32_t DateType2 = 50;
    static constexpr std::uint32_t TimeOfDayType = 52;
    static constexpr std::uint32_t TimeDifferenceType = 53;
    static constexpr std::uint32_t ClockRealType = 54;

    CParameter(int perSetup, IPersonaServices* persona);
    // std::logic_error "do not pass NULL personaes to CParameter." for null.
    explicit CParameter(IPersonaServices* persona);
    // Built from the parameter server; the element index is that of an array
    // parameter (-1 for none). A null persona or server parameter is refused
    // with std::invalid_argument; server errors pass out.
    CParameter(IPersonaServices* persona, int elementIndex, std::shared_ptr<DLLParameter> server);
    // Another element of the array parameter first was built from the server
    // for: what the server says of the whole parameter is taken from first,
    // only the element's own values are asked for. The same as building it
    // from the server with that element index.
    CParameter(const CParameter& first, int elementIndex);
    // As the assignment, onto a parameter without server parameter.
    CParameter(const CParameter& other);
    // Copies everything but the server parameter and the application flag,
    // with clones of the attributes; the not-while-running flag counts as
    // known afterwards.
    CParameter& operator=(const CParameter& other);
    ~CParameter() override;

    // Persistence. Old state text (below revision 76): the full layout for a
    // persona with the descriptor flag, else the compact one, in which the
    // stored records are matched to the parameters by identity. A record
    // that ends early throws device::Error code 7.
    void getState(CState& state, std::locale locale, int revision, const CParameter* context) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* context) override;
    // The PARAMETER_RECORD of the setups from firstSetup to lastSetup.
    tlv::RecordPtr serialize(int revision) const;
    // The bytes of that record written at the position without building it
    // (only the values' records are built). Where building the record would
    // fail this throws too, not always alike: the caller then builds it.
    void serialize(int revision, tlv::Target& target, std::uint32_t& position) const;
    // Fills this parameter (built by its persona) from a PARAMETER_RECORD.
    void deserialize(const tlv::RecordConstPtr& record, const projectfile::ReaderWithDeviceInfo& reader);

    // Properties.
    // std::runtime_error "CParameter::getProperty could not find property".
    CAttribute& getProperty(const CEnumeratedString& name) const;
    // std::range_error "No such property".
    std::shared_ptr<CAttribute> getAttribute(int nameIndex) const;
    // Null when absent. The value of an enumerated server parameter first
    // takes the server's current choice list for that setup.
    IPropertyValue* getPropertyValue(const CEnumeratedString& name);
    // The value without asking the server; null when absent.
    IPropertyValue* findPropertyValue(const CEnumeratedString& name) const;
    // Inserts a clone; an existing name is assigned the attribute's text
    // through setValue instead.
    void addProperty(const CAttribute& attribute);
    // Takes the value; false (and the value dropped) when it is null or the
    // name exists.
    bool addProperty(std::unique_ptr<IPropertyValue> value, const CEnumeratedString& name, int code, bool flag);
    // A full-range integer holding the value; an existing name is assigned
    // its text instead.
    void addIntProperty(int value, const CEnumeratedString& name, int code);
    void clearProperties();
    const FlatIntMap<std::shared_ptr<CAttribute>>& getProperties() const noexcept { return m_properties; }

    // Special defaults, per property name number.
    bool isSpecialDefault(int nameIndex);
    void setSpecialDefault(int nameIndex, bool special);
    void markEverSpecialDefault(int nameIndex);
    std::map<int, bool> getSpecialDefaults() const { return {m_specialDefaults.begin(), m_specialDefaults.end()}; }
    std::map<int, bool> getEverSpecialDefaults() const {
        return {m_everSpecialDefault.begin(), m_everSpecialDefault.end()};
    }

    // Assigns, widens when the drive allows it (flag17 and flag18), checks
    // with the server and copies to the other setups of a shared value.
    bool setValue(const CEnumeratedString& name, std::uint32_t raw);
    bool setValue(const CEnumeratedString& name, const std::string& text);
    bool setValue(const CEnumeratedString& name, int number);
    bool checkValueWithServer(const CEnumeratedString& name, IPropertyValue* value);

    // Limits, choices and values of every setup from the server; true.
    bool refreshFromServer();
    int getGroupNumber() const;

    // Accessors.
    const std::shared_ptr<DLLParameter>& getServerParameter() const noexcept { return m_serverParameter; }
    const CParameterID& getID() const noexcept { return m_id; }
    void setID(const CParameterID& id) { m_id = id; }
    const std::string& getName() const noexcept { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    std::string getUnit() const { return m_unit; }
    void setUnit(const std::string& unit) { m_unit = unit; }
    bool isNotWhileRunning() const noexcept { return m_notWhileRunning; }
    bool isNotWhileRunningKnown() const noexcept { return m_notWhileRunningKnown; }
    std::uint32_t getDataType() const noexcept { return m_dataType; }
    void setDataType(std::uint32_t dataType) noexcept { m_dataType = dataType; }
    bool isPerSetup() const noexcept { return m_perSetup; }
    int getFirstSetup() const noexcept { return m_firstSetup; }
    void setFirstSetup(int setup) noexcept { m_firstSetup = setup; }
    int getLastSetup() const noexcept { return m_lastSetup; }
    void setLastSetup(int setup) noexcept { m_lastSetup = setup; }
    int getElementCount() const noexcept { return m_elementCount; }
    void setElementCount(int count) noexcept { m_elementCount = count; }
    int getLcpAccess() const noexcept { return m_lcpAccess; }
    void setLcpAccess(int access) noexcept { m_lcpAccess = access; }
    bool getFlag17() const noexcept { return m_flag17; }
    void setFlag17(bool flag) noexcept { m_flag17 = flag; }
    bool getFlag18() const noexcept { return m_flag18; }
    void setFlag18(bool flag) noexcept { m_flag18 = flag; }
    bool isFieldbusSetting() const noexcept { return m_fieldbusSetting; }
    void setFieldbusSetting() noexcept { m_fieldbusSetting = true; }
    bool isProtocolSelect() const noexcept { return m_protocolSelect; }
    void setProtocolSelect() noexcept { m_protocolSelect = true; }
    bool isBusAddress() const noexcept { return m_busAddress; }
    void setBusAddress() noexcept { m_busAddress = true; }
    bool isStationAddress() const noexcept { return m_stationAddress; }
    void setStationAddress() noexcept { m_stationAddress = true; }
    bool isNumbers1201To1203() const noexcept { return m_numbers1201To1203; }
    bool getPersonaFlag() const noexcept { return m_personaFlag; }
    void setPersonaFlag(bool flag) noexcept { m_personaFlag = flag; }
    int getConversionIndex() const noexcept { return m_conversionIndex; }
    IPersonaServices* getPersona() const noexcept { return m_persona; }
    void setPersona(IPersonaServices* persona) noexcept { m_persona = persona; }
    bool isAbsentFromStore() const noexcept { return m_absentFromStore; }
    bool isStoreRecordPending() const noexcept { return m_storeRecordPending; }
    void clearStoreRecordPending() noexcept { m_storeRecordPending = false; }
    bool isCustomName() const noexcept { return m_customName; }
    void setCustomName() noexcept { m_customName = true; }
    bool isFixedName() const noexcept { return m_fixedName; }
    void setFixedName() noexcept { m_fixedName = true; }
    bool isApplicationParameter() const noexcept { return m_applicationParameter; }
    void setApplicationParameter() noexcept { m_applicationParameter = true; }
    bool getFlag179() const noexcept { return m_flag179; }
    void setFlag179(bool flag) noexcept { m_flag179 = flag; }
    bool isEnumerated() const noexcept { return m_enumerated; }

    // The element index the server is asked with (-1 read as 0).
    int serverIndex() const noexcept { return m_id.getIndex() == -1 ? 0 : m_id.getIndex(); }

private:
    template <class V>
    bool assign(const CEnumeratedString& name, const V& v);
    void insert(std::shared_ptr<CAttribute> attribute);
    void createServerProperties();
    void writeFullLayout(CState& state, int revision) const;
    void writeCompactLayout(CState& state, int revision) const;
    void writeSpecialDefaults(CState& state, int revision, bool fullLayout) const;
    void writeTail(CState& state, int revision) const;
    void readFullLayout(CState& state, std::locale locale, int revision, const CParameterID& stored);
    void readCompactRecord(CState& state, std::locale locale, int revision, bool discard);
    void readSpecialDefaults(CState& state, int revision, bool fullLayout, bool discard);
    void readAddressAndBus(CState& state, int revision, bool discard);
    void readTail(CState& state, int revision, bool discard);
    // The PARAMETER_RECORD's children, the one description of its layout for
    // both forms above.
    template <class Out>
    void writeRecord(int revision, Out& out) const;
    void repairEnumeration(int k, int setup, IPropertyValue* value, const projectfile::ReaderWithDeviceInfo& reader,
                           const std::string& text);

    std::shared_ptr<DLLParameter> m_serverParameter;
    CParameterID m_id;
    bool m_notWhileRunning = false;
    bool m_notWhileRunningKnown = false;
    std::uint32_t m_dataType = 0;
    bool m_perSetup = true;
    int m_firstSetup = 1;
    int m_lastSetup = 4;
    int m_elementCount = 0;
    FlatIntMap<std::shared_ptr<CAttribute>> m_properties;
    int m_lcpAccess = 0;
    bool m_flag17 = false;
    bool m_flag18 = false;
    bool m_fieldbusSetting = false;
    bool m_protocolSelect = false;
    bool m_busAddress = false;
    bool m_stationAddress = false;
    bool m_numbers1201To1203 = false;
    bool m_personaFlag = true;
    std::string m_name;
    std::string m_unit;
    int m_conversionIndex = 0;
    IPersonaServices* m_persona = nullptr;
    FlatIntMap<bool> m_specialDefaults;
    FlatIntMap<bool> m_everSpecialDefault;
    bool m_absentFromStore = false;
    bool m_storeRecordPending = true;
    bool m_customName = false;
    bool m_fixedName = false;
    bool m_applicationParameter = false;
    bool m_flag179 = false;
    bool m_enumerated = false;
};

// Calls visit(i) for each parameter of the list in order, with the memory of
// those a few steps ahead asked for early: a walk over tens of thousands of
// parameters would otherwise wait on each one's in turn. visit may release
// parameter i.
void walkPrefetched(const std::vector<std::shared_ptr<CParameter>>& list,
                    const std::function<void(std::size_t)>& visit);

// Lets the parameters of the list go in order, as walkPrefetched walks them.
void releaseInOrder(std::vector<std::shared_ptr<CParameter>>& list);

// The persona's descriptor flag; false for a missing parameter or persona.
bool usesFullStateLayout(const CParameter* parameter);
