#pragma once

#include <string>

#include "TLV/TLV_Tag.h"
#include "common/State.h"

// A text with the name of the locale it was written in: how the oldest
// project files (below revision 24) store the texts of string values and
// choice items. Readers keep only the text.
class CLocaleString : public IMemento {
public:
    CLocaleString() = default;
    CLocaleString(std::string localeName, std::string text)
        : m_localeName(std::move(localeName)), m_text(std::move(text)) {}

    std::string getText() const { return m_text; }
    const std::string& getLocaleName() const noexcept { return m_localeName; }

    // Two counted texts: the locale name, then the text.
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;

private:
    std::string m_localeName;
    std::string m_text;
};

// The six tags with which one routine writes either list of a drive's alarm
// record: the alarms with one set, the warnings with the other.
struct ListTagSet {
    tlv::Tag array;
    tlv::Tag detailedRecord;
    tlv::Tag description;
    tlv::Tag code;
    tlv::Tag record;
    tlv::Tag text;
};

const ListTagSet& alarmTagSet();
const ListTagSet& warningTagSet();
