# An installation that fails once everything is in place (files, policy, registration,
# registry and environment): a deferred action, run as the system account, whose program exits
# with an error (34 a program in a directory, 1024 deferred, 2048 as the system account).
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('FailOnPurpose', 3106, 'System64Folder', '"[System64Folder]cmd.exe" /c exit 3')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('FailOnPurpose', 'NOT REMOVE', 5300)
