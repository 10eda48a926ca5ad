# Reads tables of the built package with msiinfo and checks the rows that decide what the
# installation does to the administrator's system.
# cmake -DMSIINFO=... -DMSI=... -P check_tables.cmake

# msiinfo writes the streams of a table with binary columns into the folder it runs in: one
# of its own.
get_filename_component(MSI "${MSI}" ABSOLUTE)
set(export_dir "${CMAKE_CURRENT_BINARY_DIR}/installer_tables.export")
file(MAKE_DIRECTORY "${export_dir}")

function(table_rows table out)
  execute_process(COMMAND "${MSIINFO}" export "${MSI}" ${table}
                  WORKING_DIRECTORY "${export_dir}"
                  OUTPUT_VARIABLE text RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "msiinfo cannot read ${table} of ${MSI}: ${errors}")
  endif()
  string(REPLACE "\r\n" "\n" text "${text}")
  # Empty fields at the end of a row are left out, here and in the rows expected.
  string(REGEX REPLACE "\t+\n" "\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# expect_row(TABLE field...): the table has a row of exactly these fields ("-" an empty one).
function(expect_row table)
  table_rows(${table} text)
  set(row)
  foreach(field IN LISTS ARGN)
    if(field STREQUAL "-")
      set(field "")
    endif()
    string(APPEND row "${field}\t")
  endforeach()
  string(REGEX REPLACE "\t+$" "" row "${row}")
  string(FIND "\n${text}" "\n${row}\n" at)
  if(at EQUAL -1)
    message(SEND_ERROR "${table}: no row \"${row}\" in\n${text}")
  endif()
endfunction()

# sequence_of(SEQUENCE ACTION out): the action's sequence number in that sequence table.
function(sequence_of table action out)
  table_rows(${table} text)
  if(NOT text MATCHES "\n${action}\t[^\n]*\t([0-9]+)\n")
    message(SEND_ERROR "${table} has no action ${action}")
    set(${out} 0 PARENT_SCOPE)
    return()
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# expect_line(TABLE "row"): the table has this row, its fields separated by tabs (for fields
# that hold a semicolon, which would split the fields of expect_row).
function(expect_line table line)
  table_rows(${table} text)
  string(FIND "\n${text}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(SEND_ERROR "${table}: no row \"${line}\" in\n${text}")
  endif()
endfunction()

# expect_order([SEQUENCE table] A B ...): each action runs before the next, in
# InstallExecuteSequence unless another sequence table is named.
function(expect_order)
  set(table InstallExecuteSequence)
  set(actions ${ARGN})
  if(ARGV0 STREQUAL "SEQUENCE")
    set(table ${ARGV1})
    list(REMOVE_AT actions 0 1)
  endif()
  set(previous)
  set(previous_number -1)
  foreach(action IN LISTS actions)
    sequence_of(${table} ${action} number)
    if(NOT number GREATER previous_number)
      message(SEND_ERROR "${table}: ${action} (${number}) does not come after ${previous} (${previous_number})")
    endif()
    set(previous ${action})
    set(previous_number ${number})
  endforeach()
endfunction()

# Actions: 1 a DLL from the Binary table, 2 a program from it, 18 an installed program, 19 an
# error that ends the installation, 51 a property set; 64 exit code ignored, 256 rollback,
# 1024 deferred, 2048 as the system account. enlister's words run in the installer's own
# actions (its reasons reach the log), from the package, so a rollback always has them; their
# result counts, but in a rollback (one that failed would end the rollback there).
expect_row(CustomAction Register 3073 SetupActions Register -)
expect_row(CustomAction RegisterRollback 3393 SetupActions RegisterRollback -)
expect_row(CustomAction Unregister 3073 SetupActions Unregister -)
expect_row(CustomAction UnregisterRollback 3393 SetupActions UnregisterRollback -)
expect_row(CustomAction FindRegistration 1 SetupActions FindRegistration -)
expect_row(CustomAction FindLsaProtection 1 SetupActions FindLsaProtection -)
expect_row(CustomAction CheckSharedPolicy 1 SetupActions CheckSharedPolicy -)
expect_row(CustomAction RefuseSharedPolicy 19 - [SharedPolicyProblem] -)
expect_row(CustomAction SetWritePolicy 51 WritePolicy "[System64Folder]|[SHAREDPOLICY]" -)
expect_row(CustomAction SetUndoPolicy 51 UndoPolicy "[System64Folder]|[SHAREDPOLICY]" -)
expect_row(CustomAction WritePolicy 3073 SetupActions WritePolicy -)
expect_row(CustomAction UndoPolicy 3329 SetupActions UndoPolicy -)
expect_row(CustomAction ForgetEmptyList 3329 SetupActions ForgetEmptyList -)
expect_row(Binary SetupActions Binary.SetupActions)
table_rows(CustomAction actions)
if(NOT actions MATCHES "\nRefuseProtectedLsa\t19\t\t[^\n]*RunAsPPL[^\n]*ALLOWPROTECTEDLSA=1[^\n]*\n")
  message(SEND_ERROR "CustomAction: no refusal that names RunAsPPL and ALLOWPROTECTEDLSA:\n${actions}")
endif()

# No program of the suite restarts the computer or asks to: the restart is Windows Installer's.
table_rows(InstallExecuteSequence sequence)
table_rows(InstallUISequence ui)
if(actions MATCHES "/Commit" OR sequence MATCHES "\nForceReboot\t" OR ui MATCHES "Register|enlister")
  message(SEND_ERROR "an action restarts the computer or asks to:\n${actions}\n${sequence}")
endif()

# The registration goes by the filter feature's component (enlister's), and its rollbacks and
# the restart by what the system held before: a registration that was there is never taken
# out, and a changed one asks for the restart.
set(installing "$Enlister=3")
set(removing "$Enlister=2")
set(first_policy "NOT EXISTING_POLICY AND NOT REMOVE=\"ALL\"")
expect_row(InstallExecuteSequence AppSearch - 50)
expect_row(InstallExecuteSequence FindRegistration - 1010)
expect_row(InstallExecuteSequence FindLsaProtection - 1020)
expect_row(InstallExecuteSequence CheckSharedPolicy "SHAREDPOLICY AND NOT REMOVE=\"ALL\"" 1030)
expect_row(InstallExecuteSequence RefuseProtectedLsa "LsaRunsProtected AND NOT ALLOWPROTECTEDLSA AND ${installing}" 1040)
expect_row(InstallExecuteSequence RefuseSharedPolicy "SharedPolicyProblem AND NOT REMOVE=\"ALL\"" 1050)
expect_row(InstallExecuteSequence SetWritePolicy "${first_policy}" 1060)
expect_row(InstallExecuteSequence SetUndoPolicy "${first_policy}" 1061)
expect_row(InstallExecuteSequence UnregisterRollback "${removing} AND TolvanicRegistered" 3480)
expect_row(InstallExecuteSequence Unregister "${removing}" 3490)
expect_row(InstallExecuteSequence UndoPolicy "${first_policy}" 4010)
expect_row(InstallExecuteSequence WritePolicy "${first_policy}" 4020)
expect_row(InstallExecuteSequence ForgetEmptyList "${installing} AND TolvanicListAbsent" 4025)
expect_row(InstallExecuteSequence RegisterRollback "${installing} AND NOT TolvanicRegistered" 4030)
expect_row(InstallExecuteSequence Register "${installing}" 4040)
expect_row(InstallExecuteSequence ScheduleReboot
           "(${installing} AND NOT TolvanicRegistered) OR (${removing} AND TolvanicRegistered)" 6610)
# No restart by surprise: a run without the full interface (UILevel 5) suppresses every
# restart unless ALLOWRESTART=1 asks for one or REBOOT is given; the property
# is set in the execute sequence, which every interface level runs, before anything changes.
# An authored REBOOT would be a given one: it would switch the suppression off.
expect_row(CustomAction SuppressRestart 51 REBOOT ReallySuppress -)
expect_row(InstallExecuteSequence SuppressRestart "UILevel <> 5 AND ALLOWRESTART <> \"1\" AND NOT REBOOT" 1070)
expect_order(CostFinalize SuppressRestart InstallValidate)
table_rows(Property properties)
if(properties MATCHES "\n(REBOOT|REBOOTPROMPT|ALLOWRESTART)\t")
  message(SEND_ERROR "Property: ${CMAKE_MATCH_1} is authored, so an unattended run may restart:\n${properties}")
endif()
if(ui MATCHES "\nSuppressRestart\t")
  message(SEND_ERROR "InstallUISequence: SuppressRestart runs on the client only:\n${ui}")
endif()
# The system is looked at once the components' states are known, before anything changes;
# the registration leaves before the files go and comes after they are in place, each
# rollback action before the action it undoes; the older version leaves once the newer is in
# place, inside the same transaction; the restart is asked for at the end.
expect_order(AppSearch CostFinalize FindRegistration FindLsaProtection CheckSharedPolicy RefuseProtectedLsa
             RefuseSharedPolicy SetWritePolicy SetUndoPolicy InstallValidate InstallInitialize
             UnregisterRollback Unregister RemoveFiles InstallFiles UndoPolicy WritePolicy ForgetEmptyList
             RegisterRollback Register InstallExecute RemoveExistingProducts InstallFinalize ScheduleReboot)

# Three features; the common list (where the tree has it) belongs to each.
table_rows(Feature features)
foreach(feature Filter Tools Programs)
  if(NOT features MATCHES "\n${feature}\t\t[^\t]+\t[^\t]+\t2\t1\t\t0\n")
    message(SEND_ERROR "Feature: no row for ${feature} at level 1:\n${features}")
  endif()
endforeach()
table_rows(FeatureComponents feature_components)
table_rows(Component components)
foreach(pair Filter:Enlister Filter:FilterPackage Filter:CommonList Tools:Tool Tools:CommonList
             Programs:RenewCredential Programs:Configuration Programs:Help Programs:StartMenu
             Programs:CommonList)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 feature)
  list(GET pair 1 component)
  if(components MATCHES "\n${component}\t" AND NOT feature_components MATCHES "\n${feature}\t${component}\n")
    message(SEND_ERROR "FeatureComponents: ${component} is not in ${feature}:\n${feature_components}")
  endif()
