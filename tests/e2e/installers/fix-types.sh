#!/bin/sh
# fix-types.sh PACKAGE [COMMIT ROLLBACK]: wixl writes every custom action that is not deferred as
# an immediate one with the no-impersonation bit (2049). This gives the include's actions the
# types WiX writes: the scheduling action immediate (1), the commit action Execute="commit"
# Impersonate="no" (3585), the rollback action Execute="rollback" Impersonate="no" (3329): a DLL
# from the Binary table (1), in the script (0x400), at commit (0x200) or on rollback (0x100), not
# impersonated (0x800). COMMIT and ROLLBACK name another package's two actions (a package whose
# actions were copied by hand).
set -eu
commit=${2:-TovrikInstallNativeImages}
rollback=${3:-TovrikReinstallNativeImages}
msibuild "$1" -q "UPDATE CustomAction SET Type=1 WHERE Action='TovrikScheduleNativeImages'"
msibuild "$1" -q "UPDATE CustomAction SET Type=3585 WHERE Action='$commit'"
msibuild "$1" -q "UPDATE CustomAction SET Type=3329 WHERE Action='$rollback'"
