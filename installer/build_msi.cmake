# Builds the installer database: wixl on tolvanic.wxs, then the rows that wixl cannot write.
# cmake -DWIXL=... -DMSIBUILD=... -DWXS=... -DOUTPUT=... -DDEFINES=Name=value;...
#       [-DEXTRA_SQL=file] -P build_msi.cmake
foreach(required WIXL MSIBUILD WXS OUTPUT DEFINES)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "build_msi.cmake: ${required} is not set")
  endif()
endforeach()

# wixl takes no absolute source paths: the source and every file it names are staged in a
# folder of their own, and the file variables name them there.
get_filename_component(output_name "${OUTPUT}" NAME)
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
set(stage "${output_dir}/${output_name}.files")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}")
file(COPY "${WXS}" DESTINATION "${stage}")
get_filename_component(wxs_name "${WXS}" NAME)
set(define_args)
foreach(define IN LISTS DEFINES)
  string(REGEX MATCH "^([^=]+)=(.*)$" matched "${define}")
  set(value "${CMAKE_MATCH_2}")
  if(IS_ABSOLUTE "${value}")
    if(NOT EXISTS "${value}")
      message(FATAL_ERROR "build_msi.cmake: ${CMAKE_MATCH_1} names ${value}, which does not exist")
    endif()
    file(COPY "${value}" DESTINATION "${stage}")
    get_filename_component(value "${value}" NAME)
  endif()
  if(CMAKE_MATCH_1 STREQUAL "Enlister")
    set(enlister_file "${value}")
  endif()
  list(APPEND define_args -D "${CMAKE_MATCH_1}=${value}")
endforeach()
if(NOT DEFINED enlister_file)
  message(FATAL_ERROR "build_msi.cmake: no Enlister among the definitions")
endif()

file(REMOVE "${OUTPUT}")
execute_process(
  COMMAND "${WIXL}" -a x64 ${define_args} -o "${OUTPUT}" "${wxs_name}"
  WORKING_DIRECTORY "${stage}"
  RESULT_VARIABLE result
  ERROR_VARIABLE errors)
# wixl passes over an attribute or element it does not know with no more than a warning: the
# package would then lack what the source asks for.
if(NOT result EQUAL 0 OR errors MATCHES "WARNING|CRITICAL|ERROR")
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "wixl failed on ${WXS} (exit ${result}):\n${errors}")
endif()

file(READ "${WXS}" source)
if(NOT source MATCHES "UpgradeCode=\"([-0-9A-F]+)\"")
  message(FATAL_ERROR "build_msi.cmake: no upgrade code in ${WXS}")
endif()
set(upgrade_code "${CMAKE_MATCH_1}")
if(NOT DEFINES MATCHES "(^|;)Version=([0-9.]+)(;|$)")
  message(FATAL_ERROR "build_msi.cmake: no Version among the definitions")
endif()
set(version "${CMAKE_MATCH_2}")

set(queries
  # wixl writes every deferred action as an ordinary one (18 run a file of the package,
  # 64 exit code ignored, 256 rollback, 1024 deferred, 2048 as the system account).
  # Rollback actions run the copy of enlister in the Binary table, not the installed file
  # (2 a program from the Binary table).
  "UPDATE `CustomAction` SET `Type` = 3394, `Source` = 'EnlisterCopy' WHERE `Action` = 'RegisterRollback'"
  "UPDATE `CustomAction` SET `Type` = 3394, `Source` = 'EnlisterCopy' WHERE `Action` = 'UnregisterRollback'"
  # The restart question runs in the installing user's session (18 + 64).
  "UPDATE `CustomAction` SET `Type` = 82 WHERE `Action` = 'AskRestart'"
  # The administrator's policy is never replaced or removed: the policy component is
  # permanent (16), never overwrites an existing file (128), 64-bit (256), and is installed
  # only when the search below finds no policy file. The search runs in the installation's
  # own sequence, so the installing service sees the system as it is.
  "UPDATE `Component` SET `Attributes` = 400, `Condition` = 'NOT EXISTING_POLICY' WHERE `Component` = 'Policy'"
  "CREATE TABLE `DrLocator` (`Signature_` CHAR(72) NOT NULL, `Parent` CHAR(72), `Path` CHAR(255), `Depth` SHORT PRIMARY KEY `Signature_`, `Parent`, `Path`)"
  "INSERT INTO `Signature` (`Signature`, `FileName`) VALUES ('ExistingPolicy', 'tolvanic.conf')"
  "INSERT INTO `DrLocator` (`Signature_`, `Path`, `Depth`) VALUES ('ExistingPolicy', '[System64Folder]', 0)"
  "INSERT INTO `AppSearch` (`Property`, `Signature_`) VALUES ('EXISTING_POLICY', 'ExistingPolicy')"
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('AppSearch', 50)"
  # A rebuilt package of the same version replaces the installed one as well (1 migrate
  # feature states, 512 the maximum version included), instead of being installed beside it.
  # (The attributes are part of the row's key: the row is replaced.)
  "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'"
  "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('{${upgrade_code}}', '${version}', 513, 'WIX_UPGRADE_DETECTED')"
)
if(DEFINES MATCHES "(^|;)FilterPackage=")
  set(event_source "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\tolvanic_win")
  list(APPEND queries
    # The filter package's event source: its message file an expandable text ("#%"), and the
    # whole key removed with the package ("-").
    "UPDATE `Registry` SET `Value` = '#%[#tolvanic_win.dll]' WHERE `Component_` = 'FilterPackage' AND `Name` = 'EventMessageFile'"
    "INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Component_`) VALUES ('EventSourceKey', 2, '${event_source}', '-', 'FilterPackage')")
endif()

# The copy of enlister for the rollback actions, imported as a table whose Data column names
# a file in the folder Binary beside it.
file(COPY "${stage}/${enlister_file}" DESTINATION "${stage}/Binary")
file(WRITE "${stage}/Binary.idt" "Name\tData\ns72\tv0\nBinary\tName\nEnlisterCopy\t${enlister_file}\n")
execute_process(
  COMMAND "${MSIBUILD}" "${OUTPUT}" -i Binary.idt
  WORKING_DIRECTORY "${stage}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR errors MATCHES "WARNING|CRITICAL|ERROR")
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "msibuild could not add enlister to the Binary table of ${OUTPUT}:\n"
                      "${output}${errors}")
endif()

# Further rows for a test's package: one query a line, lines starting with # left out.
if(DEFINED EXTRA_SQL)
  file(STRINGS "${EXTRA_SQL}" extra_queries REGEX "^[^#]")
  list(APPEND queries ${extra_queries})
endif()
# One query at a time, so that a failure names its query.
foreach(query IN LISTS queries)
  execute_process(
    COMMAND "${MSIBUILD}" "${OUTPUT}" -q "${query}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR errors MATCHES "WARNING|CRITICAL|ERROR")
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "msibuild could not complete ${OUTPUT} (exit ${result}) with\n"
                        "${query}\n${output}${errors}")
  endif()
endforeach()