endforeach()
if(feature_components MATCHES "\n(Tools|Programs)\t(Enlister|FilterPackage)\n"
   OR feature_components MATCHES "\n(Filter|Programs)\tTool\n")
  message(SEND_ERROR "FeatureComponents: a component in another feature's place:\n${feature_components}")
endif()

# The tool's folder at the end of the system PATH, taken out on removal.
if(components MATCHES "\nTool\t")
  expect_line(Environment "ToolPath\t=-*PATH\t[~];[INSTALLDIR]\tTool")
  expect_order(RemoveEnvironmentStrings RemoveFiles InstallFiles WriteEnvironmentStrings)
endif()

# Shortcuts that are not advertised: their component's key path is a value under the
# machine's key (Root 2), as a per-machine package's component must have, and the folder is
# taken away on removal.
table_rows(Shortcut shortcuts)
if(shortcuts MATCHES "\t(ProgramMenuDir)\t")
  if(NOT components MATCHES "\nStartMenu\t{[-0-9A-F]+}\tProgramMenuDir\t([0-9]+)\t\t([^\n]+)\n")
    message(SEND_ERROR "Component: no StartMenu row:\n${components}")
  endif()
  set(key_path "${CMAKE_MATCH_2}")
  math(EXPR registry_key_path "${CMAKE_MATCH_1} & 4")
  table_rows(Registry registry)
  if(NOT registry_key_path OR NOT registry MATCHES "\n${key_path}\t2\tSOFTWARE\\\\Tolvanic\t[^\n]*\tStartMenu\n")
    message(SEND_ERROR "StartMenu's key path ${key_path} is not a value under HKEY_LOCAL_MACHINE:\n${registry}")
  endif()
  table_rows(RemoveFile remove_file)
  if(NOT remove_file MATCHES "\tStartMenu\t\tProgramMenuDir\t2\n")
    message(SEND_ERROR "RemoveFile: the start-menu folder stays on removal:\n${remove_file}")
  endif()
  if(shortcuts MATCHES "\t(Enlister|FilterPackage|Tool|RenewCredential|Configuration)\t")
    message(SEND_ERROR "Shortcut: a shortcut in another component than StartMenu:\n${shortcuts}")
  endif()
