// The one letter-case fold and the one blank test of the program. DOS
// compares names and words with A to Z folded, and nothing else: no locale,
// no bytes above 127.
#pragma once

// A to Z for a to z; other bytes stay.
inline char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// White space as the C library's "C" locale has it.
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
