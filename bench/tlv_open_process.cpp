// The TLV core alone opening a file and ending: the yardstick of a whole
// projshell -open process.
#include <cstdio>
#include <filesystem>

#include "TLV/TLV_Document.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tlv_open_process <file>\n");
        return 2;
    }
    try {
        const tlv::Document document(std::filesystem::path(argv[1]).wstring());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
