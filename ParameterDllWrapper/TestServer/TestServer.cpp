/*
 * Plays a parameter server from the tables of a ServerSpec, with planned answers, failures and
 * crashes. createServer builds a Root, which hands out enumerators, parameter items and groups;
 * they share one ServerState by shared pointer and look their answers up in it when called. A
 * counted operation first goes through enter, which logs the call and plays a planned fault before
 * an answer is given. Beside this, TimedCall adds up the time spent inside the servers, counting
 * nested calls once.
 */
#include "ParameterDllWrapper/TestServer/TestServer.h"

#include <sys/mman.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <stdexcept>
#include <string_view>

#include "platform/ServerActivation.h"

namespace pdll::testserver {
namespace {

// The counted calls are many and short: reading the system clock twice
// would cost more than most of them take. They are stamped with the
// processor's time-stamp counter where there is one, and the stamps are
// turned into nanoseconds against the steady clock when asked for.
std::uint64_t stamp() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
#endif
}

// One instant read on both clocks. The distance from it to now, in nanoseconds and in stamps,
// gives the rate between the two, so both members must be taken together.
struct Origin {
    std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::now();
    std::uint64_t stamp = testserver::stamp();
};
const Origin g_origin;

// The sum over finished outermost calls of the threads, in stamps. It is not reset, so a stretch
// of time is measured as the difference of two totals.
std::atomic<std::uint64_t> g_stampsInside{0};
// Off until nanosecondsInsideServers is called, so a run that does not ask for the time does not
// read the clock in its calls.
std::atomic<bool> g_counting{false};
// How many counted calls are open on this thread; the one that finds zero is the outermost and
// takes the time.
thread_local int t_depth = 0;

}  // namespace

namespace {

using StatePtr = std::shared_ptr<ServerState>;

using Timed = TimedCall;

// The faults are meant: the sanitizers must let them happen as signals.
[[gnu::noinline]] __attribute__((no_sanitize("address", "undefined"))) void crash(Fault::Kind kind) {
    switch (kind) {
    case Fault::Kind::NullWrite: {
        // The pointer itself is volatile, so the compiler must load it at run time and cannot
        // treat the write as a known null store and drop it.
        static volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
        break;
    }
    case Fault::Kind::DivideByZero: {
        static volatile int dividend = 7;
        // Volatile operands keep the division from being worked out or removed at compile time. On
        // x86 an integer division by zero arrives as SIGFPE.
        static volatile int zero = 0;
        volatile int quotient = dividend / zero;
        (void)quotient;
        break;
    }
    case Fault::Kind::IllegalInstruction:
        // Does not return, so control cannot run on into the next case.
        __builtin_trap();
    case Fault::Kind::BusError: {
        // Reading a mapped page beyond the end of an empty file.
        const int fd = ::memfd_create("bus-error", 0);
        // The file has length zero, yet mapping a page of it can succeed; the kernel raises SIGBUS
        // when the page is read. The mapping outlives the closed descriptor. If mapping fails, the
        // read is skipped and the function returns.
        void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (page != MAP_FAILED) {
            volatile char c = *static_cast<volatile char*>(page);
            (void)c;
        }
        break;
    }
    default:
        break;
    }
}

// Counts the call and plays the operation's fault, if any. S_OK: answer.
HRESULT enter(ServerState& state, const Faults& faults, const char* name) {
    // Counted before the fault is looked up, so calls that fail, throw or crash are in the log
    // too.
    state.log.calls.add(name);
    const auto found = faults.find(name);
    if (found == faults.end()) {
        return S_OK;
    }
    switch (found->second.kind) {
    case Fault::Kind::None:
        return S_OK;
    case Fault::Kind::Fail:
        // Callers with more to do stop at a negative code. A planned S_FALSE does not stop them,
        // and they go on to give their normal answer.
        return found->second.result;
    case Fault::Kind::Throw:
        throw std::runtime_error(std::string("test server fault in ") + name);
    default:
        crash(found->second.kind);
        // Reached only if crash returned, for example because the page for the bus error could not
        // be mapped.
        return E_FAIL;
    }
}

template <typename Interface>
HRESULT hand(Interface* object, void** out) {
    // The reference is taken for the caller, who releases it. The pointer must already be cast to
    // the wanted interface: it becomes a void pointer here, and no later cast can adjust it.
    object->AddRef();
    *out = object;
    return S_OK;
}

// Reference counting shared by every object; the concrete class answers
// QueryInterface.
template <typename... Roles>
class Object : public Roles... {
public:
    std::uint32_t AddRef() override {
        const Timed timed;
        return ++m_count;
    }
    std::uint32_t Release() override {
        const Timed timed;
        // Kept in a local because m_count no longer exists after the delete. Timed is a local too,
        // so it can finish after the object is gone.
        const std::uint32_t remaining = --m_count;
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }

protected:
    // Starts at zero, not one: the ComPtr that make puts around a new object takes the first
    // reference.
    std::atomic<std::uint32_t> m_count{0};
};

template <typename T, typename... Args>
ComPtr<T> make(Args&&... args) {
    return ComPtr<T>(new T(std::forward<Args>(args)...));
}

// Holds its own list of items and a position in it, so later changes of the tables do not reach a
// running enumeration. Derived classes add Next, because handing out an item differs: a Variant is
// copied, an object gets a new reference.
template <typename Item, typename Enum>
class Enumerator : public Object<Enum> {
public:
    Enumerator(StatePtr state, std::vector<Item> items) : m_state(std::move(state)), m_items(std::move(items)) {}

