// The policy file's stamp as the system reports it, without reading the file.
#pragma once

#include "package/seams.h"

namespace package {

FileStamp read_file_stamp(const char *path) noexcept;

}  // namespace package
