// Makes sure the drive driver is installed and not older than the installer shipped with the
// program, offering the installation otherwise.
#pragma once

// True when start-up may continue; false when the program is to end (after the user declined the
// installation, after the installer was started, or after telling that it could not be).
bool CheckForScsiDriver();

// True when the installed driver's version sorts before the installer's, compared character by
// character without regard to letter case.
bool kextInstalledVersionOlder();