    HRESULT QueryInterface(Iid wanted, void** out) override {
        const Timed timed;
        if (wanted == Iid::Unknown || wanted == Enum::iid) {
            return hand(static_cast<Enum*>(this), out);
        }
        return E_NOINTERFACE;
    }
    HRESULT Reset() override {
        const Timed timed;
        if (HRESULT hr = enter(*m_state, m_state->spec().faults, op::Reset); failed(hr)) {
            return hr;
        }
        // Reached only without a failure, so a failing Reset leaves the position where it was.
        m_next = 0;
        return S_OK;
    }

protected:
    // How many items the next call hands out, after the fault check.
    HRESULT step(std::uint32_t count, std::uint32_t* fetched, std::size_t& take) {
        // Cleared before the fault check, so a failing call reports zero items. The caller may
        // pass null when it does not want the number.
        if (fetched) {
            *fetched = 0;
        }
        if (HRESULT hr = enter(*m_state, m_state->spec().faults, op::Next); failed(hr)) {
            return hr;
        }
        // With five items and calls for three, the first call takes 3 and answers S_OK, the second
        // takes the remaining 2 and answers S_FALSE, and a third takes 0 with S_FALSE. The
        // difference cannot drop below zero, as m_next grows by what was taken.
        take = std::min<std::size_t>(count, m_items.size() - m_next);
        if (fetched) {
            *fetched = static_cast<std::uint32_t>(take);
        }
        return take == count ? S_OK : S_FALSE;
    }

    StatePtr m_state;
    std::vector<Item> m_items;
    std::size_t m_next = 0;
};

class VariantEnum : public Enumerator<Variant, IEnumVARIANT> {
public:
    using Enumerator::Enumerator;
    HRESULT Next(std::uint32_t count, Variant* items, std::uint32_t* fetched) override {
        const Timed timed;
        std::size_t take = 0;
        const HRESULT hr = step(count, fetched, take);
        for (std::size_t i = 0; i < take; ++i) {
            items[i] = m_items[m_next++];
        }
        return hr;
    }
};

class UnknownEnum : public Enumerator<ComPtr<IUnknown>, IEnumUnknown> {
public:
    using Enumerator::Enumerator;
    HRESULT Next(std::uint32_t count, IUnknown** items, std::uint32_t* fetched) override {
        const Timed timed;
        std::size_t take = 0;
        const HRESULT hr = step(count, fetched, take);
        for (std::size_t i = 0; i < take; ++i) {
            // The copied ComPtr has a reference of its own, and detach passes it to the caller.
            // The list keeps its reference, so after Reset the same object can be handed out
            // again.
            items[i] = ComPtr<IUnknown>(m_items[m_next++]).detach();
        }
        return hr;
    }
};

template <typename Out>
HRESULT giveVariants(const StatePtr& state, std::vector<Variant> items, Out** out) {
    *out = make<VariantEnum>(state, std::move(items)).detach();
    return S_OK;
}

// An object that plays no role but IUnknown.
class Foreign : public Object<IUnknown> {
public:
    // This object is given out where a table says that a role is not offered: the client gets a
    // living object, but its query for the role ends in E_NOINTERFACE.
    HRESULT QueryInterface(Iid wanted, void** out) override {
        const Timed timed;
        return wanted == Iid::Unknown ? hand(static_cast<IUnknown*>(this), out) : E_NOINTERFACE;
    }
};

// The parts of a parameter; each looks its spec up anew, so tests can change
// the tables while the objects live.
class ParameterPart {
protected:
    // Shared tables never change: their parameter is found once.
    ParameterPart(StatePtr state, std::size_t index)
        : m_state(std::move(state)),
          m_index(index),
          m_fixed(m_state->ownSpec() == nullptr ? &m_state->spec().parameters.at(index) : nullptr) {}

    // Without fixed tables the parameter is looked up on each call, and at throws
    // std::out_of_range if the table has become too short for m_index.
    const ParameterSpec& spec() const { return m_fixed != nullptr ? *m_fixed : m_state->spec().parameters.at(m_index); }

