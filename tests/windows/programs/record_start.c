// A stand-in for msedge.exe, chrome.exe or rundll32.exe: records how it was started into a file of
// the folder RECORD_DIR names (its own full path, then each argument as the system splits the command
// line, one per line in UTF-8, then END), and ends at once.
#include <windows.h>

#include <shellapi.h>
#include <stdio.h>

static void writeLine(HANDLE file, const wchar_t* text) {
    char bytes[8192];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes - 1, NULL, NULL);
    if (length <= 0) length = 1;
    bytes[length - 1] = '\n';
    DWORD written = 0;
    WriteFile(file, bytes, (DWORD)length, &written, NULL);
}

int wmain(void) {
    wchar_t folder[4096];
    if (!GetEnvironmentVariableW(L"RECORD_DIR", folder, 4096)) return 2;
    wchar_t self[4096];
    GetModuleFileNameW(NULL, self, 4096);
    const wchar_t* base = wcsrchr(self, L'\\') ? wcsrchr(self, L'\\') + 1 : self;
    wchar_t target[8192];
    swprintf(target, 8192, L"%ls\\%ls.%lu.txt", folder, base, GetCurrentProcessId());
    HANDLE file = CreateFileW(target, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return 3;
    writeLine(file, self);
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int index = 1; index < count; ++index)
        writeLine(file, arguments[index]);
    writeLine(file, L"END");
    CloseHandle(file);
    return 0;
}
