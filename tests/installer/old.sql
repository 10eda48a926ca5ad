# The older version's own piece: a registry value that newer versions no longer install. An
# upgrade takes it away with the older version; a failed upgrade leaves it (256 64-bit, 4 its
# key path a registry value).
INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`, `KeyPath`) VALUES ('OldOnly', '{5E0C3A44-9B7D-4C1F-A2E8-3D6B9F0E7A12}', 'INSTALLDIR', 260, 'OldOnlyValue')
INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Value`, `Component_`) VALUES ('OldOnlyValue', 2, 'SOFTWARE\Tolvanic', 'OldVersion', '#1', 'OldOnly')
INSERT INTO `FeatureComponents` (`Feature_`, `Component_`) VALUES ('Filter', 'OldOnly')