    // A cell the tables lack answers empty.
    static const Cell& cell(const ParameterSpec& p, int setup, int index) {
        static const Cell none;
        const auto found = p.cells.find({setup, index});
        return found == p.cells.end() ? none : found->second;
    }
    // The plain copy of a cell of shared tables; null when there is none.
    const PlainCell* plainOf(const ParameterSpec& p, int setup, int index) const {
        // The copies are written by shareTables. A state with a spec of its own does not use them,
        // since its cells can change and the copies would then be out of date.
        if (m_fixed == nullptr || p.plainCells.empty()) {
            return nullptr;
        }
        if (m_lastPlain != nullptr && m_lastPlain->setup == setup && m_lastPlain->index == index) {
            return m_lastPlain;
        }
        // The binary search needs plainCells sorted by setup and then index. lower_bound gives the
        // first entry not below the key, so the check after it tells a hit from a neighbour: with
        // (1,0) and (1,2) stored, a search for (1,1) lands on (1,2) and the answer is null.
        const auto found = std::lower_bound(
            p.plainCells.begin(), p.plainCells.end(), std::make_pair(setup, index),
            [](const PlainCell& c, const std::pair<int, int>& key) { return std::make_pair(c.setup, c.index) < key; });
        if (found == p.plainCells.end() || found->setup != setup || found->index != index) {
            return nullptr;
        }
        m_lastPlain = &*found;
        return m_lastPlain;
    }
    // One of a cell's value (0), minimum (1) and maximum (2): from the plain
    // copy when it is plain, else copied from the cell.
    void cellPart(const ParameterSpec& p, int setup, int index, int part, Variant Cell::*member, Variant& out) const {
        // part and member must name the same field, numbered as in shareTables: 0 value, 1
        // minimum, 2 maximum. The fields that a plain part does not use are reset one by one,
        // because out may still hold an earlier answer.
        if (const PlainCell* plain = plainOf(p, setup, index); plain != nullptr && plain->plain[part]) {
            out.vt = plain->kinds[part];
            out.integer = plain->integers[part];
            out.real = 0.0f;
            out.text = Bstr();
            out.bytes.clear();
            return;
        }
        out = cellOf(p, setup, index).*member;
    }

    // As cell; a client asks one cell for its value, limits and text in a
    // row, so the last cell of shared tables is kept.
    const Cell& cellOf(const ParameterSpec& p, int setup, int index) const {
        if (m_fixed == nullptr) {
            return cell(p, setup, index);
        }
        // m_lastSetup and m_lastIndex mean nothing until m_lastCell is set, hence the null test
        // first. A missing cell is remembered as well, as the shared empty one.
        if (m_lastCell == nullptr || m_lastSetup != setup || m_lastIndex != index) {
            m_lastCell = &cell(p, setup, index);
            m_lastSetup = setup;
            m_lastIndex = index;
        }
        return *m_lastCell;
    }
    HRESULT enter(const char* name) const { return testserver::enter(*m_state, spec().faults, name); }

    // The operation's name does double duty: it finds the fault and it is the key of the value in
    // statics.
    HRESULT staticInt(const char* name, int* out) const {
        if (HRESULT hr = enter(name); failed(hr)) {
            return hr;
        }
        *out = spec().statics.get(name);
        return S_OK;
    }

    // read may hand back a reference into the tables: copied once, into out.
    template <typename Read>
    HRESULT answer(const char* name, Variant* out, Read read) const {
        if (HRESULT hr = enter(name); failed(hr)) {
            return hr;
        }
        *out = read(spec());
        return S_OK;
    }

    // Without a predicate everything is allowed. The test must come first, as calling an empty
    // std::function throws.
    static bool allows(const std::function<bool(int, int, int)>& predicate, int setup, int index, int value) {
        return !predicate || predicate(setup, index, value);
    }

    // The text in the server's language, else the plain one.
    Variant text(const std::map<int, Variant>& byLanguage, const Variant& plain) const {
        // Set when IsValueAllowed accepts a value of the language parameter. While it is empty, or
        // when the map lacks that language, the plain text answers.
        if (m_state->language) {
            const auto found = byLanguage.find(*m_state->language);
            if (found != byLanguage.end()) {
                return found->second;
            }
        }
        return plain;
    }

    bool isLanguageParameter() const {
        // Zero means the server has no language parameter, so a parameter whose number reads 0
        // does not match by accident.
        const int language = m_state->spec().languageParameter;
        return language != 0 && spec().statics.get(op::Number) == language;
    }

    StatePtr m_state;
    std::size_t m_index;
    // Set in the constructor from m_state and m_index, which must stay declared before it, because
    // members are initialised in declaration order.
    const ParameterSpec* m_fixed;
    // Caches filled by const lookups. The pointers stay good because shared tables do not change;
    // for a spec that can change they are left unset.
    mutable const Cell* m_lastCell = nullptr;
    mutable const PlainCell* m_lastPlain = nullptr;
    mutable int m_lastSetup = 0;
    mutable int m_lastIndex = 0;
};

// Metaparameter keys are ASCII: found without building a text of the key.
const Variant* findMetaparameter(const std::map<std::string, Variant>& metaparameters, const Bstr& key) {
    const std::u16string& text = key.text();
    // A key with other characters is converted to UTF-8 and looked up in the map; an ASCII key is
    // compared with the names in the walk below.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
    if (!ascii) {
        const auto found = metaparameters.find(key.toUtf8());
        return found == metaparameters.end() ? nullptr : &found->second;
    }
    for (const auto& [name, value] : metaparameters) {
        // Going through unsigned char keeps a name byte of 0x80 or more from turning negative; it
        // then cannot equal an ASCII character. This form of equal compares lengths too, so a mere
        // prefix does not match.
        if (std::equal(name.begin(), name.end(), text.begin(), text.end(),
                       [](char a, char16_t b) { return static_cast<char16_t>(static_cast<unsigned char>(a)) == b; })) {
            return &value;
        }
    }
    return nullptr;
}

class StaticProperties : public Object<IStaticParameterProperties2>, ParameterPart {
public:
    StaticProperties(StatePtr state, std::size_t index) : ParameterPart(std::move(state), index) {}

