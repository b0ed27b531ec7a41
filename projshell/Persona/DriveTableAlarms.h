#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/XMLDocument.h"
#include "parameters/ParameterID.h"

class CXMLPersonaDescriptor;

// The alarms file of an XML drive of the rating form: the parameters that
// hold its time stamp, faults, alarm words and warning words, and their texts
// by language. The path it was loaded from is its identity in the cache.
class CAlarmsDocument : public CXMLDocument {
public:
    static constexpr const char* FallbackFileName = "J900_Alarms.xml";

    // std::runtime_error "/Root/timestamp is missing in <file>" or
    // "Invalid /Root/timestamp[@parameternumber] in <file>".
    int getTimeStampParameterNumber();
    // std::runtime_error "/Root/faults@parameternumber is missing in <file>";
    // 0 when the element has no number.
    int getFaultParameterNumber();
    // In document order; std::runtime_error "parameternumber is missing in
    // <file>" for a word without number.
    std::vector<CParameterID> getAlarmsFileAlarmWords();
    std::vector<CParameterID> getAlarmsFileWarningWords();
    // The language is an XML language key; a text missing there is taken from
    // english. Empty when neither has it.
    std::wstring getAlarmsFileFaultText(const std::string& language, unsigned code);
    // One text (possibly empty) per bit set in the mask, bit 0 first.
    std::vector<std::string> getWordTexts(const std::string& language, const CParameterID& word,
                                          std::uint32_t mask);

private:
    std::vector<CParameterID> wordIds(const std::string& xpath);
    // False when no node matches.
    bool firstText(const std::string& xpath, std::string& text);
    std::string wordText(const std::string& language, int number, unsigned bit);
};

using AlarmsDocumentPtr = std::shared_ptr<CAlarmsDocument>;

// The folder of the drive tables: "DriveTablePath" of the product's settings
// key; empty when the key or the value is missing.
std::string getDriveTablePath();

// The path of the descriptor's alarms file: the first drive table
// ("DriveTable_*.xml" in the drive-table folder, by name) whose record fits
// the drive names it; else the fallback file of that folder.
std::string findAlarmsFilePath(const CXMLPersonaDescriptor& descriptor);

// The alarms document of the descriptor, loaded once per path and shared by
// every drive that uses it; null when it does not load (tried again on the
// next request).
AlarmsDocumentPtr getAlarmsDocument(const CXMLPersonaDescriptor& descriptor);

// Tests only: forgets every loaded alarms document.
void resetAlarmsDocumentsForTests();
