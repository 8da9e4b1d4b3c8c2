// The ODBC types of the driver manager's headers, and the function table's
// row macros.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "talvort/odbc_macros.h"

#define TALVORT_FUNCTION_TABLE "talvort/odbc_functions.def"
