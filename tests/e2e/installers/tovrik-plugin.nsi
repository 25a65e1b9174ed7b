; A product whose .NET assemblies get native images once they are on disk, and lose them before
; they are removed, through TOVRIK's NSIS plug-in. The release zip is unpacked into tovrik\ beside
; this script, and the product's files stand beside it too. Build: makensis tovrik-plugin.nsi for
; a 32-bit installer, makensis "-XTarget amd64-unicode" tovrik-plugin.nsi for a 64-bit one;
; run: TovrikDemo.exe, or TovrikDemo.exe /S.
Unicode true
Name "Tovrik Demo"
OutFile "TovrikDemo.exe"
InstallDir "$PROGRAMFILES\Tovrik Demo"
RequestExecutionLevel admin

!include "tovrik\tovrik.nsh"

Page instfiles
UninstPage instfiles

Section
  SetOutPath "$INSTDIR"
  File "assemblies.txt"
  File "Demo.Core.dll"
  File "Demo.Ui.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; Once the assemblies are on disk. $0 is the result, which never fails the install: the error
  ; flag is set when it is not 0, and the details and native-images.log say why.
  ${TovrikInstallNativeImages} "$INSTDIR\assemblies.txt" "$INSTDIR" "" $0
  IfErrors 0 +2
    DetailPrint "Some assemblies have no native image (result $0): see $INSTDIR\native-images.log"
SectionEnd

Section "Uninstall"
  ; Before the assemblies go, while they are there to name; the log goes with them.
  ${TovrikUninstallNativeImages} "$INSTDIR\assemblies.txt" "$INSTDIR" "" $0
  Delete "$INSTDIR\Demo.Core.dll"
  Delete "$INSTDIR\Demo.Ui.dll"
  Delete "$INSTDIR\assemblies.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
