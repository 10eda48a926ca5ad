// Everything the policy engine offers.
#pragma once

#include "engine/check.h"
#include "engine/dictionary.h"
#include "engine/filter.h"
#include "engine/list_index.h"
#include "engine/list_index_cache.h"
#include "engine/load.h"
#include "engine/normalize.h"
#include "engine/params.h"
#include "engine/passphrase.h"
#include "engine/recommended.h"
#include "engine/substring_search.h"
#include "engine/word_table.h"
