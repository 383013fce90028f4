#pragma once
// The page's commands of the journal and series store.
#include "framework/router.hpp"

namespace dk {

void register_store_commands(CommandRouter& router);

}  // namespace dk
