/*
 * Runs arbitrary bytes through the state reader, the stored file class and the XML document, and
 * calls broken() when a promised property does not hold. Malformed input is expected, so calls
 * that may reject it are wrapped in tolerate(), and the checks look at what was accepted. The main
 * property is stability: whatever could be read must come back equal after being written and read
 * again. The entry points share no objects, and the loops over input data are capped to bound the
 * work for one input.
 */
#include "TextFuzz.h"

#include <filesystem>
#include <fstream>
#include <locale>
#include <string>
#include <utility>
#include <vector>

#include "common/FileStorage.h"
#include "common/ProjectFileTags.h"
#include "common/State.h"
#include "common/XMLDocument.h"
#include "fuzz/FuzzEntry.h"

namespace textfuzz {

using fuzzentry::broken;
using fuzzentry::tolerate;

void stateText(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzzentry::text(data, size);
    {
        CState state(text);
        CStateBlock block;
        tolerate([&] { block.read(state); });
        CState again;
        block.write(again);
        CStateBlock copy;
        copy.read(again);
        // This holds even when the first read stopped early: the pairs gathered up to then form a
        // block that must survive writing.
        if (copy.pairs() != block.pairs()) broken("a state block does not read back");
    }
    CState state(text);
    std::vector<std::pair<std::string, std::string>> pairs;
    // The loop ends at the first failed read or after 256 pairs. The state is tested again before
    // a pair is kept, so one whose read failed is left out.
    for (int i = 0; i < 256 && state; ++i) {
        std::pair<std::string, std::string> pair;
        tolerate([&] { readStringPair(state, pair); });
        if (state) pairs.push_back(std::move(pair));
    }
    CState out;
    // All pairs go into one state before the first is read back, so a string that consumed too
    // much or too little would spoil the pairs after it.
    for (const auto& pair : pairs) writeStringPair(out, pair);
    for (const auto& pair : pairs) {
        std::pair<std::string, std::string> back;
        readStringPair(out, back);
        if (back != pair) broken("a string pair does not read back");
    }
}

namespace {

// Name and extension are checked separately because each could carry a path of its own. Both kinds
// of slash are refused on every platform, and so are the two folder names that contain no slash.
void checkName(const CFileStorage& file) {
    for (const std::string& part : {file.getName(), file.getExtension()}) {
        if (part.find_first_of("/\\") != std::string::npos || part == "." || part == "..") {
            broken("a stored file name leads out");
        }
    }
}

}  // namespace

void storedFile(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzzentry::text(data, size);
    {
        // The number in front is read first and its tab stays in the stream, so setState() starts
        // in the middle of a state, directly behind another field.
        CState state("1\t" + text);
        int before = 0;
        state >> before;
        CFileStorage file;
        bool read = false;
        tolerate([&] {
            file.setState(state, std::locale::classic(), 75, nullptr);
            // Reached only if setState() returned without throwing. The name and size checks below
            // apply in either case, since a refused file must not leave bad contents behind; the
            // save is tried only for a file that was read.
            read = true;
        });
        checkName(file);
        if (file.getData().size() > CFileStorage::MaxStateDataSize) broken("stored file above its limit");
        if (read) {
            CState saved;
            file.getState(saved, std::locale::classic(), 75, nullptr);
            // The saved text gets the same leading number, so the second setState() starts from
            // the same kind of position as the first.
            CState again("1\t" + saved.str());
            again >> before;
            CFileStorage back;
            back.setState(again, std::locale::classic(), 75, nullptr);
            if (back.getName() != file.getName() || back.getExtension() != file.getExtension() ||
                back.getData() != file.getData()) {
                broken("a stored file changes across a save");
            }
        }
    }
    std::wstring name;
    for (std::size_t i = 0; i + 1 < size && name.size() < 5000; i += 2) {
        // Each pair of bytes makes one character, low byte first: 41 00 is 'A'. An odd last byte
        // is ignored. Lone surrogates can arise this way, and the name must be stable across a
        // save for them too.
        name.push_back(static_cast<wchar_t>(data[i] | data[i + 1] << 8));
    }
    tolerate([&] {
        auto record = std::make_shared<tlv::Record>(projectfile::FILE_RECORD);
        record->setWString(projectfile::FILE_NAME, name);
        // The contents are cut to 64 bytes because this part compares names and extensions only.
        record->setBinary(projectfile::FILE_DATA, data, static_cast<std::uint32_t>(std::min<std::size_t>(size, 64)));
        const CFileStorage file(record);
        checkName(file);
        const CFileStorage back(file.serialize());
        if (back.getName() != file.getName() || back.getExtension() != file.getExtension()) {
            broken("a stored file name changes across a save");
        }
    });
}

void xmlLoad(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path file = fuzzentry::scratch("xml-fuzz-") / "input.xml";
    // load() takes a path, so the bytes have to go through a file. The temporary stream is closed
    // at the end of this statement, which makes the contents complete before they are loaded.
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
    CXMLDocument document;
    if (!document.load(file.string())) {
        // A refusal is a normal outcome, but the caller must be able to report it, so the error
        // code may not be 0.
        if (document.parseError().code == 0) broken("a failed load without its error");
        return;
    }
    tolerate([&] {
        CXMLNodeList series;
        if (document.selectNodes(series, "/root/GlobalSettings/SupportedSeries")) {
            for (std::size_t i = 0; i < series.length() && i < 64; ++i) {
                std::string text;
                document.getNodeText(text, series.item(i));
                // Values from the file go into later queries quoted.
                CXMLNode match;
                // Without quoteLiteral(), a quote character in the text could end the literal
                // early and change the meaning of the query.
                document.selectSingleNode(match, "/root/VersionsTable/*[Series=" + CXMLDocument::quoteLiteral(text) +
                                                     "]");
            }
        }
        for (const char* table : {"/root/VersionsTable", "/root/ParametersTable", "/root/GlobalSettings"}) {
            CXMLNode node;
            if (!document.selectSingleNode(node, table)) continue;
            const CXMLNodeList children = node.childNodes();
            for (std::size_t i = 0; i < children.length() && i < 64; ++i) {
                const CXMLNode child = children.item(i);
                std::string text;
                // The results are not compared. The calls are made for their own sake, on children
                // that may lack text, the attribute or the OptionUIDs node.
                document.getNodeText(text, child);
                document.getAttribute("Name", text, child);
                CXMLNode uids;
                document.selectSingleNode(uids, "OptionUIDs", child);
            }
        }
    });
}

}  // namespace textfuzz
