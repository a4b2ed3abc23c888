; The Windows installer of Mothquill Creator, made by scripts/windows with
; makensis -DVERSION=... -DSOURCE=<the portable folder> -DOUTFILE=...
; A per-user install: no administrator, nothing outside the user's folders.
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define NAME "Mothquill Creator"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\MothquillCreator"

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
Icon "${SOURCE}/resources/VeskIcon.ico"
UninstallIcon "${SOURCE}/resources/VeskIcon.ico"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
InstallDirRegKey HKCU "Software\MothquillCreator" "InstallDir"
ShowInstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r "${SOURCE}/*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKCU "Software\MothquillCreator" "InstallDir" "$INSTDIR"

  CreateDirectory "$SMPROGRAMS\${NAME}"
  CreateShortcut "$SMPROGRAMS\${NAME}\${NAME}.lnk" "$INSTDIR\mothquill-creator.exe" "" "$INSTDIR\mothquill-creator.exe" 0
  CreateShortcut "$SMPROGRAMS\${NAME}\README.lnk" "$INSTDIR\README.md"
  CreateShortcut "$SMPROGRAMS\${NAME}\Uninstall ${NAME}.lnk" "$INSTDIR\Uninstall.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The Mothquill Creator developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\mothquill-creator.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes what the installer put there. The user's artwork, backups, saved
; state and tables live elsewhere and stay.
Section "Uninstall"
  SetShellVarContext current
  RMDir /r "$SMPROGRAMS\${NAME}"
  RMDir /r "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\MothquillCreator"
SectionEnd
