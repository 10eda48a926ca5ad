#include "config/writer.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/policy_text.h"
#include "fileio/replace.h"

bool write_params(const char *policy_path, const PolicyParams *params) {
    if (policy_path == nullptr || params == nullptr) return false;
    std::unique_ptr<char, void (*)(void *)> text(
        policy_text(params, PolicyTextForm::saved, nullptr), std::free);
    if (!text) return false;
    std::string error;
    return fileio::replace_contents(policy_path, text.get(), std::strlen(text.get()),
                                    fileio::FileMode::text,
                                    fileio::Destination::existing_writable, error);
}
