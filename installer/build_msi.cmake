# Builds the installer database: wixl on tolvanic.wxs, then the rows that wixl cannot write.
# cmake -DWIXL=... -DMSIBUILD=... -DWINDRES=... -DWXS=... -DOUTPUT=... -DDEFINES=Name=value;...
#       [-DEXTRA_SQL=file] -P build_msi.cmake
foreach(required WIXL MSIBUILD WINDRES WXS OUTPUT DEFINES)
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
  elseif(CMAKE_MATCH_1 STREQUAL "Setup")
    set(setup_file "${value}")
  endif()
  list(APPEND define_args -D "${CMAKE_MATCH_1}=${value}")
endforeach()
if(NOT DEFINED enlister_file OR NOT DEFINED setup_file)
  message(FATAL_ERROR "build_msi.cmake: no Enlister or no Setup among the definitions")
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

# The product code follows from the build's version (a name-based UUID under the upgrade
# code): a package of the same build, built again to be signed, is the same product, which
# administrators' tools know by this code; every other build is another product that upgrades
# it. A test's package, with rows of its own, is a product of its own too.
set(product_name "${version}")
if(DEFINED EXTRA_SQL)
  get_filename_component(extra_name "${EXTRA_SQL}" NAME)
  string(APPEND product_name " ${extra_name}")
endif()
string(UUID product_code NAMESPACE "${upgrade_code}" NAME "${product_name}" TYPE SHA1 UPPER)

file(REMOVE "${OUTPUT}")
execute_process(
  COMMAND "${WIXL}" -a x64 ${define_args} -D "ProductCode=${product_code}" -o "${OUTPUT}" "${wxs_name}"
  WORKING_DIRECTORY "${stage}"
  RESULT_VARIABLE result
  ERROR_VARIABLE errors)
# wixl passes over an attribute or element it does not know with no more than a warning: the
# package would then lack what the source asks for.
if(NOT result EQUAL 0 OR errors MATCHES "WARNING|CRITICAL|ERROR")
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "wixl failed on ${WXS} (exit ${result}):\n${errors}")
endif()

# Custom action types: 1 a DLL from the Binary table, 2 a program from it, 18 an installed
# program, 19 an error that ends the installation, 51 a property set; added to them 64 exit
# code ignored, 256 rollback, 1024 deferred, 2048 as the system account.
set(lsa_protected_message
  "The security authority of this computer runs as a protected process (RunAsPPL is set under HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Lsa). It loads only packages signed by Microsoft, so it would not load the Tolvanic filter package and no password would be checked by it. Install without the filter (ADDLOCAL=Tools,Programs), or add ALLOWPROTECTEDLSA=1 to register the package all the same.")
