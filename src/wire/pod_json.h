// JSON text of the pod records, both ways, and plain record forms for the client.
// Compact text, members in a fixed order, "" for null strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wire/json.h"

#include "wire/pod.h"

// The node object of dir and, under "children_dir", every node below it
// (present only when the node has children). Files are never included.
std::string ConvertPodDirToJson(const sPodDir* dir);
// The flat file object: "name","dir","path","offset","size","block_size", then,
// unless all five hold their defaults (a carved find in one piece, nothing more
// known), "original_path","state","modified_time","possibly_damaged" and "runs" (an
// array of [offset, length] pairs, [] for a file in one piece).
std::string ConvertPodFileToJson(const sPodFile* file);
// A new record (owned by the caller, FreePodFile) from a file object, or null when
// the text is not one JSON object or lacks one of the first six members with its
// type (strings without zero bytes; unsigned integers). The later five are optional
// (an older peer sends none of them) but refused when of another type: a string; a
// state 0-3; a signed 64-bit time; 0 or 1; at most kPodFileMaxRuns pairs of unsigned
// 64-bit numbers. Empty strings stay null; "block_size" keeps its low 32 bits. Other
// members are ignored.
sPodFile* ConvertJsonToPodFile(const char* text);
sPodFile* ConvertJsonToPodFile(const char* text, size_t length);

// Parses text as exactly one JSON object (no trailing text). Iterative, so deep
// nesting from a hostile peer cannot exhaust the stack.
bool ParseJsonObject(std::string_view text, rapidjson::Document* doc);

// A found file as the client holds and sends it.
struct PodFileRecord {
    std::string name, dir, path;
    uint64_t offset = 0, size = 0, block_size = 0;
    std::string original_path{};  // empty for a carved find
    int32_t state = kPodFileCarved;
    int64_t modified_time = 0;
    int32_t possibly_damaged = 0;
    std::vector<sPodRun> runs{};  // empty when the data is one piece
};
// The client's file object; same members and order as ConvertPodFileToJson, with
// "block_size" as an unsigned 64-bit number.
std::string PodFileRecordToJson(const PodFileRecord& record);
// Reads "name","dir","path" (strings) and "offset","size","block_size" (unsigned
// 64-bit), and the optional later members as ConvertJsonToPodFile does; false,
// leaving *record untouched, when one is missing or of another type.
bool ParsePodFileRecord(const rapidjson::Value& value, PodFileRecord* record);
bool ParsePodFileRecordText(std::string_view text, PodFileRecord* record);

// A device, partition or folder node as the client reads it.
struct PodDirRecord {
    std::string name, dir, path, file_type_name;
    uint64_t free_size = 0, size = 0, block_size = 0;
    int is_readonly = 0, is_removable = 0;
};
// Requires "name","dir","path","file_type_name" (strings), "free_size","size",
// "block_size" (unsigned 64-bit) and "is_removable" (integer); "is_readonly" is read
// when it is an integer and is 0 otherwise. False, leaving *record untouched, when a
// required member is missing or of another type. "children_dir" is not read.
bool ParsePodDirRecord(const rapidjson::Value& value, PodDirRecord* record);
// The node's "children_dir" array, or null when it has none (or not an array).
const rapidjson::Value* PodDirChildren(const rapidjson::Value& value);
