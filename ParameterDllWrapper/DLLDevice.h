#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ParameterDllWrapper/DLLExceptions.h"
#include "ParameterDllWrapper/ServerInterfaces.h"
#include "common/FlatMap.h"
#include "platform/CrashGuard.h"

class CAllParametersEnumerator;
class CParameterGroupEnumerator;
class CAllowedParameterSetups;

// One created server object and what was learned from it.
struct DLLInstance {
    // Creates the server object of the ProgID: InstallationBrokenException
    // when nothing can be created, DLLBrokenException "Unable to create
    // drive, parameterDll crashed." when the server faults while it builds
    // the object.
    explicit DLLInstance(const std::string& progId);
    // Takes one more reference on the root: pdll::ServerFault when the
    // server faults in AddRef.
    DLLInstance(const DLLInstance&) = default;
    DLLInstance& operator=(const DLLInstance&) = delete;

    pdll::ComPtr<pdll::IParameterDll> root;
    std::string progId;
    // Ordered maps kept in one sorted array each: built once per drive and
    // read, a tree's node per number cost more to build and to free than
    // the lookups gain.
    // Parameter number -> its 1-based position in the server's number list.
    FlatIntMap<int> positions;
    // The numbers as read, repeats kept, then 1900..1999.
    std::vector<int> numbers;
    // (number, occurrence from 0) -> index in numbers.
    FlatMap<std::pair<int, std::uint16_t>, int> occurrences;
    // Number -> how often it occurs; only numbers that occur more than once.
    FlatIntMap<std::uint16_t> repeats;
    // Set for good once the server faulted.
    bool crashed = false;
};

// Results of a guarded call.
inline constexpr int GuardSucceeded = 0;
inline constexpr int GuardFailed = 1;  // negative HRESULT
inline constexpr int GuardCrashed = 2;
inline constexpr int GuardNotImplemented = 3;  // E_NOTIMPL where the caller allows it

// The handle on the parameter server of one drive. Parameters, enumerators
// and groups made through it keep a plain pointer to it; it must outlive
// them.
//
// Threads: a device, and everything made through it, is used on the thread
// that created it (the servers are single-threaded objects); nothing here
// locks. Every call into the server, QueryInterface, AddRef and Release
// included, runs under the crash guard; after a fault the instance is marked
// crashed and every later call raises DLLBrokenException without reaching
// the server.
class DLLDevice {
public:
    explicit DLLDevice(const std::string& progId);
    // The copy gets its own instance on the same server object, with its
    // own crashed flag from then on. A fault in the server's AddRef marks
    // the source crashed and raises DLLBrokenException.
    DLLDevice(const DLLDevice& other);
    DLLDevice& operator=(const DLLDevice&) = delete;
    virtual ~DLLDevice();

    DLLInstance* getInstance() const noexcept { return m_instance.get(); }
    const std::string& getProgID() const noexcept { return m_instance->progId; }
    pdll::IParameterDll* getRoot() const noexcept { return m_instance->root.get(); }

    // Reads the server's parameter-number list once; later calls change
    // nothing.
    void loadParameterNumbers();
    const FlatIntMap<int>& getParameterPositions() const noexcept { return m_instance->positions; }
    const std::vector<int>& getParameterNumberList() const noexcept { return m_instance->numbers; }
    const FlatMap<std::pair<int, std::uint16_t>, int>& getOccurrences() const noexcept {
        return m_instance->occurrences;
    }
    const FlatIntMap<std::uint16_t>& getRepeats() const noexcept { return m_instance->repeats; }

    // What the server lists. Empty when the call fails or gives no
    // enumerator; a crash raises DLLBrokenException.
    std::shared_ptr<CAllParametersEnumerator> getAllParameters();
    std::shared_ptr<CAllParametersEnumerator> getDependentParameters();
    std::shared_ptr<CAllParametersEnumerator> getOptionParameters();
    std::shared_ptr<CParameterGroupEnumerator> getGroups();
    // Both the allowed setups and the setup range must come.
    std::shared_ptr<CAllowedParameterSetups> getAllowedSetups();

    // Reads the server's "name;number" application values into the map (a
    // later name overwrites); false when the server has none to give or an
    // item is no text (the values read before it stay).
    bool loadApplicationValues(std::map<std::string, int>& values);

    // Runs one server operation (returning an HRESULT) under the crash
    // guard: GuardCrashed at once when the instance is marked crashed, and
    // when the operation faults or throws (the instance is marked then).
    template <typename Op>
    int guardedCall(Op&& operation, bool notImplementedAllowed = false) {
        pdll::HRESULT hr = pdll::S_OK;
        if (!runGuarded(operation, hr)) {
            return GuardCrashed;
        }
        if (notImplementedAllowed && hr == pdll::E_NOTIMPL) {
            return GuardNotImplemented;
        }
        return pdll::failed(hr) ? GuardFailed : GuardSucceeded;
    }

    // GuardFailed -> std::runtime_error "Function call failed"; GuardCrashed
    // -> DLLBrokenException naming the server; other results pass.
    void checkGuardResult(int result) const;
    [[noreturn]] void throwBroken() const;

    // A server call whose HRESULT the caller reads itself; a fault raises
    // DLLBrokenException, also for every call after it.
    template <typename Op>
    pdll::HRESULT callServer(Op&& operation) {
        pdll::HRESULT hr = pdll::S_OK;
        if (!runGuarded(operation, hr)) {
            throwBroken();
        }
        return hr;
    }

    // Asks a server object for another role under the guard (empty when it
    // does not play it); DLLBrokenException when the instance is crashed or
    // the object faults.
    template <typename U, typename T>
    pdll::ComPtr<U> query(const pdll::ComPtr<T>& object) {
        pdll::ComPtr<U> result;
        callServer([&] {
            result = object.template query<U>();
            return pdll::S_OK;
        });
        return result;
    }

    // Reads an enumerator to its end (Next(1) while S_OK).
    std::vector<pdll::Variant> readAll(pdll::IEnumVARIANT* items);
    std::vector<pdll::ComPtr<pdll::IUnknown>> readAll(pdll::IEnumUnknown* items);

    // The calls that open a drive of the installed databases. A negative
    // result of the file loads is a refusal.
    pdll::HRESULT loadLanguageFile(const std::string& path);
    pdll::HRESULT loadPudFile(const std::string& path);
    // False when the server has no setup role.
    bool prepareSetup();
    // Through the options role with the three names when the server has it,
    // else the root's own apply call.
    pdll::HRESULT applyOptions(const std::string& option3, const std::string& option4, const std::string& option5);
    // The server's option-combination text ("" for an empty answer); false
    // when the call fails or the answer is of another kind.
    bool getOptionCombinationText(std::string& text);

private:
    template <typename Op>
    bool runGuarded(Op& operation, pdll::HRESULT& hr) {
        DLLInstance* instance = m_instance.get();
        if (!instance || instance->crashed) {
            return false;
        }
        auto body = [&] { hr = operation(); };
        if (pdll::guard::run(body) != pdll::guard::Outcome::Returned) {
            instance->crashed = true;
            return false;
        }
        return true;
    }

    // The occurrence and repeat maps of the number list.
    void indexNumbers();

    std::unique_ptr<DLLInstance> m_instance;
};
