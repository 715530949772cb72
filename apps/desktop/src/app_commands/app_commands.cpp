/*
 * Registers three command families in turn on one dispatcher; the first failure is returned and
 * the families after it stay unregistered.
 */
#include "app_commands/app_commands.h"

#include "app_commands/resource_monitor.h"
#include "app_commands/update_commands.h"
#include "app_commands/whats_new_commands.h"

namespace orvane::app {

base::Result<void> register_app_commands(Dispatcher& d) {
    TRY(register_whats_new_commands(d));
    TRY(register_resource_commands(d));
    TRY(register_update_commands(d));
    return {};
}

}  // namespace orvane::app
