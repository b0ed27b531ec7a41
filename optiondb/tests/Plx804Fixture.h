/*
 * Composes PLX804 database text and writes it into a folder kept by a CommonFilesFolder member. A
 * test passes series, settings and items to the static text builder, then hands the result to
 * write under the file name it wants. Description files go through the same write call as plain
 * text.
 */
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "optiondb/tests/CommonFilesFixture.h"

namespace testing_support {

// Builds PLX804 database trees in a private common-files folder.
class Plx804Tree {
public:
    struct Item {
        std::string version;
        std::string databaseVersion = "1";
        std::string applicationName = "App";
        std::string descriptionFile = "desc.xml";
    };

    std::filesystem::path folder() const { return m_common.databaseFolder("PLX804"); }

    void write(const std::string& name, const std::string& text) const {
        CommonFilesFolder::write(folder() / name, text);
    }

    // A database file's text: the series, the GlobalSettings lines and the
    // items as <Item> elements.
    static std::string database(const std::vector<std::string>& series, const std::string& settings,
                                const std::vector<Item>& items) {
        // Nothing is escaped here: settings goes in as raw markup, so a caller can pass whole
        // elements, but an item text holding & or < would break the XML.
        std::string text = "<?xml version=\"1.0\"?>\n<root>\n<GlobalSettings>" + settings;
        for (const auto& s : series) {
            text += "<SupportedSeries>" + s + "</SupportedSeries>";
        }
        text += "</GlobalSettings>\n<VersionsTable>\n";
        for (const auto& item : items) {
            text += "<Item><Version>" + item.version + "</Version><DatabaseVersion>" + item.databaseVersion +
                    "</DatabaseVersion><ApplicationName>" + item.applicationName +
                    "</ApplicationName><VersionDescriptionFileName>" + item.descriptionFile +
                    "</VersionDescriptionFileName></Item>\n";
        }
        return text + "</VersionsTable>\n</root>\n";
    }

private:
    CommonFilesFolder m_common;
};

}  // namespace testing_support
