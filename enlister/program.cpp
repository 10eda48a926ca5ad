#include "enlister/program.h"

#include <array>

#include "enlister/command.h"
#include "enlister/packages.h"

namespace {

void commit(System &system) {
    if (!system.ask_yes_no(restart_text, restart_caption))
        return;
    if (!system.open_process_token())
        return;
    // A failed lookup leaves nothing to enable.
    if (!system.lookup_privilege(shutdown_privilege))
        return;
    // The adjustment reports a privilege that is not held only through the last error.
    if (system.enable_privilege() != 0)
        return;
    system.initiate_restart(restart_timeout_seconds, restart_reason);
}

void edit_packages(System &system, Command command) {
    if (!system.open_key(lsa_key_path))
        return;
    std::array<unsigned char, value_buffer_size> buffer{};
    unsigned long length = buffer.size();
    long result = system.query_value(packages_value_name, buffer.data(), &length);
    if (result == result_success && length > buffer.size())
        result = -1;  // a reader that claims more than it could have given is not trusted

    std::optional<std::size_t> changed;
    if (command == Command::install) {
        if (result == result_file_not_found)
            changed = add_package(buffer.data(), buffer.size(), 0);
        else if (result == result_success)
            changed = add_package(buffer.data(), buffer.size(), length);
    } else if (command == Command::uninstall || command == Command::rollback) {
        if (result == result_success && length > 0)
            changed = remove_package(buffer.data(), length);
    }
    if (changed)
        system.set_multi_string(packages_value_name, buffer.data(),
                                static_cast<unsigned long>(*changed));
    system.close_key();
}

}  // namespace

void run_enlister(System &system, const char *word) {
    const Command command = parse_command(word);
    if (command == Command::commit)
        commit(system);
    else
        edit_packages(system, command);
}
