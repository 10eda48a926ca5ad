#include "config/writer.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/policy_text.h"
#include "fileio/replace.h"

bool write_params(const char *policy_path, const char *temp_path, const PolicyParams *params) {
    if (policy_path == nullptr || temp_path == nullptr || params == nullptr) return false;
    std::unique_ptr<char, void (*)(void *)> text(
        policy_text(params, PolicyTextForm::saved, nullptr), std::free);
    if (!text ||
        !fileio::write_durably(temp_path, text.get(), std::strlen(text.get()),
                               fileio::FileMode::text, nullptr))
        return false;
    // A save never creates the policy where there was none, and never overrides a file made
    // read-only on purpose.
    if (!fileio::is_writable_file(policy_path)) return false;
    return fileio::replace_file(temp_path, policy_path, nullptr);
}
