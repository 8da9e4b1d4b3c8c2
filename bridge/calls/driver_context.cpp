// DriverContext: construction and loading of a driver's managed core (the
// assembly "<core name>.DLL" beside the driver library, its class
// TalvoOdbcCore.MorvexOdbcImp, one pinned instance), binding its methods into
// the slots, and release. Invocation is inline in driver_context.h, the
// argument-array workers in workers.h.
#include <cstdio>
#include <cstring>
#include <mutex>

#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/class.h>
#include <mono/metadata/image.h>
#include <mono/metadata/object.h>

#include "buffer_sizes.h"
#include "core_paths.h"
#include "driver_context.h"
#include "log.h"
#include "runtime.h"
#include "thread_attach.h"
#include "thread_stacks.h"

// The runtime's verifier switch, exported by the runtime (its header,
// verify-internals.h, is not installed): 0 off, 1 for valid code.
extern "C" void mono_verifier_set_mode(int mode);

namespace {

constexpr int kVerifierOff = 0;
constexpr int kVerifierValid = 1;

// The runtime checks a file's PE and CLI headers and its metadata tables
// against the file's bounds only while its verifier is on; without that, a
// table whose row count was raised is read past the end of the file and the
// process faults. The verifier is a process-wide switch that also verifies the
// IL of every method compiled while it is on, so it is on only while a core's
// file is being opened, from the first of several concurrent opens to the end
// of the last.
std::mutex g_verifyingMutex;
int g_verifyingOpens = 0;

class CoreVerificationScope {
public:
    CoreVerificationScope() {
        std::lock_guard<std::mutex> lock(g_verifyingMutex);
        if (g_verifyingOpens++ == 0) mono_verifier_set_mode(kVerifierValid);
    }
    ~CoreVerificationScope() {
        std::lock_guard<std::mutex> lock(g_verifyingMutex);
        if (--g_verifyingOpens == 0) mono_verifier_set_mode(kVerifierOff);
    }
    CoreVerificationScope(const CoreVerificationScope &) = delete;
    CoreVerificationScope &operator=(const CoreVerificationScope &) = delete;
};

MonoAssembly *OpenCoreAssembly(const char *filePath, MonoImageOpenStatus *status) {
    CoreVerificationScope verifying;
    return mono_assembly_open(filePath, status);
}

constexpr const char *kCoreNamespace = "TalvoOdbcCore";
constexpr const char *kCoreClass = "MorvexOdbcImp";
constexpr const char *kCreateFailed =
    "Unable to create the instance for the 'TalvoOdbcCore::MorvexOdbcImp' class.";

}  // namespace

DriverContext::DriverContext(const char *path)
    : managedInstance(nullptr), driverPath{}, managedClass(nullptr), gcHandle(0), methodSlots{} {
    Load(path);
}

DriverContext::~DriverContext() { Release(); }

void DriverContext::Load(const char *path) {
    BindMethods(nullptr);

    LogMessage("The driver path is : %s", path);
    if (strnlen(path, kPathBufferSize) > kPathBound)
        LogMessage("The driver path is too long to be stored.");
    driverPath[sizeof driverPath - 1] = '\0';
    CopyBounded(driverPath, kPathBound, path, kPathBound);

    char coreName[kNameBufferSize] = {};
    GetCoreNameFromDriver(path, coreName, kNameBound);
    LogMessage("The odbc core name: %s", coreName);
    if (strlen(coreName) + strlen(".DLL") > kNameBound) LogMessage("The core name too long.");

    // A name of more than 251 bytes loses the end of the extension, and the
    // core is then not found, as the line above said. (The result is looked
    // at so that the compiler knows the cut for meant.)
    char fileName[kNameBufferSize] = {};
    [[maybe_unused]] bool cut = snprintf(fileName, kNameBound, "%s.DLL", coreName) >= kNameBound;
    LogMessage("The odbc core file name: %s", fileName);

    char filePath[kPathBufferSize] = {};
    CopyBounded(filePath, kPathBound, path, kPathBound);
    ReplaceFileName(filePath, "", kPathBound);
    if (strlen(filePath) + strlen(fileName) > kPathBound) {
        LogMessage("The core file path is too long to be stored.");
    }
    ReplaceFileName(filePath, fileName, kPathBound);
    LogMessage("The odbc core file path: %s", filePath);

    MonoDomain *root = mono_get_root_domain();
    if (root == nullptr) return;
    AttachScope attach(root);

    MonoImageOpenStatus status = MONO_IMAGE_ERROR_ERRNO;
    MonoAssembly *assembly = OpenCoreAssembly(filePath, &status);
    if (status != MONO_IMAGE_OK || assembly == nullptr) {
        LogMessage("Unable to load the assembly from '%s'.", filePath);
        return;
    }
    MonoImage *image = mono_assembly_get_image(assembly);
    if (image == nullptr) {
        LogMessage("Unable to get the image from assembly.");
        return;
    }
    managedClass = mono_class_from_name(image, kCoreNamespace, kCoreClass);
    if (managedClass == nullptr) {
        LogMessage("Unable to load the class 'TalvoOdbcCore::MorvexOdbcImp'.");
        return;
    }
    managedInstance = mono_object_new(mono_get_root_domain(), managedClass);
    if (managedInstance == nullptr) {
        LogMessage(kCreateFailed);
        return;
    }
    gcHandle = mono_gchandle_new(managedInstance, 1);

    // The parameterless constructor runs through an invocation that hands a
    // managed exception back instead of ending the process, as plain object
    // initialisation would; a class without one is refused the same way.
    MonoMethod *constructor = mono_class_get_method_from_name(managedClass, ".ctor", 0);
    MonoObject *exception = nullptr;
    if (constructor != nullptr)
        mono_runtime_invoke(constructor, managedInstance, nullptr, &exception);
    if (constructor == nullptr || exception != nullptr) {
        mono_gchandle_free(gcHandle);
        gcHandle = 0;
        managedInstance = nullptr;
        LogMessage(kCreateFailed);
        return;
    }

    BindMethods(managedClass);
}

__attribute__((noinline)) int16_t DriverContext::InvokeAttaching(MonoMethod *method,
                                                                 void **arguments) {
    MonoDomain *root = mono_get_root_domain();
    if (root == nullptr) return -1;
    AttachScope attach(root);
    // An attached thread whose stack guard the host's own code took back
    // (thread_stacks.h) comes this way once, and gets it again.
    if (RearmRuntimeGuard()) t_attachedToRuntime = true;
    return InvokeOnAttachedThread(method, arguments);
}

void DriverContext::Release() {
    if (gcHandle == 0) return;
    // After a shutdown the runtime has nothing left to release, nor while its
    // own exit tears it down.
    MonoDomain *root = mono_get_root_domain();
    if (root == nullptr || RuntimeGoingAway()) return;
    AttachScope attach(root);
    mono_gchandle_free(gcHandle);
    gcHandle = 0;
}

void DriverContext::BindMethods(MonoClass *managedClassToBind) {
    for (const BoundMethodRow &row : kBoundMethodTable) {
        SlotBinding &bound = methodSlots[row.slot];
        if (managedClassToBind == nullptr) {
            bound = {nullptr, 0};
            continue;
        }
        char misfit[kMisfitBufferSize];
        bound.method = FindBoundMethod(managedClassToBind, row, bound.pointerParameters, misfit,
                                       sizeof misfit);
        if (bound.method != nullptr) continue;
        LogMessage(row.missingMessage);
        // A method of that name that cannot take the call: a mistyped one is
        // told apart from a missing one.
        if (misfit[0] != '\0') LogMessage("The signature does not fit: %s.", misfit);
    }
}
