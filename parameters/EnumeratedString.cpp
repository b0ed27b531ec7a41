/*
 * Gives each distinct text a number and turns numbers back into texts. One registry serves the
 * whole program, and a CEnumeratedString refers to its text by number, so equal texts share a
 * number.
 */
#include "parameters/EnumeratedString.h"

#include <deque>
#include <stdexcept>
#include <unordered_map>

namespace {

// A deque, so the texts never move and references to them stay valid while
// the registry grows.
class Registry {
public:
    Registry() { seed(); }

    // Numbers handed out earlier may afterwards mean another text or none, and references to texts
    // become invalid.
    void reset() {
        m_texts.clear();
        m_numbers.clear();
        seed();
    }

    int lookup(const std::string& text) {
        const auto it = m_numbers.find(text);
        if (it != m_numbers.end()) {
            return it->second;
        }
        // The number is the text's position in the deque, so the first new text after the nine
        // start-up names gets 9.
        const int number = static_cast<int>(m_texts.size());
        m_texts.push_back(text);
        m_numbers.emplace(text, number);
        return number;
    }

    bool holds(int number) const noexcept { return number >= 0 && static_cast<std::size_t>(number) < m_texts.size(); }
    const std::string& text(int number) const { return m_texts[static_cast<std::size_t>(number)]; }

private:
    // The order fixes the numbers of the start-up names.
    void seed() {
        // "Setup 0" gets 0, "Factory Setup" 5 and "Special Max" 8, provided the registry is empty
        // when this runs.
        for (const char* name : {"Setup 0", "Setup 1", "Setup 2", "Setup 3", "Setup 4", "Factory Setup",
                                 "Factory Default Read", "Special Min", "Special Max"}) {
            lookup(name);
        }
    }

    std::deque<std::string> m_texts;
    std::unordered_map<std::string, int> m_numbers;
};

Registry& registry() {
    // Built on first use, so strings created during static initialisation find it ready.
    static Registry r;
    return r;
}

}  // namespace

CEnumeratedString::CEnumeratedString(int number) : m_number(number), m_valid(true) {
    if (!registry().holds(number)) {
        throw std::range_error("No EnumeratedString with such index");
    }
}

CEnumeratedString::CEnumeratedString(const std::string& text) : m_number(lookupIndex(text)), m_valid(true) {}

int CEnumeratedString::lookupIndex(const std::string& text) { return registry().lookup(text); }

const std::string& CEnumeratedString::lookupString(int number) {
    if (!registry().holds(number)) {
        throw std::out_of_range("Error, index is out of range in CEnumeratedString::lookupString.");
    }
    return registry().text(number);
}

// An unregistered number gives "" here, where lookupString throws.
const char* CEnumeratedString::getText() const { return registry().holds(m_number) ? registry().text(m_number).c_str() : ""; }

std::size_t CEnumeratedString::getLength() const {
    return registry().holds(m_number) ? registry().text(m_number).size() : 0;
}

void CEnumeratedString::resetRegistry() { registry().reset(); }
