/*
 * Saves and restores a text with its locale name as two strings in one fixed order, and hands out
 * the alarm and warning tag sets, each built on its first request.
 */
#include "parameters/LocaleString.h"

#include "common/ProjectFileTags.h"

void CLocaleString::getState(CState& state, std::locale locale, int, const CParameter*) const {
    state.imbue(locale);
    state.writeString(m_localeName);
    state.writeCString(m_text);
}

void CLocaleString::setState(CState& state, std::locale locale, int, CParameter*) {
    state.imbue(locale);
    state.readString(m_localeName);
    state.readCString(m_text);
}

const ListTagSet& alarmTagSet() {
    using namespace projectfile;
    // The initializers are positional, so their order must follow the members of ListTagSet.
    static const ListTagSet tags{ALARMS_ARRAY, DETAILED_ALARM_RECORD, ALARM_DESCRIPTION,
                                 ALARM_CODE,   ALARM_RECORD,          ALARM_TEXT};
    return tags;
}

const ListTagSet& warningTagSet() {
    using namespace projectfile;
    static const ListTagSet tags{WARNINGS_ARRAY, DETAILED_WARNING_RECORD, WARNING_DESCRIPTION,
                                 WARNING_CODE,   WARNING_RECORD,          WARNING_TEXT};
    return tags;
}
