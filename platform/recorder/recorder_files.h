// Where the recording platform's drive C: lies on the host.
#pragma once

// `rootFolder` is an absolute host path; C:\ is that folder and the
// current directory starts there.
void StartFiles(const char* rootFolder);
