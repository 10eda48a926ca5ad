// The registry, message box and restart calls that enlister makes, behind one seam: the Win32
// implementation makes the real calls, tests use a fake.
#pragma once

// Result codes of the registry calls, as the system gives them.
constexpr long result_success = 0;
constexpr long result_file_not_found = 2;
constexpr long result_more_data = 234;

// Registry value types, as the system numbers them.
constexpr unsigned long type_multi_string = 7;

class System {
public:
    virtual ~System() = default;

    // Opens `path` under the local-machine root with full access; returns the system's result.
    virtual long open_key(const char *path) = 0;
    // Reads value `name` of the open key, its bytes exactly as stored, into buffer; *length
    // holds the buffer's size on entry and the value's length on return, *type its type.
    // Returns the system's result code.
    virtual long query_value(const char *name, unsigned char *buffer, unsigned long *length,
                             unsigned long *type) = 0;
    // Writes value `name` of the open key as a multi-string of exactly these bytes; returns the
    // system's result code.
    virtual long set_multi_string(const char *name, const unsigned char *value,
                                  unsigned long length) = 0;
    virtual void close_key() = 0;

    // Asks a Yes/No question in a system-modal box without owner; true for Yes.
    virtual bool ask_yes_no(const char *text, const char *caption) = 0;
    // Opens the own process's access token for adjusting privileges and querying.
    virtual bool open_process_token() = 0;
    // Looks up privilege `name` on the local system for enable_privilege.
    virtual bool lookup_privilege(const char *name) = 0;
    // Enables the privilege looked up last in the token; returns the last error code after it.
    virtual unsigned long enable_privilege() = 0;
    // Starts a restart of the local computer: no message, applications not forced to close.
    // Returns 0, or the system's error code when the restart was not started.
    virtual unsigned long initiate_restart(unsigned long timeout_seconds, unsigned long reason) = 0;

    // Tells what went wrong, one line, where someone can read it (standard error, when the
    // program was given one); shows nothing.
    virtual void report(const char *line) = 0;
};