    HRESULT QueryInterface(Iid wanted, void** out) override {
        const Timed timed;
        // One pointer serves the three roles, since these interfaces extend each other in a single
        // line. Where offersStatic2 is off, the client has to do without GetMetaparameter.
        if (wanted == Iid::Unknown || wanted == Iid::StaticParameterProperties ||
            (wanted == Iid::StaticParameterProperties2 && spec().offersStatic2)) {
            return hand(static_cast<IStaticParameterProperties2*>(this), out);
        }
        return E_NOINTERFACE;
    }

    HRESULT GetNumber(int* out) override {
        const Timed timed;
        return staticInt(op::Number, out);
    }
    HRESULT GetDefault(int* out) override {
        const Timed timed;
        return staticInt(op::Default, out);
    }
    HRESULT GetDefaultText(Variant* out) override {
        const Timed timed;
        return answer(op::DefaultText, out, [](const ParameterSpec& p) { return p.defaultText; });
    }
    HRESULT GetDataType(int* out) override {
        const Timed timed;
        return staticInt(op::DataType, out);
    }
    HRESULT GetDisplayFormat(int* out) override {
        const Timed timed;
        return staticInt(op::DisplayFormat, out);
    }
    HRESULT GetAccess(int* out) override {
        const Timed timed;
        return staticInt(op::Access, out);
    }
    HRESULT GetLcpAccess(int* out) override {
        const Timed timed;
        return staticInt(op::LcpAccess, out);
    }
    HRESULT GetIsArray(int* out) override {
        const Timed timed;
        return staticInt(op::IsArray, out);
    }
    HRESULT GetArraySize(int* out) override {
        const Timed timed;
        return staticInt(op::ArraySize, out);
    }
    HRESULT GetFlag17(int* out) override {
        const Timed timed;
        return staticInt(op::Flag17, out);
    }
    HRESULT GetFlag18(int* out) override {
        const Timed timed;
        return staticInt(op::Flag18, out);
    }
    HRESULT GetAvailable(int* out) override {
        const Timed timed;
        return staticInt(op::Available, out);
    }
    HRESULT GetScaled(int* out) override {
        const Timed timed;
        return staticInt(op::Scaled, out);
    }
    HRESULT GetEnumerated(int* out) override {
        const Timed timed;
        return staticInt(op::Enumerated, out);
    }
    HRESULT GetScalingFactor(float* out) override {
        const Timed timed;
        if (HRESULT hr = enter(op::ScalingFactor); failed(hr)) {
            return hr;
        }
        *out = spec().scalingFactor;
        return S_OK;
    }
    HRESULT GetMetaparameter(const Bstr& key, Variant* out) override {
        const Timed timed;
        if (HRESULT hr = enter(op::Metaparameter); failed(hr)) {
            return hr;
        }
        // An unknown key is an error here, whereas a missing cell or a missing octet entry gives
        // an empty answer with success.
        const Variant* found = findMetaparameter(spec().metaparameters, key);
        if (found == nullptr) {
            return E_INVALIDARG;
        }
        *out = *found;
        return S_OK;
    }
};

class DynamicProperties : public Object<IDynamicParameterProperties2>, ParameterPart {
public:
    DynamicProperties(StatePtr state, std::size_t index) : ParameterPart(std::move(state), index) {}

    HRESULT QueryInterface(Iid wanted, void** out) override {
        const Timed timed;
        if (wanted == Iid::Unknown || wanted == Iid::DynamicParameterProperties ||
            (wanted == Iid::DynamicParameterProperties2 && spec().offersDynamic2)) {
            return hand(static_cast<IDynamicParameterProperties2*>(this), out);
        }
        return E_NOINTERFACE;
    }

