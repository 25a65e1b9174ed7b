; TOVRIK.DLL from Inno Setup 6 or later: native images for a product's .NET assemblies, installed
; once they are on disk and uninstalled before they are removed. Install the DLL of the setup's
; bitness and the list into {app}, then include this file:
;
;   [Files]
;   Source: "tovrik\x86\TOVRIK.DLL"; DestDir: "{app}"
;   Source: "assemblies.txt"; DestDir: "{app}"
;
;   #include "tovrik\tovrik.iss"
;
; (Inno Setup 6's setup is a 32-bit process, in 64-bit install mode too; an Inno Setup 7 setup
; built with SetupArchitecture=x64 would take tovrik\x64\TOVRIK.DLL under the same name, which no
; test has run.)
; Setup sets up its imports when it starts, before {app} has a value, so it cannot load the DLL
; from there: "files:" extracts the same [Files] entry into {tmp} then, and the DLL's default list
; would lie there, so the argument line names the one in {app}. The uninstaller knows {app} from
; its start: it loads the installed copy, and unloads it so that it goes with the other files.
; The two procedures are event procedures, so that a script's own CurStepChanged and
; CurUninstallStepChanged still run beside them. The DLL takes the argument line as UTF-16, which
; a String is in every Unicode Inno Setup. The report is appended to {app}\native-images.log,
; which the uninstall deletes once its own lines are in it, so that {app} can go. A result other
; than 0 never fails the install (the log says why); TovrikNativeImagesResult holds the last one.
; Define TOVRIK_OPTIONS before the #include for more options of the argument line (--platform,
; --update and the others README.md names); its constants are expanded ({app} and the others; a
; brace of its own is written {{), and it stands in a Pascal string, so it holds no single quote.

#ifndef TOVRIK_OPTIONS
  #define TOVRIK_OPTIONS ""
#endif

[Code]
function InstallNativeImagesW(Arguments: String): Integer;
  external 'InstallNativeImagesW@files:TOVRIK.DLL stdcall delayload setuponly';
function UninstallNativeImagesW(Arguments: String): Integer;
  external 'UninstallNativeImagesW@{app}\TOVRIK.DLL stdcall delayload uninstallonly';

var
  TovrikNativeImagesResult: Integer;

// Double quotes group; a backslash is itself, also one before a closing quote. Only the options
// are expanded: a brace in {app} itself is part of its name.
function TovrikArguments(): String;
var
  App: String;
begin
  App := ExpandConstant('{app}');
  Result := '--list "' + App + '\assemblies.txt" --log "' + App + '\native-images.log" ' +
            ExpandConstant('{#TOVRIK_OPTIONS}') + ' "' + App + '"';
end;

<event('CurStepChanged')>
procedure TovrikCurStepChanged(CurStep: TSetupStep);
begin
  if CurStep = ssPostInstall then
    TovrikNativeImagesResult := InstallNativeImagesW(TovrikArguments());
end;

<event('CurUninstallStepChanged')>
procedure TovrikCurUninstallStepChanged(CurUninstallStep: TUninstallStep);
begin
  if CurUninstallStep = usUninstall then
  begin
    TovrikNativeImagesResult := UninstallNativeImagesW(TovrikArguments());
    // Unloaded, so that the uninstall can delete it with the product's other files.
    UnloadDLL(ExpandConstant('{app}\TOVRIK.DLL'));
    DeleteFile(ExpandConstant('{app}\native-images.log'));
  end;
end;
