/*
 * Keeps parameter groups in two forms: a record saved as state text with a name per locale, and a
 * tree node built from a server group or a ready list. Both can carry a mask made from parameter
 * numbers before the name. The record drops the mask on writing and adds it on reading, so its
 * base number has to be set before setState. The node's server constructor picks parameters from a
 * sorted list, builds its subgroups recursively, takes over their parameters and only then numbers
 * itself.
 */
#include "parameters/ParameterGroup.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "ParameterDllWrapper/DLLGroup.h"
#include "platform/Locale.h"

namespace {

using Proxies = std::vector<CParameterProxy>;

// The first proxy from first on whose number is not before(): the group's
// numbers come sorted and mostly close together, so the search steps out
// from where the last one ended instead of halving the whole rest.
template <typename Before>
Proxies::const_iterator gallop(Proxies::const_iterator first, Proxies::const_iterator last, Before before) {
    // first only moves to a proxy that is still before(), so the answer lies between it and the
    // probe that stopped the loop. With numbers 10 to 17 and a search for 15, first goes to 11 and
    // 13, the probe at 17 stops it, and the rest is searched by halving.
    std::ptrdiff_t step = 1;
    while (last - first > step && before(first[step].getID().getNumber())) {
        first += step;
        step *= 2;
    }
    const auto end = last - first > step ? first + step : last;
    return std::partition_point(first, end,
                                [&before](const CParameterProxy& p) { return before(p.getID().getNumber()); });
}

}  // namespace

// ---- CParameterGroup ----

CParameterGroup::CParameterGroup(const CParameterGroup& other)
    : IMemento(other),
      m_id(other.m_id),
      m_names(other.m_names),
      m_hundreds(other.m_hundreds),
      m_secondNumber(other.m_secondNumber) {}

CParameterGroup& CParameterGroup::operator=(const CParameterGroup& other) {
    if (this != &other) {
        m_names = other.m_names;
    }
    m_id = other.m_id;
    m_secondNumber = other.m_secondNumber;
    m_hundreds = other.m_hundreds;
    return *this;
}

bool CParameterGroup::setName(const std::locale& locale, const std::string& name) {
    const bool hadNames = !m_names.empty();
    m_names.emplace(platform::localeName(locale), name);
    return hadNames;
}

std::string CParameterGroup::getName(const std::locale& locale) const {
    if (m_names.empty()) {
        throw std::runtime_error("CParameterGroup::getName -- no name defined for that locale");
    }
    const auto found = m_names.find(platform::localeName(locale));
    return found != m_names.end() ? found->second : m_names.begin()->second;
}

void CParameterGroup::getState(CState& state, std::locale locale, int revision, const CParameter*) const {
    state.imbue(locale);
    state << m_id << '\t';
    // Only the fields the reader of the revision takes: written at older
    // revisions they would shift every field after them.
    if (revision > 30) {
        state << m_secondNumber << '\t';
    }
    if (revision > 19) {
        state << (m_hundreds ? 1 : 0) << '\t';
    }
    state << static_cast<unsigned long>(m_names.size()) << '\t';
    for (const auto& [localeName, name] : m_names) {
        state.writeString(localeName);
        state.writeString(withoutMask(name));
    }
}

void CParameterGroup::setState(CState& state, std::locale locale, int revision, CParameter*) {
    state.imbue(locale);
    state >> m_id;
    if (revision > 30) {
        state >> m_secondNumber;
    }
    if (revision > 19) {
        state >> m_hundreds;
    }
    unsigned long count = 0;
    state >> count;
    // Takes the TAB left after the count, so that readString starts at the first counted text.
    state.get();
    // The hundreds flag has to be known by now, as it picks the mask: base number 1523 gives
    // "15-**" with it and "15-2*" without. Up to revision 19 the text has no flag and the member's
    // present value decides.
    const int n = m_baseParameterNumber;
    const std::string mask = m_hundreds ? std::to_string(n / 100) + "-**"
                                        : std::to_string(n / 100) + "-" + std::to_string((n % 100) / 10) + "*";
    // A count the text does not back ends with the text.
    for (unsigned long i = 0; i < count && state; ++i) {
        std::string localeName;
        std::string name;
        state.readString(localeName);
        state.readString(name);
        if (!state) {
            break;
        }
        // The mask counts as present wherever it stands in the name; a group with id -1 gets none.
        if (m_id != -1 && name.find(mask) == std::string::npos) {
            name = mask + name;
        }
        m_names.emplace(localeName, name);
    }
}

