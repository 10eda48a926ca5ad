# Reads tables of the built package with msiinfo and checks the rows that decide what the
# installation does to the administrator's system.
# cmake -DMSIINFO=... -DMSI=... -P check_tables.cmake

function(table_rows table out)
  execute_process(COMMAND "${MSIINFO}" export "${MSI}" ${table}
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

# Actions: 18 an installed program, 2 one from the Binary table, 64 exit code ignored,
# 256 rollback, 1024 deferred, 2048 as the system account.
expect_row(CustomAction Register 3090 enlister.exe /Install -)
expect_row(CustomAction RegisterRollback 3394 EnlisterCopy /Rollback -)
expect_row(CustomAction Unregister 3154 enlister.exe /Uninstall -)
expect_row(CustomAction UnregisterRollback 3394 EnlisterCopy /Install -)
expect_row(Binary EnlisterCopy Binary.EnlisterCopy)
expect_row(CustomAction AskRestart 82 enlister.exe /Commit -)

# Registration after the files, its undoing before it; removal before the files go; the
# restart question after the script, only with a user interface, never on removal.
expect_row(InstallExecuteSequence AppSearch - 50)
expect_row(InstallExecuteSequence UnregisterRollback "REMOVE=\"ALL\" AND NOT UPGRADINGPRODUCTCODE" 3480)
expect_row(InstallExecuteSequence Unregister "REMOVE=\"ALL\" AND NOT UPGRADINGPRODUCTCODE" 3490)
expect_row(InstallExecuteSequence RemoveFiles - 3500)
expect_row(InstallExecuteSequence InstallFiles - 4000)
expect_row(InstallExecuteSequence RegisterRollback "NOT Installed AND NOT REMOVE=\"ALL\"" 4010)
expect_row(InstallExecuteSequence Register "NOT REMOVE=\"ALL\"" 4020)
expect_row(InstallExecuteSequence InstallFinalize - 6600)
expect_row(InstallExecuteSequence AskRestart "UILevel > 3 AND NOT REMOVE=\"ALL\"" 6610)
table_rows(InstallUISequence ui)
if(ui MATCHES "AskRestart|Register")
  message(SEND_ERROR "InstallUISequence runs an action of enlister:\n${ui}")
endif()

# The policy file: only where there is none, never overwritten, never removed.
table_rows(Component components)
if(NOT components MATCHES "\nPolicy\t{[-0-9A-F]+}\tSystem64Folder\t400\tNOT EXISTING_POLICY\ttolvanic.conf\n")
  message(SEND_ERROR "Component: the policy row is not permanent and conditional:\n${components}")
endif()
expect_row(AppSearch EXISTING_POLICY ExistingPolicy)
expect_row(DrLocator ExistingPolicy - [System64Folder] 0)
expect_row(Signature ExistingPolicy tolvanic.conf - - - - - - -)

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
