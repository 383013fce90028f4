#include "app/backend.hpp"
#include "settings/commands.hpp"
#include "settings/config_state.hpp"
#include "settings/data_keys_store.hpp"
#include "signin/oauth_commands.hpp"
#include "store/store.hpp"
#include "shell/shell_commands.hpp"
#include "store/commands.hpp"

namespace dk {

void register_all_commands(CommandRouter& router) {
  register_shell_commands(router);
  register_settings_commands(router);
  register_store_commands(router);
  register_oauth_commands(router);
}

SetupSteps all_setup_steps() {
  SetupSteps steps;
  steps.store_open = [](AppHandle& app) { return store_open(app.folder(Folder::AppData)); };
  steps.load_data_keys = [] { config_fill_empty_key_slots(config_load_data_keys()); };
  return steps;
}

}  // namespace dk
