// Every extractor, one file per family. See engine_state.h for the contract.
#pragma once

#include "engine/candidate.h"

#define PICTAVO_EXTRACTOR(name) const uint8_t* name(Candidate& cand)

// Pictures
PICTAVO_EXTRACTOR(extract_jpeg);
PICTAVO_EXTRACTOR(extract_png);
PICTAVO_EXTRACTOR(extract_gif);
PICTAVO_EXTRACTOR(extract_bmp);
PICTAVO_EXTRACTOR(extract_tiff);  // TIFF and the raws on it
PICTAVO_EXTRACTOR(extract_psd);   // PSD and PSB
// Documents and archives (zip and ole read kind: zip, docx, odt, ... / doc, xls, ppt)
PICTAVO_EXTRACTOR(extract_zip);
PICTAVO_EXTRACTOR(extract_pdf);
PICTAVO_EXTRACTOR(extract_htm);
PICTAVO_EXTRACTOR(extract_cpp);
PICTAVO_EXTRACTOR(extract_ole);
PICTAVO_EXTRACTOR(extract_rar);
PICTAVO_EXTRACTOR(extract_exe);
PICTAVO_EXTRACTOR(extract_xml);  // reads kind (xml, svg)
PICTAVO_EXTRACTOR(extract_rtf);
PICTAVO_EXTRACTOR(extract_sqlite);
PICTAVO_EXTRACTOR(extract_text);
// Whether a text may start at the block d (available bytes of it): the first tests of extract_text.
bool may_start_text(const uint8_t* d, uint64_t available, uint64_t block);
bool may_hold_text_start(const uint8_t* d, uint64_t available, uint64_t block);  // the same, every byte    // plain text, scripts, CSV, JSON (kind: all, txt, csv, json)
PICTAVO_EXTRACTOR(extract_netpbm);  // PBM, PGM, PPM and PAM
PICTAVO_EXTRACTOR(extract_xcf);     // GIMP's pictures
// Media (riff reads kind)
PICTAVO_EXTRACTOR(extract_riff);
PICTAVO_EXTRACTOR(extract_wmv);
PICTAVO_EXTRACTOR(extract_mpg);
// Box files: MP4, M4A, 3GP, QuickTime, HEIC/HEIF, AVIF (kind: the row's family)
PICTAVO_EXTRACTOR(extract_isobmff);
// Matroska and WebM (kind: "mkv" or "webm")
PICTAVO_EXTRACTOR(extract_matroska);
// Sound: MP3 after an ID3v2 tag or from its header frame, Ogg (kind: "opus" or "ogg"), FLAC
PICTAVO_EXTRACTOR(extract_mp3);
PICTAVO_EXTRACTOR(extract_ogg);
PICTAVO_EXTRACTOR(extract_flac);
