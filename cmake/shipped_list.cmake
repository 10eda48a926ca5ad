# Writes the size and SHA-256 of the shipped list of common passwords into a source file, so
# that the recommended policy knows its list as it was built (engine/recommended.h):
#   cmake -DLIST=<the list> -DOUTPUT=<the .cpp> -P shipped_list.cmake
file(SIZE "${LIST}" size)
file(SHA256 "${LIST}" digest)
file(WRITE "${OUTPUT}"
  "// Made at build time by cmake/shipped_list.cmake from the shipped list; do not edit.\n"
  "#include \"engine/recommended.h\"\n\n"
  "const ShippedList shipped_common_list = {${size}u, \"${digest}\"};\n")