    HRESULT GetValue(int setup, int index, Variant* out) override {
        const Timed timed;
        if (HRESULT hr = enter(op::Value); failed(hr)) {
            return hr;
        }
        // A value accepted earlier goes before the table. Such entries come from IsValueAllowed
        // when the tables are shared and so must not be written.
        const auto stored = m_state->stored.find({m_index, setup, index});
        if (stored != m_state->stored.end()) {
            *out = stored->second;
        } else {
            cellPart(spec(), setup, index, 0, &Cell::value, *out);
        }
        return S_OK;
    }
    HRESULT GetUnit(int, Variant* out) override {
        const Timed timed;
        return answer(op::Unit, out, [&](const ParameterSpec& p) { return text(p.units, p.unit); });
    }
    HRESULT GetMaximum(int setup, int index, Variant* out) override {
        const Timed timed;
        if (HRESULT hr = enter(op::Maximum); failed(hr)) {
            return hr;
        }
        cellPart(spec(), setup, index, 2, &Cell::maximum, *out);
        return S_OK;
    }
    HRESULT GetMinimum(int setup, int index, Variant* out) override {
        const Timed timed;
        if (HRESULT hr = enter(op::Minimum); failed(hr)) {
            return hr;
        }
        cellPart(spec(), setup, index, 1, &Cell::minimum, *out);
        return S_OK;
    }
    HRESULT GetValueText(int setup, int index, Variant* out) override {
        const Timed timed;
        return answer(op::ValueText, out,
                      [&](const ParameterSpec& p) -> const Variant& { return cellOf(p, setup, index).text; });
    }
    HRESULT IsValueAllowed(int setup, int index, int value, int* out) override {
        const Timed timed;
        if (HRESULT hr = enter(op::ValueAllowed); failed(hr)) {
            return hr;
        }
        const bool allowed = allows(spec().valueAllowed, setup, index, value);
        *out = allowed ? 1 : 0;
        const bool language = isLanguageParameter();
        // An allowed value is also written when the table asks for it or when this is the language
        // parameter. It goes into the cell of the state's own spec, or into stored when the tables
        // are shared, and GetValue finds it in both cases.
        if (allowed && (spec().storesAllowedValues || language)) {
            if (ServerSpec* own = m_state->ownSpec()) {
                own->parameters.at(m_index).cell(setup, index).value = Variant::i4(value);
            } else {
                m_state->stored[{m_index, setup, index}] = Variant::i4(value);
            }
            // Switches the parameter texts of the whole server: once value 7 is accepted, names,
            // units and help come from entry 7 of their maps, or from the plain text where there
            // is none.
            if (language) {
                m_state->language = value;
            }
        }
        return S_OK;
    }
    HRESULT IsChoiceAvailable(int setup, int index, int value, int* out) override {
        const Timed timed;
        if (HRESULT hr = enter(op::ChoiceAvailable); failed(hr)) {
            return hr;
        }
        *out = allows(spec().choiceAvailable, setup, index, value) ? 1 : 0;
        return S_OK;
    }
    HRESULT GetName(Variant* out) override {
        const Timed timed;
        return answer(op::Name, out, [&](const ParameterSpec& p) { return text(p.names, p.name); });
    }
    HRESULT GetHelpText(Variant* out) override {
        const Timed timed;
        return answer(op::HelpText, out, [&](const ParameterSpec& p) { return text(p.helps, p.help); });
    }
    HRESULT GetOctetComponents(int, int index, Variant* out) override {
        const Timed timed;
        return answer(op::OctetComponents, out, [&](const ParameterSpec& p) {
            const auto found = p.octets.find(index);
            return found == p.octets.end() ? Variant() : found->second;
        });
    }
};

class ParameterItem : public Object<IParameterDllItem>, ParameterPart {
public:
    ParameterItem(StatePtr state, std::size_t index) : ParameterPart(std::move(state), index) {}

    HRESULT QueryInterface(Iid wanted, void** out) override {
        const Timed timed;
        if (wanted == Iid::Unknown || wanted == Iid::ParameterDllItem) {
            return hand(static_cast<IParameterDllItem*>(this), out);
        }
        return E_NOINTERFACE;
    }

    // With offersStatic off the client still gets an object, and learns from its query that the
    // role is missing. The cast to IUnknown gives the two branches a common type, which pointers
    // to StaticProperties and Foreign lack.
    HRESULT GetStaticProperties(IUnknown** out) override {
        const Timed timed;
        if (HRESULT hr = enter(op::StaticProperties); failed(hr)) {
            return hr;
        }
        *out = spec().offersStatic ? make<StaticProperties>(m_state, m_index).detach()
                                   : static_cast<IUnknown*>(make<Foreign>().detach());
        return S_OK;
    }
    HRESULT GetDynamicProperties(IUnknown** out) override {
        const Timed timed;
        if (HRESULT hr = enter(op::DynamicProperties); failed(hr)) {
            return hr;
        }
        *out = spec().offersDynamic ? make<DynamicProperties>(m_state, m_index).detach()
                                    : static_cast<IUnknown*>(make<Foreign>().detach());
        return S_OK;
    }
    // The list belongs to the parameter as a whole, so setup and index are ignored.
    HRESULT GetChoices(int, int, IEnumVARIANT** out) override {
        const Timed timed;
        if (HRESULT hr = enter(op::Choices); failed(hr)) {
            return hr;
        }
        return giveVariants(m_state, spec().choices, out);
    }
};

ComPtr<IUnknown> parameterObject(const StatePtr& state, std::size_t index) {
    if (!state->spec().parameters.at(index).isItem) {
        // The temporary from make drops its reference at the end of the statement. By then the
        // returned ComPtr has taken its own, so the object lives on.
        return ComPtr<IUnknown>(make<Foreign>().get());
    }
    return ComPtr<IUnknown>(make<ParameterItem>(state, index).get());
}

// Remembers where a group stands in the tree, not a pointer to it, so changed tables are seen on
// the next call. The path lists positions from the top: {2, 0} is the first subgroup of the third
// top group.
class Group : public Object<IParameterDllGroup> {
public:
    Group(StatePtr state, std::vector<std::size_t> path) : m_state(std::move(state)), m_path(std::move(path)) {}

    HRESULT QueryInterface(Iid wanted, void** out) override {
        const Timed timed;
        if (wanted == Iid::Unknown || wanted == Iid::ParameterDllGroup) {
            return hand(static_cast<IParameterDllGroup*>(this), out);
        }
        return E_NOINTERFACE;
    }