endif()

# The policy file is not one of the package's: written where none exists, never removed.
if(components MATCHES "tolvanic\\.conf")
  message(SEND_ERROR "Component: the policy file is one of the package's files:\n${components}")
endif()
expect_row(AppSearch EXISTING_POLICY ExistingPolicy)
expect_row(DrLocator ExistingPolicy - [System64Folder] 0)
expect_row(Signature ExistingPolicy tolvanic.conf - - - - - - -)
# Files are replaced by Windows Installer's own rule (a newer version), which each build's own
# fourth version field makes work: nothing authored overrides it.
if(properties MATCHES "\nREINSTALLMODE\t")
  message(SEND_ERROR "Property: REINSTALLMODE is authored:\n${properties}")
endif()
# The build's version, and its product code, which follows from it alone.
expect_row(Property ProductVersion ${VERSION})
string(UUID product_code NAMESPACE 7E33DB8E-A471-433F-852A-FDBF882E2A18 NAME "${VERSION}" TYPE SHA1 UPPER)
expect_row(Property ProductCode "{${product_code}}")
expect_line(Property "SecureCustomProperties\tWIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;SHAREDPOLICY;ALLOWPROTECTEDLSA;ALLOWRESTART")

# Upgrades: every older or equal version is replaced, a newer one refuses the package.
table_rows(Upgrade upgrade)
if(NOT upgrade MATCHES "\n{7E33DB8E-A471-433F-852A-FDBF882E2A18}\t\t[0-9.]+\t\t513\t\tWIX_UPGRADE_DETECTED\n")
  message(SEND_ERROR "Upgrade: no row for older and equal versions:\n${upgrade}")
