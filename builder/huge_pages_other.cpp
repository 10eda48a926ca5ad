#include "builder/huge_pages.h"

void advise_huge_pages(void *, std::size_t) {}
