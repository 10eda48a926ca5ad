# The programs and the DLL that the suite ships, as Windows binaries: each carries a version
# resource with the suite's one version (TOLVANIC_VERSION, set in the top-level CMakeLists.txt,
# which the installer carries too), is linked for address space layout randomisation with high
# entropy and for data execution prevention, is compiled with the stack protector (the flags
# of every Windows target, in the top-level CMakeLists.txt), and has its debug symbols in a
# .pdb beside it in the build tree, which is not installed: a crash dump reader (WinDbg,
# Visual Studio) finds them there, or in a symbol store they are copied to, by the GUID that
# the binary names. A test reads every one of them back (cmake/pe_check.py).

set(TOLVANIC_PE_CHECK ${CMAKE_CURRENT_LIST_DIR}/pe_check.py)

string(REPLACE "." "," TOLVANIC_VERSION_COMMAS "${PROJECT_VERSION}")
set(TOLVANIC_VERSION_COMMAS "${TOLVANIC_VERSION_COMMAS},0")

# tolvanic_suite_binary(TARGET DESCRIPTION [NO_TLS]): TARGET ships; DESCRIPTION is its
# version resource's file description. NO_TLS: the test also checks that the binary has no
# thread-local storage and no TLS callbacks.
function(tolvanic_suite_binary target description)
  cmake_parse_arguments(ARG "NO_TLS" "" "" ${ARGN})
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
  set(TOLVANIC_VERSION ${PROJECT_VERSION})
  set(rc ${CMAKE_BINARY_DIR}/version/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # An empty name puts the .pdb beside the binary, named after it.
  target_link_options(${target} PRIVATE -Wl,--pdb=)

  if(TOLVANIC_TESTS)
    set(options)
    if(ARG_NO_TLS)
      list(APPEND options --no-tls)
    endif()
    add_test(NAME pe_headers_${target}
             COMMAND python3 ${TOLVANIC_PE_CHECK} $<TARGET_FILE:${target}>
                     --version ${PROJECT_VERSION} ${options})
  endif()
endfunction()
