#include "platform/system.h"

namespace platform {

System &default_system();  // the real calls on Windows, an empty fake elsewhere

namespace {
System *chosen = nullptr;
}

System &system() { return chosen != nullptr ? *chosen : default_system(); }
void set_system(System *s) { chosen = s; }

}  // namespace platform
