#pragma once

// A scriptable parameter server for tests and samples: everything it
// answers comes from tables, any operation can be made to fail, throw or
// crash, and it counts the calls it receives. Not product code.

#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ParameterDllWrapper/ServerInterfaces.h"

namespace pdll::testserver {

// What an operation does instead of answering.
struct Fault {
    enum class Kind { None, Fail, Throw, NullWrite, DivideByZero, IllegalInstruction, BusError };
    Kind kind = Kind::None;
    HRESULT result = E_FAIL;  // for Fail

    static Fault fail(HRESULT hr = E_FAIL) { return {Kind::Fail, hr}; }
    static Fault throwing() { return {Kind::Throw, E_FAIL}; }
    static Fault crash(Kind kind = Kind::NullWrite) { return {kind, E_FAIL}; }
};

using Faults = std::map<std::string, Fault, std::less<>>;

// Operation names (the keys of faults, call counters and static values).
namespace op {
// Root.
inline constexpr const char* Parameters = "parameters";
inline constexpr const char* Groups = "groups";
inline constexpr const char* AllowedSetups = "allowed-setups";
inline constexpr const char* SetupRange = "setup-range";
inline constexpr const char* OptionCombinations = "option-combinations";
inline constexpr const char* Dependent = "dependent";
inline constexpr const char* OptionParameters = "option-parameters";
inline constexpr const char* ApplyOptions = "apply-options";
inline constexpr const char* LanguageFile = "language-file";
inline constexpr const char* PudFile = "pud-file";
inline constexpr const char* SelectDrive = "select-drive";
inline constexpr const char* ApplicationValues = "application-values";
inline constexpr const char* SupportedDrives = "supported-drives";
inline constexpr const char* StateProperty = "state-property";
inline constexpr const char* ParameterNumbers = "parameter-numbers";
inline constexpr const char* ApplyOptionNames = "apply-option-names";
inline constexpr const char* Prepare = "prepare";
inline constexpr const char* Create = "create";
inline constexpr const char* Next = "next";    // every enumerator step
inline constexpr const char* Reset = "reset";  // every enumerator reset
// The root object's own IUnknown calls.
inline constexpr const char* QueryInterface = "query-interface";
inline constexpr const char* AddRef = "add-ref";
inline constexpr const char* Release = "release";
// Parameter item.
inline constexpr const char* StaticProperties = "static-properties";
inline constexpr const char* DynamicProperties = "dynamic-properties";
inline constexpr const char* Choices = "choices";
// Static integer properties.
inline constexpr const char* Number = "number";
inline constexpr const char* Default = "default";
inline constexpr const char* DataType = "data-type";
inline constexpr const char* DisplayFormat = "display-format";
inline constexpr const char* Access = "access";
inline constexpr const char* LcpAccess = "lcp-access";
inline constexpr const char* IsArray = "is-array";
inline constexpr const char* ArraySize = "array-size";
inline constexpr const char* Flag17 = "flag17";
inline constexpr const char* Flag18 = "flag18";
inline constexpr const char* Available = "available";
inline constexpr const char* Scaled = "scaled";
inline constexpr const char* Enumerated = "enumerated";
// Other static properties.
inline constexpr const char* DefaultText = "default-text";
inline constexpr const char* ScalingFactor = "scaling-factor";
inline constexpr const char* Metaparameter = "metaparameter";
// Dynamic properties.
inline constexpr const char* Value = "value";
inline constexpr const char* Unit = "unit";
inline constexpr const char* Maximum = "maximum";
inline constexpr const char* Minimum = "minimum";
inline constexpr const char* ValueText = "value-text";
inline constexpr const char* ValueAllowed = "value-allowed";
inline constexpr const char* ChoiceAvailable = "choice-available";
inline constexpr const char* Name = "name";
inline constexpr const char* HelpText = "help-text";
inline constexpr const char* OctetComponents = "octet-components";
// Group.
inline constexpr const char* GroupName = "group-name";
inline constexpr const char* GroupHelpText = "group-help-text";
inline constexpr const char* SubGroups = "subgroups";
inline constexpr const char* GroupNumbers = "group-numbers";
inline constexpr const char* GroupId = "group-id";
}  // namespace op

// The static integer properties of a parameter by op name, 0 when never set.
// Nearly every call reads one: the server's own op names are found by the
// constant's address in a fixed table, without comparing text.
class StaticInts {
public:
    int& operator[](std::string_view name) {
        const int position = slot(name);
        if (position < 0) {
            return m_others[std::string(name)];
        }
        m_set[position] = true;
        return m_values[position];
    }
    // std::out_of_range when never set.
    int at(std::string_view name) const {
        const int position = slot(name);
        if (position < 0) {
            const auto found = m_others.find(name);
            if (found == m_others.end()) {
                throw std::out_of_range("StaticInts::at");
            }
            return found->second;
        }
        if (!m_set[position]) {
            throw std::out_of_range("StaticInts::at");
        }
        return m_values[position];
    }
    int get(const char* name) const {
        int position = slotOfConstant(name);
        if (position < 0) {
            position = slot(name);
        }
        if (position >= 0) {
            return m_values[position];
        }
        const auto found = m_others.find(std::string_view(name));
        return found == m_others.end() ? 0 : found->second;
    }

private:
    static constexpr int Count = 13;
    static constexpr const char* const Names[Count] = {op::Number,    op::Default,   op::DataType,  op::DisplayFormat,
                                                       op::Access,    op::LcpAccess, op::IsArray,   op::ArraySize,
                                                       op::Flag17,    op::Flag18,    op::Available, op::Scaled,
                                                       op::Enumerated};
    static int slotOfConstant(const char* name) {
        for (int i = 0; i < Count; ++i) {
            if (Names[i] == name) {
                return i;
            }
        }
        return -1;
    }
    static int slot(std::string_view name) {
        for (int i = 0; i < Count; ++i) {
            if (name == Names[i]) {
                return i;
            }
        }
        return -1;
    }

