/*
 * Process entry through ACE's portable main macro, handing the arguments to serviceMain.
 */
#include <ace/OS_main.h>

#include "service/core/service_main.h"

int ACE_TMAIN(int argc, ACE_TCHAR* argv[]) { return tolvane::core::serviceMain(argc, argv); }