endif()
expect_row(LaunchCondition "NOT WIX_DOWNGRADE_DETECTED" "A newer version of Tolvanic is already installed.")
expect_row(LaunchCondition Privileged "Installing Tolvanic needs administrator rights.")
expect_row(Property ALLUSERS 1)

# A 64-bit package.
execute_process(COMMAND "${MSIINFO}" suminfo "${MSI}" OUTPUT_VARIABLE summary)
if(NOT summary MATCHES "Template: x64;1033")
  message(SEND_ERROR "not a 64-bit package:\n${summary}")
endif()

# The filter package's event source, where the package holds the filter: an expandable text
# naming the installed DLL, and the key taken away with it.
if(components MATCHES "\nFilterPackage\t")
  table_rows(Registry registry)
  set(event_source "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\tolvanic_win")
  foreach(row "\t${event_source}\tEventMessageFile\t#%[#tolvanic_win.dll]\tFilterPackage\n"
              "\t${event_source}\t-\t\tFilterPackage\n")
    string(FIND "${registry}" "${row}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "Registry: no row ending \"${row}\" in\n${registry}")
    endif()
  endforeach()
endif()

# Every program and DLL carries the suite's version in the File table, as its version resource
# says it: Windows Installer compares it with an installed file's when it upgrades.
if(DEFINED VERSION)
  table_rows(File files)
  string(REGEX MATCHALL "\n[^\t\n]+\t[^\t\n]+\t[^\t\n]+\\.(exe|dll)\t[^\n]*" binaries "${files}")
  if(NOT binaries)
    message(SEND_ERROR "File: no program or DLL:\n${files}")
  endif()
  foreach(row IN LISTS binaries)
    if(NOT row MATCHES "^\n[^\t]+\t[^\t]+\t[^\t]+\t[0-9]+\t${VERSION}\t1033\t")
      message(SEND_ERROR "File: not of version ${VERSION}, language 1033:${row}")
    endif()
  endforeach()
endif()

# The installer's own interface, for a run with the full interface: welcome, features (a tree
# of them), progress and the ends, in the interface sequence alone, so that the installation's
# own sequence, which unattended runs follow, is as it was.
expect_row(InstallUISequence WelcomeDlg "NOT Installed AND UILevel = 5" 1250)
expect_row(InstallUISequence ProgressDlg - 1280)
expect_row(InstallUISequence ExitDlg "UILevel = 5" -1)
expect_row(InstallUISequence UserExitDlg "UILevel = 5" -2)
expect_row(InstallUISequence FatalErrorDlg "UILevel = 5" -3)
expect_order(SEQUENCE InstallUISequence CostFinalize MigrateFeatureStates WelcomeDlg ProgressDlg ExecuteAction)
table_rows(Dialog dialogs)
expect_row(Property ErrorDialog ErrorDlg)
expect_row(Property ARPNOMODIFY 1)
foreach(dialog WelcomeDlg FeaturesDlg ProgressDlg ExitDlg UserExitDlg FatalErrorDlg ErrorDlg)
  if(NOT dialogs MATCHES "\n${dialog}\t")
    message(SEND_ERROR "Dialog: no ${dialog}:\n${dialogs}")
  endif()
endforeach()
expect_row(ControlEvent WelcomeDlg Next NewDialog FeaturesDlg 1 1)
expect_row(ControlEvent FeaturesDlg Back NewDialog WelcomeDlg 1 1)
expect_row(ControlEvent FeaturesDlg Install EndDialog Return 1 1)
foreach(answer A:ErrorAbort C:ErrorCancel I:ErrorIgnore N:ErrorNo O:ErrorOk R:ErrorRetry Y:ErrorYes)
  string(REPLACE ":" ";" answer "${answer}")
  list(GET answer 0 button)
  list(GET answer 1 event)
  expect_row(ControlEvent ErrorDlg ${button} EndDialog ${event} 1 1)
endforeach()
table_rows(Control controls)
if(NOT controls MATCHES "\nFeaturesDlg\tTree\tSelectionTree\t")
  message(SEND_ERROR "Control: the features are not offered in a tree:\n${controls}")
endif()
if(sequence MATCHES "\n(WelcomeDlg|FeaturesDlg|ProgressDlg|ExitDlg)\t")
  message(SEND_ERROR "InstallExecuteSequence: a dialog in the installation's own sequence:\n${sequence}")
endif()
