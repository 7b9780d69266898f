; Dotwright setup for 64-bit Windows, made by the target windows_setup (packaging/windows/CMakeLists.txt),
; which defines:
;   DW_VERSION       the project's version, e.g. 1.0.1
;   DW_VERSION_QUAD  four numbers for the setup's version block, e.g. 1.0.1.1
;   DW_STAGE         the staged files (stage.cmake): MediaCore\, OFX\Plugins\, LICENSE.txt
;   DW_FILES_NSH     the staged OpenFX files as macros (stage.cmake)
;   DW_OUTFILE       the setup to write
;   DW_TARGET        the installer's own code: x86-unicode (the default), which starts on 32-bit Windows
;                    too and says there that Dotwright needs 64-bit Windows, or amd64-unicode
;
; The plug-ins go where the hosts look for them; the install folder ($INSTDIR, /D=) holds only the
; uninstaller. The Add/Remove Programs entry records which components were installed and which shared
; folders the setup made, so the uninstaller removes exactly those.

Unicode true
Target ${DW_TARGET}
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!include MUI2.nsh
!include LogicLib.nsh
!include x64.nsh
!include "${DW_FILES_NSH}"

Name "Dotwright ${DW_VERSION}"
OutFile "${DW_OUTFILE}"
BrandingText "Dotwright ${DW_VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion ${DW_VERSION_QUAD}
VIAddVersionKey /LANG=0 ProductName "Dotwright"
VIAddVersionKey /LANG=0 CompanyName "Orrelcode"
VIAddVersionKey /LANG=0 FileDescription "Dotwright ${DW_VERSION} setup"
VIAddVersionKey /LANG=0 FileVersion "${DW_VERSION}"
VIAddVersionKey /LANG=0 ProductVersion "${DW_VERSION}"
VIAddVersionKey /LANG=0 LegalCopyright "Copyright (c) 2025 Orrelcode. All rights reserved."

!define DW_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Dotwright"
!define DW_MEDIACORE "$PROGRAMFILES64\Adobe\Common\Plug-ins\7.0\MediaCore"
!define DW_OFX_PLUGINS "$COMMONFILES64\OFX\Plugins"
; Bits of DotwrightComponents.
!define DW_COMPONENT_MEDIACORE 1
!define DW_COMPONENT_OFX 2

Var Components   ; DW_COMPONENT_* bits installed, by this setup or an earlier one
Var MadeFolders  ; shared folders a setup made (bits of the lists below)
Var OldLocation  ; the install folder of an earlier setup, or empty

; The shared folders on the way to the plug-ins, deepest first, each with its bit in MadeFolders.
!macro DW_MEDIACORE_FOLDERS action
  !insertmacro ${action} "$PROGRAMFILES64\Adobe\Common\Plug-ins\7.0\MediaCore" 1
  !insertmacro ${action} "$PROGRAMFILES64\Adobe\Common\Plug-ins\7.0" 2
  !insertmacro ${action} "$PROGRAMFILES64\Adobe\Common\Plug-ins" 4
  !insertmacro ${action} "$PROGRAMFILES64\Adobe\Common" 8
  !insertmacro ${action} "$PROGRAMFILES64\Adobe" 16
!macroend
!macro DW_OFX_FOLDERS action
  !insertmacro ${action} "$COMMONFILES64\OFX\Plugins" 32
  !insertmacro ${action} "$COMMONFILES64\OFX" 64
!macroend
!macro DW_NOTE_FOLDER path bit
  ${IfNot} ${FileExists} "${path}\*.*"
    IntOp $MadeFolders $MadeFolders | ${bit}
  ${EndIf}
!macroend
!macro DW_DROP_FOLDER path bit
  IntOp $0 $MadeFolders & ${bit}
  ${If} $0 <> 0
    RMDir "${path}"  ; only when empty: another plug-in may have moved in
  ${EndIf}
