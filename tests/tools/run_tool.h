// Runs the built tolvanic tool with arguments, its input given and its output captured in files.
#pragma once

#include "tests/common/scratch_folder.h"
#include "tests/common/start_process.h"
#include "tests/common/windows_path.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
extern char **environ;
#endif

struct ToolRun {
    int exit_code = -1;
    std::string out;  // standard output, line ends as written (CR LF on Windows)
    std::string err;
};

// The tool as the build named it. Under Wine the build's Unix path is reached through Z:.
inline std::string tool_path() {
#ifdef _WIN32
    return windows_path(TOLVANIC_TOOL);
#else
    return TOLVANIC_TOOL;
#endif
}

#ifdef _WIN32
// One argument quoted so that the C runtime's command-line splitting gives it back unchanged.
inline std::string quote_argument(const std::string &argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

// Standard input is the file `in`, or this program's own when it is empty.
inline int spawn_tool(const std::vector<std::string> &args, const std::filesystem::path &in,
                      const std::filesystem::path &out, const std::filesystem::path &err,
                      const std::string &tool = tool_path()) {
    std::string command = quote_argument(tool);
    for (const std::string &arg : args)
        command += " " + quote_argument(arg);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    auto create = [&](const std::filesystem::path &path) {
        return CreateFileA(path.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE in_handle = in.empty() ? INVALID_HANDLE_VALUE
                                  : CreateFileA(in.string().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                nullptr);
    HANDLE out_handle = create(out);
    HANDLE err_handle = create(err);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.empty() ? GetStdHandle(STD_INPUT_HANDLE) : in_handle;
    startup.hStdOutput = out_handle;
    startup.hStdError = err_handle;
    PROCESS_INFORMATION process{};
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    // A start that fails every attempt says why in the error output the test prints.
    const bool started = start_process(nullptr, line.data(), true, &startup, &process);
    const DWORD start_error = started ? 0 : GetLastError();
    if (in_handle != INVALID_HANDLE_VALUE)
        CloseHandle(in_handle);
    CloseHandle(out_handle);
    CloseHandle(err_handle);
    if (!started) {
        write_file(err.string(), "test harness: the tool could not be started: CreateProcess "
                                 "error " + std::to_string(start_error) + " (in " +
                                     (in_handle == INVALID_HANDLE_VALUE && !in.empty()
                                          ? std::string("not opened")
                                          : std::string("open")) +
                                     ", out " +
                                     (out_handle == INVALID_HANDLE_VALUE ? "not opened" : "open") +
                                     ")\n");
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return static_cast<int>(code);
}
#else
// Standard input is the file `in`, or this program's own when it is empty.
inline int spawn_tool(const std::vector<std::string> &args, const std::filesystem::path &in,
                      const std::filesystem::path &out, const std::filesystem::path &err,
                      std::string tool = tool_path()) {
    std::vector<char *> argv{tool.data()};
    std::vector<std::string> copies(args);
    for (std::string &arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!in.empty())
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The tool keeps list indexes in the user's cache folder; a test run keeps none unless it
    // names a folder (a path under a file can never be made).
    if (std::getenv("TOLVANIC_CACHE_DIR") == nullptr)
        setenv("TOLVANIC_CACHE_DIR", "/dev/null/no-cache", 0);
    pid_t child;
    int failed = posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        write_file(err.string(), "test harness: the tool could not be started: " +
                                     std::string(std::strerror(failed)) + "\n");
        return -1;
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
#endif

// Runs the tool (or a copy of it at `tool`); `folder` receives the captured output files, and
// the file of `input`, which is then the tool's standard input.
inline ToolRun run_tool(const std::vector<std::string> &args, const std::filesystem::path &folder,
                        const std::optional<std::string> &input = std::nullopt,
                        const std::string &tool = tool_path()) {
    ToolRun run;
    std::filesystem::path in;
    if (input) {
        in = folder / "tool.in";
        write_file(in.string(), *input);
    }
    std::filesystem::path out = folder / "tool.out";
    std::filesystem::path err = folder / "tool.err";
    run.exit_code = spawn_tool(args, in, out, err, tool);
    run.out = read_file(out.string());
    run.err = read_file(err.string());
    return run;
}

// The same with standard output going to `out` (a device such as /dev/full), not read back.
inline ToolRun run_tool_writing_to(const std::vector<std::string> &args,
                                   const std::filesystem::path &folder, const std::string &input,
                                   const std::filesystem::path &out) {
    ToolRun run;
    const std::filesystem::path in = folder / "tool.in";
    write_file(in.string(), input);
    const std::filesystem::path err = folder / "tool.err";
    run.exit_code = spawn_tool(args, in, out, err, tool_path());
    run.err = read_file(err.string());
    return run;
}

// A path as a JSON string holds it (Windows paths have backslashes).
inline std::string json_text(const std::string &text) {
    std::string escaped;
    for (char c : text)
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return escaped;
}

// Text as written to a text-mode stream, with CR LF read back as LF.
inline std::string without_cr(const std::string &text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            plain += text[i];
    return plain;
}