    int m_values[Count] = {};
    bool m_set[Count] = {};
    std::map<std::string, int, std::less<>> m_others;
};

// The value, limits and text of one (setup, index).
struct Cell {
    Variant value;
    Variant minimum;
    Variant maximum;
    Variant text;
};

// The integer parts of one cell, for tables shared by several servers (see
// shareTables): its value, minimum and maximum in that order, each marked
// plain when it is an integer kind (or empty) with nothing else set, so that
// it can be answered without reading the cell.
struct PlainCell {
    int setup = 0;
    int index = 0;
    std::int64_t integers[3] = {};
    VARTYPE kinds[3] = {};
    bool plain[3] = {};
};

struct ParameterSpec {
    // False: the enumerated object is no parameter item at all.
    bool isItem = true;
    // False: the item hands out objects without the properties roles.
    bool offersStatic = true;
    bool offersDynamic = true;
    bool offersStatic2 = true;
    bool offersDynamic2 = true;

    StaticInts statics;
    Variant defaultText;
    float scalingFactor = 1.0f;
    std::map<std::string, Variant> metaparameters;  // by key

    std::map<std::pair<int, int>, Cell> cells;  // by (setup, index)
    Variant unit;
    Variant name;
    Variant help;
    // Texts in the language the server holds (ServerState::language); the
    // plain texts above when it holds none or the map lacks it.
    std::map<int, Variant> units;
    std::map<int, Variant> names;
    std::map<int, Variant> helps;
    // An allowed value becomes the cell's value, as a drive's server keeps
    // what it accepted.
    bool storesAllowedValues = false;
    std::map<int, Variant> octets;  // by index

    std::vector<Variant> choices;                                          // BSTR "value:text" items
    std::function<bool(int setup, int index, int value)> choiceAvailable;  // empty: all
    std::function<bool(int setup, int index, int value)> valueAllowed;     // empty: all

    Faults faults;

    // By (setup, index), as the cells; filled by shareTables, read only by
    // servers on shared tables.
    std::vector<PlainCell> plainCells;

    ParameterSpec& set(const std::string& property, int v) {
        statics[property] = v;
        return *this;
    }
    Cell& cell(int setup = 0, int index = 0) { return cells[{setup, index}]; }
};

struct GroupSpec {
    bool isGroup = true;
    int id = 0;
    std::map<int, Variant> names;  // by language id
    std::map<int, Variant> helps;
    std::vector<Variant> numbers;
    std::vector<GroupSpec> subgroups;
    Faults faults;
};

struct ServerSpec {
    bool offersRoot2 = true;
    bool offersOptions = true;
    bool offersSetup = true;

    std::vector<ParameterSpec> parameters;
    // Numbers (static "number") of the parameters the other lists hand out.
    std::vector<int> dependent;
    std::vector<int> optionParameters;
    std::vector<GroupSpec> groups;
    // The parameter (static "number") whose accepted values choose the
    // language of the parameter texts; it stores them. 0: none.
    int languageParameter = 0;

    std::vector<Variant> allowedSetups;
    std::vector<Variant> setupRange;
    std::vector<Variant> numberList;
    std::vector<Variant> applicationValues;
    std::vector<Variant> supportedDrives;
    std::map<int, Variant> stateProperties;
    Variant optionCombinations;
    // Full paths the server accepts; every other file is refused.
    std::set<std::string> languageFiles;
    std::set<std::string> pudFiles;

    Faults faults;  // of root-level operations (and "create", "next")

