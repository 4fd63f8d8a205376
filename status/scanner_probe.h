// Is the real-time scanner reachable, and does it report scanning enabled?
#pragma once

// 1 on Windows NT, 0 on the Windows 95 family.
int isWindowsNt();

// Sets *running to 1 when the scanner's device opened or its service binding
// was made; returns enabled (nonzero when scanning is enabled).
int probeScanner(int* running);
