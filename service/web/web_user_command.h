#pragma once

#include <string>

#include "service/web/web_accounts.h"

namespace tolvane::web {

// tolvane --web-user: reads the password from stdin (twice, without echo,
// on a terminal), writes the account into the accounts file of the
// configuration in the current folder, and returns the exit status. Runs on
// main before anything else starts.
int setWebUserFromInput(const std::string& name, Role role);

}  // namespace tolvane::web
