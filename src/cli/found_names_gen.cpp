// Writes, as a header pictavo-cli is built with, the names the finds of each scan are
// filed under, from the engine's type table: the client links none of the engine, yet
// its table of kinds follows every row the engine gains.
// Usage: found_names_gen OUTPUT
#include <cstdio>
#include <string>

#include "engine/engine_internal.h"
#include "wire/scan_mask.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: found_names_gen OUTPUT\n");
        return 2;
    }
    const struct {
        const char* constant;
        uint32_t mask;
    } scans[] = {
        {"kFoundByFullScan", 0},
        {"kFoundByPhotos", kScanPhotos},
        {"kFoundByMedia", kScanMedia},
        {"kFoundByDocuments", kScanDocuments},
    };
    std::string text =
        "// Made at build time by found_names_gen from the engine's type table: the names the\n"
        "// finds of each scan are filed under, blank-separated.\n"
        "#pragma once\n\n";
    for (const auto& scan : scans)
        text += std::string("inline constexpr const char* ") + scan.constant + " = \"" +
                found_names_of_kinds(static_cast<int>(scan.mask)) + "\";\n";
    // Written whole under another name first, so that a failed run leaves no half header.
    const std::string partial = std::string(argv[1]) + ".partial";
    FILE* out = fopen(partial.c_str(), "w");
    if (!out) {
        perror(partial.c_str());
        return 1;
    }
    const bool written = fwrite(text.data(), 1, text.size(), out) == text.size();
    if (fclose(out) != 0 || !written || rename(partial.c_str(), argv[1]) != 0) {
        perror(argv[1]);
        remove(partial.c_str());
        return 1;
    }
    return 0;
}
