#include "engine/passphrase.h"

// Interim: the generator arrives with the word table.
char *generate_passphrase(const QualityParams *, RandomSource) { return nullptr; }
