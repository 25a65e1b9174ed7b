; A product whose .NET assemblies get native images once they are on disk, and lose them before
; they are removed. Build: makensis tovrik.nsi (the files beside it); run: setup.exe /S.
Unicode true
Name "Tovrik Demo"
OutFile "TovrikDemo.exe"
InstallDir "$PROGRAMFILES\Tovrik Demo"
RequestExecutionLevel admin

Section
  SetOutPath "$INSTDIR"
  File "TOVRIK.DLL"
  File "assemblies.txt"
  File "Demo.Core.dll"
  File "Demo.Ui.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The w parameter takes the arguments as UTF-16 in ANSI builds too; the backticks leave the
  ; double quotes to the DLL, which reads "$INSTDIR" with its trailing backslash as it stands.
  ; $0 is 1 when some assembly was not queued: it never fails the install.
  System::Call '"$INSTDIR\TOVRIK.DLL"::InstallNativeImagesW(w `--list "$INSTDIR\assemblies.txt" "$INSTDIR"`) i .r0'
  DetailPrint "native images: result $0"
SectionEnd

Section "Uninstall"
  ; ?u unloads the DLL after the call, or it could not be deleted below.
  System::Call '"$INSTDIR\TOVRIK.DLL"::UninstallNativeImagesW(w `--list "$INSTDIR\assemblies.txt" "$INSTDIR"`) i .r0 ?u'
  Delete "$INSTDIR\Demo.Core.dll"
  Delete "$INSTDIR\Demo.Ui.dll"
  Delete "$INSTDIR\assemblies.txt"
  Delete "$INSTDIR\TOVRIK.DLL"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
