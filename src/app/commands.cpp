#include "app/backend.hpp"

namespace dk {

void register_all_commands(CommandRouter& router) {
  (void)router;
}

}  // namespace dk
