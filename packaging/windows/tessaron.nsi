; The Windows installer, built by scripts/package-windows with Debian's makensis:
;   makensis -DVERSION=1.4.5 -DPROGRAM_DIR=<folder> -DFILE_LIST=<files.nsh> -DICON=<tessaron.ico>
;            -DOUTPUT=<setup.exe> tessaron.nsi
; PROGRAM_DIR is the program folder as the portable zip holds it; FILE_LIST deletes each of its
; files (the same script writes it from the folder).
;
; Per-machine into Program Files\Tessaron by default, or per-user into the user's own programs
; folder (the first page, or /AllUsers and /CurrentUser on the command line); /S installs
; silently. The uninstaller keeps the user's games, memory cards and settings in
; %APPDATA%\Tessaron unless its "Remove" box is ticked. Silent runs tick boxes by switches:
; /DesktopShortcut for the installer, /RemoveUserData for the uninstaller.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
ManifestSupportedOS all
; "Setup" is in the file's name because users look for it; makensis's warning that Windows may
; apply compatibility shims to files so named is known and accepted.
!pragma warning disable 9000

!ifndef VERSION | PROGRAM_DIR | FILE_LIST | ICON | OUTPUT
  !error "VERSION, PROGRAM_DIR, FILE_LIST, ICON and OUTPUT must be defined (scripts/package-windows does)"
!endif

!define NAME "Tessaron"
!define PUBLISHER "The Tessaron team"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessaron"
; The pad server's ports (phonepad/Server.cpp): phones on the same network connect to them.
!define PAD_PORTS "8732-8741"
!define FIREWALL_RULE "Tessaron phone gamepads"

Name "${NAME}"
OutFile "${OUTPUT}"
BrandingText "${NAME} ${VERSION}"

; MultiUser: administrators get per-machine by default and may pick per-user; others per-user.
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_INSTDIR "${NAME}"
!define MULTIUSER_USE_PROGRAMFILES64
; A second install goes where the first did, in the same mode.
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!include MultiUser.nsh
!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_WELCOME
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; No "start Tessaron now" box: it would start the program as the administrator who installed it.
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${NAME}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${NAME} setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright 2026 the Tessaron developers"

Section "Tessaron" Program
  SectionIn RO
  SetOutPath "$INSTDIR"
  File /r "${PROGRAM_DIR}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\tessaron.exe" "" "$INSTDIR\tessaron.exe" 0 \
    SW_SHOWNORMAL "" "Browse and play Pixon32 games"

  ; Add/Remove Programs, in the hive of the chosen mode (SHCTX follows SetShellVarContext).
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tessaron.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "URLInfoAbout" "https://tessaron.games"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; Phones connect to the pad server: a rule made now, for private networks only, spares the
  ; user Windows' question at the first start (which would offer public networks too). Only
  ; an administrator can add it, so a per-user install leaves the question to Windows.
  ${If} $MultiUser.InstallMode == "AllUsers"
    nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${FIREWALL_RULE}"'
    Pop $0
    nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow program="$INSTDIR\tessaron.exe" protocol=TCP localport=${PAD_PORTS} profile=private enable=yes'
    Pop $0
    DetailPrint "Firewall rule: netsh ended with $0"
  ${EndIf}
SectionEnd

Section /o "Desktop shortcut" Desktop
  CreateShortCut "$DESKTOP\${NAME}.lnk" "$INSTDIR\tessaron.exe" "" "$INSTDIR\tessaron.exe" 0 \
    SW_SHOWNORMAL "" "Browse and play Pixon32 games"
SectionEnd

Section "un.Tessaron" UnProgram
  SectionIn RO
  ; Only the files the installer put there: a folder chosen by hand may hold other things.
  !include "${FILE_LIST}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${NAME}.lnk"
  Delete "$DESKTOP\${NAME}.lnk"
  ${If} $MultiUser.InstallMode == "AllUsers"
    nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${FIREWALL_RULE}"'
    Pop $0
  ${EndIf}
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.Remove my games, memory cards and settings" UserData
  ; The roaming folder is the user's own, whatever the install mode.
  SetShellVarContext current
  RMDir /r "$APPDATA\${NAME}"
  ${If} $MultiUser.InstallMode == "AllUsers"
    SetShellVarContext all
  ${EndIf}
SectionEnd

Function .onInit
  !insertmacro MULTIUSER_INIT
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/DesktopShortcut" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${Desktop} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/RemoveUserData" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${UserData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
