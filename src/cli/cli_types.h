// The types pictavo-cli can pick, by the folder a found file is filed under (its
// extension), and the scan kinds that find them: a list of types becomes the
// smallest scan that holds them all, so the helper looks for nothing more.
#pragma once

#include <set>
#include <string>

struct ScanKind {
    const char* name;  // as --kind takes it
    int mask;          // the helper's type mask; 0 is the full scan
    const char* types; // the folders its finds are filed under, blank-separated
};

// all, photo, media, document; the full scan first.
extern const ScanKind kScanKinds[];
extern const int kScanKindCount;

// The kind named, or null.
const ScanKind* FindScanKind(const std::string& name);
// Every type some scan finds, blank-separated, in kind order.
std::string KnownTypes();
// True when a scan with mask files type's finds under that folder.
bool KindFinds(int mask, const std::string& type);
// The smallest mask whose scan finds every one of types: the kinds' bits where
// each type belongs to a kind, or 0 (the full scan) when one belongs to none.
// False with *problem set when a type is unknown or no one scan finds them all.
bool MaskForTypes(const std::set<std::string>& types, int* mask, std::string* problem);