    HRESULT GetName(const Variant& language, Variant* out) override {
        const Timed timed;
        return text(op::GroupName, spec().names, language, out);
    }
    HRESULT GetHelpText(const Variant& language, Variant* out) override {
        const Timed timed;
        return text(op::GroupHelpText, spec().helps, language, out);
    }
    HRESULT GetSubGroups(IEnumUnknown** out) override {
        const Timed timed;
        if (HRESULT hr = enter(op::SubGroups); failed(hr)) {
            return hr;
        }
        std::vector<ComPtr<IUnknown>> items;
        // Children are made one level at a time, when asked for. A child gets the parent's path
        // with its own position added.
        for (std::size_t i = 0; i < spec().subgroups.size(); ++i) {
            auto path = m_path;
            path.push_back(i);
            items.push_back(groupObject(m_state, std::move(path)));
        }
        *out = make<UnknownEnum>(m_state, std::move(items)).detach();
        return S_OK;
    }
    HRESULT GetParameterNumbers(IEnumVARIANT** out) override {
        const Timed timed;
        if (HRESULT hr = enter(op::GroupNumbers); failed(hr)) {
            return hr;
        }
        return giveVariants(m_state, spec().numbers, out);
    }
    HRESULT GetId(int* out) override {
        const Timed timed;
        if (HRESULT hr = enter(op::GroupId); failed(hr)) {
            return hr;
        }
        *out = spec().id;
        return S_OK;
    }

    // Root uses this for the top level too, with a path of one position. An entry with isGroup off
    // comes out as an object without the group role.
    static ComPtr<IUnknown> groupObject(const StatePtr& state, std::vector<std::size_t> path) {
        if (!find(*state, path).isGroup) {
            return ComPtr<IUnknown>(make<Foreign>().get());
        }
        return ComPtr<IUnknown>(make<Group>(state, std::move(path)).get());
    }

private:
    static const GroupSpec& find(const ServerState& state, const std::vector<std::size_t>& path) {
        // The path must hold at least one position, as those built by GetGroups and GetSubGroups
        // do. at throws std::out_of_range if the tables have lost the group since.
        const GroupSpec* group = &state.spec().groups.at(path.front());
        for (std::size_t i = 1; i < path.size(); ++i) {
            group = &group->subgroups.at(path[i]);
        }
        return *group;
    }
    const GroupSpec& spec() const { return find(*m_state, m_path); }
    HRESULT enter(const char* name) const { return testserver::enter(*m_state, spec().faults, name); }

    HRESULT text(const char* name, const std::map<int, Variant>& texts, const Variant& language, Variant* out) {
        if (HRESULT hr = enter(name); failed(hr)) {
            return hr;
        }
        // The language comes with the call here, while parameters use the one kept in the state.
        // There is no plain text to fall back on: a language missing from the map gives an empty
        // Variant and S_OK.
        if (language.vt != VT_I4) {
            return E_INVALIDARG;
        }
        const auto found = texts.find(language.low32());
        *out = found == texts.end() ? Variant() : found->second;
        return S_OK;
    }

    StatePtr m_state;
    std::vector<std::size_t> m_path;
};

// The three interfaces are separate bases, so the object holds three IUnknown parts, and a cast to
// IUnknown must say which one it goes through.
class Root : public Object<IParameterDll2, IParameterDllOptions, IParameterDllSetup> {
public:
    explicit Root(StatePtr state) : m_state(std::move(state)) {}

    std::uint32_t AddRef() override {
        const Timed timed;
        // The result is dropped because a reference count cannot carry an HRESULT: a planned Fail
        // has no effect here, while a planned throw leaves before the count changes.
        enter(op::AddRef);
        return Object::AddRef();
    }
    std::uint32_t Release() override {
        const Timed timed;
        // Must come before the base Release, which may delete this object and with it its hold on
        // the state that is logged to.
        enter(op::Release);
        return Object::Release();
    }
    HRESULT QueryInterface(Iid wanted, void** out) override {
        const Timed timed;
        // Of the objects here, the root alone counts its queries and can be made to fail them. A
        // successful query logs an AddRef as well, through hand.
        if (HRESULT hr = enter(op::QueryInterface); failed(hr)) {
            return hr;
        }
        const ServerSpec& s = m_state->spec();
        switch (wanted) {
        case Iid::Unknown:
        case Iid::ParameterDll:
            // IUnknown and IParameterDll give the same address, which is also the one createServer
            // returns, so a client can compare root objects by their IUnknown pointers.
            return hand(static_cast<IParameterDll*>(static_cast<IParameterDll2*>(this)), out);
        case Iid::ParameterDll2:
            return s.offersRoot2 ? hand(static_cast<IParameterDll2*>(this), out) : E_NOINTERFACE;
        case Iid::ParameterDllOptions:
            return s.offersOptions ? hand(static_cast<IParameterDllOptions*>(this), out) : E_NOINTERFACE;
        case Iid::ParameterDllSetup:
            return s.offersSetup ? hand(static_cast<IParameterDllSetup*>(this), out) : E_NOINTERFACE;
        default:
            return E_NOINTERFACE;
        }
    }

