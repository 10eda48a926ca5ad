// How often each letter follows another in the built-in words and the shipped list of common
// passwords: [before][after], letters 0 to 25, 26 for a word's start (before) or end (after).
// Written by scripts/make-letter-pairs at build time.
#pragma once

extern const unsigned int LetterPairCounts[27][27];
