#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/XMLDocument.h"
#include "parameters/ParameterID.h"

// The drive information file "driveinfo.xml": per drive key the parameters
// that hold a drive's alarm words, warning words, fault log and time stamps,
// and the texts of its alarms and faults by language. Queries never throw;
// what they cannot answer gives empty lists, false or the default text.
class XmlDriveHandler {
public:
    static constexpr const char* FileName = "driveinfo.xml";

    // Loads the file; std::runtime_error "Failed to load driveinfo.xml" after
    // printing the failure on the console.
    explicit XmlDriveHandler(const std::string& path = FileName);

    // The process-wide handler of "driveinfo.xml" in the folder the program
    // was started in, loaded on first use. A failed load throws and is tried again on the
    // next call.
    static XmlDriveHandler& getInstance();
    // Tests only: the next getInstance loads the file again, from the
    // current folder.
    static void resetInstanceForTests();

    // The key of the series, else of the base drive; lower case, empty when
    // the file knows neither.
    std::string getDriveKey(const std::string& series, const std::string& baseDrive);

    std::vector<CParameterID> getAlarmWordIds(const std::string& series, const std::string& baseDrive,
                                              const std::string& option);
    std::vector<CParameterID> getWarningWordIds(const std::string& series, const std::string& baseDrive,
                                                const std::string& option);
    bool getFaultDefinition(const std::string& series, const std::string& baseDrive, CParameterID& codeId,
                            CParameterID& timeId, CParameterID& valueId, int& arrayBegin, int& arrayEnd);
    std::vector<CParameterID> getOptionalFaultIds(const std::string& series, const std::string& baseDrive);
    // The alternative id is (-1, -1) when the drive names none.
    bool getTimeStampIds(const std::string& series, const std::string& baseDrive, CParameterID& timeStampId,
                         CParameterID& alternativeId);
    // The language is an XML language key ("german"); a text missing in it is
    // taken from "english".
    std::wstring getFaultText(const std::string& series, const std::string& baseDrive, unsigned code,
                              const std::string& language);
    // {code, text}; {-1, default text} when the bit has no entry.
    std::pair<int, std::wstring> getAlarmText(const std::string& series, const std::string& baseDrive,
                                              const CParameterID& wordParameter, unsigned bit,
                                              const std::string& language);

private:
    std::vector<CParameterID> wordIds(const std::string& series, const std::string& baseDrive, const char* group,
                                      const char* word, const std::string& option);
    bool findText(CXMLNode& node, const std::string& query);

    CXMLDocument m_document;
};

// The text of a fault or alarm the file does not describe.
inline constexpr const wchar_t* UnknownErrorText = L"Unknown or unspecified error";
