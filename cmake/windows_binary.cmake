# The programs and the DLL that the suite ships, as Windows binaries: each carries a version
# resource with the suite's one version (TOLVANIC_VERSION, set in the top-level CMakeLists.txt,
# which the installer carries too) and the build's number as its fourth field, and the
# copyright; is linked for address space layout randomisation with high entropy and for data
# execution prevention, is compiled with the stack protector (the flags of every Windows
# target, in the top-level CMakeLists.txt), and has its debug symbols in a .pdb beside it in
# the build tree, none in the binary, and the .pdb is not installed: a crash dump reader
# (WinDbg, Visual Studio) finds them there, or in a symbol store they are copied to, by the
# GUID that the binary names. A test reads every one of them back (cmake/pe_check.py).

set(TOLVANIC_PE_CHECK ${CMAKE_CURRENT_LIST_DIR}/pe_check.py)

string(REPLACE "." "," TOLVANIC_VERSION_COMMAS "${TOLVANIC_FILE_VERSION}")

# tolvanic_suite_binary(TARGET DESCRIPTION [NO_TLS] [MANIFEST file]): TARGET ships; DESCRIPTION
# is its version resource's file description. NO_TLS: the test also checks that the binary has
# no thread-local storage and no TLS callbacks. MANIFEST: the program's manifest, for a program
# whose own resources do not hold one (every program must have one: the test checks it).
function(tolvanic_suite_binary target description)
  cmake_parse_arguments(ARG "NO_TLS" "MANIFEST" "" ${ARGN})
  get_target_property(type ${target} TYPE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(type STREQUAL "SHARED_LIBRARY")
    set(TOLVANIC_BINARY_TYPE VFT_DLL)
    set(TOLVANIC_BINARY_FILE ${name}.dll)
  else()
    set(TOLVANIC_BINARY_TYPE VFT_APP)
    set(TOLVANIC_BINARY_FILE ${name}.exe)
  endif()
  set(TOLVANIC_BINARY_NAME ${name})
  set(TOLVANIC_BINARY_DESCRIPTION "${description}")
  set(TOLVANIC_VERSION ${TOLVANIC_FILE_VERSION})
  set(rc ${CMAKE_BINARY_DIR}/version/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  if(ARG_MANIFEST)
    set(manifest_rc ${CMAKE_BINARY_DIR}/version/${target}_manifest.rc)
    file(WRITE ${manifest_rc}.in
         "#include <winuser.h>\nCREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"${ARG_MANIFEST}\"\n")
    configure_file(${manifest_rc}.in ${manifest_rc} COPYONLY)
    target_sources(${target} PRIVATE ${manifest_rc})
    set_source_files_properties(${manifest_rc} PROPERTIES OBJECT_DEPENDS ${ARG_MANIFEST})
  endif()
  # An empty name puts the .pdb beside the binary, named after it; the debug information
  # (DWARF, and the symbol table) stays out of the shipped binary, which keeps only the record
  # that names its .pdb.
  target_link_options(${target} PRIVATE -Wl,--pdb= -Wl,--strip-all)

  if(TOLVANIC_TESTS)
    set(options)
    if(ARG_NO_TLS)
      list(APPEND options --no-tls)
    endif()
    add_test(NAME pe_headers_${target}
             COMMAND python3 ${TOLVANIC_PE_CHECK} $<TARGET_FILE:${target}>
                     --version ${TOLVANIC_FILE_VERSION} ${options})
  endif()
endfunction()