    HRESULT GetParameters(IEnumUnknown** out) override {
        const Timed timed;
        return parameters(op::Parameters, nullptr, out);
    }
    HRESULT GetDependentParameters(IEnumUnknown** out) override {
        const Timed timed;
        return parameters(op::Dependent, &m_state->spec().dependent, out);
    }
    HRESULT GetOptionParameters(IEnumUnknown** out) override {
        const Timed timed;
        return parameters(op::OptionParameters, &m_state->spec().optionParameters, out);
    }
    HRESULT GetGroups(IEnumUnknown** out) override {
        const Timed timed;
        if (HRESULT hr = enter(op::Groups); failed(hr)) {
            return hr;
        }
        std::vector<ComPtr<IUnknown>> items;
        for (std::size_t i = 0; i < m_state->spec().groups.size(); ++i) {
            items.push_back(Group::groupObject(m_state, {i}));
        }
        *out = make<UnknownEnum>(m_state, std::move(items)).detach();
        return S_OK;
    }
    HRESULT GetAllowedSetups(IEnumVARIANT** out) override {
        const Timed timed;
        return list(op::AllowedSetups, m_state->spec().allowedSetups, out);
    }
    HRESULT GetSetupRange(IEnumVARIANT** out) override {
        const Timed timed;
        return list(op::SetupRange, m_state->spec().setupRange, out);
    }
    HRESULT GetOptionCombinations(Variant* out) override {
        const Timed timed;
        if (HRESULT hr = enter(op::OptionCombinations); failed(hr)) {
            return hr;
        }
        *out = m_state->spec().optionCombinations;
        return S_OK;
    }
    HRESULT ApplyOptions() override {
        const Timed timed;
        return enter(op::ApplyOptions);
    }
    HRESULT LoadLanguageFile(const Variant& path) override {
        const Timed timed;
        return load(op::LanguageFile, path, m_state->log.languageFiles, m_state->spec().languageFiles);
    }
    HRESULT LoadPudFile(const Variant& path) override {
        const Timed timed;
        return load(op::PudFile, path, m_state->log.pudFiles, m_state->spec().pudFiles);
    }

    HRESULT SelectDrive(const Bstr& settingsKey, const std::u16string& text1, const std::u16string& release,
                        const std::u16string& power, const std::u16string& voltage, const std::u16string& language,
                        const Variant& driveInfo) override {
        const Timed timed;
        // Logged before the fault is played, so the log shows what a refused call was given. A
        // driveInfo that is not a BSTR is logged as a marker text, which tells it from an empty
        // BSTR.
        m_state->log.selectDrive = {settingsKey.toUtf8(),
                                    utf16ToUtf8(text1),
                                    utf16ToUtf8(release),
                                    utf16ToUtf8(power),
                                    utf16ToUtf8(voltage),
                                    utf16ToUtf8(language),
                                    driveInfo.vt == VT_BSTR ? driveInfo.text.toUtf8() : std::string("<empty>")};
        return enter(op::SelectDrive);
    }
    HRESULT GetApplicationValues(IEnumVARIANT** out) override {
        const Timed timed;
        return list(op::ApplicationValues, m_state->spec().applicationValues, out);
    }
    HRESULT GetSupportedDrives(const Bstr& settingsKey, IEnumVARIANT** out) override {
        const Timed timed;
        m_state->log.supportedDrivesKey = settingsKey.toUtf8();
        return list(op::SupportedDrives, m_state->spec().supportedDrives, out);
    }
    HRESULT GetStateProperty(int number, Variant* out) override {
        const Timed timed;
        // Recorded even when the call fails or the number is unknown, in which case the answer is
        // E_INVALIDARG.
        m_state->log.stateProperties.push_back(number);
        if (HRESULT hr = enter(op::StateProperty); failed(hr)) {
            return hr;
        }
        const auto found = m_state->spec().stateProperties.find(number);
        if (found == m_state->spec().stateProperties.end()) {
            return E_INVALIDARG;
        }
        *out = found->second;
        return S_OK;
    }

    HRESULT GetParameterNumbers(IEnumVARIANT** out) override {
        const Timed timed;
        return list(op::ParameterNumbers, m_state->spec().numberList, out);
    }
    // The arguments tell it from the ApplyOptions without any, and it has its own op constant, so
    // faults can be planned for either.
    HRESULT ApplyOptions(const std::u16string& option3, const std::u16string& option4,
                         const std::u16string& option5) override {
        const Timed timed;
        m_state->log.appliedOptions = {utf16ToUtf8(option3), utf16ToUtf8(option4), utf16ToUtf8(option5)};
        return enter(op::ApplyOptionNames);
    }
    HRESULT Prepare() override {
        const Timed timed;
        return enter(op::Prepare);
    }

private:
    HRESULT enter(const char* name) const { return testserver::enter(*m_state, m_state->spec().faults, name); }

    HRESULT list(const char* name, const std::vector<Variant>& items, IEnumVARIANT** out) {
        if (HRESULT hr = enter(name); failed(hr)) {
            return hr;
        }
        return giveVariants(m_state, items, out);
    }

    // numbers: which parameters, by their static number; null: all.
    HRESULT parameters(const char* name, const std::vector<int>* numbers, IEnumUnknown** out) {
        if (HRESULT hr = enter(name); failed(hr)) {
            return hr;
        }
        std::vector<ComPtr<IUnknown>> items;
        const auto& all = m_state->spec().parameters;
        // Reads the number straight from the table and not through staticInt, so the search leaves
        // no trace in the log and meets no faults.
        auto numberOf = [&](std::size_t i) {
            return all[i].statics.get(op::Number);
        };
        if (!numbers) {
            for (std::size_t i = 0; i < all.size(); ++i) {
                items.push_back(parameterObject(m_state, i));
            }
        } else {
            // The result follows the order of the list, not of the table. For 20, 99, 10 and a
            // table with parameters 10 and 20 it is 20, then 10: the unknown 99 is skipped without
            // an error. If two parameters share a number, the first one is taken.
            for (int number : *numbers) {
                for (std::size_t i = 0; i < all.size(); ++i) {
                    if (numberOf(i) == number) {
                        items.push_back(parameterObject(m_state, i));
                        break;
                    }
                }
            }
        }
        *out = make<UnknownEnum>(m_state, std::move(items)).detach();
        return S_OK;
    }