// Scans for digits, a dash and then two stars or digits and one star, and returns the whole name
// once a character does not fit. "15-2* Ramp" becomes "Ramp", "15-2 Ramp" stays.
std::string withoutMask(const std::string& name) {
    enum class Scan { Digits, Dash, Tens, Star };
    Scan scan = Scan::Digits;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // isdigit is undefined for negative values, which a plain char can hold for letters beyond
        // ASCII.
        const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
        bool done = false;
        switch (scan) {
            case Scan::Digits:
                if (digit) {
                    continue;
                }
                if (c != '-' || i == 0) {
                    return name;
                }
                scan = Scan::Dash;
                continue;
            case Scan::Dash:
                if (digit) {
                    scan = Scan::Tens;
                } else if (c == '*') {
                    scan = Scan::Star;
                } else {
                    return name;
                }
                continue;
            case Scan::Tens:
                if (digit) {
                    continue;
                }
                if (c != '*') {
                    return name;
                }
                done = true;
                break;
            case Scan::Star:
                if (c != '*') {
                    return name;
                }
                done = true;
                break;
        }
        if (done) {
            std::size_t end = i + 1;
            if (end >= name.size()) {
                return name;  // only a mask
            }
            // setState joins mask and name without a space, so a space is skipped only where there
            // is one.
            if (name[end] == ' ') {
                ++end;
            }
            return name.substr(end);
        }
    }
    return name;
}

std::int32_t baseParameterNumber(const std::vector<std::string>& parameterTexts) {
    for (const std::string& text : parameterTexts) {
        if (const long number = std::strtol(text.c_str(), nullptr, 10); number != 0) {
            return static_cast<std::int32_t>(number);
        }
    }
    return 0;
}

// ---- device::ParameterGroup ----

