#pragma once

#include <cstddef>
#include <string>

// A handle on a property name ("Setup 1", "Factory Setup", ...) in the
// process-wide name registry. The registry only grows: a text keeps its
// number for the whole run. It always holds the nine start-up names with the
// numbers 0 to 8 (see property_name below). Single-threaded, unlocked.
class CEnumeratedString {
public:
    // The start-up names, by their fixed numbers.
    enum class StartupName {
        Setup0 = 0,
        Setup1,
        Setup2,
        Setup3,
        Setup4,
        FactorySetup,
        FactoryDefaultRead,
        SpecialMin,
        SpecialMax,
    };
    static constexpr int StartupNameCount = 9;

    // An invalid handle (number -1), as map entries start.
    constexpr CEnumeratedString() noexcept = default;
    // The handle of a registered number; std::range_error
    // "No EnumeratedString with such index" for any other.
    explicit CEnumeratedString(int number);
    // The handle of the text, registering it when new.
    explicit CEnumeratedString(const std::string& text);
    static constexpr CEnumeratedString startupName(StartupName name) noexcept {
        return CEnumeratedString(static_cast<int>(name), Checked{});
    }

    // The text's number; a new text is registered with the next number.
    static int lookupIndex(const std::string& text);
    // The text of a number; std::out_of_range for a number not registered.
    // The reference stays valid until the registry is reset.
    static const std::string& lookupString(int number);

    // The handle's text ("" for an invalid handle).
    const char* getText() const;
    std::size_t getLength() const;

    int getIndex() const noexcept { return m_number; }
    bool isValid() const noexcept { return m_valid; }

    friend constexpr bool operator==(const CEnumeratedString&, const CEnumeratedString&) noexcept = default;

    // Returns the registry to its start-up state (the nine names only), so
    // tests do not depend on their order. Handles and text references of
    // later names become stale.
    static void resetRegistry();

private:
    struct Checked {};
    constexpr CEnumeratedString(int number, Checked) noexcept : m_number(number), m_valid(true) {}

    int m_number = -1;
    bool m_valid = false;
};

// The nine names every run starts with.
namespace property_name {
inline constexpr CEnumeratedString Setup0 = CEnumeratedString::startupName(CEnumeratedString::StartupName::Setup0);
inline constexpr CEnumeratedString Setup1 = CEnumeratedString::startupName(CEnumeratedString::StartupName::Setup1);
inline constexpr CEnumeratedString Setup2 = CEnumeratedString::startupName(CEnumeratedString::StartupName::Setup2);
inline constexpr CEnumeratedString Setup3 = CEnumeratedString::startupName(CEnumeratedString::StartupName::Setup3);
inline constexpr CEnumeratedString Setup4 = CEnumeratedString::startupName(CEnumeratedString::StartupName::Setup4);
inline constexpr CEnumeratedString FactorySetup =
    CEnumeratedString::startupName(CEnumeratedString::StartupName::FactorySetup);
inline constexpr CEnumeratedString FactoryDefaultRead =
    CEnumeratedString::startupName(CEnumeratedString::StartupName::FactoryDefaultRead);
inline constexpr CEnumeratedString SpecialMin =
    CEnumeratedString::startupName(CEnumeratedString::StartupName::SpecialMin);
inline constexpr CEnumeratedString SpecialMax =
    CEnumeratedString::startupName(CEnumeratedString::StartupName::SpecialMax);
}  // namespace property_name
