// A hint that a large block of memory, read and written at random, should get huge pages,
// which spare most of the address translation misses: twice the speed of the table's random
// steps (bench/filter_build_bench: table_steps). Nothing where the system has no such hint.
#pragma once

#include <cstddef>

void advise_huge_pages(void *start, std::size_t size);
