/*
 * Opens the parameter server of an installed drive database and reads the option combinations a
 * server offers. Opening runs in a fixed order: language files, one PUD file, setup, options,
 * parameter numbers. The descriptor supplies the options and perhaps a stored PUD file name, and
 * receives the name of a file that was chosen in its place. The option text is parsed line by line
 * into groups of four options, and what was parsed before a malformed line is kept.
 */
#include "projshell/Persona/DatabaseServer.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "platform/ServerActivation.h"
#include "common/FileHelper.h"
#include "projshell/Persona/DatabaseVersionHandler.h"
#include "projshell/Persona/FileRecord.h"
#include "projshell/Persona/WellspringDriveDatabase.h"
#include "projshell/Persona/WellspringPersonaDescriptor.h"

namespace {

const char* const CrashedText = "Unable to create drive, parameterDll crashed.";

std::string trimWhite(const std::string& text) {
    // Text of white space alone gives npos here and must return early, as substr throws when it
    // starts beyond the end.
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

// One field up to the next ';' (false when there is none).
bool takeField(std::string& rest, std::string& field) {
    // On failure both strings stay unchanged. On success the ';' is consumed too: "A;x" gives the
    // field "A" and leaves "x".
    const auto end = rest.find(';');
    if (end == std::string::npos) {
        return false;
    }
    field = rest.substr(0, end);
    rest = rest.substr(end + 1);
    return true;
}

bool keyStartsWith(const std::string& key, char letter) {
    // Only the first character counts, in either case, so "a1" passes for 'A'. The cast is needed
    // because toupper is undefined for negative char values.
    return !key.empty() && std::toupper(static_cast<unsigned char>(key.front())) == letter;
}

// A key with its letter, then a value followed by ';'.
bool takeKeyAndValue(std::string& rest, char letter, std::string& value) {
    std::string key;
    return takeField(rest, key) && keyStartsWith(key, letter) && takeField(rest, value);
}

// Takes the line by value because the fields are cut off its front. "A;x;B;y;C;z" gives x, y, z
// and "NONE", and "A;x;B;y;C;z;C;w" gives w as the fourth option.
bool parseLine(std::string rest, OptionCombination& combination) {
    std::string a;
    std::string b;
    if (!takeKeyAndValue(rest, 'A', a) || !takeKeyAndValue(rest, 'B', b)) {
        return false;
    }
    std::string key;
    if (!takeField(rest, key) || !keyStartsWith(key, 'C')) {
        return false;
    }
    std::string c;
    std::string d = "NONE";
    // The third value may be the last on the line, so takeField, which insists on a ';', cannot
    // read it. Once a ';' does follow, a second C key is required: "A;x;B;y;C;z;" is refused.
    const auto end = rest.find(';');
    c = rest.substr(0, end);
    if (end != std::string::npos) {
        rest = rest.substr(end + 1);
        if (!takeField(rest, key) || !keyStartsWith(key, 'C')) {
            return false;
        }
        d = rest.substr(0, rest.find(';'));
    }
    combination = {CDriveOption(a, 3), CDriveOption(b, 4), CDriveOption(c, 5), CDriveOption(d, 6)};
    return true;
}

bool isLanguageFile(const std::string& name) {
    // Without this test the unsigned subtraction below would wrap for names shorter than four
    // characters.
    if (name.size() < 4) {
        return false;
    }
    std::string extension = name.substr(name.size() - 4);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".lng";
}

bool tryPud(DatabaseDLLDevice& device, const std::string& folder, const std::string& name) {
    // Set before the attempt, so after a refusal the path still names the refused file until the
    // next try.
    device.pudPath = folder + "/" + name;
    return !pdll::failed(device.loadPudFile(device.pudPath));
}

using PudList = std::vector<std::shared_ptr<driver_op_logic::PudFile>>;

// Candidates of the stored file's variant first; refused ones drop out.
bool matchPud(DatabaseDLLDevice& device, const std::string& folder, const driver_op_logic::PudFile& reference,
              PudList candidates, CWellspringPersonaDescriptor& descriptor) {
    using Test = bool (*)(const driver_op_logic::PudFile&, const driver_op_logic::PudFile&);
    // Ordered from the closest match to the loosest: all three variant parts, text with character
    // 23, text with character 17, text alone, then whatever is left. Reordering changes which file
    // a drive gets when several would load.
    const Test passes[] = {
        [](const driver_op_logic::PudFile& c, const driver_op_logic::PudFile& r) {
            return c.variantChar17() == r.variantChar17() && c.variantText() == r.variantText() &&
                   c.variantChar23() == r.variantChar23();
        },
        [](const driver_op_logic::PudFile& c, const driver_op_logic::PudFile& r) {
            return c.variantText() == r.variantText() && c.variantChar23() == r.variantChar23();
        },
        [](const driver_op_logic::PudFile& c, const driver_op_logic::PudFile& r) {
            return c.variantChar17() == r.variantChar17() && c.variantText() == r.variantText();
        },
        [](const driver_op_logic::PudFile& c, const driver_op_logic::PudFile& r) {
            return c.variantText() == r.variantText();
        },
        [](const driver_op_logic::PudFile&, const driver_op_logic::PudFile&) { return true; },
    };
    for (const Test test : passes) {
        for (auto it = candidates.begin(); it != candidates.end();) {
            // A candidate that fails the test stays in the list for a looser pass; one the server
            // refuses is erased, so it is not tried twice. erase returns the next element, hence
            // the loop header has no increment.
            if (!test(**it, reference)) {
                ++it;
                continue;
            }
            if (tryPud(device, folder, (*it)->fileName())) {
                descriptor.setPudFileName((*it)->fileName());
                return true;
            }
            it = candidates.erase(it);
        }
    }
    return false;
}

void loadPud(DatabaseDLLDevice& device, const std::string& folder, CWellspringPersonaDescriptor& descriptor) {
    const PudList candidates = listPudFiles(descriptor);
    // A stored name is tried as it stands first, and the descriptor then keeps it. If that fails,
    // or the name is not a plain file name, it serves only as the reference for matchPud.
    const std::string stored = descriptor.getPudFileName();
    bool loaded = false;
    if (!stored.empty()) {
        // The name comes from the project file: only a file of the folder
        // is handed to the server.
        loaded = (file_record::isPlainName(stored) && tryPud(device, folder, stored)) ||
                 matchPud(device, folder, driver_op_logic::PudFile(stored), candidates, descriptor);
    } else {
        // With no stored name there is nothing to compare with, so the first candidate in list
        // order that loads is taken and recorded in the descriptor.
        for (const auto& candidate : candidates) {
            if (tryPud(device, folder, candidate->fileName())) {
                descriptor.setPudFileName(candidate->fileName());
                loaded = true;
                break;
            }
        }
    }
    if (!loaded) {
        throw PUDfileMissingException("No PUD files found for given power, voltage and series");
    }
}

}  // namespace

pdll::ComPtr<pdll::IParameterDll> createRootObject(const std::string& progId) {
    pdll::ComPtr<pdll::IParameterDll> root;
    if (pdll::failed(pdll::createInstance(progId, root))) {
        return {};
    }
    return root;
}

std::string getInprocServerPath(const std::string& progId) {
    return progId.empty() ? std::string() : pdll::inprocServerPath(progId);
}

bool isComServerLoadable(const std::string& progId) {
    const std::string path = getInprocServerPath(progId);
    // The empty path is ruled out first, so an unregistered ProgID causes no load attempt.
    return !path.empty() && pdll::isLibraryLoadable(path);
}

bool readOptionCombinationText(const std::string& progId, std::vector<OptionCombination>& combinations) {
    std::string text;
    // Covers both creating the server and the call, so either failure gives false with the
    // caller's list unchanged. Parsing comes after it and only appends.
    try {
        DLLDevice device(progId);
        if (!device.getOptionCombinationText(text)) {
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    parseOptionCombinationText(text, combinations);
    return true;
}

void parseOptionCombinationText(std::string text, std::vector<OptionCombination>& combinations) {
    // Trimming removes final line breaks, which would otherwise count as a blank line. A blank
    // line in the middle does not parse and ends the loop.
    text = trimWhite(text);
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string line = text.substr(0, end);
        // The last line needs its own case: npos + 1 wraps to 0, and substr would return the same
        // text for ever.
        text = end == std::string::npos ? std::string() : text.substr(end + 1);
        OptionCombination combination;
        if (!parseLine(line, combination)) {
            return;
        }
        combinations.push_back(std::move(combination));
    }
}

std::unique_ptr<DatabaseDLLDevice> createDLLDeviceForDatabase(
    const std::shared_ptr<const CAbstractDatabaseVersionHandler>& handler, CWellspringPersonaDescriptor& descriptor) {
    auto device = std::make_unique<DatabaseDLLDevice>(handler->getProgID(), handler);
    device->languageFolder = handler->getLngDirectory();
    device->option3 = descriptor.getOption(3).getName();
    device->option4 = descriptor.getOption(4).getName();
    device->option5 = descriptor.getOption(5).getName();
    device->option6 = descriptor.getOption(6).getName();
    try {
        std::vector<std::string> names;
        CFileHelper::findFiles(names, device->languageFolder + "/*.lng");
        bool accepted = false;
        // Each language file is offered to the server, even after one was accepted. Refusals are
        // tolerated as long as at least one file loads.
        for (const auto& name : names) {
            if (isLanguageFile(name) && !pdll::failed(device->loadLanguageFile(device->languageFolder + "/" + name))) {
                accepted = true;
            }
        }
        if (!accepted) {
            throw std::logic_error("Language file is corrupt or wrong version.");
        }
        loadPud(*device, handler->getPudDirectory(), descriptor);
        device->prepareSetup();
        // Options 5 and 6 share one argument. "X" and "Y" are passed as "X\rY\r", while "X"
        // without an option 6 goes as plain "X", with no closing "\r".
        device->applyOptions(device->option3, device->option4,
                             device->option6.empty() ? device->option5
                                                     : device->option5 + "\r" + device->option6 + "\r");
        device->loadParameterNumbers();
    } catch (const DLLBrokenException&) {
        // Replaces the server's own message with the fixed text. Other exceptions, such as the one
        // for a rejected set of language files, keep their type and message; in each case the
        // unique_ptr frees the device.
        throw DLLBrokenException(CrashedText);
    }
    return device;
}
