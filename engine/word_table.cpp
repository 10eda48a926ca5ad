#include "engine/word_table.h"

// Interim: the generated table replaces this.
const char WordTable[6212][6] = {};
