#include "enlister/program.h"

#include <array>
#include <cstdio>

#include "enlister/command.h"
#include "enlister/packages.h"

namespace {

// One line through System::report, formatted; the texts are short and fixed, so a cut line
// is no loss.
template <typename... Args>
int fail(System &system, int code, const char *format, Args... args) {
    char line[256];
    std::snprintf(line, sizeof line, format, args...);
    system.report(line);
    return code;
}

// The steps build on each other: enable_privilege works on the opened token and the looked-up
// privilege, and the restart needs that privilege enabled. The first step that fails ends the run.
int commit(System &system) {
    if (!system.ask_yes_no(restart_text, restart_caption))
        return exit_done;
    if (!system.open_process_token())
        return fail(system, exit_no_restart, "enlister: cannot open the process's access token; nothing restarts");
    // A failed lookup leaves nothing to enable.
    if (!system.lookup_privilege(shutdown_privilege))
        return fail(system, exit_no_restart, "enlister: the shutdown privilege is unknown; nothing restarts");
    // The adjustment reports a privilege that is not held only through the last error.
    if (const unsigned long error = system.enable_privilege(); error != 0)
        return fail(system, exit_no_restart,
                    "enlister: the shutdown privilege is not granted (error %lu); nothing restarts", error);
    if (const unsigned long error = system.initiate_restart(restart_timeout_seconds, restart_reason);
        error != 0)
        return fail(system, exit_no_restart, "enlister: the restart could not be started (error %lu)", error);
    return exit_done;
}

// Reads the value back after a write: done only when it is a list that names the package, or
// no longer names it, as asked (a write that reported success is not taken on trust).
int confirm(System &system, Edit edit) {
    std::array<unsigned char, value_buffer_size> check{};
    unsigned long length = check.size();
    unsigned long type = 0;
    const long result = system.query_value(packages_value_name, check.data(), &length, &type);
    const bool read = result == result_success && length <= check.size() && type == type_multi_string;
    if (read && value_names_package(check.data(), length) == (edit == Edit::add))
        return exit_done;
    if (!read)
        return fail(system, exit_not_confirmed,
                    "enlister: \"%s\" was written but cannot be read back as a list (error %ld, type %lu)",
                    packages_value_name, result, type);
    return fail(system, exit_not_confirmed,
                edit == Edit::add ? "enlister: \"%s\" was written but does not name the package when read back"
                                  : "enlister: \"%s\" was written but still names the package when read back",
                packages_value_name);
}

int edit_packages(System &system, Edit edit) {
    std::array<unsigned char, value_buffer_size> buffer{};
    unsigned long length = buffer.size();
    unsigned long type = 0;
    const long result = system.query_value(packages_value_name, buffer.data(), &length, &type);

    std::optional<std::size_t> changed;
    if (result == result_file_not_found) {
        if (edit == Edit::remove)
            return exit_done;
        changed = edit_value(buffer.data(), buffer.size(), 0, edit);
    } else if (result == result_more_data || (result == result_success && length > buffer.size())) {
        // A reader that claims more than it could have given is not trusted either.
        return fail(system, exit_not_read,
                    "enlister: \"%s\" is longer than the %u bytes that enlister reads; nothing was changed",
                    packages_value_name, static_cast<unsigned>(value_buffer_size));
    } else if (result != result_success) {
        return fail(system, exit_not_read, "enlister: cannot read \"%s\" (error %ld); nothing was changed",
                    packages_value_name, result);
    } else if (type != type_multi_string) {
        return fail(system, exit_not_a_list,
                    "enlister: \"%s\" is not a multi-string (its type is %lu); it was left as it is",
                    packages_value_name, type);
    } else {
        changed = edit_value(buffer.data(), buffer.size(), length, edit);
        if (!changed) {
            // Nothing to change, unless the entry is missing and does not fit.
            const bool listed = value_names_package(buffer.data(), length);
            if (edit == Edit::remove || listed)
                return exit_done;
            return fail(system, exit_no_room,
                        "enlister: \"%s\" has no room for the package within the %u bytes that enlister "
                        "reads; nothing was changed",
                        packages_value_name, static_cast<unsigned>(value_buffer_size));
        }
    }
    if (const long written = system.set_multi_string(packages_value_name, buffer.data(),
                                                     static_cast<unsigned long>(*changed));
        written != result_success)
        return fail(system, exit_not_written, "enlister: cannot write \"%s\" (error %ld)",
                    packages_value_name, written);
    return confirm(system, edit);
}

}  // namespace

int run_enlister(System &system, const char *word) {
    const Command command = parse_command(word);
    if (command == Command::none)
        return fail(system, exit_unknown_word,
                    "enlister: unknown command word; use /Install, /Uninstall, /Rollback or /Commit");
    if (command == Command::commit)
        return commit(system);
    if (const long opened = system.open_key(lsa_key_path); opened != result_success)
        return fail(system, exit_key_not_opened,
                    "enlister: cannot open HKEY_LOCAL_MACHINE\\%s (error %ld); run it as an administrator",
                    lsa_key_path, opened);
    // A command other than install that gets this far removes the entry, so /Uninstall and
    // /Rollback do the same. The code is held until the key is closed, after a failure too.
    const int code = edit_packages(system, command == Command::install ? Edit::add : Edit::remove);
    system.close_key();
    return code;
}
