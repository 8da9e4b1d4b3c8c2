// The ODBC types of the driver manager's headers, and the macros that expand
// the function table's parameter lists.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "talvort/odbc_macros.h"
