// Runs a program under wine with an environment of the test's choosing. Wine sets AppData, TEMP, PATH
// and the program folders from its prefix whatever the Linux environment says, so the suites pass
// them here instead:  winrun.exe NAME=VALUE... -NAME... -- PROGRAM ARGUMENT...
// The program shares our standard handles and ends with us (a job that is closed with our end), and
// our exit status is its own.
#include <windows.h>

#include <stdlib.h>
#include <wchar.h>

static void appendQuoted(wchar_t* line, const wchar_t* argument) {
    if (*argument && !wcspbrk(argument, L" \t\n\v\"")) {
        wcscat(line, argument);
        return;
    }
    size_t length = wcslen(line);
    line[length++] = L'"';
    size_t backslashes = 0;
    for (const wchar_t* letter = argument; *letter; ++letter) {
        if (*letter == L'\\') {
            ++backslashes;
            continue;
        }
        size_t count = *letter == L'"' ? backslashes * 2 + 1 : backslashes;
        while (count--)
            line[length++] = L'\\';
        backslashes = 0;
        line[length++] = *letter;
    }
    for (size_t count = backslashes * 2; count; --count)
        line[length++] = L'\\';
    line[length++] = L'"';
    line[length] = 0;
}

int wmain(int count, wchar_t** arguments) {
    int index = 1;
    for (; index < count && wcscmp(arguments[index], L"--") != 0; ++index) {
        wchar_t* setting = arguments[index];
        if (setting[0] == L'-') {
            SetEnvironmentVariableW(setting + 1, NULL);
            continue;
        }
        wchar_t* equals = wcschr(setting, L'=');
        if (!equals) return 120;
        *equals = 0;
        SetEnvironmentVariableW(setting, equals + 1);
    }
    if (index + 1 >= count) return 121;
    const wchar_t* program = arguments[index + 1];

    size_t size = 8;
    for (int rest = index + 1; rest < count; ++rest)
        size += wcslen(arguments[rest]) * 2 + 3;
    wchar_t* line = calloc(size, sizeof(wchar_t));
    for (int rest = index + 1; rest < count; ++rest) {
        if (rest > index + 1) wcscat(line, L" ");
        appendQuoted(line, arguments[rest]);
    }

    HANDLE job = CreateJobObjectW(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {0};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    STARTUPINFOW startup = {0};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {0};
    if (!CreateProcessW(program, line, NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL, &startup, &process))
        return 122;
    AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    return (int)status;
}