set(policy_data "[System64Folder]|[SHAREDPOLICY]")
# A semicolon would split a query of the list below: it stands there as this word.
set(semicolon "@SEMICOLON@")
# The filter's actions go by the state of enlister's component, which is the filter feature's:
# 3 installed by this run, 2 removed by it. A component that another product still uses (the
# newer version, in an upgrade) is not removed, so the removal of an older version leaves the
# registration to the newer one.
set(installing "$Enlister=3")
set(removing "$Enlister=2")
set(first_policy "NOT EXISTING_POLICY AND NOT REMOVE=\"ALL\"")
set(suppress_restart "UILevel <> 5 AND ALLOWRESTART <> \"1\" AND NOT REBOOT")
set(queries
  "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('FindRegistration', 1, 'SetupActions', 'FindRegistration')"
  "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('FindLsaProtection', 1, 'SetupActions', 'FindLsaProtection')"
  "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('CheckSharedPolicy', 1, 'SetupActions', 'CheckSharedPolicy')"
  "INSERT INTO `CustomAction` (`Action`, `Type`, `Target`) VALUES ('RefuseProtectedLsa', 19, '${lsa_protected_message}')"
  "INSERT INTO `CustomAction` (`Action`, `Type`, `Target`) VALUES ('RefuseSharedPolicy', 19, '[SharedPolicyProblem]')"
  "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('SetWritePolicy', 51, 'WritePolicy', '${policy_data}')"
  "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('SetUndoPolicy', 51, 'UndoPolicy', '${policy_data}')"
  "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('WritePolicy', 3073, 'SetupActions', 'WritePolicy')"
  "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('UndoPolicy', 3329, 'SetupActions', 'UndoPolicy')"
  "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ForgetEmptyList', 3329, 'SetupActions', 'ForgetEmptyList')"
  # enlister's words, in the installation script as the system account: enlister's own code,
  # run by the installer's actions from the package (so a rollback that took the installed
  # files away still has it), and telling the installation's log what failed.
  "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('Register', 3073, 'SetupActions', 'Register')"
  "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('RegisterRollback', 3393, 'SetupActions', 'RegisterRollback')"
  "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('Unregister', 3073, 'SetupActions', 'Unregister')"
  "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('UnregisterRollback', 3393, 'SetupActions', 'UnregisterRollback')"

  # What the system holds before anything changes; then the refusals.
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('AppSearch', 50)"
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('FindRegistration', 1010)"
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('FindLsaProtection', 1020)"
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('CheckSharedPolicy', 'SHAREDPOLICY AND NOT REMOVE=\"ALL\"', 1030)"
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('RefuseProtectedLsa', 'LsaRunsProtected AND NOT ALLOWPROTECTEDLSA AND ${installing}', 1040)"
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('RefuseSharedPolicy', 'SharedPolicyProblem AND NOT REMOVE=\"ALL\"', 1050)"
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('SetWritePolicy', '${first_policy}', 1060)"
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('SetUndoPolicy', '${first_policy}', 1061)"
  # The registration leaves before the files go; its rollback puts back only what this
  # removal took out.
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('UnregisterRollback', '${removing} AND TolvanicRegistered', 3480)"
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('Unregister', '${removing}', 3490)"
  # After the files: the first policy where none exists, then the registration; each rollback
  # takes out only what this installation added.
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('UndoPolicy', '${first_policy}', 4010)"
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('WritePolicy', '${first_policy}', 4020)"
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ForgetEmptyList', '${installing} AND TolvanicListAbsent', 4025)"
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('RegisterRollback', '${installing} AND NOT TolvanicRegistered', 4030)"
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('Register', '${installing}', 4040)"
  # Upgrades in place: the older version is removed once the newer one is installed, in the
  # same transaction, so a failure on either side leaves the older version as it was.
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('InstallExecute', 6500)"
  "UPDATE `InstallExecuteSequence` SET `Sequence` = 6550 WHERE `Action` = 'RemoveExistingProducts'"
  # A changed registration takes effect at the next start: Windows Installer's own restart
  # handling says so. Left alone, an unattended run (no interface, basic or reduced) would
  # then restart the computer by itself and end with 1641; on a domain controller nothing may
  # restart unless the administrator asks. So a run without the full interface suppresses
  # every restart (this one and one for a file in use) and ends with 3010, unless
  # ALLOWRESTART=1 (exactly: "0" is a value too) asks for the restart or REBOOT is given. Only
  # the full interface (UILevel 5, nothing added) keeps the installer's own Yes/No prompt.
  "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('SuppressRestart', 51, 'REBOOT', 'ReallySuppress')"
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('SuppressRestart', '${suppress_restart}', 1070)"
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ScheduleReboot', '(${installing} AND NOT TolvanicRegistered) OR (${removing} AND TolvanicRegistered)', 6610)"

  # The search for an administrator's policy file, in the installation's own sequence, so that
  # the installing service sees the system as it is.
  "CREATE TABLE `DrLocator` (`Signature_` CHAR(72) NOT NULL, `Parent` CHAR(72), `Path` CHAR(255), `Depth` SHORT PRIMARY KEY `Signature_`, `Parent`, `Path`)"
  "INSERT INTO `Signature` (`Signature`, `FileName`) VALUES ('ExistingPolicy', 'tolvanic.conf')"
  "INSERT INTO `DrLocator` (`Signature_`, `Path`, `Depth`) VALUES ('ExistingPolicy', '[System64Folder]', 0)"
  "INSERT INTO `AppSearch` (`Property`, `Signature_`) VALUES ('EXISTING_POLICY', 'ExistingPolicy')"
  # The properties an administrator may give, passed on to the installing service.
  "UPDATE `Property` SET `Value` = 'WIX_DOWNGRADE_DETECTED${semicolon}WIX_UPGRADE_DETECTED${semicolon}SHAREDPOLICY${semicolon}ALLOWPROTECTEDLSA${semicolon}ALLOWRESTART' WHERE `Property` = 'SecureCustomProperties'"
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
if(DEFINES MATCHES "(^|;)Tool=")
  list(APPEND queries
    # The tool's folder at the end of the system PATH ("=" set, "-" taken out on removal, "*"
    # the system's environment; "[~];" after what is there).
    "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)"
    "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES ('ToolPath', '=-*PATH', '[~]${semicolon}[INSTALLDIR]', 'Tool')"
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)")
endif()

# Every program and DLL carries its version in the File table, as Windows Installer compares
# it with an installed file's: an older file is replaced, the same version left as it is.
foreach(define IN LISTS DEFINES)
  string(REGEX MATCH "^[^=]+=(.*)$" matched "${define}")
  set(value "${CMAKE_MATCH_1}")
  if(NOT value MATCHES "\\.(exe|dll)$")
    continue()
  endif()
  get_filename_component(file_name "${value}" NAME)
  execute_process(COMMAND "${WINDRES}" -i "${stage}/${file_name}" -O rc
                  OUTPUT_VARIABLE resources RESULT_VARIABLE result ERROR_QUIET)
  if(result EQUAL 0 AND resources MATCHES "FILEVERSION ([0-9]+), ([0-9]+), ([0-9]+), ([0-9]+)")
    set(file_version "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.${CMAKE_MATCH_4}")
    set(language 0)
    if(resources MATCHES "\"Translation\", (0x[0-9a-fA-F]+)")
      math(EXPR language "${CMAKE_MATCH_1}")
    endif()
    list(APPEND queries
      "UPDATE `File` SET `Version` = '${file_version}', `Language` = '${language}' WHERE `FileName` = '${file_name}'")
  endif()
endforeach()

# The installer's own actions, imported as a table whose Data column names a file in the
# folder Binary beside it.
file(COPY "${stage}/${setup_file}" DESTINATION "${stage}/Binary")
file(WRITE "${stage}/Binary.idt"
     "Name\tData\ns72\tv0\nBinary\tName\nSetupActions\t${setup_file}\n")
execute_process(
  COMMAND "${MSIBUILD}" "${OUTPUT}" -i Binary.idt
  WORKING_DIRECTORY "${stage}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR errors MATCHES "WARNING|CRITICAL|ERROR")
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "msibuild could not add the actions to the Binary table of ${OUTPUT}:\n"
                      "${output}${errors}")
endif()

# The installer's interface (installer/user_interface.sql), then further rows for a test's
# package: one query a line, lines starting with # left out.
get_filename_component(source_dir "${WXS}" DIRECTORY)
file(STRINGS "${source_dir}/user_interface.sql" interface_queries REGEX "^[^#]")
list(APPEND queries ${interface_queries})
if(DEFINED EXTRA_SQL)
  file(STRINGS "${EXTRA_SQL}" extra_queries REGEX "^[^#]")
  list(APPEND queries ${extra_queries})
endif()
# One query at a time, so that a failure names its query.
foreach(query IN LISTS queries)
  string(REPLACE "${semicolon}" ";" query "${query}")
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
