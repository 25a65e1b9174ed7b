; The suite's own sections, appended to tovrik-plugin.nsi: what the installer's and the uninstaller's
; details list held once the script's sections had run, the result in $0 and whether the stack is
; as the script found it, each written to a file in PROBE (makensis -DPROBE=...). The list is read
; as the Users Manual's Appendix D reads it: the inner dialog's control 1016, by LVM_GETITEMTEXTW.
!include "WinMessages.nsh"

!macro ProbeDetails FILE
  StrCpy $5 "stack empty"
  ClearErrors
  Pop $6
  IfErrors +2
    StrCpy $5 "stack held: $6"
  FileOpen $4 "${PROBE}\${FILE}" w
  FileWriteUTF16LE $4 "result $0$\r$\n$5$\r$\n"
  FindWindow $1 "#32770" "" $HWNDPARENT
  GetDlgItem $1 $1 1016
  SendMessage $1 ${LVM_GETITEMCOUNT} 0 0 $2
  System::Call "*(&w${NSIS_MAX_STRLEN}) p .r3"
  ; LVITEMW, its text pointer after five ints (and padding to 8 in a 64-bit process)
  !if ${NSIS_PTR_SIZE} > 4
    System::Call "*(i 0, i 0, i 0, i 0, i 0, i 0, p r3, i ${NSIS_MAX_STRLEN}, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0) p .r9"
  !else
    System::Call "*(i 0, i 0, i 0, i 0, i 0, p r3, i ${NSIS_MAX_STRLEN}, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0) p .r9"
  !endif
  StrCpy $8 0
  IntCmp $8 $2 +6
    System::Call "user32::SendMessageW(p r1, i ${LVM_GETITEMTEXTW}, p r8, p r9)"
    System::Call "*$3(&w${NSIS_MAX_STRLEN} .r7)"
    FileWriteUTF16LE $4 "list: $7$\r$\n"
    IntOp $8 $8 + 1
    Goto -5
  System::Free $3
  System::Free $9
  FileClose $4
!macroend

; Each window closes once its sections are done, so that a run with a window ends by itself.
Section
  !insertmacro ProbeDetails "install.txt"
  SetAutoClose true
SectionEnd

Section "un.Probe"
  !insertmacro ProbeDetails "uninstall.txt"
  SetAutoClose true
SectionEnd
