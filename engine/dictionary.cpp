#include "engine/dictionary.h"

// Interim: the dictionary check answers none until the word table lands.
const char *check_dictionary(const QualityParams *, const char *, const char *, const char *) {
    return nullptr;
}
