#include "builder/input_file.h"

// The stream is read in turn.
bool input_file_extent(std::FILE *, std::uint64_t &, std::uint64_t &) { return false; }

bool read_input_at(std::FILE *, std::uint64_t, void *, std::size_t) { return false; }
