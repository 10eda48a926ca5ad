#include "fileio/io_steps.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fileio {

namespace {

std::vector<IoEvent> *recorded = nullptr;
bool failing = false;
IoStep failing_step = IoStep::write;
int failing_countdown = -1;
int failures_left = 0;

}  // namespace

const char *io_step_name(IoStep step) {
    switch (step) {
    case IoStep::write: return "write";
    case IoStep::file_sync: return "file_sync";
    case IoStep::keep_mode: return "keep_mode";
    case IoStep::link: return "link";
    case IoStep::rename: return "rename";
    case IoStep::folder_sync: return "folder_sync";
    }
    return "?";
}

void record_io_steps(std::vector<IoEvent> *record) { recorded = record; }

void fail_io_step(IoStep step, int countdown, int failures) {
    failing = countdown >= 0 && failures > 0;
    failing_step = step;
    failing_countdown = countdown;
    failures_left = failures;
}

bool io_step_fails(IoStep step) {
    if (!failing || step != failing_step)
        return false;
    if (failing_countdown > 0) {
        --failing_countdown;
        return false;
    }
    failing = --failures_left > 0;
    errno = EIO;
#ifdef _WIN32
    SetLastError(ERROR_WRITE_FAULT);
#endif
    return true;
}

void io_step_done(IoStep step, const std::string &path, const std::string &to) {
    if (recorded != nullptr)
        recorded->push_back(IoEvent{step, path, to});
}

}  // namespace fileio