    HRESULT load(const char* name, const Variant& path, std::vector<std::string>& seen,
                 const std::set<std::string>& accepted) {
        if (HRESULT hr = enter(name); failed(hr)) {
            return hr;
        }
        // Checked before the path is logged, so the log holds real texts. A path outside the
        // accepted set is logged as well and then answered with E_FAIL.
        if (path.vt != VT_BSTR) {
            return E_INVALIDARG;
        }
        seen.push_back(path.text.toUtf8());
        return accepted.count(seen.back()) != 0 ? S_OK : E_FAIL;
    }

    StatePtr m_state;
};

}  // namespace

std::int64_t nanosecondsInsideServers() {
    // Asking also starts the counting, so the first call answers 0 and can serve as the start
    // mark. After stopCountingInsideServers another call starts it again, with the earlier total
    // kept.
    g_counting.store(true, std::memory_order_relaxed);
    const auto inside = static_cast<double>(g_stampsInside.load());
#if defined(__x86_64__) || defined(__i386__)
    // The rate comes from the whole time since g_origin. If 1,000,000 ns and 3,000,000 stamps have
    // passed, 300,000 stamps inside come to 300,000 * 1,000,000 / 3,000,000 = 100,000 ns.
    const double nanoseconds =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - g_origin.clock).count();
    const auto stamps = static_cast<double>(stamp() - g_origin.stamp);
    return stamps > 0 ? static_cast<std::int64_t>(inside * nanoseconds / stamps) : 0;
#else
    return static_cast<std::int64_t>(inside);
#endif
}

// Calls already open still add their time when they end, because they keep in m_counted that they
// were counted.
void stopCountingInsideServers() { g_counting.store(false, std::memory_order_relaxed); }

TimedCall::TimedCall() {
    if (g_counting.load(std::memory_order_relaxed)) {
        // Kept per call, so that the destructor lowers the depth exactly when the constructor
        // raised it, even if counting is switched in between.
        m_counted = true;
        // A nested call gets 0 and does not read the clock; its start is not used.
        m_start = t_depth++ == 0 ? stamp() : 0;
    }
}

TimedCall::~TimedCall() {
    // The counted call that brings the depth back to zero adds its span. An outer call of 100
    // stamps with an inner one of 30 adds 100, not 130.
    if (m_counted && --t_depth == 0) {
        g_stampsInside += stamp() - m_start;
    }
}

ComPtr<IUnknown> createServer(std::shared_ptr<ServerState> state) {
    const Timed timed;
    // A negative planned code turns into an empty pointer, as there is no HRESULT to return; a
    // planned throw passes to the caller.
    if (failed(testserver::enter(*state, state->spec().faults, op::Create))) {
        return {};
    }
    auto root = make<Root>(std::move(state));
    // The cast picks the same IUnknown part that QueryInterface hands out. References taken and
    // dropped here go through Root's AddRef and Release, so they show in the log.
    return ComPtr<IUnknown>(static_cast<IParameterDll2*>(root.get()));
}

// Writes the plain copies that plainOf searches. Call it once the cells are final: a later change
// of a cell does not reach its copy. The lists are cleared first, so a second call rebuilds them
// and adds no duplicates.
void shareTables(ServerSpec& spec) {
    const auto plainPart = [](const Variant& v, PlainCell& c, int part) {
        const bool integral = v.vt == VT_EMPTY || v.vt == VT_I2 || v.vt == VT_I4 || v.vt == VT_UI2 ||
                              v.vt == VT_UI4 || v.vt == VT_I8 || v.vt == VT_UI8 || v.vt == VT_BOOL;
        c.kinds[part] = v.vt;
        c.integers[part] = v.integer;
        // Plain means that kind and integer are enough to rebuild the Variant. The float is
        // compared by its bits, because -0.0f equals 0.0f but cellPart would give it back as
        // +0.0f.
        c.plain[part] = integral && std::bit_cast<std::uint32_t>(v.real) == 0 && v.text.isNull() &&
                        v.text.text().empty() && v.bytes.empty();
    };
    for (ParameterSpec& p : spec.parameters) {
        p.plainCells.clear();
        p.plainCells.reserve(p.cells.size());
        for (const auto& [key, cell] : p.cells) {
            PlainCell& c = p.plainCells.emplace_back();
            c.setup = key.first;
            c.index = key.second;
            plainPart(cell.value, c, 0);
            plainPart(cell.minimum, c, 1);
            plainPart(cell.maximum, c, 2);
        }
    }
}

ScopedServer::ScopedServer(std::string progId, ServerSpec spec)
    : m_progId(std::move(progId)), m_state(std::make_shared<ServerState>()) {
    *m_state->ownSpec() = std::move(spec);
    // The factory holds the state too, so servers made under this progId share one set of tables
    // and one log. The tables are filled before this, as a server can be created once the name is
    // registered.
    registerServerFactory(m_progId, [state = m_state] { return createServer(state); });
}

// Takes the name out of use. Objects still held by a client keep the state alive through their own
// shared pointers.
ScopedServer::~ScopedServer() { unregisterServerFactory(m_progId); }

}  // namespace pdll::testserver
