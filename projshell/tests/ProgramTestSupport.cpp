/*
 * Replaces the placeholder "T/" with the path of the temporary folder, in a single text or a list
 * of texts, and supplies helpers for putting together expected output.
 */
#include "projshell/tests/ProgramTestSupport.h"

namespace kv_test {

std::string TestFolder::expand(const std::string& text) const {
    const std::string folder = m_folder.path().string() + "/";
    std::string out;
    std::size_t start = 0;
    for (std::size_t found = text.find("T/"); found != std::string::npos; found = text.find("T/", start)) {
        out += text.substr(start, found - start) + folder;
        // The search goes on behind the placeholder in the source text, so a folder path that
        // itself holds "T/" is not expanded again.
        start = found + 2;
    }
    return out + text.substr(start);
}

std::vector<std::string> TestFolder::expand(const std::vector<std::string>& texts) const {
    std::vector<std::string> out;
    for (const std::string& text : texts) {
        out.push_back(expand(text));
    }
    return out;
}

std::vector<std::string> commandList() {
    return {"Valid commands are:", "-quit  -help  -revision  -open  -save  -save_version  -archive  -difference  ",
            "-version  ", "Type -help \"-help\" for more help."};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace kv_test
