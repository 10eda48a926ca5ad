# The installer's own interface, for a run with the full interface (msiexec /i without /q):
# welcome, features, progress, finish, and the ends of a failed or cancelled run. wixl cannot
# author dialogs, so build_msi.cmake adds them as these rows, one query a line (lines starting
# with # left out). Runs with /qn, /qb or /qr never show the modal ones (/qr shows the
# progress alone), so unattended installations behave as before. Texts hold no apostrophe
# (the quote of these queries) and no semicolon (a list separator of the build script).
# Dialog attributes: 1 visible, 2 modal. Control attributes: 1 visible, 2 enabled, 4 sunken,
# 65536 a progress bar in blocks.
CREATE TABLE `TextStyle` (`TextStyle` CHAR(72) NOT NULL, `FaceName` CHAR(32) NOT NULL, `Size` SHORT NOT NULL, `Color` LONG, `StyleBits` SHORT PRIMARY KEY `TextStyle`)
CREATE TABLE `Dialog` (`Dialog` CHAR(72) NOT NULL, `HCentering` SHORT NOT NULL, `VCentering` SHORT NOT NULL, `Width` SHORT NOT NULL, `Height` SHORT NOT NULL, `Attributes` LONG, `Title` CHAR(128) LOCALIZABLE, `Control_First` CHAR(50) NOT NULL, `Control_Default` CHAR(50), `Control_Cancel` CHAR(50) PRIMARY KEY `Dialog`)
CREATE TABLE `Control` (`Dialog_` CHAR(72) NOT NULL, `Control` CHAR(50) NOT NULL, `Type` CHAR(20) NOT NULL, `X` SHORT NOT NULL, `Y` SHORT NOT NULL, `Width` SHORT NOT NULL, `Height` SHORT NOT NULL, `Attributes` LONG, `Property` CHAR(72), `Text` LONGCHAR LOCALIZABLE, `Control_Next` CHAR(50), `Help` CHAR(50) LOCALIZABLE PRIMARY KEY `Dialog_`, `Control`)
CREATE TABLE `ControlEvent` (`Dialog_` CHAR(72) NOT NULL, `Control_` CHAR(50) NOT NULL, `Event` CHAR(50) NOT NULL, `Argument` CHAR(255) NOT NULL, `Condition` CHAR(255), `Ordering` SHORT PRIMARY KEY `Dialog_`, `Control_`, `Event`, `Argument`, `Condition`)
CREATE TABLE `EventMapping` (`Dialog_` CHAR(72) NOT NULL, `Control_` CHAR(50) NOT NULL, `Event` CHAR(50) NOT NULL, `Attribute` CHAR(50) NOT NULL PRIMARY KEY `Dialog_`, `Control_`, `Event`)
INSERT INTO `TextStyle` (`TextStyle`, `FaceName`, `Size`, `StyleBits`) VALUES ('Normal', 'Tahoma', 8, 0)
INSERT INTO `TextStyle` (`TextStyle`, `FaceName`, `Size`, `StyleBits`) VALUES ('Heading', 'Tahoma', 10, 1)
INSERT INTO `Property` (`Property`, `Value`) VALUES ('DefaultUIFont', 'Normal')
# There is no maintenance dialog (an installed suite changes its features with ADDLOCAL and
# REMOVE): the list of installed programs offers no Change, only Remove.
INSERT INTO `Property` (`Property`, `Value`) VALUES ('ARPNOMODIFY', '1')
#
# Welcome: what is installed, and that the filter is loaded at the next start.
INSERT INTO `Dialog` (`Dialog`, `HCentering`, `VCentering`, `Width`, `Height`, `Attributes`, `Title`, `Control_First`, `Control_Default`, `Control_Cancel`) VALUES ('WelcomeDlg', 50, 50, 370, 270, 3, '[ProductName] Setup', 'Next', 'Next', 'Cancel')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('WelcomeDlg', 'Title', 'Text', 20, 20, 330, 20, 3, '{\Heading}Welcome to the setup of Tolvanic [ProductVersion]')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('WelcomeDlg', 'Body', 'Text', 20, 50, 330, 150, 3, 'This installs the Tolvanic password policy suite: the password filter package, which checks every password set on this computer (every domain account, on a domain controller), the tolvanic tool, Renew Credential and Configuration. The filter package is loaded at the next start of Windows: at the end, Windows Installer asks whether to restart now. Choose Next to pick the features.')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`) VALUES ('WelcomeDlg', 'Rule', 'Line', 0, 234, 370, 0, 1)
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`, `Control_Next`) VALUES ('WelcomeDlg', 'Next', 'PushButton', 236, 243, 56, 17, 3, '&Next', 'Cancel')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`, `Control_Next`) VALUES ('WelcomeDlg', 'Cancel', 'PushButton', 304, 243, 56, 17, 3, 'Cancel', 'Next')
INSERT INTO `ControlEvent` (`Dialog_`, `Control_`, `Event`, `Argument`, `Condition`, `Ordering`) VALUES ('WelcomeDlg', 'Next', 'NewDialog', 'FeaturesDlg', '1', 1)
INSERT INTO `ControlEvent` (`Dialog_`, `Control_`, `Event`, `Argument`, `Condition`, `Ordering`) VALUES ('WelcomeDlg', 'Cancel', 'EndDialog', 'Exit', '1', 1)
#
# Features: the three, in a tree, with the description of the one selected.
INSERT INTO `Dialog` (`Dialog`, `HCentering`, `VCentering`, `Width`, `Height`, `Attributes`, `Title`, `Control_First`, `Control_Default`, `Control_Cancel`) VALUES ('FeaturesDlg', 50, 50, 370, 270, 3, '[ProductName] Setup', 'Tree', 'Install', 'Cancel')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('FeaturesDlg', 'Title', 'Text', 20, 15, 330, 15, 3, '{\Heading}Choose the features')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('FeaturesDlg', 'Hint', 'Text', 20, 35, 330, 25, 3, 'Click a feature to install it or to leave it out. A Server Core controller needs the password filter and the command-line tool.')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Property`, `Control_Next`) VALUES ('FeaturesDlg', 'Tree', 'SelectionTree', 20, 65, 330, 95, 7, '_BrowseProperty', 'Back')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('FeaturesDlg', 'Description', 'Text', 20, 168, 330, 60, 3, 'Select a feature to read what it holds.')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`) VALUES ('FeaturesDlg', 'Rule', 'Line', 0, 234, 370, 0, 1)
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`, `Control_Next`) VALUES ('FeaturesDlg', 'Back', 'PushButton', 168, 243, 56, 17, 3, '&Back', 'Install')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`, `Control_Next`) VALUES ('FeaturesDlg', 'Install', 'PushButton', 236, 243, 56, 17, 3, '&Install', 'Cancel')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`, `Control_Next`) VALUES ('FeaturesDlg', 'Cancel', 'PushButton', 304, 243, 56, 17, 3, 'Cancel', 'Tree')
INSERT INTO `EventMapping` (`Dialog_`, `Control_`, `Event`, `Attribute`) VALUES ('FeaturesDlg', 'Description', 'SelectionDescription', 'Text')
INSERT INTO `ControlEvent` (`Dialog_`, `Control_`, `Event`, `Argument`, `Condition`, `Ordering`) VALUES ('FeaturesDlg', 'Back', 'NewDialog', 'WelcomeDlg', '1', 1)
INSERT INTO `ControlEvent` (`Dialog_`, `Control_`, `Event`, `Argument`, `Condition`, `Ordering`) VALUES ('FeaturesDlg', 'Install', 'EndDialog', 'Return', '1', 1)
INSERT INTO `ControlEvent` (`Dialog_`, `Control_`, `Event`, `Argument`, `Condition`, `Ordering`) VALUES ('FeaturesDlg', 'Cancel', 'EndDialog', 'Exit', '1', 1)
#
# Progress: modeless, while the installation runs.
INSERT INTO `Dialog` (`Dialog`, `HCentering`, `VCentering`, `Width`, `Height`, `Attributes`, `Title`, `Control_First`, `Control_Default`, `Control_Cancel`) VALUES ('ProgressDlg', 50, 50, 370, 270, 1, '[ProductName] Setup', 'Cancel', 'Cancel', 'Cancel')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('ProgressDlg', 'Title', 'Text', 20, 15, 330, 15, 3, '{\Heading}Setting up Tolvanic')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('ProgressDlg', 'ActionText', 'Text', 20, 60, 330, 17, 3, '')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('ProgressDlg', 'Progress', 'ProgressBar', 20, 85, 330, 12, 65537, 'Progress done')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`) VALUES ('ProgressDlg', 'Rule', 'Line', 0, 234, 370, 0, 1)
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('ProgressDlg', 'Cancel', 'PushButton', 304, 243, 56, 17, 3, 'Cancel')
INSERT INTO `EventMapping` (`Dialog_`, `Control_`, `Event`, `Attribute`) VALUES ('ProgressDlg', 'ActionText', 'ActionText', 'Text')
INSERT INTO `EventMapping` (`Dialog_`, `Control_`, `Event`, `Attribute`) VALUES ('ProgressDlg', 'Progress', 'SetProgress', 'Progress')
INSERT INTO `ControlEvent` (`Dialog_`, `Control_`, `Event`, `Argument`, `Condition`, `Ordering`) VALUES ('ProgressDlg', 'Cancel', 'EndDialog', 'Exit', '1', 1)
#
# The ends: done, failed (everything undone), cancelled.
INSERT INTO `Dialog` (`Dialog`, `HCentering`, `VCentering`, `Width`, `Height`, `Attributes`, `Title`, `Control_First`, `Control_Default`, `Control_Cancel`) VALUES ('ExitDlg', 50, 50, 370, 270, 3, '[ProductName] Setup', 'Finish', 'Finish', 'Finish')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('ExitDlg', 'Title', 'Text', 20, 20, 330, 20, 3, '{\Heading}Tolvanic is set up')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('ExitDlg', 'Body', 'Text', 20, 50, 330, 150, 3, 'Setup has finished. Where the password filter package was registered or taken out, the change takes effect at the next start of Windows.')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`) VALUES ('ExitDlg', 'Rule', 'Line', 0, 234, 370, 0, 1)
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('ExitDlg', 'Finish', 'PushButton', 304, 243, 56, 17, 3, '&Finish')
INSERT INTO `ControlEvent` (`Dialog_`, `Control_`, `Event`, `Argument`, `Condition`, `Ordering`) VALUES ('ExitDlg', 'Finish', 'EndDialog', 'Return', '1', 1)
INSERT INTO `Dialog` (`Dialog`, `HCentering`, `VCentering`, `Width`, `Height`, `Attributes`, `Title`, `Control_First`, `Control_Default`, `Control_Cancel`) VALUES ('FatalErrorDlg', 50, 50, 370, 270, 3, '[ProductName] Setup', 'Finish', 'Finish', 'Finish')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('FatalErrorDlg', 'Title', 'Text', 20, 20, 330, 20, 3, '{\Heading}Setup failed')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('FatalErrorDlg', 'Body', 'Text', 20, 50, 330, 150, 3, 'Setup ended before it was complete, and what it had done was undone: this computer is as it was before. Run it again with a log (msiexec /i tolvanic.msi /l*v setup.log) to read why.')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`) VALUES ('FatalErrorDlg', 'Rule', 'Line', 0, 234, 370, 0, 1)
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('FatalErrorDlg', 'Finish', 'PushButton', 304, 243, 56, 17, 3, '&Finish')
INSERT INTO `ControlEvent` (`Dialog_`, `Control_`, `Event`, `Argument`, `Condition`, `Ordering`) VALUES ('FatalErrorDlg', 'Finish', 'EndDialog', 'Exit', '1', 1)
INSERT INTO `Dialog` (`Dialog`, `HCentering`, `VCentering`, `Width`, `Height`, `Attributes`, `Title`, `Control_First`, `Control_Default`, `Control_Cancel`) VALUES ('UserExitDlg', 50, 50, 370, 270, 3, '[ProductName] Setup', 'Finish', 'Finish', 'Finish')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('UserExitDlg', 'Title', 'Text', 20, 20, 330, 20, 3, '{\Heading}Setup was cancelled')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('UserExitDlg', 'Body', 'Text', 20, 50, 330, 150, 3, 'Nothing was changed on this computer.')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`) VALUES ('UserExitDlg', 'Rule', 'Line', 0, 234, 370, 0, 1)
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('UserExitDlg', 'Finish', 'PushButton', 304, 243, 56, 17, 3, '&Finish')
INSERT INTO `ControlEvent` (`Dialog_`, `Control_`, `Event`, `Argument`, `Condition`, `Ordering`) VALUES ('UserExitDlg', 'Finish', 'EndDialog', 'Exit', '1', 1)
#
# Errors and questions during the run (a refusal such as LSA protection, a file in use): the
# installer fills in ErrorText and shows the buttons the message needs, each ending the dialog
# with its answer. 65536: the error dialog.
INSERT INTO `Property` (`Property`, `Value`) VALUES ('ErrorDialog', 'ErrorDlg')
INSERT INTO `Dialog` (`Dialog`, `HCentering`, `VCentering`, `Width`, `Height`, `Attributes`, `Title`, `Control_First`, `Control_Default`, `Control_Cancel`) VALUES ('ErrorDlg', 50, 10, 300, 125, 65539, '[ProductName] Setup', 'ErrorText', 'O', 'C')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('ErrorDlg', 'ErrorText', 'Text', 15, 10, 270, 80, 3, '')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('ErrorDlg', 'A', 'PushButton', 122, 100, 56, 17, 3, 'Abort')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('ErrorDlg', 'C', 'PushButton', 122, 100, 56, 17, 3, 'Cancel')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('ErrorDlg', 'I', 'PushButton', 122, 100, 56, 17, 3, 'Ignore')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('ErrorDlg', 'N', 'PushButton', 122, 100, 56, 17, 3, 'No')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('ErrorDlg', 'O', 'PushButton', 122, 100, 56, 17, 3, 'OK')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('ErrorDlg', 'R', 'PushButton', 122, 100, 56, 17, 3, 'Retry')
INSERT INTO `Control` (`Dialog_`, `Control`, `Type`, `X`, `Y`, `Width`, `Height`, `Attributes`, `Text`) VALUES ('ErrorDlg', 'Y', 'PushButton', 122, 100, 56, 17, 3, 'Yes')
INSERT INTO `ControlEvent` (`Dialog_`, `Control_`, `Event`, `Argument`, `Condition`, `Ordering`) VALUES ('ErrorDlg', 'A', 'EndDialog', 'ErrorAbort', '1', 1)
INSERT INTO `ControlEvent` (`Dialog_`, `Control_`, `Event`, `Argument`, `Condition`, `Ordering`) VALUES ('ErrorDlg', 'C', 'EndDialog', 'ErrorCancel', '1', 1)
INSERT INTO `ControlEvent` (`Dialog_`, `Control_`, `Event`, `Argument`, `Condition`, `Ordering`) VALUES ('ErrorDlg', 'I', 'EndDialog', 'ErrorIgnore', '1', 1)
INSERT INTO `ControlEvent` (`Dialog_`, `Control_`, `Event`, `Argument`, `Condition`, `Ordering`) VALUES ('ErrorDlg', 'N', 'EndDialog', 'ErrorNo', '1', 1)
INSERT INTO `ControlEvent` (`Dialog_`, `Control_`, `Event`, `Argument`, `Condition`, `Ordering`) VALUES ('ErrorDlg', 'O', 'EndDialog', 'ErrorOk', '1', 1)
INSERT INTO `ControlEvent` (`Dialog_`, `Control_`, `Event`, `Argument`, `Condition`, `Ordering`) VALUES ('ErrorDlg', 'R', 'EndDialog', 'ErrorRetry', '1', 1)
INSERT INTO `ControlEvent` (`Dialog_`, `Control_`, `Event`, `Argument`, `Condition`, `Ordering`) VALUES ('ErrorDlg', 'Y', 'EndDialog', 'ErrorYes', '1', 1)
#
# When each shows: welcome and features for a first installation (an installed suite changes
# its features with ADDLOCAL and REMOVE), once the features' states are known; progress just
# before the installation runs; the ends by how it ended (-1 done, -2 cancelled, -3 failed).
# The modal ones only with the full interface (UILevel 5): a reduced one (/qr) must never wait
# for a click, which Wine would otherwise ask for.
INSERT INTO `InstallUISequence` (`Action`, `Condition`, `Sequence`) VALUES ('WelcomeDlg', 'NOT Installed AND UILevel = 5', 1250)
INSERT INTO `InstallUISequence` (`Action`, `Sequence`) VALUES ('ProgressDlg', 1280)
INSERT INTO `InstallUISequence` (`Action`, `Condition`, `Sequence`) VALUES ('ExitDlg', 'UILevel = 5', -1)
INSERT INTO `InstallUISequence` (`Action`, `Condition`, `Sequence`) VALUES ('UserExitDlg', 'UILevel = 5', -2)
INSERT INTO `InstallUISequence` (`Action`, `Condition`, `Sequence`) VALUES ('FatalErrorDlg', 'UILevel = 5', -3)
