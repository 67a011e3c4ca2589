@echo off
rem One real maintenance pass over a fresh copy of the demo system beside
rem this file: the tag DEMOECHO is found in ECHO.CTL, its record
rem SYSTEM05.DAT names C:\MSGS\DEMO (drive C is the copy), sent and received
rem messages are deleted, the rest renumbered and relinked, and the
rem last-read pointers in LASTREAD and USER.DAT moved to the new numbers.
setlocal
set "RUN=%TEMP%\kelpie-demo"
if exist "%RUN%" rmdir /s /q "%RUN%"
xcopy /e /i /q "%~dp0demo" "%RUN%" > nul
cd /d "%RUN%"
set "KELPIE_DRIVE_C=%RUN%"
"%~dp0kelpie.exe" -E "C:\ILEX" -O "C:\ILEX" -S -K -R -V DEMOECHO
set STATUS=%errorlevel%
echo.
echo exit code %STATUS%; the area afterwards (%RUN%\msgs\demo):
dir /b "%RUN%\msgs\demo"
exit /b %STATUS%