    ParameterSpec& addParameter(int number) {
        parameters.emplace_back().set(op::Number, number);
        return parameters.back();
    }
};

// Calls counted by the op name's constant (its address). Counting runs on
// every call the server takes, so it is a plain table of addresses.
class CallCounts {
public:
    void add(const char* name) {
        if (2 * (m_used + 1) > m_slots.size()) {
            grow();
        }
        std::pair<const char*, int>& slot = find(m_slots, name);
        if (slot.first == nullptr) {
            slot.first = name;
            ++m_used;
        }
        ++slot.second;
    }
    template <typename Visit>
    void forEach(Visit visit) const {
        for (const auto& [name, count] : m_slots) {
            if (name != nullptr) {
                visit(name, count);
            }
        }
    }

private:
    using Slots = std::vector<std::pair<const char*, int>>;
    static std::pair<const char*, int>& find(Slots& slots, const char* name) {
        const std::size_t mask = slots.size() - 1;
        std::size_t at = (reinterpret_cast<std::uintptr_t>(name) * 0x9E3779B97F4A7C15ULL >> 32) & mask;
        while (slots[at].first != nullptr && slots[at].first != name) {
            at = (at + 1) & mask;
        }
        return slots[at];
    }
    void grow() {
        Slots larger(m_slots.empty() ? 64 : 2 * m_slots.size());
        for (const auto& entry : m_slots) {
            if (entry.first != nullptr) {
                find(larger, entry.first) = entry;
            }
        }
        m_slots = std::move(larger);
    }

    Slots m_slots;
    std::size_t m_used = 0;
};

// What the server was told.
struct ServerLog {
    // By the op name's constant; count() compares the names.
    CallCounts calls;
    // Settings key, the five texts and the drive-info text ("<empty>" for
    // VT_EMPTY) of the last selection.
    std::vector<std::string> selectDrive;
    std::string supportedDrivesKey;
    std::vector<std::string> languageFiles;  // every file offered
    std::vector<std::string> pudFiles;
    std::vector<std::string> appliedOptions;  // the three names of the options role
    std::vector<int> stateProperties;         // numbers asked for

    int count(const std::string& name) const {
        int n = 0;
        calls.forEach([&](const char* op, int counted) {
            if (name == op) {
                n += counted;
            }
        });
        return n;
    }
};

// Tables and log, shared by every object of one server. Tables of the
// server's own may be changed by tests while objects are alive; tables read
// once from a file are shared, unchanged, by every server made from it, and
// what such a server accepts is kept in the state instead.
struct ServerState {
    ServerState() : m_own(std::make_shared<ServerSpec>()), m_tables(m_own) {}
    explicit ServerState(std::shared_ptr<const ServerSpec> shared) : m_tables(std::move(shared)) {}

    const ServerSpec& spec() const { return *m_tables; }
    // Null when the tables are shared.
    ServerSpec* ownSpec() const { return m_own.get(); }

    ServerLog log;
    // The value the language parameter last accepted.
    std::optional<int> language;
    // Values accepted into shared tables, by (parameter, setup, index).
    std::map<std::tuple<std::size_t, int, int>, Variant> stored;

private:
    std::shared_ptr<ServerSpec> m_own;
    std::shared_ptr<const ServerSpec> m_tables;
};

// Time spent inside the methods of every server object of the process
// since the first time this was asked for (counting costs time of its own,
// so servers of a process that never asks do not count), for measurements.
std::int64_t nanosecondsInsideServers();
// Stops the count until the next ask: later calls cost no time for it.
void stopCountingInsideServers();

// Counts the time from its construction to its destruction into
// nanosecondsInsideServers, once for calls the server makes into itself.
class TimedCall {
public:
    TimedCall();
    ~TimedCall();
    TimedCall(const TimedCall&) = delete;
    TimedCall& operator=(const TimedCall&) = delete;

private:
    std::uint64_t m_start = 0;
    bool m_counted = false;
};

// A new root object on the state, with one reference for the caller.
ComPtr<IUnknown> createServer(std::shared_ptr<ServerState> state);

// Registers the server in the in-process factory table for the scope.
class ScopedServer {
public:
    explicit ScopedServer(std::string progId, ServerSpec spec = {});
    ~ScopedServer();
    ScopedServer(const ScopedServer&) = delete;
    ScopedServer& operator=(const ScopedServer&) = delete;

    ServerSpec& spec() { return *m_state->ownSpec(); }
    const ServerLog& log() const { return m_state->log; }
    const std::shared_ptr<ServerState>& state() const { return m_state; }

private:
    std::string m_progId;
    std::shared_ptr<ServerState> m_state;
};

// Reads the tables of a data file (format in TestServerTables.cpp); throws
// std::runtime_error naming the line of an error.
ServerSpec readTables(std::istream& in);

// Readies tables about to be shared, unchanged, by several servers: the
// integer parts of the cells are copied into plainCells, which such servers
// answer from. Every answer stays what the cells give.
void shareTables(ServerSpec& spec);

}  // namespace pdll::testserver
