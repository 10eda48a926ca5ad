// Normalisation of look-alike characters.
#pragma once

// Normalises source into destination (which may be source itself) and returns destination.
// With destination nullptr, allocates the result (std::free) and returns it, or nullptr.
char *normalize_text(char *destination, const char *source);
