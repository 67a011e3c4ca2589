@echo off
rem KELPIE every night: every area of the system with its stored options
rem (-W), one log line per area. Put this file beside kelpie.exe in the
rem system's directory and schedule it:
rem   schtasks /create /tn "KELPIE nightly" /sc daily /st 03:30 /tr "C:\BBS\kelpie-nightly.bat"
rem KELPIE finds USER.DAT in the current directory: hence the cd.
cd /d "%~dp0."
kelpie.exe -Q --log kelpie.log -O ILEX -A --all >> kelpie.out 2>&1
if errorlevel 1 (
  echo %date% %time% kelpie ended with exit code %errorlevel%, see kelpie.log >> kelpie.out
  exit /b %errorlevel%
)
