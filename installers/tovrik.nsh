; TOVRIK.DLL as an NSIS plug-in: native images for a product's .NET assemblies, installed once
; they are on disk and uninstalled before they are removed. Include this file where the release
; zip put it: the x86 and x64 folders beside it hold the plug-in of x86-unicode and
; amd64-unicode installers, which makensis packs into the installer and its uninstaller (nothing
; of TOVRIK is installed with the product).
;
;   !include "tovrik\tovrik.nsh"
;   ${TovrikInstallNativeImages} LIST ROOT OPTIONS RESULT     in a section, once LIST's files are on disk
;   ${TovrikUninstallNativeImages} LIST ROOT OPTIONS RESULT   in Section "Uninstall", before they go
;
; LIST is the list of assemblies (a full path), ROOT the folder to find them below, the product's
; (no backslash at its end); OPTIONS more options of the argument line, or "" (--platform,
; --framework, --priority, --update, --exe-config, --app-base: README.md names them all); RESULT
; the variable that takes the result: 0 when every entry was done as meant, 1 when some were not,
; 2 when nothing was started. The error flag is set when it is not 0, and cleared when it is, so
; that IfErrors right after tells. Each line of the report goes into the installer's details
; list, as DetailPrint writes (as SetDetailsPrint says, and nowhere when silent), and into
; ROOT\native-images.log (TOVRIK_LOG names another file in ROOT); the uninstall macro deletes
; that log once its own lines are in it, so that RMDir can remove ROOT.

!ifndef TOVRIK_NSH
!define TOVRIK_NSH

!if ${NSIS_CHAR_SIZE} < 2
  !error "tovrik.nsh: the plug-in is for Unicode installers (Unicode true, or Target amd64-unicode); an ANSI installer calls InstallNativeImagesW through System::Call, as README.md shows"
!endif

!addplugindir /x86-unicode "${__FILEDIR__}\x86"
!addplugindir /amd64-unicode "${__FILEDIR__}\x64"

!ifndef TOVRIK_LOG
  !define TOVRIK_LOG "native-images.log"
!endif

!macro TovrikInstallNativeImages LIST ROOT OPTIONS RESULT
  ClearErrors
  TOVRIK::InstallNativeImagesNsis `--list "${LIST}" --log "${ROOT}\${TOVRIK_LOG}" ${OPTIONS} "${ROOT}"`
  Pop ${RESULT}
!macroend
!define TovrikInstallNativeImages "!insertmacro TovrikInstallNativeImages"

!macro TovrikUninstallNativeImages LIST ROOT OPTIONS RESULT
  TOVRIK::UninstallNativeImagesNsis `--list "${LIST}" --log "${ROOT}\${TOVRIK_LOG}" ${OPTIONS} "${ROOT}"`
  Pop ${RESULT}
  Delete "${ROOT}\${TOVRIK_LOG}"
  ; Delete sets the error flag where it fails: the flag says what the result says.
  ClearErrors
  StrCmp ${RESULT} 0 +2
    SetErrors
!macroend
!define TovrikUninstallNativeImages "!insertmacro TovrikUninstallNativeImages"

!endif
