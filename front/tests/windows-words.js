// Words a Linux user must never read in the shortcut library: Windows names, programs and targets.
export const windowsWords = /Windows|Explorer|Win\+|Recycle Bin|Control Panel|\.exe\b|Microsoft Store|ms-settings|shell:|Xbox|Narrator/;
