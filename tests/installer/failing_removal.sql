# A removal that fails once enlister has taken the package off the list, when asked to with
# FAIL_REMOVAL=1: the same failing program as in failing.sql, run before the files go.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('FailOnPurpose', 3106, 'System64Folder', '"[System64Folder]cmd.exe" /c exit 3')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('FailOnPurpose', 'REMOVE="ALL" AND FAIL_REMOVAL="1"', 3495)
