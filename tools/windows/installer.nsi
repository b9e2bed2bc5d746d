; The Windows installer of OrvelCertUtil: a per-user installation that asks for no administrator
; rights, into %LOCALAPPDATA%\Programs\OrvelCertUtil, with a Start-menu shortcut (working
; directory: the installation, where the program keeps "cert" and its log), an entry in the
; user's list of installed programs and an uninstaller. /S installs and uninstalls silently.
;
; tools/windows/pack.sh builds it (makensis) with these definitions:
;   VERSION       the program's version (the CMake project version), e.g. 1.3
;   VIVERSION     the same as four numbers, e.g. 1.3.0.0
;   OUTFILE       the setup program to write
;   FILES_NSH     the generated list of the files to install (File commands)
;   UNFILES_NSH   the generated list of the same files for the uninstaller (Delete commands)
;   SIZE_KB       the installed size in KiB
; and, optionally, NO_COMPRESSION (quick to build, for the installer test's second version).
;
; The uninstaller removes the files of that list and nothing else: the certificate directory
; "cert", the log folder "OrvelCertUtil\log" and the records in C:\Marvane\OrvelCertUtil\opts
; stay, and the installation directory goes only when nothing else is left in it.

Unicode true
Target amd64-unicode

!include MUI2.nsh
!include LogicLib.nsh

!ifndef VERSION | VIVERSION | OUTFILE | FILES_NSH | UNFILES_NSH | SIZE_KB
    !error "VERSION, VIVERSION, OUTFILE, FILES_NSH, UNFILES_NSH and SIZE_KB must be defined (tools/windows/pack.sh)"
!endif

!define APP "OrvelCertUtil"
!define PUBLISHER "Marvane"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
!define UNINSTALLER "uninstall.exe"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${APP}"
; A later version goes where the earlier one is.
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
AllowRootDirInstall false
!ifdef NO_COMPRESSION
    SetCompress off
!else
    SetCompressor /SOLID lzma
!endif
ManifestDPIAware true
ManifestSupportedOS all
BrandingText "${PUBLISHER} ${APP} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VIVERSION}"
VIFileVersion "${VIVERSION}"
VIAddVersionKey "ProductName" "${APP}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${APP} ${VERSION} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${APP}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; A program of the installation that runs keeps its file open for writing by nobody: then replacing
; or removing the files would leave a mix of two versions (or half an installation). Asks to close
; it (Retry), or stops without a change (Cancel; the answer of a silent run, exit status 2).
!macro _NoteIfInUse FILE
    ${If} ${FileExists} "${FILE}"
        ClearErrors
        FileOpen $R8 "${FILE}" a
        ${If} ${Errors}
            StrCpy $R9 "${FILE}"
        ${Else}
            FileClose $R8
        ${EndIf}
    ${EndIf}
!macroend
!macro RefuseWhileRunning DIR
    ${Do}
        StrCpy $R9 ""
        !insertmacro _NoteIfInUse "${DIR}\${APP}.exe"
        !insertmacro _NoteIfInUse "${DIR}\orvelcert.exe"
        ${If} $R9 == ""
            ${Break}
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$R9 is running. Close it, then press Retry." /SD IDCANCEL IDRETRY +3
        DetailPrint "$R9 is running: nothing was changed"
        Abort "$R9 is running: nothing was changed"
    ${Loop}
!macroend

Function .onInit
    SetShellVarContext current
FunctionEnd

Function un.onInit
    SetShellVarContext current
FunctionEnd

; Started from the finish page as from the shortcut: in the installation directory.
Function StartProgram
    SetOutPath "$INSTDIR"
    Exec '"$INSTDIR\${APP}.exe"'
FunctionEnd

Section "${APP}" SecMain
    SectionIn RO
    ReadRegStr $0 HKCU "${UNINST_KEY}" "InstallLocation"
    !insertmacro RefuseWhileRunning "$INSTDIR"
    ${If} $0 != ""
    ${AndIf} $0 != $INSTDIR
        !insertmacro RefuseWhileRunning "$0"
    ${EndIf}

    ; An earlier installation (this directory or the one the registry names) is removed by its own
    ; uninstaller first, so that files the new version no longer ships do not stay behind; the
    ; user's certificates, log and records stay, as with every uninstall. "_?=" runs it in place
    ; and waits for it.
    ${If} $0 != ""
    ${AndIf} ${FileExists} "$0\${UNINSTALLER}"
        DetailPrint "Removing the earlier installation in $0"
        ExecWait '"$0\${UNINSTALLER}" /S _?=$0' $1
        ${If} $1 != 0
            DetailPrint "The earlier uninstaller ended with $1; its files are replaced"
        ${EndIf}
        Delete "$0\${UNINSTALLER}"
        RMDir "$0"
    ${EndIf}

    SetOverwrite on
    !include "${FILES_NSH}"

    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"

    ; The shortcut's working directory is the $OUTDIR of this moment: the installation.
    SetOutPath "$INSTDIR"
    CreateShortCut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\${APP}.exe" "" "$INSTDIR\${APP}.exe" 0 \
        SW_SHOWNORMAL "" "Obtain the platform's API client certificate"

    WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${APP}"
    WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" '"$INSTDIR\${APP}.exe",0'
    WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
    WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
    !insertmacro RefuseWhileRunning "$INSTDIR"
    !include "${UNFILES_NSH}"
    Delete "$INSTDIR\${UNINSTALLER}"
    ; Only when empty: "cert" and the log folder keep it otherwise.
    RMDir "$INSTDIR"

    Delete "$SMPROGRAMS\${APP}.lnk"
    DeleteRegKey HKCU "${UNINST_KEY}"
SectionEnd
