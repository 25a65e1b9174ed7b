; A product whose .NET assemblies get native images once they are on disk, and lose them before
; they are removed, through the release's tovrik.iss. The release zip is unpacked into tovrik\
; beside this script, and the product's files stand beside it too. Build: iscc product.iss, or
; iscc /DX64 product.iss for a 64-bit product; run: Output\TovrikDemo.exe, or with /VERYSILENT.
[Setup]
AppName=Tovrik Demo
AppVersion=1.0
DefaultDirName={autopf}\Tovrik Demo
OutputBaseFilename=TovrikDemo
PrivilegesRequired=admin
DisableProgramGroupPage=yes
#ifdef X64
; Inno Setup 6's setup is still a 32-bit process, which takes the x86 DLL.
ArchitecturesAllowed=x64compatible
ArchitecturesInstallIn64BitMode=x64compatible
#endif

[Files]
Source: "tovrik\x86\TOVRIK.DLL"; DestDir: "{app}"
Source: "assemblies.txt"; DestDir: "{app}"
Source: "Demo.Core.dll"; DestDir: "{app}"
Source: "Demo.Ui.dll"; DestDir: "{app}"

#include "tovrik\tovrik.iss"
