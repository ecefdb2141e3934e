// The one table of built-in types and the functions that fill a scan's type entries.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <strings.h>
#include <string>
#include <utility>

#include "engine/engine_internal.h"
#include "engine/extract_common.h"
#include "engine/extractors.h"
#include "engine/indirect_blocks.h"
#include "engine/pattern_search.h"
#include "engine/scan_memo.h"
#include "wire/scan_mask.h"

namespace {

// Maps file signatures to size limits and extractors, and copies the chosen rows into the search
// entries of an EngineState. A request enters through set_search_def or init_all, which walk
// kTypes by name and hand each matching row to add_row; that has init_builtin claim and fill an
// entry, and add_marker attach the markers. Later extract_file takes a candidate position and runs
// the entry's extractor on it. The state's num_types is both the count of filled entries and the
// next free index, so an entry must be claimed before its markers are added. The entries own heap
// copies of their patterns, while the table itself is constant.
constexpr uint64_t kMiB = 1048576;

const uint8_t kJpgHeader[] = {0xFF, 0xD8, 0xFF};
const uint8_t kJpgFooter[] = {0xFF, 0xD9};
const uint8_t kGifHeader[] = {'G', 'I', 'F', '8'};
const uint8_t kGifFooter[] = {0x00, 0x3B};
const uint8_t kGifMarker[] = {0x00, 0x00, 0x3B};
const uint8_t kBmpHeader[] = {'B', 'M'};
const uint8_t kMpgHeader[] = {0x00, 0x00, 0x01, 0xBA};
const uint8_t kMpgFooter[] = {0x00, 0x00, 0x01, 0xB9};
const uint8_t kMpgMarker[] = {0x00, 0x00, 0x01};
const uint8_t kPdfHeader[] = {'%', 'P', 'D', 'F', '-', '1', '.'};
const uint8_t kPdfFooter[] = {'%', '%', 'E', 'O', 'F'};
const uint8_t kPdfMarkerL[] = {'/', 'L', ' '};
const uint8_t kPdfMarkerObj[] = {'o', 'b', 'j'};
const uint8_t kPdfMarkerLinearized[] = {'/', 'L', 'i', 'n', 'e', 'a', 'r', 'i', 'z', 'e', 'd'};
const uint8_t kPdfMarkerLength[] = {'/', 'L', 'e', 'n', 'g', 't', 'h'};
const uint8_t kOleHeader[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1,
                              0, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kRiffHeader[] = {'R', 'I', 'F', 'F'};
const uint8_t kRiffFooter[] = {'I', 'N', 'F', 'O'};
const uint8_t kWmvHeader[] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
const uint8_t kWmvFooter[] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9};
const uint8_t kHtmHeader[] = {'<', 'h', 't', 'm', 'l'};
const uint8_t kHtmFooter[] = {'<', '/', 'h', 't', 'm', 'l', '>'};
const uint8_t kZipHeader[] = {0x50, 0x4B, 0x03, 0x04};
const uint8_t kZipFooter[] = {0x50, 0x4B, 0x05, 0x06};
const uint8_t kWpdHeader[] = {0xFF, 'W', 'P', 'C'};
const uint8_t kCppHeader[] = {'#', 'i', 'n', 'c', 'l', 'u', 'd', 'e'};
const uint8_t kCppFooter[] = {'c', 'h', 'a', 'r'};
const uint8_t kCppMarker[] = {'i', 'n', 't'};
// C sources that do not start with an include: a licence comment, a header guard.
const uint8_t kCppCommentHeader[] = {'/', '*'};
const uint8_t kCppLineCommentHeader[] = {'/', '/'};
const uint8_t kCppIfHeader[] = {'#', 'i', 'f'};
const uint8_t kCppDefineHeader[] = {'#', 'd', 'e', 'f', 'i', 'n', 'e'};
const uint8_t kPngHeader[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
const uint8_t kPngFooter[] = {'I', 'E', 'N', 'D'};
const uint8_t kRarHeader[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
const uint8_t kRarFooter[] = {0, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kExeHeader[] = {'M', 'Z'};
const uint8_t kDoctypeHeader[] = {'<', '!', 'D', 'O', 'C', 'T', 'Y', 'P', 'E', ' ', 'h', 't', 'm', 'l'};
const uint8_t kSqliteHeader[] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0};
const uint8_t kRtfHeader[] = {'{', '\\', 'r', 't', 'f'};
const uint8_t kXmlHeader[] = {'<', '?', 'x', 'm', 'l'};
// XML documents without a declaration: SVG pictures from their root, others from a doctype.
const uint8_t kSvgRootHeader[] = {'<', 's', 'v', 'g'};
const uint8_t kXmlDoctypeHeader[] = {'<', '!', 'D', 'O', 'C', 'T', 'Y', 'P', 'E'};
// Pages saved with a UTF-8 byte order mark.
const uint8_t kBomDoctypeHeader[] = {0xEF, 0xBB, 0xBF, '<', '!', 'D', 'O', 'C', 'T',
                                      'Y', 'P', 'E', ' ', 'h', 't', 'm', 'l'};
const uint8_t kBomHtmHeader[] = {0xEF, 0xBB, 0xBF, '<', 'h', 't', 'm', 'l'};
// Box files start with the first box's size: any four bytes, then its type.
const uint8_t kFtypHeader[] = {'?', '?', '?', '?', 'f', 't', 'y', 'p'};
const uint8_t kMoovHeader[] = {'?', '?', '?', '?', 'm', 'o', 'o', 'v'};
const uint8_t kEbmlHeader[] = {0x1A, 0x45, 0xDF, 0xA3};
const uint8_t kId3Header[] = {'I', 'D', '3'};
const uint8_t kMp3FrameHeader[] = {0xFF, 0xFB};  // MPEG-1 layer III, the common form
// The other layer III forms: with a checksum after each frame header, MPEG-2 (half the
// sample rates) and MPEG-2.5 (a quarter), each with and without the checksum.
const uint8_t kMp3CrcHeader[] = {0xFF, 0xFA};
const uint8_t kMp3V2Header[] = {0xFF, 0xF3};
const uint8_t kMp3V2CrcHeader[] = {0xFF, 0xF2};
const uint8_t kMp3V25Header[] = {0xFF, 0xE3};
const uint8_t kMp3V25CrcHeader[] = {0xFF, 0xE2};
const uint8_t kOggHeader[] = {'O', 'g', 'g', 'S'};
const uint8_t kFlacHeader[] = {'f', 'L', 'a', 'C'};
const uint8_t kTiffLittleHeader[] = {'I', 'I', 0x2A, 0x00};
const uint8_t kTiffBigHeader[] = {'M', 'M', 0x00, 0x2A};
const uint8_t kPsdHeader[] = {'8', 'B', 'P', 'S'};
const uint8_t kPnotBoxHeader[] = {'?', '?', '?', '?', 'p', 'n', 'o', 't'};
// Texts have no signature: any block may start one.
const uint8_t kAnyByteHeader[] = {'?'};
const uint8_t kNetpbmHeader[] = {'P'};
const uint8_t kXcfHeader[] = {'g', 'i', 'm', 'p', ' ', 'x', 'c', 'f', ' '};

// Fills two columns of a row, the pattern and its length. It needs a real array: kHtmHeader gives
// 5, but a pointer would give the size of the pointer. The patterns are brace lists because a
// string literal would add its closing zero to the length.
#define PAT(a) a, static_cast<int>(sizeof(a))
// For rows without a footer: copy_bytes and init_builtin accept a null pattern as long as its
// length is 0.
#define NOPAT nullptr, 0

constexpr uint32_t kPhoto = kScanPhotos;
constexpr uint32_t kMedia = kScanMedia;
constexpr uint32_t kDocument = kScanDocuments;
constexpr uint32_t kNoKind = 0;
constexpr bool kFull = true;
constexpr bool kNotFull = false;

// name, id, extension, kinds, in the full scan, the names its finds are filed under,
// header, footer, max by name, max through "all", markers, marker lengths,
// case-sensitive, extractor, kind[, only at block starts[, the blocks it may start
// at[, the every-byte matcher's pattern and its length]]]
const TypeRow kTypes[] = {
    // The full scan looks for the rows it marks in this order, and a scan of kinds for the
    // rows of its kinds in this order: a type found by one row is not reported again by
    // another, so where two rows could claim one file the earlier one does.
    // Pictures and films with a header of their own.
    {"jpg", 0, "jpg", kPhoto, kFull, nullptr, PAT(kJpgHeader), PAT(kJpgFooter), 20 * kMiB, 20 * kMiB, {}, {}, 1,
     extract_jpeg, "all"},
    {"gif", 1, "gif", kPhoto, kFull, nullptr, PAT(kGifHeader), PAT(kGifFooter), 1 * kMiB, 1 * kMiB, {kGifMarker}, {3},
     1, extract_gif, "all"},
    {"bmp", 2, "bmp", kPhoto, kFull, nullptr, PAT(kBmpHeader), NOPAT, 2 * kMiB, 2 * kMiB, {}, {}, 1, extract_bmp,
     "all"},
    {"wmv", 7, "wmv", kMedia, kFull, nullptr, PAT(kWmvHeader), PAT(kWmvFooter), 20 * kMiB, 40 * kMiB, {}, {}, 1,
     extract_wmv, "all"},
    {"mov", 10, "mov", kMedia, kFull, nullptr, PAT(kFtypHeader), NOPAT, 1 * kMiB, 1 * kMiB, {}, {}, 1,
     extract_isobmff, "mov"},
    {"avi", 6, "avi", kMedia, kFull, nullptr, PAT(kRiffHeader), PAT(kRiffFooter), 20 * kMiB, 20 * kMiB, {}, {}, 1,
     extract_riff, "avi"},
    {"wav", 18, "wav", kMedia, kFull, nullptr, PAT(kRiffHeader), PAT(kRiffFooter), 20 * kMiB, 20 * kMiB, {}, {}, 1,
     extract_riff, "wav"},
    // Every RIFF form (the full scan takes avi and wav, so that no file is reported twice).
    {"rif", 17, "rif", kNoKind, kNotFull, "avi wav webp", PAT(kRiffHeader), PAT(kRiffFooter), 20 * kMiB, 20 * kMiB,
     {}, {}, 1, extract_riff, "all"},
    // Pages; compound documents (ole names what it finds by its content, the others look
    // for theirs); ZIP archives (zip names the office documents and e-books it finds by
    // their content, the others look for theirs).
    {"htm", 8, "htm", kDocument, kFull, nullptr, PAT(kHtmHeader), PAT(kHtmFooter), 8 * kMiB, 8 * kMiB, {}, {}, 0,
     extract_htm, "all"},
    {"htm", 99, "htm", kDocument, kFull, nullptr, PAT(kBomHtmHeader), PAT(kHtmFooter), 8 * kMiB, 8 * kMiB, {}, {}, 0,
     extract_htm, "all"},
    {"ole", 15, "ole", kNoKind, kFull, "ole doc xls ppt mbd vis sdw", PAT(kOleHeader), NOPAT, 64 * kMiB, 64 * kMiB,
     {}, {}, 1, extract_ole, "all"},
    {"doc", 5, "doc", kDocument, kNotFull, nullptr, PAT(kOleHeader), NOPAT, 64 * kMiB, 64 * kMiB, {}, {}, 1,
     extract_ole, "doc"},
    {"xls", 11, "xls", kDocument, kNotFull, nullptr, PAT(kOleHeader), NOPAT, 64 * kMiB, 64 * kMiB, {}, {}, 1,
     extract_ole, "xls"},
    {"ppt", 12, "ppt", kDocument, kNotFull, nullptr, PAT(kOleHeader), NOPAT, 64 * kMiB, 64 * kMiB, {}, {}, 1,
     extract_ole, "ppt"},
    {"zip", 9, "zip", kNoKind, kFull, "zip jar sxw sxc sxi sxd docx xlsx pptx odt ods odp odg ott ots otp epub exe",
     PAT(kZipHeader), PAT(kZipFooter), 100 * kMiB, 100 * kMiB, {}, {}, 1, extract_zip, "all"},
    {"sxw", 20, "sxw", kDocument, kNotFull, nullptr, PAT(kZipHeader), PAT(kZipFooter), 10 * kMiB, 10 * kMiB, {}, {},
     1, extract_zip, "sxw"},
    {"sxc", 21, "sxc", kDocument, kNotFull, nullptr, PAT(kZipHeader), PAT(kZipFooter), 10 * kMiB, 10 * kMiB, {}, {},
     1, extract_zip, "sxc"},
    {"sxi", 22, "sxi", kDocument, kNotFull, nullptr, PAT(kZipHeader), PAT(kZipFooter), 10 * kMiB, 10 * kMiB, {}, {},
     1, extract_zip, "sxi"},
    {"wpd", 13, "wpd", kDocument, kNotFull, "", PAT(kWpdHeader), NOPAT, 1 * kMiB, 1 * kMiB, {}, {}, 1, nullptr, "all"},
    {"docx", 41, "docx", kDocument, kNotFull, nullptr, PAT(kZipHeader), PAT(kZipFooter), 100 * kMiB, 100 * kMiB, {},
     {}, 1, extract_zip, "docx"},
    {"xlsx", 42, "xlsx", kDocument, kNotFull, nullptr, PAT(kZipHeader), PAT(kZipFooter), 100 * kMiB, 100 * kMiB, {},
     {}, 1, extract_zip, "xlsx"},
    {"pptx", 43, "pptx", kDocument, kNotFull, nullptr, PAT(kZipHeader), PAT(kZipFooter), 100 * kMiB, 100 * kMiB, {},
     {}, 1, extract_zip, "pptx"},
    {"odt", 44, "odt", kDocument, kNotFull, nullptr, PAT(kZipHeader), PAT(kZipFooter), 100 * kMiB, 100 * kMiB, {}, {},
     1, extract_zip, "odt"},
    {"ods", 45, "ods", kDocument, kNotFull, nullptr, PAT(kZipHeader), PAT(kZipFooter), 100 * kMiB, 100 * kMiB, {}, {},
     1, extract_zip, "ods"},
    {"odp", 46, "odp", kDocument, kNotFull, nullptr, PAT(kZipHeader), PAT(kZipFooter), 100 * kMiB, 100 * kMiB, {}, {},
     1, extract_zip, "odp"},
    {"epub", 47, "epub", kDocument, kNotFull, nullptr, PAT(kZipHeader), PAT(kZipFooter), 100 * kMiB, 100 * kMiB, {},
     {}, 1, extract_zip, "epub"},
    // Archives and programs.
    {"rar", 25, "rar", kNoKind, kFull, nullptr, PAT(kRarHeader), PAT(kRarFooter), 100 * kMiB, 100 * kMiB, {}, {}, 1,
     extract_rar, "all"},
    {"exe", 26, "exe", kNoKind, kFull, "exe dll", PAT(kExeHeader), NOPAT, 100 * kMiB, 100 * kMiB, {}, {}, 1,
     extract_exe, "all"},
    // More pictures, films and documents with a header of their own.
    {"png", 24, "png", kPhoto, kFull, nullptr, PAT(kPngHeader), PAT(kPngFooter), 1 * kMiB, 1 * kMiB, {}, {}, 1,
     extract_png, "all"},
    {"mpg", 3, "mpg", kMedia, kFull, nullptr, PAT(kMpgHeader), PAT(kMpgFooter), 50 * kMiB, 50 * kMiB, {kMpgMarker},
     {3}, 1, extract_mpg, "all"},
    {"vjpeg", 19, "mov", kMedia, kNotFull, "mov", PAT(kPnotBoxHeader), NOPAT, 1 * kMiB, 1 * kMiB, {}, {}, 1,
     extract_isobmff, "mov"},
    {"pdf", 4, "pdf", kDocument, kFull, nullptr, PAT(kPdfHeader), PAT(kPdfFooter), 20 * kMiB, 40 * kMiB,
     {kPdfMarkerL, kPdfMarkerObj, kPdfMarkerLinearized, kPdfMarkerLength}, {3, 3, 11, 7}, 1, extract_pdf, "all"},
    // Media and pictures of today's phones and cameras; their walks read only the
    // structure, so the limit is the re-read for the structure's first piece.
    {"mp4", 60, "mp4", kMedia, kFull, "mp4 m4v", PAT(kFtypHeader), NOPAT, 1 * kMiB, 1 * kMiB, {}, {}, 1,
     extract_isobmff, "mp4"},
    {"m4a", 61, "m4a", kMedia, kFull, nullptr, PAT(kFtypHeader), NOPAT, 1 * kMiB, 1 * kMiB, {}, {}, 1,
     extract_isobmff, "m4a"},
    {"3gp", 62, "3gp", kMedia, kFull, "3gp 3g2", PAT(kFtypHeader), NOPAT, 1 * kMiB, 1 * kMiB, {}, {}, 1,
     extract_isobmff, "3gp"},
    {"qt", 63, "mov", kMedia, kFull, "mov", PAT(kMoovHeader), NOPAT, 1 * kMiB, 1 * kMiB, {}, {}, 1, extract_isobmff,
     "mov"},
    {"heic", 64, "heic", kPhoto, kFull, "heic heif", PAT(kFtypHeader), NOPAT, 1 * kMiB, 1 * kMiB, {}, {}, 1,
     extract_isobmff, "heic"},
    {"avif", 65, "avif", kPhoto, kFull, nullptr, PAT(kFtypHeader), NOPAT, 1 * kMiB, 1 * kMiB, {}, {}, 1,
     extract_isobmff, "avif"},
    {"webp", 66, "webp", kPhoto, kFull, nullptr, PAT(kRiffHeader), NOPAT, 20 * kMiB, 20 * kMiB, {}, {}, 1,
     extract_riff, "webp"},
    {"mkv", 67, "mkv", kMedia, kFull, nullptr, PAT(kEbmlHeader), NOPAT, 1 * kMiB, 1 * kMiB, {}, {}, 1,
     extract_matroska, "mkv"},
    {"webm", 68, "webm", kMedia, kFull, nullptr, PAT(kEbmlHeader), NOPAT, 1 * kMiB, 1 * kMiB, {}, {}, 1,
     extract_matroska, "webm"},
    {"mp3", 69, "mp3", kMedia, kFull, nullptr, PAT(kId3Header), NOPAT, 20 * kMiB, 20 * kMiB, {}, {}, 1, extract_mp3,
     "mp3"},
    {"mp3", 76, "mp3", kMedia, kFull, nullptr, PAT(kMp3FrameHeader), NOPAT, 20 * kMiB, 20 * kMiB, {}, {}, 1,
     extract_mp3, "mp3"},
    {"mp3", 77, "mp3", kMedia, kFull, nullptr, PAT(kMp3CrcHeader), NOPAT, 20 * kMiB, 20 * kMiB, {}, {}, 1,
     extract_mp3, "mp3"},
    {"mp3", 78, "mp3", kMedia, kFull, nullptr, PAT(kMp3V2Header), NOPAT, 20 * kMiB, 20 * kMiB, {}, {}, 1, extract_mp3,
     "mp3"},
    {"mp3", 79, "mp3", kMedia, kFull, nullptr, PAT(kMp3V2CrcHeader), NOPAT, 20 * kMiB, 20 * kMiB, {}, {}, 1,
     extract_mp3, "mp3"},
    {"mp3", 80, "mp3", kMedia, kFull, nullptr, PAT(kMp3V25Header), NOPAT, 20 * kMiB, 20 * kMiB, {}, {}, 1,
     extract_mp3, "mp3"},
    {"mp3", 81, "mp3", kMedia, kFull, nullptr, PAT(kMp3V25CrcHeader), NOPAT, 20 * kMiB, 20 * kMiB, {}, {}, 1,
     extract_mp3, "mp3"},
    {"ogg", 70, "ogg", kMedia, kFull, "ogg oga ogv spx", PAT(kOggHeader), NOPAT, 20 * kMiB, 20 * kMiB, {}, {}, 1,
     extract_ogg, "ogg"},
    {"opus", 71, "opus", kMedia, kFull, nullptr, PAT(kOggHeader), NOPAT, 20 * kMiB, 20 * kMiB, {}, {}, 1, extract_ogg,
     "opus"},
    {"flac", 72, "flac", kMedia, kFull, nullptr, PAT(kFlacHeader), NOPAT, 40 * kMiB, 40 * kMiB, {}, {}, 1,
     extract_flac, "flac"},
    // TIFF and the camera raws on it, in either byte order: two rows of one name.
    {"tif", 73, "tif", kPhoto, kFull, "tif dng cr2 nef arw", PAT(kTiffLittleHeader), NOPAT, 20 * kMiB, 20 * kMiB, {},
     {}, 1, extract_tiff, "all"},
    {"tif", 74, "tif", kPhoto, kFull, "tif dng cr2 nef arw", PAT(kTiffBigHeader), NOPAT, 20 * kMiB, 20 * kMiB, {}, {},
     1, extract_tiff, "all"},
    {"psd", 75, "psd", kPhoto, kFull, "psd psb", PAT(kPsdHeader), NOPAT, 20 * kMiB, 20 * kMiB, {}, {}, 1, extract_psd,
     "all"},
    // Sources, pages from their doctype, databases, RTF, XML and SVG.
    {"cpp", 14, "cpp", kDocument, kFull, nullptr, PAT(kCppHeader), PAT(kCppFooter), 8 * kMiB, 8 * kMiB, {kCppMarker},
     {3}, 1, extract_cpp, "all"},
    {"cpp", 90, "cpp", kDocument, kFull, nullptr, PAT(kCppCommentHeader), PAT(kCppFooter), 8 * kMiB, 8 * kMiB,
     {kCppMarker}, {3}, 1, extract_cpp, "all"},
    {"cpp", 91, "cpp", kDocument, kFull, nullptr, PAT(kCppLineCommentHeader), PAT(kCppFooter), 8 * kMiB, 8 * kMiB,
     {kCppMarker}, {3}, 1, extract_cpp, "all"},
    {"cpp", 92, "cpp", kDocument, kFull, nullptr, PAT(kCppIfHeader), PAT(kCppFooter), 8 * kMiB, 8 * kMiB,
     {kCppMarker}, {3}, 1, extract_cpp, "all"},
    {"cpp", 93, "cpp", kDocument, kFull, nullptr, PAT(kCppDefineHeader), PAT(kCppFooter), 8 * kMiB, 8 * kMiB,
     {kCppMarker}, {3}, 1, extract_cpp, "all"},
    {"html", 40, "htm", kDocument, kFull, "htm", PAT(kDoctypeHeader), PAT(kHtmFooter), 8 * kMiB, 8 * kMiB, {}, {}, 0,
     extract_htm, "all"},
    {"html", 98, "htm", kDocument, kFull, "htm", PAT(kBomDoctypeHeader), PAT(kHtmFooter), 8 * kMiB, 8 * kMiB, {}, {},
     0, extract_htm, "all"},
    {"sqlite", 48, "sqlite", kDocument, kFull, nullptr, PAT(kSqliteHeader), NOPAT, 100 * kMiB, 100 * kMiB, {}, {}, 1,
     extract_sqlite, "all"},
    {"rtf", 49, "rtf", kDocument, kFull, nullptr, PAT(kRtfHeader), NOPAT, 100 * kMiB, 100 * kMiB, {}, {}, 1,
     extract_rtf, "all"},
    {"xml", 50, "xml", kDocument, kFull, "xml svg htm", PAT(kXmlHeader), NOPAT, 16 * kMiB, 16 * kMiB, {}, {}, 1,
     extract_xml, "all"},
    {"svg", 51, "svg", kNoKind, kNotFull, nullptr, PAT(kXmlHeader), NOPAT, 16 * kMiB, 16 * kMiB, {}, {}, 1,
     extract_xml, "svg"},
    {"xml", 94, "xml", kDocument, kFull, "xml svg htm", PAT(kSvgRootHeader), NOPAT, 16 * kMiB, 16 * kMiB, {}, {}, 1,
     extract_xml, "all"},
    {"svg", 95, "svg", kNoKind, kNotFull, nullptr, PAT(kSvgRootHeader), NOPAT, 16 * kMiB, 16 * kMiB, {}, {}, 1,
     extract_xml, "svg"},
    {"xml", 96, "xml", kDocument, kFull, "xml svg htm", PAT(kXmlDoctypeHeader), NOPAT, 16 * kMiB, 16 * kMiB, {}, {},
     1, extract_xml, "all"},
    {"svg", 97, "svg", kNoKind, kNotFull, nullptr, PAT(kXmlDoctypeHeader), NOPAT, 16 * kMiB, 16 * kMiB, {}, {}, 1,
     extract_xml, "svg"},
    // "P" is in every text: the every-byte search looks for the seven forms and the
    // blank after them, as the extractor does first.
    {"pnm", 82, "ppm", kPhoto, kFull, "ppm pgm pbm pam", PAT(kNetpbmHeader), NOPAT, 64 * kMiB, 64 * kMiB, {}, {}, 1,
     extract_netpbm, "all", false, nullptr, "P[1-7][\\t\\n\\r ]", 3},
    {"xcf", 86, "xcf", kPhoto, kFull, nullptr, PAT(kXcfHeader), NOPAT, 64 * kMiB, 64 * kMiB, {}, {}, 1, extract_xcf,
     "all"},
    // Texts come after every type with a header, so a page or a source found by its own
    // type is reported by it; txt names what it finds by its content (txt, md, ini, log,
    // sh, py, pl, csv, json), csv and json report only theirs.
    {"txt", 83, "txt", kDocument, kFull, "txt md ini log sh py pl csv json", PAT(kAnyByteHeader), NOPAT, 16 * kMiB,
     16 * kMiB, {}, {}, 1, extract_text, "all", true, may_start_text, nullptr, 0, may_hold_text_start},
    {"csv", 84, "csv", kNoKind, kNotFull, nullptr, PAT(kAnyByteHeader), NOPAT, 16 * kMiB, 16 * kMiB, {}, {}, 1,
     extract_text, "csv", true, may_start_text, nullptr, 0, may_hold_text_start},
    {"json", 85, "json", kNoKind, kNotFull, nullptr, PAT(kAnyByteHeader), NOPAT, 16 * kMiB, 16 * kMiB, {}, {}, 1,
     extract_text, "json", true, may_start_text, nullptr, 0, may_hold_text_start},
};

#undef PAT
#undef NOPAT

int add_row(EngineState* state, const TypeRow& row, uint64_t max_len) {
    int index = init_builtin(state, row.id, row.extension, row.header, row.footer, row.header_len,
                             row.footer_len, max_len, row.case_sensitive);
    if (index < 0) return 0;
    SearchSpec* spec = &state->search_spec[index];
    spec->extractor = row.extractor;
    spec->kind = row.kind;
    spec->block_starts_only = row.block_starts_only;
    spec->block_filter = row.block_filter;
    spec->every_byte_block_filter = row.every_byte_block_filter;
    spec->matcher_pattern = row.matcher_pattern;
    spec->matcher_pattern_len = row.matcher_pattern_len;
    for (int m = 0; m < kMaxMarkers && row.markers[m]; ++m)
        add_marker(state, index, row.markers[m], row.marker_lens[m]);
    return 1;
}

// Says where the bytes an extractor decides on end while it runs.
class ViewEnd {
public:
    ViewEnd(EngineState* state, const uint8_t* end) : state_(state), saved_(state->view_end) { state->view_end = end; }
    ~ViewEnd() { state_->view_end = saved_; }
    ViewEnd(const ViewEnd&) = delete;
    ViewEnd& operator=(const ViewEnd&) = delete;

private:
    EngineState* state_;
    const uint8_t* saved_;
};

// The extractor run over a candidate's data without its pointer blocks. What the scan's
// memos learnt about the input's bytes does not hold for these, so the extractor gets a
// memo of its own (sharing the record of what was reported), and neither the window's
// notes nor the input's further bytes; the answer is taken back to where the data lies.
const uint8_t* extract_without_pointers(EngineState* state, uint64_t position_in_chunk, const uint8_t* candidate,
                                        SearchSpec* spec, uint64_t chunk_offset, const IndirectView& view) {
    ScanMemo* scan = state->memo;
    state->memo = nullptr;
    ScanMemo* own = scan_memo(state);
    if (own && scan) std::swap(own->reported, scan->reported);
    const uint8_t* saved_begin = state->data_begin;
    const uint8_t* c = view.bytes.data() + view.behind;
    state->data_begin = view.bytes.data();
    state->indirect = &view;
    const ViewEnd view_end(state, c + view.available);
    // What the read-ahead window noted and what lies further on in the input are the
    // input's bytes, not these: the extractor decides on the view alone.
    InputWindow* window = state->window;
    InputInfo* input = state->input;
    state->window = nullptr;
    state->input = nullptr;
    Candidate cand(state, spec, c, view.available, chunk_offset, position_in_chunk);
    const uint8_t* r = extract::onward(c, spec->extractor(cand), spec);
    state->indirect = nullptr;
    state->window = window;
    state->input = input;
    state->data_begin = saved_begin;
    if (own && scan) std::swap(own->reported, scan->reported);
    free_scan_memo(state);
    state->memo = scan;
    if (!r) return nullptr;
    const auto onward = static_cast<uint64_t>(r - c);
    return candidate + (onward == 0 ? 0 : view.physical_end(onward - 1) - view.base);
}

// Gives an entry its own copy of a pattern, to be released with free. Returns null only when the
// allocation fails; an empty pattern still gets a one-byte block, because malloc(0) may return
// null and would look like a failure.
uint8_t* copy_bytes(const uint8_t* bytes, int len) {
    auto* copy = static_cast<uint8_t*>(malloc(len > 0 ? static_cast<size_t>(len) : 1));
    // Skipped for length 0, where bytes may be null: memcpy must not be given a null pointer even
    // to copy nothing.
    if (copy && len > 0) memcpy(copy, bytes, static_cast<size_t>(len));
    return copy;
}

}  // namespace

namespace {

// The kinds a user picks from (the helper's mask bits), with the names -h gives them.
struct Kind {
    uint32_t mask;
    const char* name;
};
const Kind kKinds[] = {{kScanPhotos, "photos"}, {kScanMedia, "media"}, {kScanDocuments, "documents"}};

// A name of several rows is listed once, with its first row (the rows of one name
// share their kinds and their place in the full scan).
bool first_of_its_name(const TypeRow& row) { return find_builtin_type(row.name) == &row; }

}  // namespace

std::vector<const char*> full_scan_type_names() {
    std::vector<const char*> names;
    for (const TypeRow& row : kTypes)
        if (row.full_scan && first_of_its_name(row)) names.push_back(row.name);
    return names;
}

std::string type_names_of_kinds(int mask) {
    std::string list;
    for (const Kind& kind : kKinds) {
        if (!(mask & kind.mask)) continue;
        for (const TypeRow& row : kTypes) {
            if (!(row.kinds & kind.mask) || !first_of_its_name(row)) continue;
            if (!list.empty()) list += ",";
            list += row.name;
        }
    }
    return list;
}

std::vector<ScanType> scan_types_of_kinds(int mask) {
    std::vector<ScanType> types;
    if (mask == 0) {
        for (const TypeRow& row : kTypes)
            if (row.full_scan) types.push_back({&row, row.max_len_all});
        return types;
    }
    for (const Kind& kind : kKinds)
        if (mask & kind.mask)
            for (const TypeRow& row : kTypes)
                if (row.kinds & kind.mask) types.push_back({&row, row.max_len});
    return types;
}

std::string found_names_of_kinds(int mask) {
    std::vector<std::string> names;
    for (const ScanType& type : scan_types_of_kinds(mask)) {
        if (!type.row->extractor) continue;  // it never produces a file
        std::istringstream given(type.row->files_as ? type.row->files_as : type.row->extension);
        for (std::string name; given >> name;)
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : " ") + name;
    return list;
}

namespace {

bool header_matches(const TypeRow& row, const uint8_t* head, size_t len) {
    if (!row.header || row.header_len <= 0 || len < static_cast<size_t>(row.header_len)) return false;
    for (int i = 0; i < row.header_len; ++i) {
        const uint8_t want = row.header[i];
        if (want == kWildcard) continue;
        if (row.case_sensitive ? head[i] != want : tolower(head[i]) != tolower(want)) return false;
    }
    return true;
}

}  // namespace

int kinds_of_file(const uint8_t* head, size_t len, const char* name) {
    const char* dot = name ? strrchr(name, '.') : nullptr;
    const char* extension = dot && dot[1] ? dot + 1 : nullptr;
    int by_header = 0, by_name = 0;
    for (const TypeRow& row : kTypes) {
        if (!row.kinds) continue;
        if (head && header_matches(row, head, len)) by_header |= static_cast<int>(row.kinds);
        if (extension && (strcasecmp(extension, row.name) == 0 ||
                          (row.extension && strcasecmp(extension, row.extension) == 0)))
            by_name |= static_cast<int>(row.kinds);
    }
    return by_header ? by_header : by_name;
}

int add_scan_type(EngineState* state, const ScanType& type) {
    return type.row ? add_row(state, *type.row, type.max_len) : 0;
}

std::string type_list_text() {
    std::string text = "Types for -t, by kind (\"all\" is the full scan:";
    for (const char* name : full_scan_type_names()) text += std::string(" ") + name;
    text += "):\n";
    for (const Kind& kind : kKinds) {
        text += std::string("  ") + kind.name + ":";
        for (const TypeRow& row : kTypes)
            if ((row.kinds & kind.mask) && first_of_its_name(row)) text += std::string(" ") + row.name;
        text += "\n";
    }
    std::string other;
    for (const TypeRow& row : kTypes)
        if (!row.kinds && first_of_its_name(row)) other += std::string(" ") + row.name;
    return text + "  other:" + other + "\n";
}

// The count is of rows, not of names, so it includes the repeated ones. The array is static: the
// caller must not free it, and count must not be null.
const TypeRow* builtin_types(int* count) {
    *count = static_cast<int>(sizeof(kTypes) / sizeof(kTypes[0]));
    return kTypes;
}

// Returns the first row of the name in table order: "mp3" gives the row with id 69, and the other
// six are reached only by walking the table. A name without a row, such as "all", gives nullptr.
const TypeRow* find_builtin_type(const char* name) {
    for (const TypeRow& row : kTypes)
        if (strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

// Claims the next free entry and returns its index, or -1 with nothing changed when there is none.
// The extension and both patterns are copied, so the caller's buffers need not outlive the call.
// The extractor stays null, and until the caller sets it extract_file returns nullptr for this
// entry.
int init_builtin(EngineState* state, int id, const char* extension, const uint8_t* header,
                 const uint8_t* footer, int header_len, int footer_len, uint64_t max_len,
                 int case_sensitive) {
    if (state->num_types < 0 || state->num_types >= kMaxSearchTypes) return -1;
    int index = state->num_types;
    SearchSpec* spec = &state->search_spec[index];
    // Sets the extractor to null and marker_count to 0, which add_marker and extract_file rely on.
    // Pointers from an earlier use of this slot are overwritten here, so they have to be freed
    // beforehand.
    memset(spec, 0, sizeof(*spec));
    spec->type = id;
    spec->extension = strdup(extension);
    spec->header_len = header_len;
    spec->footer_len = footer_len;
    spec->max_len = max_len;
    spec->header = copy_bytes(header, header_len);
    spec->footer = copy_bytes(footer, footer_len);
    spec->case_sensitive = case_sensitive;
    // A default for callers that set no kind; add_row replaces it with the row's.
    spec->kind = "all";
    // Built from the entry's own copies, so this has to follow the copying. The tables depend on
    // the pattern, its length and the case flag, and changing one of these later means building
    // them again.
    init_bm_table(spec->header, spec->header_table, header_len, case_sensitive, SEARCH_FORWARD);
    init_bm_table(spec->footer, spec->footer_table, footer_len, case_sensitive, SEARCH_FORWARD);
    // Raised last, once the entry is filled. From here on add_marker accepts the index.
    state->num_types++;
    return index;
}

// Appends a marker to an entry that is already claimed, or, with a null pattern, removes all its
// markers and ignores len. Returns 0 for an index outside the filled entries or when the marker
// slots are used up, otherwise 1.
int add_marker(EngineState* state, int index, const uint8_t* pattern, int len) {
    if (index < 0 || index >= state->num_types) return 0;
    SearchSpec* spec = &state->search_spec[index];
    if (!pattern) {
        for (int m = 0; m < spec->marker_count; ++m) {
            free(spec->markers[m].value);
            // Cleared along with the length so that no slot keeps a pointer to freed memory; the
            // next marker added goes into slot 0 again.
            spec->markers[m].value = nullptr;
            spec->markers[m].len = 0;
        }
        spec->marker_count = 0;
        return 1;
    }
    if (spec->marker_count >= kMaxMarkers) return 0;
    Marker* marker = &spec->markers[spec->marker_count];
    marker->value = copy_bytes(pattern, len);
    marker->len = len;
    // Markers are matched with case whatever the entry's own flag says. The rows that ignore case,
    // those of htm and html, have no markers.
    init_bm_table(marker->value, marker->table, len, 1, SEARCH_FORWARD);
    spec->marker_count++;
    return 1;
}

namespace {

// Adds every row of the name (a type whose files start in two ways has two rows); a
// non-zero maximum replaces the rows', 0 takes each row's own.
int add_rows_named(EngineState* state, const char* name, uint64_t max_len) {
    int rows = 0;
    for (const TypeRow& row : kTypes) rows += strcmp(row.name, name) == 0;
    if (rows == 0 || state->num_types + rows > kMaxSearchTypes) return 0;
    for (const TypeRow& row : kTypes)
        if (strcmp(row.name, name) == 0 &&
            !add_row(state, row, max_len ? max_len : row.max_len))
            return 0;
    return 1;
}

}  // namespace

int init_all(EngineState* state) {
    for (const TypeRow& row : kTypes)
        if (row.full_scan && !add_row(state, row, row.max_len_all)) return 0;
    return 1;
}

int set_search_def(EngineState* state, const char* name, uint32_t max_hi, uint32_t max_lo) {
    if (!name) return 0;
    if (strcmp(name, "all") == 0) {
        int count = 0;
        for (const TypeRow& row : kTypes) count += row.full_scan;
        if (state->num_types + count > kMaxSearchTypes) return 0;
        return init_all(state);
    }
    uint64_t max_len = (static_cast<uint64_t>(max_hi) << 32) | max_lo;
    return add_rows_named(state, name, max_len);
}

const uint8_t* extract_file(EngineState* state, uint64_t position_in_chunk,
                            const uint8_t* candidate, uint64_t available, SearchSpec* spec,
                            uint64_t chunk_offset) {
    if (!spec->extractor) return nullptr;
    if (state->fs_layout && !state->indirect) {
        IndirectView view;
        if (build_indirect_view(state, candidate, available, chunk_offset + position_in_chunk, spec->max_len, &view))
            return extract_without_pointers(state, position_in_chunk, candidate, spec, chunk_offset, view);
    }
    const ViewEnd view_end(state, candidate + available);
    Candidate cand(state, spec, candidate, available, chunk_offset, position_in_chunk);
    return extract::onward(candidate, spec->extractor(cand), spec);
}