namespace device {

ParameterGroup::ParameterGroup(const std::string& name, bool allParameters, int id,
                               const std::vector<CParameterProxy>& parameters, bool hundreds, bool custom, bool menu)
    : m_originId(id),
      m_id(id),
      m_name(name),
      m_parameters(parameters),
      m_hundreds(hundreds),
      m_groupNumber(id),
      m_allParameters(allParameters),
      m_custom(custom),
      m_menu(menu) {
    if (m_parameters.empty()) {
        return;
    }
    const bool plain = !allParameters && !custom && !menu;
    // numberAndMask sets both name and group number. A special list with id -19 takes only the
    // mask, so its id is put back as the group number.
    if (plain || id == -19) {
        const int keptNumber = m_groupNumber;
        numberAndMask();
        if (!plain) {
            m_groupNumber = keptNumber;
        }
    }
}

ParameterGroup::ParameterGroup(const std::vector<CParameterProxy>& parameters, bool hundreds, int language,
                               std::shared_ptr<DLLGroup> serverGroup)
    : m_serverGroup(std::move(serverGroup)), m_hundreds(hundreds) {
    DLLGroup& server = *m_serverGroup;
    m_id = server.getID();
    m_name = server.getName(language);
    m_helpText = server.getHelpText(language);

    std::vector<int> numbers;
    if (server.getParameterNumbers(numbers)) {
        // Each search starts where the last one ended, so the numbers must ascend. A repeated
        // number finds an empty range and adds nothing twice.
        std::sort(numbers.begin(), numbers.end());
        auto from = parameters.cbegin();
        for (const int number : numbers) {
            const auto low = gallop(from, parameters.cend(), [number](int n) { return n < number; });
            // The elements of an array parameter share a number, so the range can hold several
            // proxies: for 1501 in 1500, 1501, 1501, 1502 it holds the middle two.
            const auto high = gallop(low, parameters.cend(), [number](int n) { return n <= number; });
            m_parameters.insert(m_parameters.end(), low, high);
            from = high;
        }
    }

    std::vector<std::shared_ptr<DLLGroup>> serverSubGroups;
    if (server.getSubGroups(serverSubGroups)) {
        const std::vector<CParameterProxy> list = m_parameters.empty() ? parameters : m_parameters;
        for (const auto& serverSub : serverSubGroups) {
            // Children of a group with id 0 are masked by hundreds, others by tens.
            auto sub = std::make_shared<ParameterGroup>(list, m_id == 0, language, serverSub);
            if (sub->isEmpty()) {
                continue;
            }
            // Drops a subgroup when one of its children has the id of a sibling accepted earlier:
            // after 3 and 5, a group 7 with a child 5 is left out. The subgroup's own id is not
            // compared.
            bool clash = false;
            for (const TPtr& mine : m_subGroups) {
                for (const TPtr& theirs : sub->m_subGroups) {
                    clash = clash || sameGroupId(mine, theirs);
                }
            }
            if (!clash) {
                m_subGroups.push_back(std::move(sub));
            }
        }
    }
    // Has to come before numberAndMask, so that a group without numbers of its own can be numbered
    // by its first subgroup's first parameter.
    for (const TPtr& sub : m_subGroups) {
        m_parameters.insert(m_parameters.end(), sub->m_parameters.begin(), sub->m_parameters.end());
    }
    if (!m_parameters.empty()) {
        numberAndMask();
    }
}

// Needs at least one parameter. A first parameter 1523 in group 15 gives group number 15 and
// "15-** " by hundreds, or 152 and "15-2* " by tens. Each call puts another prefix before the
// name.
void ParameterGroup::numberAndMask() {
    const CParameterProxy& first = m_parameters.front();
    const int group = first.getGroupID();
    const int number = first.getID().getNumber();
    m_groupNumber = m_hundreds ? number / 100 : number / 10;
    const std::string prefix = m_hundreds ? std::to_string(group) + "-** "
                                          : std::to_string(group) + "-" + std::to_string((number % 100) / 10) + "* ";
    m_name = prefix + m_name;
}

bool ParameterGroup::isEmpty() const {
    if (!m_parameters.empty()) {
        return false;
    }
    for (const TPtr& sub : m_subGroups) {
        if (!sub->isEmpty()) {
            return false;
        }
    }
    return true;
}

// Pass found as false. It carries the hit up the recursion: an empty result with found set means
// that current ended its subtree, and the level above answers with its next sibling. With A
// holding A1 and A2, followed by B, the step from A2 leads through A to B.
ParameterGroup::TPtr ParameterGroup::findNextGroup(const TPtr& current, bool& found) const {
    for (std::size_t i = 0; i < m_subGroups.size(); ++i) {
        const TPtr& sub = m_subGroups[i];
        const TPtr after = i + 1 < m_subGroups.size() ? m_subGroups[i + 1] : nullptr;
        if (!current) {
            return sub;
        }
        if (sub == current) {
            found = true;
            return !sub->m_subGroups.empty() ? sub->m_subGroups.front() : after;
        }
        if (TPtr next = sub->findNextGroup(current, found)) {
            return next;
        }
        if (found) {
            return after;
        }
    }
    return nullptr;
}

ParameterGroup::TPtr ParameterGroup::findSubGroupById(int id) const {
    for (const TPtr& sub : m_subGroups) {
        if (sub->m_id == id) {
            return sub;
        }
        if (TPtr below = sub->findSubGroupById(id)) {
            return below;
        }
    }
    return nullptr;
}

// Looks at direct subgroups only, while findSubGroupById searches each branch to its end before
// the next.
ParameterGroup::TPtr ParameterGroup::findSubGroupByNumber(int groupNumber) const {
    for (const TPtr& sub : m_subGroups) {
        if (sub->m_groupNumber == groupNumber) {
            return sub;
        }
    }
    return nullptr;
}

void ParameterGroup::setSubGroup(TPtr group) {
    if (!group) {
        throw std::runtime_error("NULL ptr at ParameterGroup::setSubGroup( TPtr parameterGroup )");
    }
    m_subGroups.push_back(std::move(group));
}

void ParameterGroup::addParameter(const CParameterProxy& parameter) {
    const CParameterID& id = parameter.getID();
    for (const CParameterProxy& mine : m_parameters) {
        if (mine.getID() == id) {
            throw std::runtime_error("This parameter already exists in group");
        }
    }
    // The name's mask and the group number are not renewed, even if the new parameter sorts to the
    // front.
    m_parameters.push_back(parameter);
    sortByIdentity(m_parameters.begin(), m_parameters.end());
}

}  // namespace device

bool sameGroupId(const device::ParameterGroup::TPtr& a, const device::ParameterGroup::TPtr& b) {
    return a->getId() == b->getId();
}
