// The real registry, message box, token and shutdown calls. The installer's actions run
// enlister with these calls too, telling what failed to the installation's log instead.
#pragma once

#include <windows.h>

#include "enlister/system.h"

class Win32System : public System {
public:
    long open_key(const char *path) override;
    long query_value(const char *name, unsigned char *buffer, unsigned long *length,
                     unsigned long *type) override;
    long set_multi_string(const char *name, const unsigned char *value,
                          unsigned long length) override;
    void close_key() override;

    bool ask_yes_no(const char *text, const char *caption) override;
    bool open_process_token() override;
    bool lookup_privilege(const char *name) override;
    unsigned long enable_privilege() override;
    unsigned long initiate_restart(unsigned long timeout_seconds, unsigned long reason) override;

    void report(const char *line) override;

private:
    HKEY key_ = nullptr;
    HANDLE token_ = nullptr;  // left to the end of the process, which follows at once
    LUID privilege_{};
};
