#include "method_table.h"

#include <mono/metadata/class.h>

#include "driver_context.h"
#include "log.h"

void DriverContext::BindMethods(MonoClass *managedClassToBind) {
    for (const BoundMethodRow &row : kBoundMethodTable) {
        if (managedClassToBind == nullptr) {
            methodSlots[row.slot] = nullptr;
            continue;
        }
        methodSlots[row.slot] =
            mono_class_get_method_from_name(managedClassToBind, row.name, row.parameterCount);
        if (methodSlots[row.slot] == nullptr) LogMessage(row.missingMessage);
    }
}