!macroend

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_SMALLDESC
!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup keeps the uninstaller of Dotwright in this folder. The plug-ins go where After Effects, Premiere Pro and the OpenFX hosts look for them, whichever folder you choose."
!insertmacro MUI_PAGE_LICENSE "${DW_STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE English

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "Dotwright needs 64-bit Windows." /SD IDOK
    SetErrorLevel 3
    Abort
  ${EndIf}
  SetRegView 64
  ReadRegStr $OldLocation HKLM "${DW_UNINSTALL_KEY}" "InstallLocation"
  ReadRegDWORD $Components HKLM "${DW_UNINSTALL_KEY}" "DotwrightComponents"
  ReadRegDWORD $MadeFolders HKLM "${DW_UNINSTALL_KEY}" "DotwrightFolders"
  IntOp $Components $Components + 0  ; a missing value reads as empty
  IntOp $MadeFolders $MadeFolders + 0
  ; /D= sets the install folder before this runs; otherwise an upgrade keeps the earlier one.
  ${If} $INSTDIR == ""
    ${If} $OldLocation != ""
      StrCpy $INSTDIR $OldLocation
    ${Else}
      StrCpy $INSTDIR "$PROGRAMFILES64\Dotwright"
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "After Effects and Premiere Pro" SecMediaCore
  !insertmacro DW_MEDIACORE_FOLDERS DW_NOTE_FOLDER
  SetOutPath "${DW_MEDIACORE}\Dotwright"
  File "${DW_STAGE}/MediaCore/Dotwright/Dotwright.aex"
  IntOp $Components $Components | ${DW_COMPONENT_MEDIACORE}
SectionEnd

Section "OpenFX (Resolve, Nuke, Fusion, Vegas Pro, Natron)" SecOfx
  !insertmacro DW_OFX_FOLDERS DW_NOTE_FOLDER
  !insertmacro DW_INSTALL_OFX_FILES
  IntOp $Components $Components | ${DW_COMPONENT_OFX}
SectionEnd

Section "-Uninstaller and Add/Remove Programs entry"
  ; Moved by /D=: the earlier uninstaller goes, the new one takes over its entry.
  ${If} $OldLocation != ""
  ${AndIf} $OldLocation != $INSTDIR
    Delete "$OldLocation\Uninstall.exe"
    RMDir "$OldLocation"
  ${EndIf}
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  StrCpy $1 0  ; KB
  IntOp $0 $Components & ${DW_COMPONENT_MEDIACORE}
  ${If} $0 <> 0
    SectionGetSize ${SecMediaCore} $0
    IntOp $1 $1 + $0
  ${EndIf}
  IntOp $0 $Components & ${DW_COMPONENT_OFX}
  ${If} $0 <> 0
    SectionGetSize ${SecOfx} $0
    IntOp $1 $1 + $0
  ${EndIf}

  DeleteRegKey HKLM "${DW_UNINSTALL_KEY}"
  WriteRegStr HKLM "${DW_UNINSTALL_KEY}" "DisplayName" "Dotwright"
  WriteRegStr HKLM "${DW_UNINSTALL_KEY}" "DisplayVersion" "${DW_VERSION}"
  WriteRegStr HKLM "${DW_UNINSTALL_KEY}" "Publisher" "Orrelcode"
  WriteRegStr HKLM "${DW_UNINSTALL_KEY}" "URLInfoAbout" "https://orrelcode.com/dotwright"
  WriteRegStr HKLM "${DW_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${DW_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${DW_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${DW_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${DW_UNINSTALL_KEY}" "EstimatedSize" $1
  WriteRegDWORD HKLM "${DW_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${DW_UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${DW_UNINSTALL_KEY}" "DotwrightComponents" $Components
  WriteRegDWORD HKLM "${DW_UNINSTALL_KEY}" "DotwrightFolders" $MadeFolders
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecMediaCore} "Dotwright.aex in Adobe's common MediaCore plug-in folder."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecOfx} "Dotwright.ofx.bundle and the effect module it loads, in the OpenFX plug-in folder."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function un.onInit
  SetRegView 64
  ReadRegDWORD $Components HKLM "${DW_UNINSTALL_KEY}" "DotwrightComponents"
  ReadRegDWORD $MadeFolders HKLM "${DW_UNINSTALL_KEY}" "DotwrightFolders"
  IntOp $Components $Components + 0
  IntOp $MadeFolders $MadeFolders + 0
FunctionEnd

Section "Uninstall"
  IntOp $0 $Components & ${DW_COMPONENT_MEDIACORE}
  ${If} $0 <> 0
    Delete "${DW_MEDIACORE}\Dotwright\Dotwright.aex"
    RMDir "${DW_MEDIACORE}\Dotwright"
    !insertmacro DW_MEDIACORE_FOLDERS DW_DROP_FOLDER
  ${EndIf}
  IntOp $0 $Components & ${DW_COMPONENT_OFX}
  ${If} $0 <> 0
    !insertmacro DW_REMOVE_OFX_FILES
    !insertmacro DW_OFX_FOLDERS DW_DROP_FOLDER
  ${EndIf}
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${DW_UNINSTALL_KEY}"
SectionEnd
